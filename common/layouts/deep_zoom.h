// Deep Zoom: NAME.dzi beside NAME_files/LEVEL/COLUMN_ROW.jpeg, placed and named as vips
// dzsave 8.14 places and names them; levels halving with rounding up down to 1 x 1,
// numbered from the coarsest; square tiles that reach their overlap into each
// neighbour. The descriptor's reader is viewer/descriptors/deep_zoom.cpp.
#pragma once

#include "layouts/layout_unit.h"

namespace pano {

TileGrid deepZoomGrid(std::int32_t width, std::int32_t height, const LayoutSettings& settings);
std::vector<std::string> deepZoomTilePaths(const Layout& layout, std::int32_t level, std::int32_t column,
                                           std::int32_t row);
// NAME.dzi, vips' bytes.
std::vector<TextFile> deepZoomTextFiles(const Layout& layout);
std::string deepZoomXml(const Layout& layout);
// BASE LEVEL/COLUMN_ROW.FORMAT QUERY, as OpenSeadragon's DziTileSource asks for it.
std::string deepZoomTileAddress(LayoutKind kind, const PyramidGeometry& geometry, const TileBase& base,
                                std::int32_t level, std::int32_t column, std::int32_t row);

} // namespace pano
