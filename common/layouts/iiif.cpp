// IIIF's grid, tile names, whole pictures and descriptors, and the addresses of a
// service's tiles. The descriptors copy vips dzsave 8.14's bytes (whitespace and member
// order included) so that a page made for vips' output reads ours unchanged.
#include "layouts/iiif.h"

#include "errors.h"
#include "outside_text.h"

#include <algorithm>

namespace pano {

namespace {

std::string number(std::int64_t n)
{
    return std::to_string(n);
}

// A JSON string's contents.
std::string jsonEscaped(std::string_view text)
{
    static constexpr char Hex[] = "0123456789abcdef";
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            out += "\\u00";
            out += Hex[u >> 4];
            out += Hex[u & 15];
        } else {
            out += c;
        }
    }
    return out;
}

// A path segment of a URL: what is not unreserved is percent-encoded.
std::string urlSegment(std::string_view text)
{
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += Hex[u >> 4];
            out += Hex[u & 15];
        }
    }
    return out;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char p, char t) {
               return p == (t >= 'A' && t <= 'Z' ? static_cast<char>(t - 'A' + 'a') : t);
           });
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isAsciiLetterOrDigit(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A decimal number of 1 to 3 digits from 0 to 255 without a leading zero, as every
// reader takes it (010 is 8 to some).
bool isIpv4Part(std::string_view part)
{
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part.front() == '0') ||
        !std::all_of(part.begin(), part.end(), isDigit))
        return false;
    return std::stoi(std::string(part)) <= 255;
}

bool isIpv4(std::string_view host)
{
    int parts = 0;
    for (std::size_t from = 0;; ++parts) {
        const std::size_t dot = host.find('.', from);
        if (!isIpv4Part(host.substr(from, dot == std::string_view::npos ? dot : dot - from)))
            return false;
        if (dot == std::string_view::npos)
            return parts == 3;
        from = dot + 1;
    }
}

// RFC 4291's text form: eight groups of 1 to 4 hex digits, "::" once for a run of zero
// groups, the last two groups possibly as an IPv4 address.
bool isIpv6(std::string_view address)
{
    const std::size_t gap = address.find("::");
    if (gap != std::string_view::npos && address.find("::", gap + 1) != std::string_view::npos)
        return false;
    const auto groups = [](std::string_view text, bool last, int& count) {
        if (text.empty())
            return true;
        for (std::size_t from = 0;;) {
            const std::size_t colon = text.find(':', from);
            const std::string_view group = text.substr(from, colon == std::string_view::npos ? colon : colon - from);
            if (last && colon == std::string_view::npos && group.find('.') != std::string_view::npos) {
                if (!isIpv4(group))
                    return false;
                count += 2;
                return true;
            }
            if (group.empty() || group.size() > 4 || !std::all_of(group.begin(), group.end(), isHexDigit))
                return false;
            ++count;
            if (colon == std::string_view::npos)
                return true;
            from = colon + 1;
        }
    };
    int count = 0;
    if (gap == std::string_view::npos)
        return groups(address, true, count) && count == 8;
    return groups(address.substr(0, gap), false, count) && groups(address.substr(gap + 2), true, count) && count < 8;
}

// A host name as DNS and browsers take it: labels of letters, digits, '-' and '_', none
// empty, longer than 63 or starting or ending with '-', at most 253 in all (a last dot
// allowed); one whose last label is a number must be an IPv4 address.
bool isHostName(std::string_view host)
{
    if (host.ends_with('.'))
        host.remove_suffix(1);
    if (host.empty() || host.size() > 253)
        return false;
    const std::string_view last = host.substr(host.rfind('.') == std::string_view::npos ? 0 : host.rfind('.') + 1);
    if (std::all_of(last.begin(), last.end(), isDigit))
        return isIpv4(host);
    for (std::size_t from = 0;;) {
        const std::size_t dot = host.find('.', from);
        const std::string_view label = host.substr(from, dot == std::string_view::npos ? dot : dot - from);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-' ||
            !std::all_of(label.begin(), label.end(),
                         [](char c) { return isAsciiLetterOrDigit(c) || c == '-' || c == '_'; }))
            return false;
        if (dot == std::string_view::npos)
            return true;
        from = dot + 1;
    }
}

// What may stand in a URL's path as it is (RFC 3986's unreserved and sub-delims, ':',
// '@' and '/'), '%' starting an escape of two hex digits.
bool isPathCharacter(char c)
{
    return isAsciiLetterOrDigit(c) || std::string_view("-._~!$&'()*+,;=:@/%").find(c) != std::string_view::npos;
}

// The base URL joins NAME/info.json and every tile's address: an absolute http(s) URL
// with a host a client can reach, and nothing a joined address would lose or leak.
void checkBaseUrl(std::string_view url)
{
    const auto refuse = [&](const std::string& why) {
        throw Error("The IIIF base URL " + why + ": '" + escapeOutsideText(url) + "'");
    };
    std::string_view rest;
    if (startsWithNoCase(url, "http://"))
        rest = url.substr(7);
    else if (startsWithNoCase(url, "https://"))
        rest = url.substr(8);
    else
        refuse("must start with http:// or https://");
    for (const char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F)
            refuse("holds a space, a control character or a character that is not ASCII (percent-encode it)");
    if (url.find('#') != std::string_view::npos)
        refuse("holds a fragment ('#'): a client drops it, and the tiles' addresses with it");
    if (url.find('?') != std::string_view::npos)
        refuse("holds a query ('?'): the tiles' addresses would be joined to it");
    const std::string_view authority = rest.substr(0, rest.find('/'));
    const std::string_view path = rest.substr(authority.size());
    if (authority.find('@') != std::string_view::npos)
        refuse("holds a user name or password ('@'): info.json would publish them");
    std::string_view host = authority;
    std::string_view port;
    if (host.starts_with('[')) {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos)
            refuse("opens an IPv6 address with '[' and does not close it");
        if (!isIpv6(host.substr(1, close - 1)))
            refuse("holds no IPv6 address between '[' and ']'");
        const std::string_view after = host.substr(close + 1);
        if (!after.empty() && after.front() != ':')
            refuse("holds more than a port after its IPv6 address");
        port = after;
        host = host.substr(0, close + 1);
    } else {
        const std::size_t colon = host.find(':');
        if (colon != std::string_view::npos) {
            port = host.substr(colon);
            host = host.substr(0, colon);
        }
        if (host.empty())
            refuse("names no host");
        if (!isHostName(host))
            refuse("names no valid host (a name of letters, digits, '-', '_' and '.', an IPv4 address or an IPv6 one "
                   "in [])");
    }
    if (!port.empty()) {
        port.remove_prefix(1);
        if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), isDigit) ||
            std::stoi(std::string(port)) < 1 || std::stoi(std::string(port)) > 65535)
            refuse("names no port from 1 to 65535 after ':'");
    }
    for (std::size_t i = 0; i < path.size(); ++i)
        if (!isPathCharacter(path[i]) ||
            (path[i] == '%' && (i + 2 >= path.size() || !isHexDigit(path[i + 1]) || !isHexDigit(path[i + 2]))))
            refuse("holds a character a URL's path cannot hold as it is ('\"', '<', '\\', a '%' without two hex "
                   "digits...)");
}

// A tile's region in the picture's own pixels, cut at the picture's edges, as a client
// works it out from the tiles' size and the level's scale factor, and the size the
// tile is shown at: its rectangle in its level. The writer names its files so and a
// reader asks for them so.
struct RegionOfTile {
    std::int64_t x, y, w, h;
    std::int32_t width, height;
};

RegionOfTile regionOfTile(const PyramidGeometry& geometry, std::int32_t level, std::int32_t column, std::int32_t row)
{
    const std::int64_t spanW = std::int64_t{geometry.tileWidth()} << level;
    const std::int64_t spanH = std::int64_t{geometry.tileHeight()} << level;
    const std::int64_t x = column * spanW;
    const std::int64_t y = row * spanH;
    const TileRect r = geometry.tileRect(level, std::int64_t{row} * geometry.columns(level) + column);
    return {x, y, std::min(spanW, geometry.width() - x), std::min(spanH, geometry.height() - y), r.width, r.height};
}

std::string regionText(const RegionOfTile& t)
{
    return number(t.x) + "," + number(t.y) + "," + number(t.w) + "," + number(t.h);
}

// The canonical size: "w," in 2.1, "w,h" in 3.0.
std::string iiifSize(LayoutKind kind, std::int32_t width, std::int32_t height)
{
    return number(width) + "," + (kind == LayoutKind::Iiif3 ? number(height) : std::string());
}

// The first of the levels JPEG can hold whole, finest first.
std::int32_t firstWholeLevel(const Layout& layout)
{
    std::int32_t k = 0;
    while (layout.level(k).width > Largest_jpeg_side || layout.level(k).height > Largest_jpeg_side)
        ++k;
    return k;
}

// Whether info.json lists the level's size: one a client can ask for at full/SIZE.
bool listedSize(const Layout& layout, std::int32_t level)
{
    const std::int32_t first = firstWholeLevel(layout);
    if (level < first)
        return false;
    // full/W, of 2.1 names the finest whole level of that width.
    for (std::int32_t finer = first; finer < level && layout.kind() == LayoutKind::Iiif2; ++finer)
        if (layout.level(finer).width == layout.level(level).width)
            return false;
    return true;
}

// Reading a level 0 2.1 service: whether the URL OpenSeadragon builds for the tile,
// whose size names no height, is also another level's tile of another height: a
// coarser one's of the same region and width (vips writes that one there), or for the
// whole picture a finer level's of the same width. The tile is then asked for as
// "w,h". region is in the picture's pixels, sizeW x sizeH the tile's.
bool sharesItsUrl(LayoutKind kind, const PyramidGeometry& geometry, const TileBase& base, std::int32_t level,
                  const TileRect& region, std::int64_t sizeW, std::int64_t sizeH)
{
    // Only 2.1's "w," and "full" leave the height out, and only a level 0 service has
    // one file per URL rather than a picture made to each request's meaning.
    if (kind != LayoutKind::Iiif2 || base.complianceLevel != 0 || base.wholeLevels)
        return false;
    const std::int64_t width = geometry.width(), height = geometry.height();
    const std::int32_t tileWidth = geometry.tileWidth(), tileHeight = geometry.tileHeight();
    const std::int64_t x = region.x, y = region.y, w = region.width, h = region.height;
    // The whole picture at a width, full/W,, is the finest level of that width.
    if (x == 0 && y == 0 && w == width && h == height) {
        for (std::int32_t finer = 0; finer < level; ++finer)
            if (geometry.layerWidth(finer) == sizeW)
                return true;
        return false;
    }
    // A region's "w," is the coarsest tile's of that region and width, as vips writes it.
    for (std::int32_t coarser = level + 1; coarser < geometry.layerCount(); ++coarser) {
        const std::int64_t coarserSpanW = std::int64_t{tileWidth} << coarser;
        const std::int64_t coarserSpanH = std::int64_t{tileHeight} << coarser;
        if (x % coarserSpanW != 0 || y % coarserSpanH != 0 || x / coarserSpanW >= geometry.columns(coarser) ||
            y / coarserSpanH >= geometry.rows(coarser) || std::min(coarserSpanW, width - x) != w ||
            std::min(coarserSpanH, height - y) != h)
            continue;
        const std::int64_t coarserW =
            std::min<std::int64_t>(tileWidth, geometry.layerWidth(coarser) - x / coarserSpanW * tileWidth);
        const std::int64_t coarserH =
            std::min<std::int64_t>(tileHeight, geometry.layerHeight(coarser) - y / coarserSpanH * tileHeight);
        if (coarserW == sizeW && coarserH != sizeH)
            return true;
    }
    return false;
}

} // namespace

void checkIiifSettings(const LayoutSettings& settings)
{
    checkBaseUrl(settings.baseUrl);
}

TileGrid iiifGrid(std::int32_t width, std::int32_t height, const LayoutSettings& settings)
{
    const std::int32_t side = settings.tileSide;
    return {
        side, side, 0, LevelRounding::Up, PyramidGeometry::levelsToFit(width, height, side, side, LevelRounding::Up),
        {}};
}

std::vector<std::string> iiifTilePaths(const Layout& layout, std::int32_t level, std::int32_t column, std::int32_t row)
{
    const RegionOfTile t = regionOfTile(layout.geometry(), level, column, row);
    const std::int64_t x = t.x, y = t.y, w = t.w, h = t.h;
    const std::string tail = "/0/default.jpg";
    const std::string region = layout.name() + "/" + regionText(t);
    const std::string canonical = "/" + iiifSize(layout.kind(), t.width, t.height) + tail;
    // The size with its height, which only 2.1 leaves out.
    const std::string sized = "/" + number(t.width) + "," + number(t.height) + tail;
    if (w == layout.width() && h == layout.height()) {
        // The one-tile level: under full/ too, where full/W, of 2.1 names the finest
        // level of that width, so that a coarser one is asked for with its height.
        bool finerOfItsWidth = false;
        for (std::int32_t finer = 0; finer < level; ++finer)
            finerOfItsWidth = finerOfItsWidth || layout.level(finer).width == t.width;
        return {region + canonical, layout.name() + "/full" + (finerOfItsWidth ? sized : canonical)};
    }
    // A tile a pixel wide at the picture's edge can have the same region and width
    // as a coarser level's tile there, and 2.1 says no height: "w," is the coarsest
    // one's, as vips writes it, and a finer one of another height is asked for as
    // "w,h" (one of the same size is that file).
    bool sharesItsUrl = false;
    for (std::int32_t coarser = level + 1; coarser < layout.levelCount(); ++coarser) {
        const std::int64_t span = std::int64_t{layout.settings().tileSide} << coarser;
        const std::int64_t coarserWidth = (w + (std::int64_t{1} << coarser) - 1) >> coarser;
        const std::int64_t coarserHeight = (h + (std::int64_t{1} << coarser) - 1) >> coarser;
        if (x % span != 0 || y % span != 0 || w != std::min(span, layout.width() - x) ||
            h != std::min(span, layout.height() - y) || coarserWidth != t.width ||
            (layout.kind() == LayoutKind::Iiif3 && coarserHeight != t.height))
            continue;
        if (coarserHeight == t.height)
            return {};
        sharesItsUrl = true;
    }
    if (sharesItsUrl)
        return {region + sized};
    std::vector<std::string> paths{region + canonical};
    // 2.1 names the size of a region shown at the picture's own width "full", and
    // OpenSeadragon asks so for the tiles of a picture one tile wide; "w," is what
    // vips writes and other clients ask for. The whole picture is under full/full.
    if (layout.kind() == LayoutKind::Iiif2 && t.width == layout.width())
        paths.push_back(region + "/full" + tail);
    return paths;
}

std::vector<WholeLevelFile> iiifWholeLevelFiles(const Layout& layout)
{
    std::vector<WholeLevelFile> files;
    const std::int32_t first = firstWholeLevel(layout);
    // The one-tile level is its tile under full/ already (tilePaths).
    for (std::int32_t k = layout.levelCount() - 2; k >= first; --k)
        if (listedSize(layout, k))
            files.push_back({k, layout.name() + "/full/" +
                                    iiifSize(layout.kind(), layout.level(k).width, layout.level(k).height) +
                                    "/0/default.jpg"});
    files.push_back(
        {first, layout.name() + (layout.kind() == LayoutKind::Iiif3 ? "/full/max" : "/full/full") + "/0/default.jpg"});
    return files;
}

std::string iiifServiceId(const Layout& layout)
{
    std::string_view base = layout.settings().baseUrl;
    while (base.ends_with('/'))
        base.remove_suffix(1);
    return std::string(base) + "/" + urlSegment(layout.name());
}

std::string iiifInfoJson(const Layout& layout)
{
    // vips' members in vips' order and layout; what the Image API asks beyond them
    // comes after: every scale factor, maxWidth and maxHeight when the whole picture
    // is larger than JPEG holds, and the sizes written whole.
    const bool v3 = layout.kind() == LayoutKind::Iiif3;
    const std::int32_t first = firstWholeLevel(layout);
    const bool capped = first > 0;
    const std::string maxima = "\"maxWidth\": " + number(layout.level(first).width) + ",\n" + (v3 ? "  " : "      ") +
                               "\"maxHeight\": " + number(layout.level(first).height);
    std::string s = "{\n";
    if (v3) {
        s += "  \"@context\": \"http://iiif.io/api/image/3/context.json\",\n"
             "  \"id\": \"" +
             jsonEscaped(iiifServiceId(layout)) +
             "\",\n"
             "  \"type\": \"ImageService3\",\n"
             "  \"profile\": \"level0\",\n";
    } else {
        s += "  \"@context\": \"http://iiif.io/api/image/2/context.json\",\n"
             "  \"@id\": \"" +
             jsonEscaped(iiifServiceId(layout)) +
             "\",\n"
             "  \"profile\": [\n"
             "    \"http://iiif.io/api/image/2/level0.json\",\n"
             "    {\n"
             "      \"formats\": [\n"
             "        \"jpg\"\n"
             "      ],\n"
             "      \"qualities\": [\n"
             "        \"default\"\n"
             "      ]" +
             (capped ? ",\n      " + maxima : std::string()) +
             "\n"
             "    }\n"
             "  ],\n";
    }
    s += "  \"protocol\": \"http://iiif.io/api/image\",\n"
         "  \"tiles\": [\n"
         "    {\n"
         "      \"scaleFactors\": [\n";
    for (std::int32_t k = 0; k < layout.levelCount(); ++k)
        s += "        " + number(layout.scaleFactor(k)) + (k + 1 < layout.levelCount() ? ",\n" : "\n");
    s += "      ],\n"
         "      \"width\": " +
         number(layout.settings().tileSide) +
         "\n"
         "    }\n"
         "  ],\n"
         "  \"width\": " +
         number(layout.width()) +
         ",\n"
         "  \"height\": " +
         number(layout.height()) + ",\n";
    if (v3 && capped)
        s += "  " + maxima + ",\n";
    s += "  \"sizes\": [";
    for (std::int32_t k = layout.levelCount() - 1; k >= first; --k)
        if (listedSize(layout, k))
            s += std::string(s.ends_with("[") ? "\n" : ",\n") +
                 "    {\n"
                 "      \"width\": " +
                 number(layout.level(k).width) +
                 ",\n"
                 "      \"height\": " +
                 number(layout.level(k).height) + "\n    }";
    s += "\n  ]\n"
         "}\n";
    return s;
}

std::string iiifManifestJson(const Layout& layout)
{
    // The smallest Presentation 3 manifest a viewer opens: one canvas the picture's
    // size, painted by the largest whole picture, with the tiles' image service.
    const std::string id = jsonEscaped(iiifServiceId(layout));
    const std::string canvas = id + "/canvas/1";
    const LayoutLevel whole = layout.level(firstWholeLevel(layout));
    // A 2.1 service is named the 2.1 way inside the 3.0 manifest, its profile by URI.
    const std::string service = layout.kind() == LayoutKind::Iiif3
                                    ? "                  \"id\": \"" + id +
                                          "\",\n"
                                          "                  \"type\": \"ImageService3\",\n"
                                          "                  \"profile\": \"level0\"\n"
                                    : "                  \"@id\": \"" + id +
                                          "\",\n"
                                          "                  \"@type\": \"ImageService2\",\n"
                                          "                  \"profile\": \"http://iiif.io/api/image/2/level0.json\"\n";
    return "{\n"
           "  \"@context\": \"http://iiif.io/api/presentation/3/context.json\",\n"
           "  \"id\": \"" +
           id +
           "/manifest.json\",\n"
           "  \"type\": \"Manifest\",\n"
           "  \"label\": {\n"
           "    \"none\": [\n"
           "      \"" +
           jsonEscaped(layout.name()) +
           "\"\n"
           "    ]\n"
           "  },\n"
           "  \"items\": [\n"
           "    {\n"
           "      \"id\": \"" +
           canvas +
           "\",\n"
           "      \"type\": \"Canvas\",\n"
           "      \"width\": " +
           number(layout.width()) +
           ",\n"
           "      \"height\": " +
           number(layout.height()) +
           ",\n"
           "      \"items\": [\n"
           "        {\n"
           "          \"id\": \"" +
           canvas +
           "/page\",\n"
           "          \"type\": \"AnnotationPage\",\n"
           "          \"items\": [\n"
           "            {\n"
           "              \"id\": \"" +
           canvas +
           "/page/image\",\n"
           "              \"type\": \"Annotation\",\n"
           "              \"motivation\": \"painting\",\n"
           "              \"body\": {\n"
           "                \"id\": \"" +
           id + (layout.kind() == LayoutKind::Iiif3 ? "/full/max" : "/full/full") +
           "/0/default.jpg\",\n"
           "                \"type\": \"Image\",\n"
           "                \"format\": \"image/jpeg\",\n"
           "                \"width\": " +
           number(whole.width) +
           ",\n"
           "                \"height\": " +
           number(whole.height) +
           ",\n"
           "                \"service\": [\n"
           "                  {\n" +
           service +
           "                  }\n"
           "                ]\n"
           "              },\n"
           "              \"target\": \"" +
           canvas +
           "\"\n"
           "            }\n"
           "          ]\n"
           "        }\n"
           "      ]\n"
           "    }\n"
           "  ]\n"
           "}\n";
}

std::vector<TextFile> iiifTextFiles(const Layout& layout)
{
    return {{layout.name() + "/info.json", iiifInfoJson(layout)},
            {layout.name() + "/manifest.json", iiifManifestJson(layout)}};
}

std::string iiifTileAddress(LayoutKind kind, const PyramidGeometry& geometry, const TileBase& base, std::int32_t level,
                            std::int32_t column, std::int32_t row)
{
    const std::int32_t width = geometry.width(), height = geometry.height();
    const std::int32_t tileWidth = geometry.tileWidth(), tileHeight = geometry.tileHeight();
    const std::int32_t levelWidth = geometry.layerWidth(level), levelHeight = geometry.layerHeight(level);
    const bool v3 = kind == LayoutKind::Iiif3;
    const std::string tail = "/0/" + base.quality + "." + base.format;
    if (base.wholeLevels)
        return base.url + "full/" + number(levelWidth) + "," + (v3 ? number(levelHeight) : std::string()) + tail;
    std::string region;
    std::string size;
    if (levelWidth < tileWidth && levelHeight < tileHeight) {
        // The whole picture in one tile.
        region = "full";
        if (!v3 && levelWidth == width)
            size = "full";
        else if (v3 && levelWidth == width && levelHeight == height)
            size = "max";
        else
            size = number(levelWidth) + "," + (v3 ? number(levelHeight) : std::string());
        if (sharesItsUrl(kind, geometry, base, level, {0, 0, width, height}, levelWidth, levelHeight))
            size = number(levelWidth) + "," + number(levelHeight);
    } else {
        const RegionOfTile t = regionOfTile(geometry, level, column, row);
        const std::int64_t x = t.x, y = t.y, w = t.w, h = t.h;
        region = x == 0 && y == 0 && w == width && h == height ? "full" : regionText(t);
        const std::int64_t sizeW = t.width, sizeH = t.height;
        if (!v3 && sizeW == width)
            size = "full";
        else if (v3 && sizeW == width && sizeH == height)
            size = "max";
        else if (base.complianceLevel == 0 && !v3)
            size = number(sizeW) + ",";
        else
            size = number(sizeW) + "," + number(sizeH);
        if (sharesItsUrl(kind, geometry, base, level,
                         {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), static_cast<std::int32_t>(w),
                          static_cast<std::int32_t>(h)},
                         sizeW, sizeH))
            size = number(sizeW) + "," + number(sizeH);
    }
    return base.url + region + "/" + size + tail;
}

} // namespace pano
