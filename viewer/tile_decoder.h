// Decoding of one downloaded or read tile into its buffer: side x side pixels of
// blue, green, red, rows from the top, for the own layout; for any other tile grid,
// the buffer of PyramidGeometry::bufferWidth x bufferHeight pixels with the file
// placed so that the tile's own rectangle lies at (overlap, overlap). The engine
// decodes through this interface so that its tests can give tiles whose pixels say
// where they came from.
#pragma once

#include "jpeg_io.h"
#include "pyramid_geometry.h"
#include "tile_key.h"

#include <cstdint>
#include <span>
#include <vector>

namespace pano {

// Where one tile file of a grid goes in its buffer: the file is exactly width x height
// pixels, its top-left pixel at (x, y) of a buffer of bufferWidth x bufferHeight.
struct TilePlacement {
    int width = 0;
    int height = 0;
    int x = 0;
    int y = 0;
    int bufferWidth = 0;
    int bufferHeight = 0;
    bool operator==(const TilePlacement&) const = default;
};

inline TilePlacement tilePlacement(const PyramidGeometry& geometry, TileKey key)
{
    const TileRect owned = geometry.tileRect(key.layer, key.index);
    const TileRect file = geometry.fileRect(key.layer, key.index);
    return {file.width,
            file.height,
            geometry.overlap() - (owned.x - file.x),
            geometry.overlap() - (owned.y - file.y),
            geometry.bufferWidth(),
            geometry.bufferHeight()};
}

class TileDecoder {
public:
    virtual ~TileDecoder() = default;
    // Decodes the bytes of a tile file into tile (resized to 3 x side x side bytes).
    // False when the bytes are not a tile picture; tile is then unspecified.
    virtual bool decode(std::span<const std::uint8_t> bytes, int side, std::vector<std::uint8_t>& tile) = 0;
    // Decodes the bytes of a grid's tile file into tile (resized to 3 x bufferWidth x
    // bufferHeight bytes, black beyond the file) at its placement. False when the
    // bytes are not a picture of exactly the placement's size; tile is then unspecified.
    virtual bool decodePlaced(std::span<const std::uint8_t> bytes, const TilePlacement& placement,
                              std::vector<std::uint8_t>& tile) = 0;
};

// Tile files as the cutter writes them: JPEG pictures. A smaller picture fills the
// top-left corner, a larger one is cropped to its top-left tile, a grey one becomes
// colour; anything else (not a JPEG, truncated, CMYK, or far larger than a tile) is
// refused without decoding more than its header. A grid's tile file must be exactly
// the size its place in the grid gives it.
class JpegTileDecoder : public TileDecoder {
public:
    // A picture wider or higher than this many tile sides is not a tile.
    static constexpr int Largest_picture_in_sides = 2;

    bool decode(std::span<const std::uint8_t> jpeg, int side, std::vector<std::uint8_t>& tile) override
    {
        return m_decoder.decodeTile(jpeg, side, Largest_picture_in_sides, tile);
    }

    bool decodePlaced(std::span<const std::uint8_t> jpeg, const TilePlacement& placement,
                      std::vector<std::uint8_t>& tile) override
    {
        const std::size_t pitch = 3 * static_cast<std::size_t>(placement.bufferWidth);
        tile.assign(pitch * static_cast<std::size_t>(placement.bufferHeight), 0);
        return m_decoder.decodeExact(jpeg, placement.width, placement.height,
                                     tile.data() + pitch * static_cast<std::size_t>(placement.y) +
                                         3 * static_cast<std::size_t>(placement.x),
                                     pitch);
    }

private:
    JpegDecoder m_decoder;
};

} // namespace pano
