// Tiles encoded with their quantised DCT coefficients kept, and decoded again at half
// size from those coefficients instead of from their entropy-coded data. The codec
// runs exactly as it does for JpegEncoder and JpegDecoder, only the entropy coding's
// own work is left out of the decode: the same bytes are written and the same pixels
// come out, while a decode takes a fraction of the time. The coefficients take more
// memory than the JPEG (a mask and the non-zero values of every 8 x 8 block).
#pragma once

#include "bitmap.h"
// Users of the codec check first that the library loaded is the one it was built for.
#include "library_version.h"
#include "vector_path.h"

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

// The most bytes the packed coefficients of a picture of width x height pixels take:
// the header's room and every block with all its coefficients.
std::size_t largestCoefficientBytes(int width, int height);

// One compressor over the codec's own interface, set up as JpegEncoder's TurboJPEG
// handle sets it up (4:2:0, the given quality, the fast DCT below quality 96), so that
// it writes the same bytes. Not shareable between threads.
class CoefficientEncoder {
public:
    // Its blocks packed the way vectors names (block_packing.h).
    explicit CoefficientEncoder(VectorPath vectors = VectorPath::Widest);
    ~CoefficientEncoder();
    CoefficientEncoder(const CoefficientEncoder&) = delete;
    CoefficientEncoder& operator=(const CoefficientEncoder&) = delete;

    // As JpegEncoder::encode; the picture's coefficients are then coefficients(). The
    // JPEG is coded into the encoder's own buffer (with room for the largest JPEG of the
    // picture's size, kept for the next picture), then copied into jpeg.
    bool encode(const std::uint8_t* pixels, int width, int height, std::size_t pitch, int pixelBytes, bool bgr,
                int quality, std::vector<std::uint8_t>& jpeg);
    // The packed coefficients of the last picture encoded, valid until the next encode.
    PackedCoefficients coefficients() const;

    // The same in parts, for red, green, blue rows: a picture begun, its rows given
    // from the top a few at a time, complete with its last row, when jpeg() holds it
    // and coefficients() its coefficients if they were to be kept (both in the
    // encoder's own buffers, valid until the next picture begins). A picture begun
    // again before it is complete is dropped. False on failure and for rows past the
    // last; the picture is then dropped.
    bool begin(int width, int height, int quality, bool keepCoefficients);
    bool writeRows(const std::uint8_t* rows, int count, std::size_t pitch);
    bool complete() const;
    std::span<const std::uint8_t> jpeg() const;

    // The most memory an encoder keeps, having encoded pictures of at most width x
    // height pixels (given at once, or in parts), their coefficients kept or not: the
    // codec's, the buffer the JPEG is coded into and the coefficients'.
    static std::size_t largestMemory(int width, int height, bool keepCoefficients);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// One decompressor over the codec's own interface; one per thread.
class CoefficientDecoder {
public:
    explicit CoefficientDecoder(VectorPath vectors = VectorPath::Widest);
    ~CoefficientDecoder();
    CoefficientDecoder(const CoefficientDecoder&) = delete;
    CoefficientDecoder& operator=(const CoefficientDecoder&) = delete;

    // As JpegDecoder::decodeOnto at half size (scale code 1) of the JPEG whose
    // coefficients these are. False when they are not whole or the codec fails.
    bool decodeHalfOnto(PackedCoefficients coefficients, Bitmap& target, int x, int y, std::array<int, 2>& size);
    // The most memory a decoder keeps, having decoded pictures of at most width x
    // height pixels: the codec's, and a half-size picture that reached beyond its target.
    static std::size_t largestMemory(int width, int height);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace pano
