// Decoding of one downloaded or read tile into its buffer: side x side pixels of
// blue, green, red, rows from the top. A smaller picture fills the top-left corner; a
// larger one is cropped to its top-left side x side pixels; a grey picture becomes
// colour. Anything else (not a JPEG, truncated, CMYK, or declaring a picture far
// larger than a tile) is refused without decoding more than its header.
#pragma once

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

class JpegTileDecoder : public TileDecoder {
public:
    JpegTileDecoder();
    ~JpegTileDecoder() override;
    JpegTileDecoder(const JpegTileDecoder&) = delete;
    JpegTileDecoder& operator=(const JpegTileDecoder&) = delete;

    // A picture wider or higher than this many tile sides is not a tile.
    static constexpr int Largest_picture_in_sides = 2;

    bool decode(std::span<const std::uint8_t> jpeg, int side, std::vector<std::uint8_t>& tile) override;

private:
    void* m_handle;
    std::vector<std::uint8_t> m_larger; // a picture larger than the tile, before cropping
};

} // namespace pano
