// Deep Zoom's grid, tile names and .dzi.
#include "layouts/deep_zoom.h"

namespace pano {

namespace {

std::string number(std::int64_t n)
{
    return std::to_string(n);
}

// A tile's name below NAME_files/: its level's number, its column and row.
std::string tileName(const PyramidGeometry& geometry, std::int32_t level, std::int32_t column, std::int32_t row)
{
    // The level passed in counts from the finest, the folder's number from the coarsest: for a 5 x
    // 3 picture, level 0, column 2, row 1 gives "3/2_1".
    return number(levelNumberFromCoarsest(geometry, level)) + "/" + number(column) + "_" + number(row);
}

} // namespace

// The tile side has no say in how many levels there are: 5 x 3 gives 5 x 3, 3 x 2, 2 x 1 and 1 x
// 1. The count and the grid must use the same rounding, or the last level would not be one pixel.
TileGrid deepZoomGrid(std::int32_t width, std::int32_t height, const LayoutSettings& settings)
{
    // Down to one pixel: every step halves both dimensions, rounding up.
    return {settings.tileSide,
            settings.tileSide,
            settings.overlap,
            LevelRounding::Up,
            PyramidGeometry::levelsToFit(width, height, 1, 1, LevelRounding::Up),
            {}};
}

// The extension must stay equal to the Format in deepZoomXml, from which a reader builds each
// tile's name.
std::vector<std::string> deepZoomTilePaths(const Layout& layout, std::int32_t level, std::int32_t column,
                                           std::int32_t row)
{
    return {layout.name() + "_files/" + tileName(layout.geometry(), level, column, row) + ".jpeg"};
}

// No level count is written: a reader derives the levels and their numbers from Width and Height,
// so these must be the full picture's.
std::string deepZoomXml(const Layout& layout)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<Image xmlns=\"http://schemas.microsoft.com/deepzoom/2008\"\n"
           "  Format=\"jpeg\"\n"
           "  Overlap=\"" +
           number(layout.settings().overlap) +
           "\"\n"
           "  TileSize=\"" +
           number(layout.settings().tileSide) +
           "\"\n"
           "  >\n"
           "  <Size \n"
           "    Height=\"" +
           number(layout.height()) +
           "\"\n"
           "    Width=\"" +
           number(layout.width()) +
           "\"\n"
           "  />\n"
           "</Image>\n";
}

std::vector<TextFile> deepZoomTextFiles(const Layout& layout)
{
    return {{layout.name() + ".dzi", deepZoomXml(layout)}};
}

// Shares tileName with the written paths, so both number levels alike. The base URL is joined as
// it stands, with no slash added.
std::string deepZoomTileAddress(LayoutKind, const PyramidGeometry& geometry, const TileBase& base, std::int32_t level,
                                std::int32_t column, std::int32_t row)
{
    return base.url + tileName(geometry, level, column, row) + "." + base.format + base.query;
}

} // namespace pano
