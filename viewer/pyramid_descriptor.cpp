// The descriptors' readers: JSON (json.h) and an XML reader just large enough
// for these small documents (elements and attributes; text, comments and processing
// instructions skipped), then each kind's checks and levels. The addresses follow
// OpenSeadragon 6.1.1's tile sources (DziTileSource, ZoomifyTileSource and
// IIIFTileSource.getTileUrl), so that a service that works in it works here.
#include "pyramid_descriptor.h"

#include "ascii_text.h"
#include "errors.h"
#include "file_io.h"
#include "json.h"
#include "outside_text.h"
#include "pano_common.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

namespace pano {

namespace {

// Each nested element is one more recursive call of element(). The root has depth 0 and depth 64
// is refused, so a small file of nothing but opening tags cannot use up the stack.
constexpr int Deepest_nesting = 64;

std::string number(std::int64_t n)
{
    return std::to_string(n);
}

constexpr std::string_view Byte_order_mark = "\xEF\xBB\xBF";

// --- XML -------------------------------------------------------------------------

struct XmlElement {
    // A prefixed <dz:Size> is found as "Size". Attribute names keep their prefix, so dz:Format
    // does not answer to "Format".
    std::string name; // without its namespace prefix
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<XmlElement> children;

    // Gives a pointer into this element, or null when there is no such attribute. DeepZoomFields
    // keeps such pointers, so the element must stay alive and unchanged while they are in use.
    const std::string* attribute(std::string_view wanted) const
    {
        for (const auto& [key, value] : attributes)
            if (key == wanted)
                return &value;
        return nullptr;
    }
    // Looks at direct children only, and the first of several with the same name wins.
    const XmlElement* child(std::string_view wanted) const
    {
        for (const XmlElement& c : children)
            if (c.name == wanted)
                return &c;
        return nullptr;
    }
};

// Elements and their attributes, with the five named entities and character
// references; text, comments, CDATA and processing instructions are skipped. A
// DOCTYPE, which could declare entities, is refused.
class XmlReader {
public:
    // Keeps a view, not a copy: the text must outlive the reader. The elements it returns own
    // their strings and do not depend on the text.
    explicit XmlReader(std::string_view text) : m_text(text) {}

    XmlElement document()
    {
        if (m_text.starts_with(Byte_order_mark))
            m_at = Byte_order_mark.size();
        skipMisc();
        if (!at("<"))
            fail("no root element");
        XmlElement root = element(0);
        skipMisc();
        if (m_at != m_text.size())
            fail("content after the root element");
        return root;
    }

private:
    [[noreturn]] void fail(const std::string& why) const
    {
        throw Error("The descriptor is not well-formed XML: " + why + " at byte " +
                    number(static_cast<std::int64_t>(m_at)));
    }

    // False when fewer characters remain than asked for. substr() throws for a start beyond the
    // end, so every step that moves m_at must leave it at or before m_text.size().
    bool at(std::string_view what) const { return m_text.substr(m_at, what.size()) == what; }

    void skipBlanks()
    {
        while (m_at < m_text.size() && isBlank(m_text[m_at]))
            ++m_at;
    }

    void skipPast(std::string_view end, const char* what)
    {
        // The position moves only once the end has been found, so a failure reports the byte where
        // the unfinished construct began.
        const auto found = m_text.find(end, m_at);
        if (found == std::string_view::npos)
            fail(std::string(what) + " that does not end");
        m_at = found + end.size();
    }

    // Comments, processing instructions and blanks outside the root element.
    void skipMisc()
    {
        for (;;) {
            skipBlanks();
            // The comment test has to come before the one for "<!", which also matches the start
            // of a comment and would refuse it as a declaration.
            if (at("<!--"))
                skipPast("-->", "a comment");
            else if (at("<?"))
                skipPast("?>", "a processing instruction");
            else if (at("<!"))
                fail("a document type declaration, which is not read");
            else
                return;
        }
    }

    // Any byte from 0x80 up counts as part of a name, which lets multi-byte letters through
    // without decoding them. parsePyramidDescriptor has already refused text that is not UTF-8.
    static bool isNameCharacter(char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
               c == '-' || c == '.' || static_cast<unsigned char>(c) >= 0x80;
    }

    std::string name()
    {
        const std::size_t from = m_at;
        while (m_at < m_text.size() && isNameCharacter(m_text[m_at]))
            ++m_at;
        // The test for an empty name comes first because m_text[from] may lie past the end of the
        // text. The others apply XML's rule that a digit, '-' or '.' may appear in a name but not
        // begin one.
        if (m_at == from || (m_text[from] >= '0' && m_text[from] <= '9') || m_text[from] == '-' || m_text[from] == '.')
            fail("a name was expected");
        return std::string(m_text.substr(from, m_at - from));
    }

    static std::string withoutPrefix(std::string qualified)
    {
        const auto colon = qualified.find(':');
        return colon == std::string::npos ? qualified : qualified.substr(colon + 1);
    }

    std::string attributeValue()
    {
        if (m_at >= m_text.size() || (m_text[m_at] != '"' && m_text[m_at] != '\''))
            fail("an attribute value in quotes was expected");
        // The opening quote decides which character closes the value; the other kind of quote is
        // then ordinary content, as in "it's".
        const char quote = m_text[m_at++];
        std::string out;
        for (;;) {
            if (m_at >= m_text.size())
                fail("an attribute value that does not end");
            const char c = m_text[m_at++];
            if (c == quote)
                return out;
            if (c == '<')
                fail("'<' in an attribute value");
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
                fail("a control character in an attribute value, which XML does not allow");
            if (c != '&') {
                out += c;
                continue;
            }
            const auto semicolon = m_text.find(';', m_at);
            // The longest references needed, such as #x10FFFF and #1114111, have 8 characters. The
            // limit of 10 leaves room for two leading zeros and keeps a stray '&' from swallowing
            // text up to some far-off semicolon.
            if (semicolon == std::string_view::npos || semicolon - m_at > 10)
                fail("an entity reference that does not end");
            const std::string_view entity = m_text.substr(m_at, semicolon - m_at);
            m_at = semicolon + 1;
            if (entity == "amp")
                out += '&';
            else if (entity == "lt")
                out += '<';
            else if (entity == "gt")
                out += '>';
            else if (entity == "quot")
                out += '"';
            else if (entity == "apos")
                out += '\'';
            else if (entity.size() > 1 && entity[0] == '#')
                appendUtf8(out, characterReference(entity.substr(1)));
            else
                fail("an unknown entity '&" + escapeOutsideText(entity) + ";'");
        }
    }

    // Takes what stands between "&#" and ";", for example "x41" for the letter A. The caller
    // passes at least one character, which front() relies on.
    std::uint32_t characterReference(std::string_view digits)
    {
        const bool hex = digits.front() == 'x';
        if (hex)
            digits.remove_prefix(1);
        std::uint32_t value = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
        // The number must use up every digit, so "12z" is refused, and so is "x" with nothing
        // after it. Zero, surrogates and values above 0x10FFFF are turned away here because they
        // are not characters at all; the check below handles those that are but that XML excludes.
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || value == 0 ||
            value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            fail("a character reference that is no character");
        // XML 1.0's Char: no controls but tab, line feed and carriage return, nor
        // U+FFFE and U+FFFF.
        const bool allowed = value == 0x9 || value == 0xA || value == 0xD || (value >= 0x20 && value <= 0xD7FF) ||
                             (value >= 0xE000 && value <= 0xFFFD) || value >= 0x10000;
        if (!allowed)
            fail("a character reference to a character XML does not allow, &#" + number(value) + ";");
        return value;
    }

    // Expects m_at on the '<' of a start tag and leaves it just after the element's end, whether
    // that is "/>" or the matching end tag. The first loop reads attributes, the second the
    // content, calling itself for each child.
    XmlElement element(int depth)
    {
        if (depth >= Deepest_nesting)
            fail("elements nested deeper than " + number(Deepest_nesting));
        ++m_at; // '<'
        const std::string qualified = name();
        XmlElement e{withoutPrefix(qualified), {}, {}};
        for (;;) {
            // Remembered to tell whether a blank was skipped: a="1"b="2" is refused, while "/>"
            // and ">" may follow a value directly.
            const std::size_t before = m_at;
            skipBlanks();
            if (take("/>"))
                return e;
            if (take(">"))
                break;
            if (m_at == before)
                fail("a blank was expected before an attribute");
            std::string key = name();
            skipBlanks();
            if (!take("="))
                fail("'=' was expected after an attribute name");
            skipBlanks();
            std::string value = attributeValue();
            // Attribute names must be unique in XML. Refusing the second one also means that
            // attribute() has no choice to make between two values.
            if (e.attribute(key))
                fail("the attribute " + escapeOutsideText(key) + " appears twice");
            e.attributes.emplace_back(std::move(key), std::move(value));
        }
        // The content: child elements, and what is skipped between them.
        for (;;) {
            // Jumping to the next '<' is what skips text. Of the tests that follow, "<!--" and
            // "<![CDATA[" must precede the plain "<!", and a '<' that fits none of them is taken
            // as the start of a child.
            const auto open = m_text.find('<', m_at);
            if (open == std::string_view::npos)
                fail("the element " + escapeOutsideText(qualified) + " does not end");
            m_at = open;
            if (at("<!--")) {
                skipPast("-->", "a comment");
            } else if (at("<![CDATA[")) {
                skipPast("]]>", "a CDATA section");
            } else if (at("<?")) {
                skipPast("?>", "a processing instruction");
            } else if (take("</")) {
                // Compared with the prefix included: <a:Size> closed by </b:Size> is an error
                // although both would be stored as "Size".
                if (name() != qualified)
                    fail("the end tag of another element than " + escapeOutsideText(qualified));
                skipBlanks();
                if (!take(">"))
                    fail("'>' was expected");
                return e;
            } else if (at("<!")) {
                fail("a declaration inside an element");
            } else {
                e.children.push_back(element(depth + 1));
            }
        }
    }

    // Moves past the text only when it is there, so a failed attempt costs nothing and the next
    // alternative can be tried at the same place.
    bool take(std::string_view what)
    {
        if (!at(what))
            return false;
        m_at += what.size();
        return true;
    }

    std::string_view m_text;
    std::size_t m_at = 0;
};

// --- Values ----------------------------------------------------------------------

// A whole number in 1 .. 2^31 - 1 (or from 0 with zeroAllowed), from a JSON number, a
// JSON string of decimal digits (Deep Zoom's JSON form writes them so) or an XML
// attribute's digits.
std::int32_t wholeFromDigits(std::string_view digits, const std::string& what, bool zeroAllowed)
{
    // Twelve digits make at most 999,999,999,999, which 64 bits hold easily, so the sum below
    // cannot overflow before it is compared with the 32-bit limit. Leading zeros within the twelve
    // are accepted: "0256" is 256.
    std::int64_t value = 0;
    if (digits.empty() || digits.size() > 12 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        throw Error(what + " is not a whole number: '" + escapeOutsideText(digits.substr(0, 40)) + "'");
    for (const char c : digits)
        value = value * 10 + (c - '0');
    if (value > std::numeric_limits<std::int32_t>::max())
        throw Error(what + " is too large: " + std::string(digits));
    if (value < (zeroAllowed ? 0 : 1))
        throw Error(what + " must be " + (zeroAllowed ? "0 or more" : "1 or more") + ", not " + number(value));
    return static_cast<std::int32_t>(value);
}

// Null means that the member was absent, so callers can pass the result of member() straight in. A
// string of digits is accepted only where stringAllowed says so; the IIIF reader leaves it off,
// the Deep Zoom JSON reader turns it on.
std::int32_t wholeNumber(const Json* v, const std::string& what, bool zeroAllowed = false, bool stringAllowed = false)
{
    if (!v)
        throw Error(what + " is missing");
    if (v->type == Json::Type::String && stringAllowed)
        return wholeFromDigits(v->text, what, zeroAllowed);
    if (v->type != Json::Type::Number)
        throw Error(what + " is not a number");
    // A NaN is refused here too, since it differs from everything, itself included. An infinity
    // passes this test and is caught by one of the range checks below.
    if (v->value != std::floor(v->value))
        throw Error(what + " is not a whole number");
    // The value is capped before it is converted for the message, because converting a double
    // outside the range of a 64-bit integer is undefined. The negative side does the same with
    // -1e18.
    if (v->value > std::numeric_limits<std::int32_t>::max())
        throw Error(what + " is too large: " + number(static_cast<std::int64_t>(std::min(v->value, 1e18))));
    if (v->value < (zeroAllowed ? 0 : 1))
        throw Error(what + " must be " + (zeroAllowed ? "0 or more" : "1 or more") + ", not " +
                    number(static_cast<std::int64_t>(std::max(v->value, -1e18))));
    return static_cast<std::int32_t>(v->value);
}

// The attribute's name also serves as the subject of the error messages.
std::int32_t wholeAttribute(const XmlElement& e, const char* name, bool zeroAllowed = false)
{
    const std::string* value = e.attribute(name);
    if (!value)
        throw Error(std::string(name) + " is missing");
    return wholeFromDigits(*value, name, zeroAllowed);
}

void checkTileSide(std::int32_t side, const char* what)
{
    if (side < 1 || side > Largest_layout_tile_side)
        throw Error(std::string(what) + " must be 1 to " + number(Largest_layout_tile_side) + ", not " + number(side));
}

// --- Addresses -------------------------------------------------------------------

// An address before its query or fragment.
std::string_view withoutQuery(std::string_view location)
{
    // With neither mark present, find_first_of gives npos and substr returns the whole address.
    return location.substr(0, location.find_first_of("?#"));
}

// The folder of the address, with its trailing '/'.
std::string folderOf(std::string_view location)
{
    const std::string_view path = withoutQuery(location);
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

// An absolute http(s) URL with a host, which must not lead from an https descriptor
// down to http.
void checkServiceUrl(const std::string& url, const std::string& location, bool local, const char* what)
{
    std::string_view rest;
    if (startsWithNoCase(url, "http://"))
        rest = std::string_view(url).substr(7);
    else if (startsWithNoCase(url, "https://"))
        rest = std::string_view(url).substr(8);
    else
        throw Error(std::string(what) + " is not an http:// or https:// URL: '" +
                    escapeOutsideText(url.substr(0, 200)) + "'");
    if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#')
        throw Error(std::string(what) + " names no host: '" + escapeOutsideText(url.substr(0, 200)) + "'");
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and would
    // wrongly count as blanks.
    if (std::any_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20; }))
        throw Error(std::string(what) + " holds a blank or a control character");
    if (!local && startsWithNoCase(location, "https://") && startsWithNoCase(url, "http://"))
        throw Error(std::string(what) + " leads from https down to http: '" + escapeOutsideText(url.substr(0, 200)) +
                    "'");
}

// --- Deep Zoom and Zoomify ---------------------------------------------------------

void takeLevels(PyramidDescriptor& d, const Layout& layout)
{
    // Index 0 is the finest level and higher indexes are coarser; the sums and shifts in
    // tileAddress depend on this order.
    for (std::int32_t k = 0; k < layout.levelCount(); ++k)
        d.levels.push_back(layout.level(k));
    // One entry for each level, at the same index. Deep Zoom and Zoomify pyramids have all their
    // levels, so every one is marked as available.
    d.available.assign(d.levels.size(), true);
}

// The writer's layout of a pyramid a descriptor describes, its refusal (too many
// tiles, the only one left after the reader's own checks) named as the reader's.
Layout layoutOf(LayoutKind kind, const PyramidDescriptor& d)
{
    try {
        // Reads width, height, tileWidth and overlap from d, so those must be set before the call.
        // The one tile side handed over covers both directions, as both kinds that come here have
        // square tiles.
        return Layout(kind, d.width, d.height, "pyramid", {d.tileWidth, d.overlap, {}});
    } catch (const Error& e) {
        throw Error(std::string("The pyramid cannot be read: ") + e.what());
    }
}

// What the XML and the JSON form have in common, so that deepZoom() can check both in one place.
// The two pointers borrow strings from the parsed document and are null when the descriptor leaves
// them out; url may be missing, format may not.
struct DeepZoomFields {
    const std::string* format = nullptr;
    const std::string* url = nullptr;
    std::int32_t tileSize = 0;
    std::int32_t overlap = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// Turns the fields into levels and an address. The tile size and overlap are checked and stored
// first because layoutOf() works from them.
PyramidDescriptor deepZoom(const DeepZoomFields& f, const std::string& location, bool local)
{
    PyramidDescriptor d;
    d.kind = LayoutKind::DeepZoom;
    d.width = f.width;
    d.height = f.height;
    checkTileSide(f.tileSize, "TileSize");
    d.tileWidth = d.tileHeight = f.tileSize;
    if (f.overlap > Largest_layout_overlap)
        throw Error("Overlap must be 0 to " + number(Largest_layout_overlap) + ", not " + number(f.overlap));
    // The smallest tile size, 1, therefore allows only an overlap of 0.
    if (f.overlap >= f.tileSize)
        throw Error("Overlap (" + number(f.overlap) + ") must be less than TileSize (" + number(f.tileSize) + ")");
    d.overlap = f.overlap;
    if (!f.format)
        throw Error("Format is missing");
    if (equalNoCase(*f.format, "png"))
        throw Error("The tiles are PNG pictures, which the viewer cannot show: it decodes JPEG tiles only");
    if (!equalNoCase(*f.format, "jpg") && !equalNoCase(*f.format, "jpeg"))
        throw Error("Format '" + escapeOutsideText(f.format->substr(0, 40)) +
                    "' is not jpg or jpeg, the tiles the viewer decodes");
    // Kept in the descriptor's own spelling, since it becomes the tiles' file extension: "JPG"
    // asks for 0_0.JPG, which a server may well tell apart from 0_0.jpg.
    d.format = *f.format;
    takeLevels(d, layoutOf(LayoutKind::DeepZoom, d));

    // Url names the tiles' folder outright, as OpenSeadragon takes it; a descriptor on
    // disk names its tiles from its own folder, as an info.json's id is passed over there.
    if (f.url && !local) {
        checkServiceUrl(*f.url, location, local, "Url");
        // tileAddress writes the level number directly after this, so the separating '/' has to be
        // part of Url. The descriptor's own query is not carried over to these tiles.
        d.tileBase = *f.url;
        return d;
    }
    // NAME.dzi (or .xml, .js, .json) has its tiles in NAME_files/, the address's query
    // repeated after every tile's.
    const std::string_view path = withoutQuery(location);
    // Without a '/', rfind gives npos, and adding 1 wraps to 0, so the whole path is the name.
    std::string_view name = path.substr(path.rfind('/') + 1);
    // At most one suffix comes off: "a.xml.dzi" becomes "a.xml". A name that consists of the
    // suffix alone keeps it, because the name must be longer than what is removed.
    for (const std::string_view suffix : {".dzi", ".xml", ".js", ".json"})
        if (name.size() > suffix.size() && equalNoCase(name.substr(name.size() - suffix.size()), suffix)) {
            name.remove_suffix(suffix.size());
            break;
        }
    if (name.empty())
        throw Error("The descriptor's address names no file, so no NAME_files folder: '" +
                    escapeOutsideText(location.substr(0, 200)) + "'");
    d.tileBase = (local ? std::string() : folderOf(location)) + std::string(name) + "_files/";
    if (!local) {
        const auto query = location.find('?');
        // From the '?' up to the fragment. Without a '#', npos minus the start is still a count
        // beyond the end, which substr cuts to what is there.
        if (query != std::string::npos)
            d.tileQuery = location.substr(query, location.find('#', query) - query);
    }
    return d;
}

PyramidDescriptor deepZoomXml(const XmlElement& root, const std::string& location, bool local)
{
    const XmlElement* size = root.child("Size");
    if (!size)
        throw Error("The <Size> element is missing");
    DeepZoomFields f;
    // These point into root, which parsePyramidDescriptor holds until the finished descriptor is
    // returned.
    f.format = root.attribute("Format");
    f.url = root.attribute("Url");
    f.tileSize = wholeAttribute(root, "TileSize");
    f.overlap = wholeAttribute(root, "Overlap", true);
    f.width = wholeAttribute(*size, "Width");
    f.height = wholeAttribute(*size, "Height");
    return deepZoom(f, location, local);
}

PyramidDescriptor deepZoomJson(const Json& image, const std::string& location, bool local)
{
    if (image.type != Json::Type::Object)
        throw Error("Image is not an object");
    const Json* size = image.member("Size");
    if (!size || size->type != Json::Type::Object)
        throw Error("Size is missing or not an object");
    // Null for an absent member, which deepZoom() judges, but an error for one of the wrong type,
    // so that "Url": 5 is not mistaken for a missing Url.
    const auto text = [&](const char* name) -> const std::string* {
        const Json* v = image.member(name);
        if (!v)
            return nullptr;
        if (v->type != Json::Type::String)
            throw Error(std::string(name) + " is not a string");
        return &v->text;
    };
    DeepZoomFields f;
    f.format = text("Format");
    f.url = text("Url");
    f.tileSize = wholeNumber(image.member("TileSize"), "TileSize", false, true);
    f.overlap = wholeNumber(image.member("Overlap"), "Overlap", true, true);
    f.width = wholeNumber(size->member("Width"), "Width", false, true);
    f.height = wholeNumber(size->member("Height"), "Height", false, true);
    return deepZoom(f, location, local);
}

PyramidDescriptor zoomify(const XmlElement& root, const std::string& location, bool local)
{
    PyramidDescriptor d;
    d.kind = LayoutKind::Zoomify;
    d.width = wholeAttribute(root, "WIDTH");
    d.height = wholeAttribute(root, "HEIGHT");
    const std::int32_t side = wholeAttribute(root, "TILESIZE");
    checkTileSide(side, "TILESIZE");
    d.tileWidth = d.tileHeight = side;
    // Checked against the layout's own count because a tile's TileGroup folder comes from its
    // running number across all levels. If the counts differed, the computed numbers could point
    // to the wrong folders.
    const std::int32_t said = wholeAttribute(root, "NUMTILES");
    const Layout layout = layoutOf(LayoutKind::Zoomify, d);
    if (said != layout.tileCount())
        throw Error("NUMTILES says " + number(said) + " tiles where a picture of " + number(d.width) + " x " +
                    number(d.height) + " in tiles of " + number(side) + " has " + number(layout.tileCount()));
    takeLevels(d, layout);
    d.format = "jpg";
    d.tileBase = local ? std::string() : folderOf(location);
    return d;
}

// --- IIIF --------------------------------------------------------------------------

constexpr std::string_view Iiif2_context = "http://iiif.io/api/image/2/context.json";
constexpr std::string_view Iiif3_context = "http://iiif.io/api/image/3/context.json";

// The first entry that is recognised decides. Objects and unknown strings in the list, such as the
// contexts of extensions, are passed over, and only a list without any known entry is refused.
int iiifVersion(const Json& context)
{
    std::vector<const Json*> entries;
    if (context.type == Json::Type::Array)
        for (const Json& item : context.items)
            entries.push_back(&item);
    else
        entries.push_back(&context);
    for (const Json* entry : entries) {
        if (entry->type != Json::Type::String)
            continue;
        if (entry->text == Iiif2_context)
            return 2;
        if (entry->text == Iiif3_context)
            return 3;
        if (entry->text == "http://iiif.io/api/image/1/context.json" ||
            entry->text == "http://library.stanford.edu/iiif/image-api/1.1/context.json")
            throw Error("IIIF Image API 1 services are not read: only 2.x and 3.0");
    }
    throw Error(std::string("The @context names no IIIF Image API: ") + std::string(Iiif2_context) + " or " +
                std::string(Iiif3_context) + " was expected");
}

std::int32_t complianceLevel(const Json* profile, int version)
{
    const Json* first = profile;
    // A list gives its level in the first entry, and an empty list counts as having none. Entries
    // after the first may carry limits, which iiif() reads separately.
    if (profile && profile->type == Json::Type::Array)
        first = profile->items.empty() ? nullptr : &profile->items.front();
    if (!first || first->type != Json::Type::String)
        throw Error("The profile names no compliance level");
    const std::string& name = first->text;
    for (std::int32_t level = 0; level <= 2; ++level) {
        const std::string short_ = "level" + number(level);
        // The bare word is accepted for version 3 only, while an address ending in, say,
        // "/level1.json" gives level 1 in both versions. The '/' is part of the comparison, so a
        // name like "mylevel1.json" does not match.
        if ((version == 3 && name == short_) || name.ends_with("/" + short_ + ".json"))
            return level;
    }
    throw Error("The profile names no compliance level: '" + escapeOutsideText(name.substr(0, 200)) + "'");
}

// An unset member means that the service states no such limit.
struct IiifLimits {
    std::optional<std::int64_t> width, height, area;
};

// Called for the info object and then for the later entries of its profile. A member that is
// present replaces an earlier value, one that is absent leaves it alone, and anything that is not
// an object is ignored.
void readLimits(const Json& object, IiifLimits& limits)
{
    if (object.type != Json::Type::Object)
        return;
    if (object.member("maxWidth"))
        limits.width = wholeNumber(object.member("maxWidth"), "maxWidth");
    if (object.member("maxHeight"))
        limits.height = wholeNumber(object.member("maxHeight"), "maxHeight");
    if (const Json* area = object.member("maxArea")) {
        // An area may pass 2^31.
        if (area->type != Json::Type::Number || area->value != std::floor(area->value) || area->value < 1 ||
            area->value > 9e15)
            throw Error("maxArea is not a whole number from 1");
        // The bound of 9e15 lies below 2^53, up to which a double holds every whole number
        // exactly, so nothing is lost in the conversion.
        limits.area = static_cast<std::int64_t>(area->value);
    }
}

// The level sizes of a picture, finest first, down to its 1 x 1 level.
std::vector<std::pair<std::int32_t, std::int32_t>> allLevelSizes(std::int32_t width, std::int32_t height)
{
    std::vector<std::pair<std::int32_t, std::int32_t>> sizes{{width, height}};
    while (sizes.back().first > 1 || sizes.back().second > 1) {
        // A copy, not a reference: emplace_back may move the vector's storage while its arguments
        // are being used.
        const auto [w, h] = sizes.back();
        // Rounding up keeps a side of 1 at 1, so 5 x 3 gives 3 x 2, 2 x 1 and 1 x 1. The sum is
        // done in 64 bits because adding 1 to the largest 32-bit side would overflow. Such a side
        // reaches 1 after 31 halvings, so there are at most 32 levels and a 32-bit side can be
        // shifted by any level index.
        sizes.emplace_back(static_cast<std::int32_t>((std::int64_t{w} + 1) / 2),
                           static_cast<std::int32_t>((std::int64_t{h} + 1) / 2));
    }
    return sizes;
}

PyramidDescriptor iiif(const Json& info, const std::string& location, bool local)
{
    PyramidDescriptor d;
    // The caller has already found @context, so the pointer is not null here.
    const int version = iiifVersion(*info.member("@context"));
    d.kind = version == 3 ? LayoutKind::Iiif3 : LayoutKind::Iiif2;
    // Each version has its own spelling of this member; the other version's spelling is accepted
    // when the proper one is absent.
    const Json* id = info.member(version == 3 ? "id" : "@id");
    if (!id)
        id = info.member(version == 3 ? "@id" : "id");
    if (!id || id->type != Json::Type::String)
        throw Error(std::string(version == 3 ? "id" : "@id") + " is missing or not a string");
    checkServiceUrl(id->text, location, local, "The service's id");
    d.width = wholeNumber(info.member("width"), "width");
    d.height = wholeNumber(info.member("height"), "height");
    const Json* profile = info.member("profile");
    // Also refuses a missing profile, which is why profile can be used below without another null
    // check.
    d.complianceLevel = complianceLevel(profile, version);

    IiifLimits limits;
    readLimits(info, limits);
    if (profile->type == Json::Type::Array)
        for (std::size_t i = 1; i < profile->items.size(); ++i)
            readLimits(profile->items[i], limits);
    if (limits.width && !limits.height)
        limits.height = limits.width; // as the Image API says a client is to take it
    d.maxWidth = limits.width;
    d.maxHeight = limits.height;
    d.maxArea = limits.area;

    auto levelSizes = allLevelSizes(d.width, d.height);
    // The level a size names: the picture halved k times, rounding up as the levels
    // here do, or else rounding down, as iipsrv lists the levels of a TIFF that vips
    // made (a size that would be both is taken as rounded up).
    const auto sizeLevel = [&](std::int64_t w, std::int64_t h, bool& roundedDown) -> std::int32_t {
        // All levels are tried rounded up before any is tried rounded down. A picture of 1001 x
        // 701 has a level 1 of 501 x 351 one way and 500 x 350 the other, and both sizes name
        // level 1; only the second sets roundedDown.
        for (const bool down : {false, true})
            for (std::size_t k = 0; k < levelSizes.size(); ++k) {
                const std::int64_t levelW = down ? d.width >> k : levelSizes[k].first;
                const std::int64_t levelH = down ? d.height >> k : levelSizes[k].second;
                if (levelW == w && levelH == h) {
                    roundedDown = down;
                    return static_cast<std::int32_t>(k);
                }
            }
        return -1;
    };

    // Scale factors, all tiles of one size.
    std::vector<std::int32_t> factorLevels;
    if (const Json* tiles = info.member("tiles")) {
        if (tiles->type != Json::Type::Array)
            throw Error("tiles is not an array");
        for (const Json& t : tiles->items) {
            if (t.type != Json::Type::Object)
                throw Error("An entry of tiles is not an object");
            const std::int32_t w = wholeNumber(t.member("width"), "A tile width");
            // A tile entry without a height means square tiles.
            const std::int32_t h = t.member("height") ? wholeNumber(t.member("height"), "A tile height") : w;
            checkTileSide(w, "A tile width");
            checkTileSide(h, "A tile height");
            // A tileWidth of 0 means that no entry has been read yet. Later entries may add scale
            // factors but must repeat the same tile size, since one size holds for all levels.
            if (d.tileWidth != 0 && (w != d.tileWidth || h != d.tileHeight))
                throw Error("Tiles of several sizes (" + number(d.tileWidth) + " x " + number(d.tileHeight) + " and " +
                            number(w) + " x " + number(h) + ") are not read");
            d.tileWidth = w;
            d.tileHeight = h;
            const Json* factors = t.member("scaleFactors");
            if (!factors || factors->type != Json::Type::Array || factors->items.empty())
                throw Error("A tiles entry has no scaleFactors");
            for (const Json& f : factors->items) {
                const std::int32_t factor = wholeNumber(&f, "A scale factor");
                if (!std::has_single_bit(static_cast<std::uint32_t>(factor)))
                    throw Error("The scale factor " + number(factor) + " is not a power of two");
                // The exponent is the level: factor 1 is level 0 and factor 8 is level 3. A 5 x 3
                // picture has levels 0 to 3, so 8 is its largest factor and 16 is refused below.
                const std::int32_t level = std::countr_zero(static_cast<std::uint32_t>(factor));
                if (static_cast<std::size_t>(level) >= levelSizes.size())
                    throw Error("The scale factor " + number(factor) + " shrinks the picture below one pixel");
                if (std::find(factorLevels.begin(), factorLevels.end(), level) != factorLevels.end())
                    throw Error("The scale factor " + number(factor) + " is listed twice");
                factorLevels.push_back(level);
            }
        }
    }
    std::vector<std::int32_t> sizeLevels;
    std::optional<std::string> roundedDown; // the first size rounded down, in words
    // Read even when there are tiles. In that case the sizes do not choose the levels, they only
    // show whether the server rounds down.
    if (const Json* sizes = info.member("sizes")) {
        if (sizes->type != Json::Type::Array)
            throw Error("sizes is not an array");
        for (const Json& s : sizes->items) {
            if (s.type != Json::Type::Object)
                throw Error("An entry of sizes is not an object");
            const std::int32_t w = wholeNumber(s.member("width"), "A size's width");
            const std::int32_t h = wholeNumber(s.member("height"), "A size's height");
            bool down = false;
            const std::int32_t level = sizeLevel(w, h, down);
            if (level < 0)
                throw Error("The size " + number(w) + " x " + number(h) + " is no level of a picture of " +
                            number(d.width) + " x " + number(d.height) +
                            " (each halves the one before, rounding up or down)");
            if (down && !roundedDown)
                roundedDown = number(w) + " x " + number(h);
            if (std::find(sizeLevels.begin(), sizeLevels.end(), level) != sizeLevels.end())
                throw Error("The size " + number(w) + " x " + number(h) + " is listed twice");
            sizeLevels.push_back(level);
        }
    }

    std::int32_t levelCount = 0;
    // For services of a higher level this marks nothing as unavailable, but it still extends the
    // number of levels where scale factors are listed.
    std::vector<std::int32_t> served; // level 0: the levels it serves
    if (d.tileWidth != 0) {
        served = factorLevels;
        // Levels rounded down, as its sizes are: a tile at the edge of a level rounded
        // up would ask for a column or row the server does not have.
        if (roundedDown) {
            d.rounding = LevelRounding::Down;
            // Only the sizes change, not the number of levels, so the indexes gathered from the
            // scale factors remain valid.
            for (std::size_t k = 0; k < levelSizes.size(); ++k)
                levelSizes[k] = {Layer_dimension(d.width, static_cast<std::int32_t>(k)),
                                 Layer_dimension(d.height, static_cast<std::int32_t>(k))};
        }
    } else if (d.complianceLevel == 0) {
        // No tiles: each listed size is a level of one picture, at full/SIZE.
        if (sizeLevels.empty())
            throw Error("A level 0 service with neither tiles nor sizes gives no picture to show");
        // Elsewhere the sizes only tell which levels there are; here each is the name
        // of a file, asked for at its level's width, which is rounded up.
        if (roundedDown)
            throw Error("The size " + *roundedDown +
                        " is its level rounded down: a service without tiles is asked for each level at its size "
                        "rounded up");
        // The tile takes the size of the finest listed level, so every listed level fits into one
        // tile. For a 4000 x 3000 picture with sizes 1000 x 750 and 500 x 375, the tile is 1000 x
        // 750 and the listed levels are 2 and 3. Levels 0 and 1 stay in the table, marked as
        // unavailable.
        d.wholeLevels = true;
        const std::int32_t finest = *std::min_element(sizeLevels.begin(), sizeLevels.end());
        d.tileWidth = levelSizes[static_cast<std::size_t>(finest)].first;
        d.tileHeight = levelSizes[static_cast<std::size_t>(finest)].second;
        if (d.tileWidth > Largest_jpeg_side || d.tileHeight > Largest_jpeg_side)
            throw Error("The largest size, " + number(d.tileWidth) + " x " + number(d.tileHeight) +
                        ", is more than a JPEG picture holds");
        served = sizeLevels;
        // Being above 0, this skips the search for the level that one tile holds.
        levelCount = *std::max_element(sizeLevels.begin(), sizeLevels.end()) + 1;
    } else {
        // Tiles of any size can be asked: those OpenSeadragon would choose, the
        // largest of 256, 512 and 1024 within the shorter side.
        const std::int32_t shorter = std::min(d.width, d.height);
        // Stays in force when the shorter side is below 256. A shorter side of 1000 ends up with
        // 512, one of 200 with 200.
        d.tileWidth = shorter;
        for (const std::int32_t side : {256, 512, 1024})
            if (side <= shorter)
                d.tileWidth = side;
        d.tileHeight = d.tileWidth;
    }
    // Down to the level one tile holds, or to the coarsest level served.
    if (levelCount == 0) {
        // A 1000 x 750 picture in tiles of 256 passes 1000 x 750 and 500 x 375 and stops at 250 x
        // 188, index 2, which makes 3 levels. A listed scale factor of 16, level 4, would raise
        // that to 5.
        while (levelSizes[static_cast<std::size_t>(levelCount)].first > d.tileWidth ||
               levelSizes[static_cast<std::size_t>(levelCount)].second > d.tileHeight)
            ++levelCount;
        ++levelCount;
        for (const std::int32_t level : served)
            levelCount = std::max(levelCount, level + 1);
    }
    std::int64_t tiles = 0;
    for (std::int32_t k = 0; k < levelCount; ++k) {
        const auto [w, h] = levelSizes[static_cast<std::size_t>(k)];
        // Rounded up, so a partly filled last column or row counts: a width of 1000 in tiles of
        // 256 gives 4 columns.
        const LayoutLevel level{w, h, static_cast<std::int32_t>((std::int64_t{w} + d.tileWidth - 1) / d.tileWidth),
                                static_cast<std::int32_t>((std::int64_t{h} + d.tileHeight - 1) / d.tileHeight)};
        tiles += std::int64_t{level.columns} * level.rows;
        if (tiles > Most_tiles_in_pyramid)
            throw Error("A picture of " + number(d.width) + " x " + number(d.height) + " in tiles of " +
                        number(d.tileWidth) + " x " + number(d.tileHeight) + " has more than the " +
                        number(Most_tiles_in_pyramid) + " tiles a pyramid may hold");
        // Levels that cannot be fetched are stored as well, because a level's index is also its
        // power of two in tileAddress. Leaving one out would shift the regions of all coarser
        // levels.
        d.levels.push_back(level);
        if (d.complianceLevel == 0) {
            // Files: the levels listed, whatever the limits say of other requests.
            d.available.push_back(std::find(served.begin(), served.end(), k) != served.end());
        } else {
            // A tile's picture is at most a tile, or the level where it is smaller.
            const std::int64_t tileW = std::min(w, d.tileWidth);
            const std::int64_t tileH = std::min(h, d.tileHeight);
            // The limits apply to the picture returned, not to the region it shows. With a
            // maxWidth of 200 and tiles of 256, a level 500 wide is unavailable while one 125 wide
            // can still be fetched, provided its height and area fit too.
            d.available.push_back((!d.maxWidth || tileW <= *d.maxWidth) && (!d.maxHeight || tileH <= *d.maxHeight) &&
                                  (!d.maxArea || tileW * tileH <= *d.maxArea));
        }
    }
    if (std::find(d.available.begin(), d.available.end(), true) == d.available.end())
        throw Error("The service gives no level of tiles: none of its scale factors or sizes is within its maxWidth, "
                    "maxHeight and maxArea");
    d.format = "jpg";
    d.quality = "default";
    // Checked above to be an http(s) URL even for a descriptor on disk, though only a remote one
    // uses it; the local base is empty, so tiles are named from the descriptor's folder.
    d.tileBase = local ? std::string() : id->text + "/";
    return d;
}

// Names the kind read in a refusal's text.
template <class Read>
PyramidDescriptor reading(const char* kind, Read read)
{
    // Only Error is caught and given the prefix; other exceptions, such as a failed allocation,
    // pass through unchanged.
    try {
        return read();
    } catch (const Error& e) {
        throw Error(std::string(kind) + ": " + e.what());
    }
}

} // namespace

// Counts the tiles of unavailable levels too.
std::int64_t PyramidDescriptor::tileCount() const
{
    std::int64_t count = 0;
    for (const LayoutLevel& l : levels)
        count += std::int64_t{l.columns} * l.rows;
    return count;
}

// True when this tile's short address, which leaves out the height, belongs to the tile of another
// level, so tileAddress has to spell the height out. This happens with very narrow pictures, where
// several levels round to the same width. Region and sizes must be those tileAddress has computed.
bool PyramidDescriptor::sharesItsUrl(std::int32_t level, const TileRect& region, std::int64_t sizeW,
                                     std::int64_t sizeH) const
{
    // Only 2.1's "w," and "full" leave the height out, and only a level 0 service has
    // one file per URL rather than a picture made to each request's meaning.
    if (kind != LayoutKind::Iiif2 || complianceLevel != 0 || wholeLevels)
        return false;
    const std::int64_t x = region.x, y = region.y, w = region.width, h = region.height;
    // The whole picture at a width, full/W,, is the finest level of that width.
    if (x == 0 && y == 0 && w == width && h == height) {
        // A picture of 1 x 200 has levels 1 x 200 and 1 x 100, both of width 1. The finest keeps
        // the short address and the others answer true.
        for (std::int32_t finer = 0; finer < level; ++finer)
            if (levels[static_cast<std::size_t>(finer)].width == sizeW)
                return true;
        return false;
    }
    // A region's "w," is the coarsest tile's of that region and width, as vips writes it.
    for (std::int32_t coarser = level + 1; coarser < levelCount(); ++coarser) {
        const LayoutLevel& c = levels[static_cast<std::size_t>(coarser)];
        // The side of a coarser tile in pixels of the full picture: 256 at level 2 covers 1024.
        const std::int64_t coarserSpanW = std::int64_t{tileWidth} << coarser;
        const std::int64_t coarserSpanH = std::int64_t{tileHeight} << coarser;
        // Passes over the levels that have no tile of exactly this region: it must start on that
        // level's grid, exist there, and cover the same width and height once cut at the picture's
        // edge.
        if (x % coarserSpanW != 0 || y % coarserSpanH != 0 || x / coarserSpanW >= c.columns ||
            y / coarserSpanH >= c.rows || std::min(coarserSpanW, width - x) != w ||
            std::min(coarserSpanH, height - y) != h)
            continue;
        const std::int64_t coarserW = std::min<std::int64_t>(tileWidth, c.width - x / coarserSpanW * tileWidth);
        const std::int64_t coarserH = std::min<std::int64_t>(tileHeight, c.height - y / coarserSpanH * tileHeight);
        // For a picture of 1 x 600 in tiles of 256, the region 0,512,1,88 is a tile of level 0, 1
        // x 88, and of level 1, 1 x 44. Level 1 keeps the short address and level 0 gets true.
        // With equal heights there is no conflict, as one file suits both.
        if (coarserW == sizeW && coarserH != sizeH)
            return true;
    }
    return false;
}

// The result is a full URL for a remote pyramid and a path relative to the descriptor's folder for
// a local one. It does not consult available, so a caller must check that itself before fetching.
std::string PyramidDescriptor::tileAddress(std::int32_t level, std::int32_t column, std::int32_t row) const
{
    PANO_ASSERT(level >= 0 && level < levelCount(), "No such level: " + number(level));
    const LayoutLevel& l = levels[static_cast<std::size_t>(level)];
    PANO_ASSERT(column >= 0 && column < l.columns && row >= 0 && row < l.rows,
                "No such tile: " + number(column) + ", " + number(row));
    switch (kind) {
    // Leaves the switch and ends at the empty string below.
    case LayoutKind::Own: break;
    case LayoutKind::DeepZoom:
        // The folder is named by levelNumber(), not by the index used here, and the file by column
        // before row.
        return tileBase + number(levelNumber(level)) + "/" + number(column) + "_" + number(row) + "." + format +
               tileQuery;
    case LayoutKind::Zoomify: {
        // Tiles are counted from the smallest tier, row by row, 256 to a group.
        std::int64_t index = std::int64_t{row} * l.columns + column;
        // Adds the tiles of every coarser level. With grids of 4 x 2, 2 x 1 and 1 x 1, finest
        // first, column 1, row 1 of the finest is 1 * 4 + 1 = 5, plus 2 and 1, which makes 8.
        for (std::int32_t k = level + 1; k < levelCount(); ++k)
            index +=
                std::int64_t{levels[static_cast<std::size_t>(k)].columns} * levels[static_cast<std::size_t>(k)].rows;
        // Tiles 0 to 255 lie in TileGroup0, and tile 256 begins TileGroup1.
        return tileBase + "TileGroup" + number(index / 256) + "/" + number(levelNumber(level)) + "-" + number(column) +
               "-" + number(row) + "." + format;
    }
    case LayoutKind::Iiif2:
    case LayoutKind::Iiif3: {
        const bool v3 = kind == LayoutKind::Iiif3;
        const std::string tail = "/0/" + quality + "." + format;
        // The column and row are not needed, since each listed level is a single tile. The height
        // is written for version 3 only.
        if (wholeLevels)
            return tileBase + "full/" + number(l.width) + "," + (v3 ? number(l.height) : std::string()) + tail;
        std::string region;
        std::string size;
        // Both sides must be strictly smaller than the tile. A level exactly as large as a tile
        // goes through the other branch, which also ends up with the region "full".
        if (l.width < tileWidth && l.height < tileHeight) {
            // The whole picture in one tile.
            region = "full";
            if (!v3 && l.width == width)
                size = "full";
            else if (v3 && l.width == width && l.height == height)
                size = "max";
            else
                size = number(l.width) + "," + (v3 ? number(l.height) : std::string());
            // Without this, level 1 of a 1 x 200 picture would be asked for as full/full like
            // level 0, because both are 1 wide; it becomes "1,100" instead.
            if (sharesItsUrl(level, {0, 0, width, height}, l.width, l.height))
                size = number(l.width) + "," + number(l.height);
        } else {
            // Regions are given in pixels of the full picture. For 1000 x 750 in tiles of 256,
            // column 1, row 0 of level 1 has a span of 512 and the region 512,0,488,512, cut at
            // the right edge. Its size is 244 x 256, as the level is 500 wide.
            const std::int64_t spanW = std::int64_t{tileWidth} << level;
            const std::int64_t spanH = std::int64_t{tileHeight} << level;
            const std::int64_t x = column * spanW;
            const std::int64_t y = row * spanH;
            const std::int64_t w = std::min(spanW, width - x);
            const std::int64_t h = std::min(spanH, height - y);
            region = x == 0 && y == 0 && w == width && h == height
                         ? "full"
                         : number(x) + "," + number(y) + "," + number(w) + "," + number(h);
            // Taken from the level's stored size rather than by dividing the region, so that edge
            // tiles follow the way the level itself was rounded.
            const std::int64_t sizeW = std::min<std::int64_t>(tileWidth, l.width - std::int64_t{column} * tileWidth);
            const std::int64_t sizeH = std::min<std::int64_t>(tileHeight, l.height - std::int64_t{row} * tileHeight);
            if (!v3 && sizeW == width)
                size = "full";
            else if (v3 && sizeW == width && sizeH == height)
                size = "max";
            else if (complianceLevel == 0 && !v3)
                size = number(sizeW) + ",";
            else
                size = number(sizeW) + "," + number(sizeH);
            // The region lies within the picture, whose sides are 32-bit numbers, so these casts
            // lose nothing.
            if (sharesItsUrl(level,
                             {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), static_cast<std::int32_t>(w),
                              static_cast<std::int32_t>(h)},
                             sizeW, sizeH))
                size = number(sizeW) + "," + number(sizeH);
        }
        return tileBase + region + "/" + size + tail;
    }
    }
    return {};
}

// Looks only at the first character that is not blank, so a true answer does not mean that parsing
// will succeed. It lets '{' after a byte order mark through, which parsePyramidDescriptor then
// refuses with a message of its own. Empty or blank input gives false.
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
    // Done before either reader runs, as the XML reader accepts high bytes in names and values
    // without looking at them again.
    if (!isWellFormedUtf8(text))
        throw Error("The pyramid descriptor is not UTF-8 text");
    const bool marked = text.starts_with(Byte_order_mark);
    const auto first = std::find_if_not(text.begin() + (marked ? Byte_order_mark.size() : 0), text.end(), isBlank);
    if (marked && first != text.end() && *first == '{')
        throw Error("The pyramid descriptor is JSON after a byte order mark, which JSON must not have");
    if (first != text.end() && *first == '<') {
        // The reader gets the whole text and skips the byte order mark itself, so the byte
        // positions in its errors count from the start of the file.
        const XmlElement root = XmlReader(text).document();
        if (root.name == "Image")
            return reading("Deep Zoom descriptor", [&] { return deepZoomXml(root, location, local); });
        if (root.name == "IMAGE_PROPERTIES")
            return reading("Zoomify ImageProperties.xml", [&] { return zoomify(root, location, local); });
        throw Error("An XML document whose root element is <" + escapeOutsideText(root.name.substr(0, 40)) +
                    "> is neither a Deep Zoom descriptor (<Image>) nor Zoomify's (<IMAGE_PROPERTIES>)");
    }
    if (first == text.end() || *first != '{')
        throw Error("Not a pyramid descriptor: it starts with neither '{' (IIIF info.json, Deep Zoom JSON) nor '<' "
                    "(Deep Zoom, Zoomify)");
    const Json root = parseJson(text, "The descriptor");
    // Tested before Image, so an object that has both is read as IIIF.
    if (root.member("@context"))
        return reading("IIIF info.json", [&] { return iiif(root, location, local); });
    if (const Json* image = root.member("Image"))
        return reading("Deep Zoom descriptor", [&] { return deepZoomJson(*image, location, local); });
    throw Error("A JSON object with neither @context (IIIF info.json) nor Image (Deep Zoom) is no pyramid descriptor");
}

} // namespace pano
