// Writer and readers of pano.txt.
#include "description.h"

#include "errors.h"
#include "file_io.h"
#include "int_conversion.h"
#include "pano_common.h"

#include <string>
#include <utility>
#include <vector>

namespace pano {

// parse() finds values by line order and by fixed prefix lengths, so changing a key, its spacing
// or the order here breaks both readers. "Width = " is 8 characters, which is the count skipped
// there.
std::string descriptionText(std::int32_t width, std::int32_t height, std::int32_t size, std::uint8_t projection,
                            std::int32_t horizon)
{
    std::string text;
    text.append("Width = ").append(std::to_string(width)).append("\r\n");
    text.append("Height = ").append(std::to_string(height)).append("\r\n");
    text.append("Size = ").append(std::to_string(size)).append("\r\n");
    // The bounds-checked at() refuses a projection number that has no name.
    text.append("Projection = ").append(Projection_names.at(projection)).append("\r\n");
    if (projection == Cylindrical)
        text.append("Horizon = ").append(std::to_string(horizon)).append("\r\n");
    return text;
}

namespace {

// Line splitting of a text file: a line ends at LF, CRs are not part of any line.
class FileLines {
public:
    // Only a view is kept, so the text must outlive this reader.
    explicit FileLines(std::string_view text) : m_text(text) {}
    // Past the end this returns an empty line each time, with no sign that the text ran out. A CR
    // is dropped wherever it stands, so "12\r34" reads as "1234".
    std::string next()
    {
        std::string line;
        while (m_pos < m_text.size()) {
            const char c = m_text[m_pos++];
            if (c == '\n')
                break;
            if (c != '\r')
                line.push_back(c);
        }
        return line;
    }

private:
    std::string_view m_text;
    std::size_t m_pos = 0;
};

// Line splitting of a stream: a line ends at CR and the byte after it is skipped
// whatever it is; an LF alone is an ordinary character.
// twin: web/src/description.js:bodyLines
class StreamLines {
public:
    explicit StreamLines(std::string_view body) : m_body(body) {}
    std::string next()
    {
        std::string line;
        while (m_pos < m_body.size()) {
            const char c = m_body[m_pos++];
            if (c == '\r') {
                // Keeps the position within the body when a CR is its last byte.
                if (m_pos < m_body.size())
                    ++m_pos;
                break;
            }
            line.push_back(c);
        }
        return line;
    }

private:
    std::string_view m_body;
    std::size_t m_pos = 0;
};

// twin: web/src/description.js:valueAfter
std::string_view valueAfter(const std::string& line, std::size_t skip)
{
    // The check is needed because substr throws when skip is beyond the end; a short or missing
    // line gives an empty value instead. The result points into line and must not outlive it.
    return skip < line.size() ? std::string_view(line).substr(skip) : std::string_view();
}

// Works with any type whose next() returns a line. "Width = 4096" less 8 characters leaves "4096".
template <class Lines>
void parse(Lines& lines, PanoDescription& d)
{
    d.Width = strToInt(valueAfter(lines.next(), 8));  // "Width = "
    d.Height = strToInt(valueAfter(lines.next(), 9)); // "Height = "
    d.Size = strToInt(valueAfter(lines.next(), 7));   // "Size = "
    // Kept in a variable because name points into it; a temporary would be gone before the
    // comparisons. The numeric lines are converted within one expression and need no variable.
    const std::string projectionLine = lines.next();
    const std::string_view name = valueAfter(projectionLine, 13); // "Projection = "
    // The comparison is exact, and an unknown, empty or differently cased name becomes Planar
    // without an error.
    if (name == Projection_names[Cylindrical])
        d.Projection = Cylindrical;
    else if (name == Projection_names[Spherical])
        d.Projection = Spherical;
    else
        d.Projection = Planar;
    // Otherwise the horizon is set to 0, so a reused description does not keep an old one.
    if (d.Projection == Cylindrical)
        d.Horizon = strToInt(valueAfter(lines.next(), 10)); // "Horizon = "
    else
        d.Horizon = 0;
}

} // namespace

void parseDescriptionFileText(std::string_view text, PanoDescription& description)
{
    FileLines lines(text);
    parse(lines, description);
}

// twin: web/src/description.js:parseDescription
void parseDescriptionStream(std::string_view body, PanoDescription& description)
{
    StreamLines lines(body);
    parse(lines, description);
}

// twin: web/src/description.js:checkViewedDimensions
void checkViewedDimensions(const PanoDescription& description)
{
    // The limit for a panorama that wraps holds for its height as well as its width. Width is
    // checked first, so it is the one named when both are too large.
    const bool wraps = description.Projection != Planar;
    const std::int32_t largest = wraps ? Largest_viewed_turn_dimension : Largest_viewed_dimension;
    for (const auto& [key, value] : {std::pair{"Width", description.Width}, std::pair{"Height", description.Height}})
        if (value > largest)
            throw Error(std::string(key) + " = " + std::to_string(value) + " is more than the " +
                        std::to_string(largest) + " pixels a viewer places exactly" +
                        (wraps ? " in a panorama that wraps around" : ""));
}

void readDescriptionFile(const std::string& path, PanoDescription& description)
{
    std::vector<std::uint8_t> bytes;
    // Clearing makes sure that nothing left in the buffer by a failed read is parsed.
    if (!readFile(path, Largest_description, bytes, BeyondLimit::Cut))
        bytes.clear();
    parseDescriptionFileText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), description);
}

} // namespace pano
