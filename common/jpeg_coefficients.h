// Tiles encoded with their quantised DCT coefficients kept, and decoded again at half
// size from those coefficients instead of from their entropy-coded data. The codec
// runs exactly as it does for JpegEncoder and JpegDecoder, only the entropy coding's
// own work is left out of the decode: the same bytes are written and the same pixels
// come out, while a decode takes a fraction of the time. The coefficients take more
// memory than the JPEG (a mask and the non-zero values of every 8 x 8 block).
#pragma once

#include "bitmap.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace pano {

// What a decode needs of a tile without its entropy-coded data: the length of its
// header (32 bits, the machine's order), the header (from the start of the file to the
// end of the scan's marker), then for each block in the order the codec codes them a
// 64-bit mask of its non-zero coefficients (bit k for the k-th in natural order) and
// those coefficients as 16-bit values in the machine's order.
using PackedCoefficients = std::span<const std::uint8_t>;

// How blocks are packed and unpacked: with the widest vectors the processor has, or
// with plain code. The bytes are the same either way.
enum class BlockVectors { Portable, Widest };

// One compressor over the codec's own interface, set up as JpegEncoder's TurboJPEG
// handle sets it up (4:2:0, the given quality, the fast DCT below quality 96), so that
// it writes the same bytes. Not shareable between threads.
class CoefficientEncoder {
public:
    explicit CoefficientEncoder(BlockVectors vectors = BlockVectors::Widest);
    ~CoefficientEncoder();
    CoefficientEncoder(const CoefficientEncoder&) = delete;
    CoefficientEncoder& operator=(const CoefficientEncoder&) = delete;

    // As JpegEncoder::encode; the picture's coefficients are then coefficients().
    bool encode(const std::uint8_t* pixels, int width, int height, std::size_t pitch, int pixelBytes, bool bgr,
                int quality, std::vector<std::uint8_t>& jpeg);
    // The packed coefficients of the last picture encoded, valid until the next encode.
    PackedCoefficients coefficients() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// One decompressor over the codec's own interface; one per thread.
class CoefficientDecoder {
public:
    explicit CoefficientDecoder(BlockVectors vectors = BlockVectors::Widest);
    ~CoefficientDecoder();
    CoefficientDecoder(const CoefficientDecoder&) = delete;
    CoefficientDecoder& operator=(const CoefficientDecoder&) = delete;

    // As JpegDecoder::decodeOnto at half size (scale code 1) of the JPEG whose
    // coefficients these are. False when they are not whole or the codec fails.
    bool decodeHalfOnto(PackedCoefficients coefficients, Bitmap& target, int x, int y, std::array<int, 2>& size);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace pano
