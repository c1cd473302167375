// Zoomify: NAME/ImageProperties.xml beside NAME/TileGroupN/TIER-COLUMN-ROW.jpg, placed
// and named as vips dzsave 8.14 places and names them; levels halving with rounding up
// down to the one-tile level, tiers numbered from the coarsest. The descriptor's reader
// is viewer/descriptors/zoomify.cpp.
#pragma once

#include "layouts/layout_unit.h"

namespace pano {

TileGrid zoomifyGrid(std::int32_t width, std::int32_t height, const LayoutSettings& settings);
std::vector<std::string> zoomifyTilePaths(const Layout& layout, std::int32_t level, std::int32_t column,
                                          std::int32_t row);
// NAME/ImageProperties.xml, vips' bytes.
std::vector<TextFile> zoomifyTextFiles(const Layout& layout);
std::string zoomifyXml(const Layout& layout);
// BASE TileGroupN/TIER-COLUMN-ROW.FORMAT, as OpenSeadragon's ZoomifyTileSource asks for it.
std::string zoomifyTileAddress(LayoutKind kind, const PyramidGeometry& geometry, const TileBase& base,
                               std::int32_t level, std::int32_t column, std::int32_t row);

} // namespace pano
