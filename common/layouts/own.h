// The program's own layout: layerNN/squareK.jpg beside pano.txt, square tiles of a
// power-of-two side, levels halving with rounding down down to the one-tile level, as
// PyramidGeometry's own constructor makes them. Its description is pano.txt
// (description.h), which is read by its own reader, not by a descriptor's.
#pragma once

#include "layout.h"

namespace pano {

TileGrid ownGrid(std::int32_t width, std::int32_t height, const LayoutSettings& settings);
std::vector<std::string> ownTilePaths(const Layout& layout, std::int32_t level, std::int32_t column, std::int32_t row);
// None: pano.txt is the description's.
std::vector<TextFile> ownTextFiles(const Layout& layout);

} // namespace pano
