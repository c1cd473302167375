// The descriptors' front: the bounds every descriptor is read within, the kind told
// by the content, and the table of each format's reader (deep_zoom, zoomify, iiif_info).
#include "descriptors/pyramid_descriptor.h"

#include "ascii_text.h"
#include "descriptors/deep_zoom.h"
#include "errors.h"
#include "file_io.h"
#include "descriptors/iiif_info.h"
#include "outside_text.h"
#include "descriptors/zoomify.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace pano {

namespace {

std::string number(std::int64_t n)
{
    return std::to_string(n);
}

constexpr std::string_view Byte_order_mark = "\xEF\xBB\xBF";

// The readers, each told by its XML root element or by a member of its JSON object,
// and named in its refusals' texts.
struct XmlReaderRow {
    std::string_view root;
    const char* kind;
    DescriptorRead (*read)(const XmlElement& root, const std::string& location, bool local);
};
struct JsonReaderRow {
    std::string_view member;
    const char* kind;
    DescriptorRead (*read)(const Json& root, const std::string& location, bool local);
};
constexpr std::array<XmlReaderRow, 2> Xml_readers = {{
    {"Image", "Deep Zoom descriptor", readDeepZoomXml},
    {"IMAGE_PROPERTIES", "Zoomify ImageProperties.xml", readZoomify},
}};
// In this order: a IIIF info.json that also holds an Image member is IIIF's.
constexpr std::array<JsonReaderRow, 2> Json_readers = {{
    {"@context", "IIIF info.json", readIiifInfo},
    {"Image", "Deep Zoom descriptor", readDeepZoomJson},
}};

// Names the kind read in a refusal's text.
template <class Read>
DescriptorRead reading(const char* kind, Read read)
{
    try {
        return read();
    } catch (const Error& e) {
        throw Error(std::string(kind) + ": " + e.what());
    }
}

// The pyramid a reader found, its shape made once every check of the reader's has
// passed: what the geometry itself refuses (a IIIF service whose whole pictures are
// larger than a grid's tile may be) is not named as the reader's refusal.
PyramidDescriptor described(const DescriptorRead& read)
{
    PyramidDescriptor d;
    d.kind = read.kind;
    d.geometry = PyramidGeometry(read.width, read.height, read.grid);
    d.base = read.base;
    d.maxWidth = read.maxWidth;
    d.maxHeight = read.maxHeight;
    d.maxArea = read.maxArea;
    return d;
}

} // namespace

std::string PyramidDescriptor::tileAddress(std::int32_t level, std::int32_t column, std::int32_t row) const
{
    PANO_ASSERT(level >= 0 && level < geometry.layerCount(), "No such level: " + number(level));
    PANO_ASSERT(column >= 0 && column < geometry.columns(level) && row >= 0 && row < geometry.rows(level),
                "No such tile: " + number(column) + ", " + number(row));
    return layoutUnit(kind).tileAddress(kind, geometry, base, level, column, row);
}

bool looksLikePyramidDescriptor(std::span<const std::uint8_t> bytes)
{
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (text.starts_with(Byte_order_mark))
        text.remove_prefix(Byte_order_mark.size());
    const auto first = std::find_if_not(text.begin(), text.end(), isBlank);
    return first != text.end() && (*first == '<' || *first == '{');
}

PyramidDescriptor parsePyramidDescriptor(std::span<const std::uint8_t> bytes, const std::string& location, bool local)
{
    // Bytes beyond the limit are those of a read cut short: the whole size is unknown here.
    if (bytes.size() > Largest_pyramid_descriptor)
        throw Error("The pyramid descriptor has " + beyondLimitText(std::nullopt, Largest_pyramid_descriptor));
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!isWellFormedUtf8(text))
        throw Error("The pyramid descriptor is not UTF-8 text");
    const bool marked = text.starts_with(Byte_order_mark);
    const auto first = std::find_if_not(text.begin() + (marked ? Byte_order_mark.size() : 0), text.end(), isBlank);
    if (marked && first != text.end() && *first == '{')
        throw Error("The pyramid descriptor is JSON after a byte order mark, which JSON must not have");
    if (first != text.end() && *first == '<') {
        const XmlElement root = parseXml(text);
        for (const XmlReaderRow& row : Xml_readers)
            if (root.name == row.root)
                return described(reading(row.kind, [&] { return row.read(root, location, local); }));
        throw Error("An XML document whose root element is <" + escapeOutsideText(root.name.substr(0, 40)) +
                    "> is neither a Deep Zoom descriptor (<Image>) nor Zoomify's (<IMAGE_PROPERTIES>)");
    }
    if (first == text.end() || *first != '{')
        throw Error("Not a pyramid descriptor: it starts with neither '{' (IIIF info.json, Deep Zoom JSON) nor '<' "
                    "(Deep Zoom, Zoomify)");
    const Json root = parseJson(text, "The descriptor");
    for (const JsonReaderRow& row : Json_readers)
        if (root.member(row.member))
            return described(reading(row.kind, [&] { return row.read(root, location, local); }));
    throw Error("A JSON object with neither @context (IIIF info.json) nor Image (Deep Zoom) is no pyramid descriptor");
}

} // namespace pano
