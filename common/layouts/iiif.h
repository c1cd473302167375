// IIIF Image API 2.1 and 3.0, level 0: NAME/info.json and NAME/manifest.json beside the
// tiles at NAME/REGION/SIZE/0/default.jpg, placed and named as vips dzsave 8.14 places
// and names them, with its defaults; levels halving with rounding up down to the
// one-tile level. The addresses a reader asks for follow OpenSeadragon 6.1.1's
// IIIFTileSource.getTileUrl, so that a service that works in it works here; the
// descriptor's reader is viewer/descriptors/iiif_info.cpp.
//
// Where the output leaves what vips 8.14 writes, it follows the IIIF Image API:
// scaleFactors names every level down to the one-tile level (vips leaves that last
// one out although it writes its tile), info.json lists `sizes`, the whole picture is
// also under full/ (as canonical URIs name it and level 0 clients ask for it), the
// service id joins the base URL and NAME with exactly one '/', vips' own
// vips-properties.xml is not written, and where a IIIF 2.1 URL (which names no
// height) would be two levels' tiles, each level is asked for at a file of its own.
#pragma once

#include "layouts/layout_unit.h"

namespace pano {

// Refuses a base URL that is not an absolute http(s) URL with a valid host and port or
// that holds a query, a fragment or a user name.
void checkIiifSettings(const LayoutSettings& settings);
TileGrid iiifGrid(std::int32_t width, std::int32_t height, const LayoutSettings& settings);
std::vector<std::string> iiifTilePaths(const Layout& layout, std::int32_t level, std::int32_t column, std::int32_t row);
std::vector<WholeLevelFile> iiifWholeLevelFiles(const Layout& layout);
// NAME/info.json and NAME/manifest.json.
std::vector<TextFile> iiifTextFiles(const Layout& layout);
// The service's id: the base URL and NAME.
std::string iiifServiceId(const Layout& layout);
std::string iiifInfoJson(const Layout& layout);
std::string iiifManifestJson(const Layout& layout);
std::string iiifTileAddress(LayoutKind kind, const PyramidGeometry& geometry, const TileBase& base, std::int32_t level,
                            std::int32_t column, std::int32_t row);

} // namespace pano
