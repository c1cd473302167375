// Decoding of one downloaded or read tile into its buffer: side x side pixels of
// blue, green, red, rows from the top. The engine decodes through this interface so
// that its tests can give tiles whose pixels say where they came from.
#pragma once

#include "jpeg_io.h"

#include <cstdint>
#include <span>
#include <vector>

namespace pano {

class TileDecoder {
public:
    virtual ~TileDecoder() = default;
    // Decodes the bytes of a tile file into tile (resized to 3 x side x side bytes).
    // False when the bytes are not a tile picture; tile is then unspecified.
    virtual bool decode(std::span<const std::uint8_t> bytes, int side, std::vector<std::uint8_t>& tile) = 0;
};

// Tile files as the cutter writes them: JPEG pictures. A smaller picture fills the
// top-left corner, a larger one is cropped to its top-left tile, a grey one becomes
// colour; anything else (not a JPEG, truncated, CMYK, or far larger than a tile) is
// refused without decoding more than its header.
class JpegTileDecoder : public TileDecoder {
public:
    // A picture wider or higher than this many tile sides is not a tile.
    static constexpr int Largest_picture_in_sides = 2;

    bool decode(std::span<const std::uint8_t> jpeg, int side, std::vector<std::uint8_t>& tile) override
    {
        return m_decoder.decodeTile(jpeg, side, Largest_picture_in_sides, tile);
    }

private:
    JpegDecoder m_decoder;
};

} // namespace pano
