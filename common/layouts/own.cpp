// The own layout's grid and names, from the shared layer and tile arithmetic.
#include "layouts/own.h"

#include "pano_common.h"

#include <bit>

namespace pano {

TileGrid ownGrid(std::int32_t width, std::int32_t height, const LayoutSettings& settings)
{
    const std::int32_t side = settings.tileSide;
    return {side,
            side,
            0,
            LevelRounding::Down,
            Number_of_layer(width, height, std::countr_zero(static_cast<std::uint32_t>(side))),
            {}};
}

std::vector<std::string> ownTilePaths(const Layout& layout, std::int32_t level, std::int32_t column, std::int32_t row)
{
    return {tileFileName(layerDirectory("", level), std::int64_t{row} * layout.geometry().columns(level) + column)};
}

std::vector<TextFile> ownTextFiles(const Layout&)
{
    return {};
}

} // namespace pano
