// The JPEG layer's tile codec over TurboJPEG, for both programs. The cutter writes
// every tile as a three-component YCbCr JPEG at the job's quality and reads child
// tiles back at half size by the codec's own reduced decoding, so a full-size child
// never exists in memory; the viewer decodes each tile it loads into a tile buffer.
// Every decode goes through one checked path: the header is read and its size and
// colour space judged before a single pixel is decoded, and a decode with warnings
// (corrupt or truncated data) is a failure, since such a picture is not what was
// written.
#pragma once

#include "bitmap.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace pano {

inline constexpr const char* Jpeg_write_error = "Error writing JPEG to file";

// Scale codes of the reduced decoding: 0 full size, 1 half, 2 quarter, 3 eighth;
// any other value means full size.
int scaledDimension(int dimension, int scaleCode);

// The most bytes a JPEG of width x height pixels written by JpegEncoder can take.
std::size_t largestJpegSize(int width, int height);

// The most memory the codec keeps of its own to encode, or to decode at any scale, a
// picture of width x height pixels whose rows are given (or taken) at once: its
// tables, a few rows of its blocks and the rows' pointers. Measured with libjpeg-turbo
// (about 24 KiB, 30 bytes a column to encode and 12 to decode, 8 a row), with room to spare.
std::size_t compressorMemory(int width, int height);
std::size_t decompressorMemory(int width, int height);

// A large buffer takes whole pages, and the allocator's header before them.
inline constexpr std::size_t Buffer_rounding = 4096 + 64;

// One TurboJPEG handle, compressor or decompressor, released however its owner ends.
class TurboJpegHandle {
public:
    enum class Kind { Compress, Decompress };
    // Raises the error given when TurboJPEG cannot make the handle.
    TurboJpegHandle(Kind kind, const char* failure);
    ~TurboJpegHandle();
    TurboJpegHandle(const TurboJpegHandle&) = delete;
    TurboJpegHandle& operator=(const TurboJpegHandle&) = delete;
    void* get() const { return m_handle; }

private:
    void* m_handle;
};

// One compressor. Not shareable between threads: each worker owns one.
// Room for the largest JPEG a picture can take, made only when a picture needs more
// than the last one did and kept from picture to picture: it never grows while a codec
// writes, so it is never copied nor cleared, and its pages are touched only as far as
// the bytes written reach.
class JpegBuffer {
public:
    // Room for a picture of width x height pixels; false when there is no bound for it.
    bool ready(int width, int height);
    std::uint8_t* data() const { return m_memory.get(); }
    std::size_t room() const { return m_room; }

private:
    std::unique_ptr<std::uint8_t[]> m_memory;
    std::size_t m_room = 0;
};

class JpegEncoder {
public:
    JpegEncoder();

    // Encodes width x height pixels whose rows lie pitch bytes apart. pixelBytes 3 is
    // blue-green-red when bgr is true, else red-green-blue; pixelBytes 4 adds a fourth
    // byte that is ignored. jpeg receives exactly the encoded bytes. False on failure.
    bool encode(const std::uint8_t* pixels, int width, int height, std::size_t pitch, int pixelBytes, bool bgr,
                int quality, std::vector<std::uint8_t>& jpeg);

    // Encodes a grey or colour bitmap (grey is written as three components).
    bool encode(const Bitmap& bitmap, int quality, std::vector<std::uint8_t>& jpeg);

    // The most memory an encoder keeps, having encoded colour pictures of at most
    // width x height pixels: the codec's and the buffer its output is coded into (the
    // JPEG handed out aside).
    static std::size_t largestMemory(int width, int height);

private:
    TurboJpegHandle m_handle;
    std::vector<std::uint8_t> m_grey;    // a grey bitmap spread to three channels
    JpegBuffer m_encoded;
};

// One decompressor; one per thread as well.
class JpegDecoder {
public:
    JpegDecoder();

    struct Header {
        int width = 0;
        int height = 0;
        int channels = 0; // 1 grey, 3 colour
    };
    // The picture's size and channels; false for anything that is not a grey or
    // colour JPEG of at least one pixel (CMYK and YCCK included).
    bool readHeader(std::span<const std::uint8_t> jpeg, Header& header);

    // Decodes into bitmap at the scale code. With forceFormat the bitmap takes the
    // format of the JPEG (8 bits for grey, 24 for colour); without it the bitmap must
    // already be 8 or 24 bits, and keeps its format (grey and colour convert).
    bool decode(std::span<const std::uint8_t> jpeg, Bitmap& bitmap, bool forceFormat, int scaleCode);

    // Decodes at the scale code onto a 24-bit bitmap with the picture's top-left
    // corner at (x, y), cut off at the bitmap's right and bottom edges; straight into
    // the bitmap's rows when the picture fits. size receives the decoded picture's
    // width and height. False on failure; the bitmap's pixels there are then unspecified.
    bool decodeOnto(std::span<const std::uint8_t> jpeg, int scaleCode, Bitmap& target, int x, int y,
                    std::array<int, 2>& size);
    // The most memory a decoder keeps that has only decoded onto targets, pictures of at
    // most width x height pixels at the scale code: the codec's, and a picture that
    // reached beyond its target.
    static std::size_t largestMemoryOnto(int width, int height, int scaleCode);

    // Decodes into a tile buffer of side x side pixels, blue, green, red, rows from the
    // top (resized to 3 x side x side bytes). A smaller picture fills the top-left
    // corner and leaves the rest black; a larger one is cropped to its top-left
    // side x side pixels, but one wider or higher than largestInSides sides is refused
    // before it is decoded. False on any failure; tile is then unspecified.
    bool decodeTile(std::span<const std::uint8_t> jpeg, int side, int largestInSides, std::vector<std::uint8_t>& tile);

    // Decodes a picture of exactly width x height pixels at the scale code into pixels
    // (scaledDimension of each), blue, green, red, rows pitch bytes apart; a picture
    // of any other size is refused before it is decoded. False on any failure; the
    // pixels are then unspecified.
    bool decodeExact(std::span<const std::uint8_t> jpeg, int width, int height, int scaleCode, std::uint8_t* pixels,
                     std::size_t pitch);

private:
    // The one decompression call: warnings count as failures.
    bool decompress(std::span<const std::uint8_t> jpeg, std::uint8_t* pixels, int width, std::size_t pitch, int height,
                    int channels);

    TurboJpegHandle m_handle;
    std::vector<std::uint8_t> m_larger; // a picture larger than its tile, before cropping
    Bitmap m_overhanging;               // a picture reaching beyond decodeOnto's target
};

// Writes bitmap to file as JPEG at quality, whole or not at all. Raises WriteError
// "Error writing JPEG to file" on any failure.
void Save_bitmap_as_jpeg(const Bitmap& bitmap, const std::string& fileName, int quality);

// Reads file into bitmap at the scale code; false on any failure, nothing raised. A
// file larger than the largest tile's worst-case JPEG is not read.
bool Load_jpeg_into_bitmap(Bitmap& bitmap, const std::string& fileName, bool forceFormat, int scaleCode);

} // namespace pano
