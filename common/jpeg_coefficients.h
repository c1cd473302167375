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
#include <string>
#include <string_view>
#include <vector>

namespace pano {

// What a decode needs of a tile without its entropy-coded data: the length of its
// header (32 bits, the machine's order), the header (from the start of the file to the
// end of the scan's marker), then for each block in the order the codec codes them a
// 64-bit mask of its non-zero coefficients (bit k for the k-th in natural order) and
// those coefficients as 16-bit values in the machine's order.
using PackedCoefficients = std::span<const std::uint8_t>;

// How blocks are packed and unpacked: with plain code, with AVX2 shuffles, with
// AVX-512 masked compress and expand, or with the widest of those the processor has.
// The bytes and blocks are the same every way. A build without the x86 vector paths
// (PANO_PORTABLE_ONLY, or another processor) has only the plain code.
enum class BlockVectors { Portable, Avx2, Avx512, Widest };

// Whether this build and this processor have a way; Portable and Widest always.
bool hasBlockVectors(BlockVectors vectors);

// The way Widest stands for: the widest the processor has, no wider than the one the
// environment variable PANO_BLOCK_VECTORS names (portable, avx2 or avx512), so that a
// narrower way can be measured on a processor that has a wider one. A way asked for
// that the processor lacks falls back to the widest below it.
BlockVectors widestBlockVectors();
BlockVectors availableBlockVectors(BlockVectors asked);

// The most bytes one block takes packed (its mask and all 64 coefficients); packBlock
// may write that many whatever the block.
inline constexpr std::size_t Packed_block_bytes = 8 + 2 * 64;

// One block of coefficients in natural order, packed as the kept coefficients hold it;
// returns the bytes it takes. For the tests, which compare the ways.
std::size_t packBlock(BlockVectors vectors, const std::int16_t (&block)[64], std::uint8_t* out);
// The block packed at the start of bytes, back into block; the bytes it took, 0 when
// bytes end before the block does. Reads no byte past bytes.
std::size_t unpackBlock(BlockVectors vectors, std::span<const std::uint8_t> bytes, std::int16_t (&block)[64]);

// The coefficient codec reaches into the codec's private interfaces, which only the
// version it was built against is sure to have: libjpeg-turbo's version number
// (2001005 for 2.1.5) as this build saw it, and as the library loaded at run time names
// itself (0 when it names none). Users of the codec check that they are the same.
int builtJpegVersion();
int loadedJpegVersion();

// The most bytes the packed coefficients of a picture of width x height pixels take:
// the header's room and every block with all its coefficients.
std::size_t largestCoefficientBytes(int width, int height);

// One compressor over the codec's own interface, set up as JpegEncoder's TurboJPEG
// handle sets it up (4:2:0, the given quality, the fast DCT below quality 96), so that
// it writes the same bytes. Not shareable between threads.
class CoefficientEncoder {
public:
    explicit CoefficientEncoder(BlockVectors vectors = BlockVectors::Widest);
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
    explicit CoefficientDecoder(BlockVectors vectors = BlockVectors::Widest);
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

// A JPEG put together from the coefficients of the tiles it is cut into, a row of
// tiles at a time, as CoefficientEncoder kept them: the bytes an encode of the whole
// picture with the same settings writes, for the work of the entropy coding alone. The
// tiles must be whole groups of blocks: a multiple of 16 pixels each way, but for the
// last column and row, which end where the picture does. The file appears, whole, with
// the last row; nothing is left of it on failure. Not shareable between threads.
class CoefficientJoiner {
public:
    // A picture of width x height pixels at quality, in tiles of tileWidth x tileHeight,
    // for path; temporary files carry run.
    CoefficientJoiner(const std::string& path, int width, int height, int quality, int tileWidth, int tileHeight,
                      std::string_view run, BlockVectors vectors = BlockVectors::Widest);
    ~CoefficientJoiner();
    CoefficientJoiner(const CoefficientJoiner&) = delete;
    CoefficientJoiner& operator=(const CoefficientJoiner&) = delete;

    // Codes the next row of tiles, left to right, and after the last row completes the
    // file. False on failure (tiles that are not whole groups of blocks, coefficients
    // that do not fill their tiles exactly, a file that cannot be written), with the
    // reason in lastError(); every call after a failure fails.
    bool writeTileRow(std::span<const PackedCoefficients> tiles);
    bool complete() const { return m_complete; }
    const std::string& lastError() const { return m_error; }

private:
    struct State;
    std::unique_ptr<State> m_state;
    bool m_failed = false;
    bool m_complete = false;
    std::string m_error;
};

} // namespace pano
