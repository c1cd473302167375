// The layouts' arithmetic and descriptors. The descriptor texts copy vips dzsave
// 8.14's bytes (whitespace and member order included) so that a page made for vips'
// output reads ours unchanged.
#include "layout.h"

#include "errors.h"
#include "outside_text.h"
#include "pano_common.h"

#include <algorithm>
#include <array>
#include <bit>

namespace pano {

namespace {

constexpr std::array<std::string_view, 5> Layout_names = {"own", "dz", "iiif", "iiif3", "zoomify"};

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

void checkName(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        throw Error("A layout's name must be a file name, not '" + escapeOutsideText(name) + "'");
    for (const char c : name)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            throw Error("A layout's name holds '/', '\\' or a control character: '" + escapeOutsideText(name) + "'");
    // The name is a IIIF manifest's label, and a part of URLs: text, as JSON and URLs carry it.
    if (!isWellFormedUtf8(name))
        throw Error("A layout's name is not UTF-8 text: '" + escapeOutsideText(name) + "'");
}

} // namespace

std::string_view layoutName(LayoutKind kind)
{
    return Layout_names[static_cast<std::size_t>(kind)];
}

LayoutKind parseLayoutKind(std::string_view name)
{
    for (std::size_t k = 0; k < Layout_names.size(); ++k)
        if (Layout_names[k] == name)
            return static_cast<LayoutKind>(k);
    throw Error("Unknown layout '" + escapeOutsideText(name) + "': own, dz, iiif, iiif3 or zoomify");
}

LayoutSettings defaultLayoutSettings(LayoutKind kind)
{
    switch (kind) {
    case LayoutKind::Own: return {256, 0, {}}; // the cutter's default tile (cut_settings.h), a cutter test holds them equal
    case LayoutKind::DeepZoom: return {254, 1, {}};
    case LayoutKind::Iiif2:
    case LayoutKind::Iiif3: return {512, 0, std::string(Default_iiif_base_url)};
    case LayoutKind::Zoomify: return {256, 0, {}};
    }
    return {};
}

Layout::Layout(LayoutKind kind, std::int32_t width, std::int32_t height, std::string name, LayoutSettings settings)
    : m_kind(kind), m_width(width), m_height(height), m_name(std::move(name)), m_settings(std::move(settings))
{
    const std::int32_t side = m_settings.tileSide;
    const std::int32_t overlap = m_settings.overlap;
    if (width < 1 || height < 1)
        throw Error("A picture of " + number(width) + " x " + number(height) + " pixels cannot be laid out");
    if (kind == LayoutKind::Own) {
        if (side < 2 || side > (1 << Largest_size_exponent) || !std::has_single_bit(static_cast<std::uint32_t>(side)))
            throw Error("The own layout's tile side must be a power of two from 2 to " +
                        number(1 << Largest_size_exponent) + ", not " + number(side));
    } else {
        if (side < 1 || side > Largest_layout_tile_side)
            throw Error("The tile side must be 1 to " + number(Largest_layout_tile_side) + ", not " + number(side));
        checkName(m_name);
    }
    if (overlap < 0 || overlap > Largest_layout_overlap)
        throw Error("The tile overlap must be 0 to " + number(Largest_layout_overlap) + ", not " + number(overlap));
    if (overlap != 0 && kind != LayoutKind::DeepZoom)
        throw Error("Only Deep Zoom tiles overlap: the " + std::string(layoutName(kind)) +
                    " layout takes an overlap of 0, not " + number(overlap));
    if (overlap >= side)
        throw Error("The tile overlap (" + number(overlap) + ") must be less than the tile side (" + number(side) +
                    ")");
    if (isIiif())
        checkBaseUrl(m_settings.baseUrl);

    TileGrid grid{side, side, overlap, LevelRounding::Up, 0, {}};
    if (kind == LayoutKind::Own) {
        grid.rounding = LevelRounding::Down;
        grid.levelCount = Number_of_layer(width, height, std::countr_zero(static_cast<std::uint32_t>(side)));
    } else {
        // Deep Zoom stops at one pixel, the others at one tile.
        const std::int32_t limit = kind == LayoutKind::DeepZoom ? 1 : side;
        grid.levelCount = PyramidGeometry::levelsToFit(width, height, limit, limit, LevelRounding::Up);
    }
    m_geometry = PyramidGeometry(width, height, grid);
    if (tileCount() > Most_tiles_in_pyramid)
        throw Error("A picture of " + number(width) + " x " + number(height) + " pixels in tiles of " + number(side) +
                    " makes " + number(tileCount()) + " tiles, more than the " + number(Most_tiles_in_pyramid) +
                    " a pyramid may hold: choose larger tiles");
}

std::int32_t Layout::levelNumber(std::int32_t level) const
{
    if (m_kind == LayoutKind::DeepZoom || m_kind == LayoutKind::Zoomify)
        return levelCount() - 1 - level;
    return level;
}

TileRect Layout::tileRect(std::int32_t level, std::int32_t column, std::int32_t row) const
{
    return m_geometry.fileRect(level, std::int64_t{row} * m_geometry.columns(level) + column);
}

std::string Layout::iiifSize(std::int32_t width, std::int32_t height) const
{
    // The canonical size: "w," in 2.1, "w,h" in 3.0.
    return number(width) + "," + (m_kind == LayoutKind::Iiif3 ? number(height) : std::string());
}

std::vector<std::string> Layout::tilePaths(std::int32_t level, std::int32_t column, std::int32_t row) const
{
    const TileRect r = tileRect(level, column, row);
    switch (m_kind) {
    case LayoutKind::Own:
        return {Thumbnail_file(Layer_directory("", level), std::int64_t{row} * this->level(level).columns + column)};
    case LayoutKind::DeepZoom:
        return {m_name + "_files/" + number(levelNumber(level)) + "/" + number(column) + "_" + number(row) + ".jpeg"};
    case LayoutKind::Zoomify: {
        // Tiles are counted from the smallest tier, row by row, 256 to a group.
        std::int64_t index = std::int64_t{row} * this->level(level).columns + column;
        for (std::int32_t k = level + 1; k < levelCount(); ++k)
            index += std::int64_t{this->level(k).columns} * this->level(k).rows;
        return {m_name + "/TileGroup" + number(index / 256) + "/" + number(levelNumber(level)) + "-" + number(column) +
                "-" + number(row) + ".jpg"};
    }
    case LayoutKind::Iiif2:
    case LayoutKind::Iiif3: {
        // The region in the picture's own pixels, cut at its edges.
        const std::int64_t scale = scaleFactor(level);
        const std::int64_t x = r.x * scale;
        const std::int64_t y = r.y * scale;
        const std::int64_t w = std::min<std::int64_t>(r.width * scale, m_width - x);
        const std::int64_t h = std::min<std::int64_t>(r.height * scale, m_height - y);
        const std::string tail = "/0/default.jpg";
        const std::string region = m_name + "/" + number(x) + "," + number(y) + "," + number(w) + "," + number(h);
        const std::string canonical = "/" + iiifSize(r.width, r.height) + tail;
        // The size with its height, which only 2.1 leaves out.
        const std::string sized = "/" + number(r.width) + "," + number(r.height) + tail;
        if (w == m_width && h == m_height) {
            // The one-tile level: under full/ too, where full/W, of 2.1 names the finest
            // level of that width, so that a coarser one is asked for with its height.
            bool finerOfItsWidth = false;
            for (std::int32_t finer = 0; finer < level; ++finer)
                finerOfItsWidth = finerOfItsWidth || this->level(finer).width == r.width;
            return {region + canonical, m_name + "/full" + (finerOfItsWidth ? sized : canonical)};
        }
        // A tile a pixel wide at the picture's edge can have the same region and width
        // as a coarser level's tile there, and 2.1 says no height: "w," is the coarsest
        // one's, as vips writes it, and a finer one of another height is asked for as
        // "w,h" (one of the same size is that file).
        bool sharesItsUrl = false;
        for (std::int32_t coarser = level + 1; coarser < levelCount(); ++coarser) {
            const std::int64_t span = std::int64_t{m_settings.tileSide} << coarser;
            const std::int64_t coarserWidth = (w + (std::int64_t{1} << coarser) - 1) >> coarser;
            const std::int64_t coarserHeight = (h + (std::int64_t{1} << coarser) - 1) >> coarser;
            if (x % span != 0 || y % span != 0 || w != std::min(span, m_width - x) ||
                h != std::min(span, m_height - y) || coarserWidth != r.width ||
                (m_kind == LayoutKind::Iiif3 && coarserHeight != r.height))
                continue;
            if (coarserHeight == r.height)
                return {};
            sharesItsUrl = true;
        }
        if (sharesItsUrl)
            return {region + sized};
        std::vector<std::string> paths{region + canonical};
        // 2.1 names the size of a region shown at the picture's own width "full", and
        // OpenSeadragon asks so for the tiles of a picture one tile wide; "w," is what
        // vips writes and other clients ask for. The whole picture is under full/full.
        if (m_kind == LayoutKind::Iiif2 && r.width == m_width)
            paths.push_back(region + "/full" + tail);
        return paths;
    }
    }
    return {};
}

std::int32_t Layout::firstWholeLevel() const
{
    std::int32_t k = 0;
    while (level(k).width > Largest_jpeg_side || level(k).height > Largest_jpeg_side)
        ++k;
    return k;
}

bool Layout::listedSize(std::int32_t level) const
{
    const std::int32_t first = firstWholeLevel();
    if (level < first)
        return false;
    // full/W, of 2.1 names the finest whole level of that width.
    for (std::int32_t finer = first; finer < level && m_kind == LayoutKind::Iiif2; ++finer)
        if (this->level(finer).width == this->level(level).width)
            return false;
    return true;
}

std::vector<WholeLevelFile> Layout::wholeLevelFiles() const
{
    std::vector<WholeLevelFile> files;
    if (!isIiif())
        return files;
    const std::int32_t first = firstWholeLevel();
    // The one-tile level is its tile under full/ already (tilePaths).
    for (std::int32_t k = levelCount() - 2; k >= first; --k)
        if (listedSize(k))
            files.push_back({k, m_name + "/full/" + iiifSize(level(k).width, level(k).height) + "/0/default.jpg"});
    files.push_back({first, m_name + (m_kind == LayoutKind::Iiif3 ? "/full/max" : "/full/full") + "/0/default.jpg"});
    return files;
}

std::string Layout::iiifId() const
{
    std::string_view base = m_settings.baseUrl;
    while (base.ends_with('/'))
        base.remove_suffix(1);
    return std::string(base) + "/" + urlSegment(m_name);
}

std::string Layout::dziXml() const
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<Image xmlns=\"http://schemas.microsoft.com/deepzoom/2008\"\n"
           "  Format=\"jpeg\"\n"
           "  Overlap=\"" +
           number(m_settings.overlap) +
           "\"\n"
           "  TileSize=\"" +
           number(m_settings.tileSide) +
           "\"\n"
           "  >\n"
           "  <Size \n"
           "    Height=\"" +
           number(m_height) +
           "\"\n"
           "    Width=\"" +
           number(m_width) +
           "\"\n"
           "  />\n"
           "</Image>\n";
}

std::string Layout::zoomifyXml() const
{
    return "<IMAGE_PROPERTIES WIDTH=\"" + number(m_width) + "\" HEIGHT=\"" + number(m_height) + "\" NUMTILES=\"" +
           number(tileCount()) + "\" NUMIMAGES=\"1\" VERSION=\"1.8\" TILESIZE=\"" + number(m_settings.tileSide) +
           "\" />\n";
}

std::string Layout::infoJson() const
{
    // vips' members in vips' order and layout; what the Image API asks beyond them
    // comes after: every scale factor, maxWidth and maxHeight when the whole picture
    // is larger than JPEG holds, and the sizes written whole.
    const bool v3 = m_kind == LayoutKind::Iiif3;
    const std::int32_t first = firstWholeLevel();
    const bool capped = first > 0;
    const std::string maxima = "\"maxWidth\": " + number(level(first).width) + ",\n" + (v3 ? "  " : "      ") +
                               "\"maxHeight\": " + number(level(first).height);
    std::string s = "{\n";
    if (v3) {
        s += "  \"@context\": \"http://iiif.io/api/image/3/context.json\",\n"
             "  \"id\": \"" +
             jsonEscaped(iiifId()) +
             "\",\n"
             "  \"type\": \"ImageService3\",\n"
             "  \"profile\": \"level0\",\n";
    } else {
        s += "  \"@context\": \"http://iiif.io/api/image/2/context.json\",\n"
             "  \"@id\": \"" +
             jsonEscaped(iiifId()) +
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
    for (std::int32_t k = 0; k < levelCount(); ++k)
        s += "        " + number(scaleFactor(k)) + (k + 1 < levelCount() ? ",\n" : "\n");
    s += "      ],\n"
         "      \"width\": " +
         number(m_settings.tileSide) +
         "\n"
         "    }\n"
         "  ],\n"
         "  \"width\": " +
         number(m_width) +
         ",\n"
         "  \"height\": " +
         number(m_height) + ",\n";
    if (v3 && capped)
        s += "  " + maxima + ",\n";
    s += "  \"sizes\": [";
    for (std::int32_t k = levelCount() - 1; k >= first; --k)
        if (listedSize(k))
            s += std::string(s.ends_with("[") ? "\n" : ",\n") +
                 "    {\n"
                 "      \"width\": " +
                 number(level(k).width) +
                 ",\n"
                 "      \"height\": " +
                 number(level(k).height) + "\n    }";
    s += "\n  ]\n"
         "}\n";
    return s;
}

std::string Layout::manifestJson() const
{
    // The smallest Presentation 3 manifest a viewer opens: one canvas the picture's
    // size, painted by the largest whole picture, with the tiles' image service.
    const std::string id = jsonEscaped(iiifId());
    const std::string canvas = id + "/canvas/1";
    const LayoutLevel whole = level(firstWholeLevel());
    // A 2.1 service is named the 2.1 way inside the 3.0 manifest, its profile by URI.
    const std::string service = m_kind == LayoutKind::Iiif3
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
           jsonEscaped(m_name) +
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
           number(m_width) +
           ",\n"
           "      \"height\": " +
           number(m_height) +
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
           id + (m_kind == LayoutKind::Iiif3 ? "/full/max" : "/full/full") +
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

std::vector<TextFile> Layout::textFiles() const
{
    switch (m_kind) {
    case LayoutKind::Own: return {};
    case LayoutKind::DeepZoom: return {{m_name + ".dzi", dziXml()}};
    case LayoutKind::Zoomify: return {{m_name + "/ImageProperties.xml", zoomifyXml()}};
    case LayoutKind::Iiif2:
    case LayoutKind::Iiif3: return {{m_name + "/info.json", infoJson()}, {m_name + "/manifest.json", manifestJson()}};
    }
    return {};
}

std::vector<LayoutFile> Layout::files() const
{
    std::vector<LayoutFile> files;
    if (m_kind == LayoutKind::Own)
        files.push_back({std::string(Description_file_name), 0, 0});
    for (TextFile& t : textFiles())
        files.push_back({std::move(t.path), 0, 0});
    for (std::int32_t k = 0; k < levelCount(); ++k)
        for (std::int32_t row = 0; row < level(k).rows; ++row)
            for (std::int32_t column = 0; column < level(k).columns; ++column) {
                const TileRect r = tileRect(k, column, row);
                for (std::string& p : tilePaths(k, column, row))
                    files.push_back({std::move(p), r.width, r.height});
            }
    for (WholeLevelFile& w : wholeLevelFiles())
        files.push_back({std::move(w.path), level(w.level).width, level(w.level).height});
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace pano
