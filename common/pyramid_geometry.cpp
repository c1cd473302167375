// The pyramid's shape, computed once from the shared layer and tile arithmetic.
#include "pyramid_geometry.h"

#include "errors.h"
#include "pano_common.h"

#include <algorithm>
#include <bit>
#include <string>

namespace pano {

// twin: web/src/pyramid_geometry.js:pyramidGeometry
PyramidGeometry::PyramidGeometry(std::int32_t width, std::int32_t height, std::int32_t size)
    : m_width(width), m_height(height), m_size(size), m_tileWidth(std::int32_t{1} << size),
      m_tileHeight(std::int32_t{1} << size)
{
    // This call holds the check on width and height, so it precedes all layer arithmetic. The
    // overlap, the rounding and the power-of-two flag keep their member defaults (0, Down, true),
    // which are what this layout has.
    const std::int32_t layers = Number_of_layer(width, height, size);
    m_layers.reserve(static_cast<std::size_t>(layers));
    for (std::int32_t k = 0; k < layers; ++k)
        addLayer(layerDimension(width, k), layerDimension(height, k), Number_of_thumbnail(width, size, k),
                 Number_of_thumbnail(height, size, k), lastTileExtent(width, size, k), lastTileExtent(height, size, k),
                 false);
}

// The tile size is copied before it is checked, but no layer is computed until all the checks
// below have passed. The size exponent and the power-of-two flag are derived only then.
PyramidGeometry::PyramidGeometry(std::int32_t width, std::int32_t height, const TileGrid& grid)
    : m_width(width), m_height(height), m_tileWidth(grid.tileWidth), m_tileHeight(grid.tileHeight),
      m_overlap(grid.overlap), m_rounding(grid.rounding)
{
    // Throws at the first bad value, so each later step may rely on the checks above it.
    auto refuse = [](const std::string& what, std::int64_t value) {
        throw Error("A tile grid's " + what + " cannot be " + std::to_string(value));
    };
    if (width < 1)
        refuse("picture width", width);
    if (height < 1)
        refuse("picture height", height);
    if (grid.tileWidth < 1 || grid.tileWidth > Largest_grid_tile_side)
        refuse("tile width", grid.tileWidth);
    if (grid.tileHeight < 1 || grid.tileHeight > Largest_grid_tile_side)
        refuse("tile height", grid.tileHeight);
    // An overlap smaller than the tile keeps a file's reach within the tile next to it; fileRect
    // counts on this when it extends left and up.
    if (grid.overlap < 0 || grid.overlap > Largest_grid_overlap || grid.overlap >= grid.tileWidth ||
        grid.overlap >= grid.tileHeight)
        refuse("overlap", grid.overlap);
    // At most 32 levels keeps k at 31 or less, within the range of the shifts that divide by 2^k.
    if (grid.levelCount < 1 || grid.levelCount > Most_grid_levels)
        refuse("level count", grid.levelCount);
    // One flag for each level, allocated only once the count is known to be in range. A level
    // listed twice just sets its flag again.
    std::vector<bool> absent(static_cast<std::size_t>(grid.levelCount), false);
    for (const std::int32_t level : grid.absentLevels) {
        if (level < 0 || level >= grid.levelCount)
            refuse("absent level", level);
        absent[static_cast<std::size_t>(level)] = true;
    }
    if (std::find(absent.begin(), absent.end(), false) == absent.end())
        throw Error("A tile grid needs at least one level present");
    m_powerOfTwo =
        grid.tileWidth == grid.tileHeight && std::has_single_bit(std::uint32_t(grid.tileWidth)) && grid.overlap == 0;
    // 256 x 256 tiles without overlap get exponent 8. Other shapes get 0, which is also the
    // exponent of 1 x 1 tiles, so hasPowerOfTwoTiles() has to be asked before size() or side() is
    // used.
    m_size = m_powerOfTwo ? std::countr_zero(std::uint32_t(grid.tileWidth)) : 0;

    m_layers.reserve(static_cast<std::size_t>(grid.levelCount));
    for (std::int32_t k = 0; k < grid.levelCount; ++k) {
        const std::int32_t w = levelDimension(width, k, grid.rounding), h = levelDimension(height, k, grid.rounding);
        // Division rounded up, without adding the tile width first, which could overflow. A level
        // 1000 pixels wide in tiles of 254 has 999 / 254 + 1 = 4 columns, and the last one is 1000
        // - 3 * 254 = 238 wide.
        const std::int32_t columns = (w - 1) / grid.tileWidth + 1, rows = (h - 1) / grid.tileHeight + 1;
        addLayer(w, h, columns, rows, w - (columns - 1) * grid.tileWidth, h - (rows - 1) * grid.tileHeight,
                 absent[static_cast<std::size_t>(k)]);
    }
}

std::int32_t PyramidGeometry::levelDimension(std::int32_t picture, std::int32_t k, LevelRounding rounding)
{
    if (rounding == LevelRounding::Down)
        return layerDimension(picture, k);
    // Adding 2^k - 1 before the shift rounds up: 5 at level 1 gives (5 + 1) >> 1 = 3, where
    // rounding down gives 2. The sum is made in 64 bits because it can pass the 32-bit range. A
    // picture of at least one pixel never falls below one.
    return static_cast<std::int32_t>((std::int64_t{picture} + (std::int64_t{1} << k) - 1) >> k);
}

std::int32_t PyramidGeometry::levelsToFit(std::int32_t width, std::int32_t height, std::int32_t tileWidth,
                                          std::int32_t tileHeight, LevelRounding rounding)
{
    std::int32_t k = 0;
    // Ends for any tile of at least 1 x 1, as both roundings come down to one pixel. The rounding
    // can change the count: 513 pixels in 256-pixel tiles take two levels rounded down (513, 256)
    // but three rounded up (513, 257, 129).
    while (levelDimension(width, k, rounding) > tileWidth || levelDimension(height, k, rounding) > tileHeight)
        ++k;
    return k + 1;
}

TileGrid PyramidGeometry::grid() const
{
    TileGrid grid{m_tileWidth, m_tileHeight, m_overlap, m_rounding, 0, {}};
    for (const Layer& layer : m_layers)
        if (layer.reduction == 0) {
            // The count so far is also this level's number. Reduced layers are only ever appended
            // after the others, so skipping them leaves the numbering unbroken. The count must be
            // raised after this use, not before.
            if (layer.absent)
                grid.absentLevels.push_back(grid.levelCount);
            ++grid.levelCount;
        }
    return grid;
}

void PyramidGeometry::addLayer(std::int32_t width, std::int32_t height, std::int32_t columns, std::int32_t rows,
                               std::int32_t lastColumnWidth, std::int32_t lastRowHeight, bool absent)
{
    m_layers.push_back(
        {width, height, columns, rows, lastColumnWidth, lastRowHeight, absent, m_tileWidth, m_tileHeight, 0});
    // Widened before the multiplication, so that the product is made in 64 bits.
    m_tileCount += std::int64_t{columns} * rows;
}

bool PyramidGeometry::canAddReducedLayer() const
{
    // A default-constructed geometry has no layers, and back() needs one.
    if (m_layers.empty() || m_overlap != 0)
        return false;
    const Layer& last = m_layers.back();
    // Even tile sides halve exactly, so tile corners, which are multiples of the side, stay on
    // whole pixels in the reduced layer.
    return !last.absent && last.reduction < Most_reduction && last.tileWidth % 2 == 0 && last.tileHeight % 2 == 0;
}

void PyramidGeometry::addReducedLayer()
{
    PANO_ASSERT(canAddReducedLayer(), "No reduced layer can follow this pyramid's last");
    // A copy, not a reference: it is read again after push_back, which may move the vector's
    // storage.
    const Layer last = m_layers.back();
    // Each reduced pixel is the mean of two by two of the last layer's, its last one
    // of what is left: as the codec's reduced decoding, which rounds up.
    const auto half = [](std::int32_t n) { return (n + 1) / 2; };
    // The number of columns and rows stays, since each reduced tile comes from one file. The
    // rounding agrees with the tiles: 801 = 3 * 256 + 33 pixels become 401 = 3 * 128 + 17.
    m_layers.push_back({half(last.width), half(last.height), last.columns, last.rows, half(last.lastColumnWidth),
                        half(last.lastRowHeight), false, last.tileWidth / 2, last.tileHeight / 2, last.reduction + 1});
    m_tileCount += std::int64_t{last.columns} * last.rows;
}

TileRect PyramidGeometry::tileRect(std::int32_t layer, std::int64_t tile) const
{
    const Layer& l = m_layers[index(layer)];
    const auto column = static_cast<std::int32_t>(tile % l.columns);
    const auto row = static_cast<std::int32_t>(tile / l.columns);
    // With 4 columns of 256 x 256 tiles, tile 6 is column 2, row 1 and starts at (512, 256). The
    // layer's own tile size is used, so that this holds for reduced layers too.
    return TileRect{column * l.tileWidth, row * l.tileHeight, column == l.columns - 1 ? l.lastColumnWidth : l.tileWidth,
                    row == l.rows - 1 ? l.lastRowHeight : l.tileHeight};
}

TileRect PyramidGeometry::fileRect(std::int32_t layer, std::int64_t tile) const
{
    const Layer& l = m_layers[index(layer)];
    const TileRect owned = tileRect(layer, tile);
    // A tile to the left or above is always a full one, and larger than the overlap, so no limit
    // is needed on these sides.
    const std::int32_t left = owned.x > 0 ? m_overlap : 0, top = owned.y > 0 ? m_overlap : 0;
    // A neighbour narrower than the overlap lends only what it has.
    const std::int32_t right = std::min(m_overlap, l.width - (owned.x + owned.width));
    // At the layer's edge nothing is left below, so this gives 0 without a separate case.
    const std::int32_t bottom = std::min(m_overlap, l.height - (owned.y + owned.height));
    // In a layer 257 wide with tiles of 256 and an overlap of 2, tile 0 finds one pixel to its
    // right and its file is 257 wide. Tile 1 owns one pixel, and its file starts at 254 and is 3
    // wide.
    return TileRect{owned.x - left, owned.y - top, owned.width + left + right, owned.height + top + bottom};
}

} // namespace pano
