// The cutter's JPEG codec over TurboJPEG. Every tile is written as a three-component
// YCbCr JPEG at the job's quality; child tiles are read back at half size by the
// codec's own reduced decoding, so a full-size child never exists in memory.
#pragma once

#include "bitmap.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pano {

inline constexpr const char* Jpeg_write_error = "Error writing JPEG to file";

// Scale codes of the reduced decoding: 0 full size, 1 half, 2 quarter, 3 eighth;
// any other value means full size.
int scaledDimension(int dimension, int scaleCode);

// One TurboJPEG compressor. Not shareable between threads: each worker owns one.
class JpegEncoder {
public:
    JpegEncoder();
    ~JpegEncoder();
    JpegEncoder(const JpegEncoder&) = delete;
    JpegEncoder& operator=(const JpegEncoder&) = delete;

    // Encodes width x height pixels whose rows lie pitch bytes apart. pixelBytes 3 is
    // blue-green-red when bgr is true, else red-green-blue; pixelBytes 4 adds a fourth
    // byte that is ignored. jpeg receives exactly the encoded bytes. False on failure.
    bool encode(const std::uint8_t* pixels, int width, int height, std::size_t pitch, int pixelBytes, bool bgr,
                int quality, std::vector<std::uint8_t>& jpeg);

    // Encodes a grey or colour bitmap (grey is written as three components).
    bool encode(const Bitmap& bitmap, int quality, std::vector<std::uint8_t>& jpeg);

private:
    void* m_handle;
    std::vector<std::uint8_t> m_grey;    // a grey bitmap spread to three channels
    std::vector<std::uint8_t> m_encoded; // worst-case output buffer, reused
};

// One TurboJPEG decompressor; one per thread as well.
class JpegDecoder {
public:
    JpegDecoder();
    ~JpegDecoder();
    JpegDecoder(const JpegDecoder&) = delete;
    JpegDecoder& operator=(const JpegDecoder&) = delete;

    struct Header {
        int width = 0;
        int height = 0;
        int channels = 0; // 1 grey, 3 colour, 4 CMYK
    };
    bool readHeader(std::span<const std::uint8_t> jpeg, Header& header);

    // Decodes into bitmap at the scale code. With forceFormat the bitmap takes the
    // format of the JPEG (8 bits for grey, 24 for colour); without it the bitmap must
    // already be 8 or 24 bits, and keeps its format (grey and colour convert).
    bool decode(std::span<const std::uint8_t> jpeg, Bitmap& bitmap, bool forceFormat, int scaleCode);

private:
    void* m_handle;
};

// Writes bitmap to file as JPEG at quality, whole or not at all. Returns true or
// raises WriteError "Error writing JPEG to file".
bool Save_bitmap_as_jpeg(const Bitmap& bitmap, const std::string& fileName, int quality);

// Reads file into bitmap at the scale code; false on any failure, nothing raised.
bool Load_jpeg_into_bitmap(Bitmap& bitmap, const std::string& fileName, bool forceFormat, int scaleCode);

// The whole content of a file, or false when it cannot be read.
bool readWholeFile(const std::string& fileName, std::vector<std::uint8_t>& content);

} // namespace pano
