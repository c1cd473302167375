// The pattern of the viewer's test pyramids: pixel (u, v) of a tile is blue u, green v
// and red 50 x layer + index, so that a sampled colour tells which tile and pixel it
// came from. The pattern decoder makes these pixels from tile files, the tiles in
// memory make them straight away.
#pragma once

#include "frame_tiles.h"
#include "pyramid_geometry.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace pano::testing {

// The pixels of one tile, side x side whatever the tile's rectangle, as a decoder
// gives them.
inline void patternTile(int layer, int index, int side, std::vector<std::uint8_t>& tile)
{
    tile.assign(static_cast<std::size_t>(3 * side * side), 0);
    for (int v = 0; v < side; ++v)
        for (int u = 0; u < side; ++u) {
            std::uint8_t* p = &tile[static_cast<std::size_t>(3 * (u + v * side))];
            p[0] = static_cast<std::uint8_t>(u);
            p[1] = static_cast<std::uint8_t>(v);
            p[2] = static_cast<std::uint8_t>(50 * layer + index);
        }
}

// A picture in every layer, the same whatever grid it is cut into: pixel (x, y) of
// layer k. Neighbours differ, so that a blend shows which ones it took.
inline void picturePixel(int layer, std::int64_t x, std::int64_t y, std::uint8_t* p)
{
    p[0] = static_cast<std::uint8_t>(x * 7 + y * 3 + layer * 11);
    p[1] = static_cast<std::uint8_t>((x * 5) ^ (y * 13));
    p[2] = static_cast<std::uint8_t>(layer * 40 + x / 97 + y / 89);
}

// The picture's pixels in rect of a layer, placed as a decoder places a file of that
// rectangle (see TilePlacement) in a buffer of bufferWidth x bufferHeight pixels.
inline void pictureFile(int layer, const TileRect& rect, int x, int y, int bufferWidth, int bufferHeight,
                        std::vector<std::uint8_t>& tile)
{
    tile.assign(3 * static_cast<std::size_t>(bufferWidth) * static_cast<std::size_t>(bufferHeight), 0);
    for (int v = 0; v < rect.height; ++v)
        for (int u = 0; u < rect.width; ++u)
            picturePixel(layer, rect.x + u, rect.y + v,
                         &tile[3 * (static_cast<std::size_t>(x + u) + static_cast<std::size_t>(y + v) * bufferWidth)]);
}

// One tile of the picture cut into geometry's grid, in the buffer the store holds:
// its file, overlap included, with its own rectangle at (overlap, overlap).
inline void pictureTile(const PyramidGeometry& geometry, TileKey key, std::vector<std::uint8_t>& tile)
{
    const TileRect owned = geometry.tileRect(key.layer, key.index);
    const TileRect file = geometry.fileRect(key.layer, key.index);
    pictureFile(key.layer, file, geometry.overlap() - (owned.x - file.x), geometry.overlap() - (owned.y - file.y),
                geometry.bufferWidth(), geometry.bufferHeight(), tile);
}

// Where a colour of the pattern came from: layer, and pixel of that layer, for a
// panorama whose tiles are 64 pixels wide.
struct Origin {
    int layer, x, y;
    bool operator==(const Origin&) const = default;
};

// Nothing for mid-gray.
inline std::optional<Origin> originOf(const PyramidGeometry& geometry, std::uint8_t red, std::uint8_t green,
                                      std::uint8_t blue)
{
    if (red == MidGray && green == MidGray && blue == MidGray)
        return std::nullopt;
    const int layer = red / 50, index = red % 50;
    const int perRow = geometry.columns(layer);
    return Origin{layer, (index % perRow) * 64 + blue, (index / perRow) * 64 + green};
}

} // namespace pano::testing
