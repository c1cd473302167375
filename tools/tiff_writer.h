// Writes TIFF files of the layouts a source picture may come in, for the
// cutter's tests and the sample-picture tool. Pictures are produced and written
// one band of rows at a time, so files far larger than memory can be made.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace pano::tools {

enum class TiffCompression { None, Lzw, Deflate, PackBits, Jpeg };

// Separated is CMYK. YCbCr with JPEG compression is written from RGB samples
// (libtiff converts them); without JPEG it is stored unsubsampled, and the
// pixel source gives the Y, Cb and Cr values themselves.
enum class TiffPhotometric { MinIsBlack, Rgb, Separated, YCbCr };

enum class TiffPlanar { Contig, Separate };

struct TiffWriteOptions {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t samplesPerPixel = 3;
    // 1, 8 or 16. The pixel source always gives 8-bit values: a 16-bit sample
    // stores value * 257 so that it spans the full range, a 1-bit sample stores
    // the value's top bit.
    std::uint16_t bitsPerSample = 8;
    TiffPhotometric photometric = TiffPhotometric::Rgb;
    TiffPlanar planar = TiffPlanar::Contig;
    TiffCompression compression = TiffCompression::None;
    int jpegQuality = 90;
    bool horizontalPredictor = false; // with Lzw or Deflate only
    // Strip layout: 0 lets libtiff choose (strips of about 8 KiB).
    std::uint32_t rowsPerStrip = 0;
    // Tile layout when both are non-zero; each must be a multiple of 16.
    std::uint32_t tileWidth = 0;
    std::uint32_t tileHeight = 0;
    bool bigTiff = false;
    // TIFFTAG_* numbers the file must not carry. The data then follows the
    // value libtiff assumes in their absence: without SamplesPerPixel the
    // picture has one sample per pixel, without BitsPerSample one bit, and
    // without RowsPerStrip a single strip. Samples beyond the colour channels
    // are recorded as ExtraSamples (the first as unassociated alpha) unless
    // TIFFTAG_EXTRASAMPLES is omitted.
    std::vector<std::uint32_t> omittedTags;
};

// 8-bit value of one sample of one pixel.
using PixelFunction = std::function<std::uint8_t(std::uint32_t x, std::uint32_t y, std::uint16_t sample)>;

// Fills row y: width * samplesPerPixel interleaved 8-bit samples. Rows are asked
// for in increasing order, each once.
using RowFunction = std::function<void(std::uint32_t y, std::span<std::uint8_t> samples)>;

// Each throws std::runtime_error naming the file and the cause, and leaves no
// partial file behind.
void writeTiff(const std::string& path, const TiffWriteOptions& options, const PixelFunction& pixel);
void writeTiffRows(const std::string& path, const TiffWriteOptions& options, const RowFunction& fillRow);
// From an interleaved buffer of width * height * options.samplesPerPixel bytes
// (an RGB buffer when samplesPerPixel is 3).
void writeTiff(const std::string& path, const TiffWriteOptions& options, std::span<const std::uint8_t> pixels);

} // namespace pano::tools
