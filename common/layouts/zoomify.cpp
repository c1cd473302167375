// Zoomify's grid, tile names and ImageProperties.xml.
#include "layouts/zoomify.h"

namespace pano {

namespace {

std::string number(std::int64_t n)
{
    return std::to_string(n);
}

// A tile's name below NAME/, without its suffix.
std::string tileName(const PyramidGeometry& geometry, std::int32_t level, std::int32_t column, std::int32_t row)
{
    // Tiles are counted from the smallest tier, row by row, 256 to a group.
    std::int64_t index = std::int64_t{row} * geometry.columns(level) + column;
    // Higher level numbers are coarser, so this adds every tile of the tiers that come before this
    // one. For a 600 by 500 image with 256-pixel tiles, level 0 is 3 by 2, level 1 is 2 by 1 and
    // level 2 is one tile: column 1, row 1 of level 0 gets 1 * 3 + 1 + 2 + 1 = 7.
    for (std::int32_t k = level + 1; k < geometry.layerCount(); ++k)
        index += geometry.tilesInLayer(k);
    // Integer division puts index 255 in TileGroup0 and 256 in TileGroup1.
    return "TileGroup" + number(index / 256) + "/" + number(levelNumberFromCoarsest(geometry, level)) + "-" +
           number(column) + "-" + number(row);
}

} // namespace

TileGrid zoomifyGrid(std::int32_t width, std::int32_t height, const LayoutSettings& settings)
{
    const std::int32_t side = settings.tileSide;
    // The level count must be worked out with the same side and rounding as the grid, or it would
    // not match the levels' sizes.
    return {
        side, side, 0, LevelRounding::Up, PyramidGeometry::levelsToFit(width, height, side, side, LevelRounding::Up),
        {}};
}

std::vector<std::string> zoomifyTilePaths(const Layout& layout, std::int32_t level, std::int32_t column,
                                          std::int32_t row)
{
    return {layout.name() + "/" + tileName(layout.geometry(), level, column, row) + ".jpg"};
}

std::string zoomifyXml(const Layout& layout)
{
    return "<IMAGE_PROPERTIES WIDTH=\"" + number(layout.width()) + "\" HEIGHT=\"" + number(layout.height()) +
           "\" NUMTILES=\"" + number(layout.tileCount()) + "\" NUMIMAGES=\"1\" VERSION=\"1.8\" TILESIZE=\"" +
           number(layout.settings().tileSide) + "\" />\n";
}

std::vector<TextFile> zoomifyTextFiles(const Layout& layout)
{
    return {{layout.name() + "/ImageProperties.xml", zoomifyXml(layout)}};
}

std::string zoomifyTileAddress(LayoutKind, const PyramidGeometry& geometry, const TileBase& base, std::int32_t level,
                               std::int32_t column, std::int32_t row)
{
    // No separator is added after the URL, so base.url must already end with one; base.format
    // comes without its dot.
    return base.url + tileName(geometry, level, column, row) + "." + base.format;
}

} // namespace pano
