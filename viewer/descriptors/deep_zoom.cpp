// The Deep Zoom descriptor's reader.
#include "descriptors/deep_zoom.h"

#include "ascii_text.h"
#include "errors.h"
#include "outside_text.h"

namespace pano {

namespace {

// Turns a Deep Zoom description, in XML or in JSON, into the picture's size, its tile grid and the
// address of its tiles. The two readers at the end differ only in how they pick the values out:
// both fill a DeepZoomFields and hand it to deepZoom, which makes the checks the two forms share
// and works out the address. Any refusal is an Error thrown on the way, so a caller gets a
// complete result or none.
std::string number(std::int64_t n)
{
    return std::to_string(n);
}

// The pointers point into the parsed document, null for an attribute or member left out, so the
// document must outlive this struct.
struct DeepZoomFields {
    const std::string* format = nullptr;
    const std::string* url = nullptr;
    std::int32_t tileSize = 0;
    std::int32_t overlap = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

DescriptorRead deepZoom(const DeepZoomFields& f, const std::string& location, bool local)
{
    DescriptorRead d;
    d.kind = LayoutKind::DeepZoom;
    d.width = f.width;
    d.height = f.height;
    checkTileSide(f.tileSize, "TileSize");
    // Only the upper bound needs a test here: both readers have already refused a negative
    // overlap.
    if (f.overlap > Largest_layout_overlap)
        throw Error("Overlap must be 0 to " + number(Largest_layout_overlap) + ", not " + number(f.overlap));
    if (f.overlap >= f.tileSize)
        throw Error("Overlap (" + number(f.overlap) + ") must be less than TileSize (" + number(f.tileSize) + ")");
    if (!f.format)
        throw Error("Format is missing");
    if (equalNoCase(*f.format, "png"))
        throw Error("The tiles are PNG pictures, which the viewer cannot show: it decodes JPEG tiles only");
    if (!equalNoCase(*f.format, "jpg") && !equalNoCase(*f.format, "jpeg"))
        throw Error("Format '" + escapeOutsideText(f.format->substr(0, 40)) +
                    "' is not jpg or jpeg, the tiles the viewer decodes");
    d.base.format = *f.format;
    d.grid = layoutOf(LayoutKind::DeepZoom, d.width, d.height, {f.tileSize, f.overlap, {}}).geometry().grid();

    // Url names the tiles' folder outright, as OpenSeadragon takes it; a descriptor on
    // disk names its tiles from its own folder, as an info.json's id is passed over there.
    if (f.url && !local) {
        checkServiceUrl(*f.url, location, local, "Url");
        d.base.url = *f.url;
        return d;
    }
    // NAME.dzi (or .xml, .js, .json) has its tiles in NAME_files/, the address's query
    // repeated after every tile's.
    const std::string_view path = withoutQuery(location);
    // Without a '/' rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name.
    std::string_view name = path.substr(path.rfind('/') + 1);
    // One suffix at most comes off, so a.xml.dzi becomes a.xml. A name that is nothing but the
    // suffix keeps it.
    for (const std::string_view suffix : {".dzi", ".xml", ".js", ".json"})
        if (name.size() > suffix.size() && equalNoCase(name.substr(name.size() - suffix.size()), suffix)) {
            name.remove_suffix(suffix.size());
            break;
        }
    if (name.empty())
        throw Error("The descriptor's address names no file, so no NAME_files folder: '" +
                    escapeOutsideText(location.substr(0, 200)) + "'");
    d.base.url = (local ? std::string() : folderOf(location)) + std::string(name) + "_files/";
    if (!local) {
        // The query keeps its '?' and ends before a '#'. Without a '#' the count, npos - query,
        // reaches past the end and substr takes the rest.
        const auto query = location.find('?');
        if (query != std::string::npos)
            d.base.query = location.substr(query, location.find('#', query) - query);
    }
    return d;
}

} // namespace

DescriptorRead readDeepZoomXml(const XmlElement& root, const std::string& location, bool local)
{
    const XmlElement* size = root.child("Size");
    if (!size)
        throw Error("The <Size> element is missing");
    DeepZoomFields f;
    f.format = root.attribute("Format");
    f.url = root.attribute("Url");
    f.tileSize = wholeAttribute(root, "TileSize");
    // Zero is let through for the overlap alone; a tile side, width or height of 0 is refused.
    f.overlap = wholeAttribute(root, "Overlap", true);
    f.width = wholeAttribute(*size, "Width");
    f.height = wholeAttribute(*size, "Height");
    return deepZoom(f, location, local);
}

DescriptorRead readDeepZoomJson(const Json& root, const std::string& location, bool local)
{
    const Json& image = *root.member("Image");
    if (image.type != Json::Type::Object)
        throw Error("Image is not an object");
    const Json* size = image.member("Size");
    if (!size || size->type != Json::Type::Object)
        throw Error("Size is missing or not an object");
    // A missing member gives null and is left for deepZoom to judge, which refuses a missing
    // Format but takes a missing Url to mean tiles beside the descriptor. Only a member of another
    // type is refused here.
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

} // namespace pano
