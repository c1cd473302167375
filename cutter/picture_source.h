// Source pictures of every kind the cutter takes (TIFF, JPEG, PNG), each read from the
// top, row by row, as the red, green and blue a viewer of the picture would show:
// grey spread to the three channels, palette indices looked up, 16-bit samples rounded
// to 8 bits, alpha dropped. Only 8-bit RGB and RGBA TIFFs come out as stored, a fourth
// sample included, which the encoder skips.
#pragma once

// The JPEG reader whose rows jpegRows takes.
#include "jpeg_source.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace pano {

class TiffSource;
class PngRowReader;

// How the samples of a source row become red, green and blue.
struct SampleLayout {
    enum class Colour { Rgb, Grey, InvertedGrey, Palette };
    Colour colour = Colour::Rgb;
    int channels = 3;       // samples per pixel in the row; those after the colour ones are dropped
    int bytesPerSample = 1; // 2: 16-bit samples in the machine's byte order
    std::array<std::uint8_t, 3 * 256> palette{}; // red, green, blue of each 8-bit index
};

// A 16-bit sample as 8 bits, rounded to the nearest: (v x 255 + 32767) / 65535.
constexpr std::uint8_t to8bit(std::uint16_t value)
{
    return static_cast<std::uint8_t>((std::uint32_t{value} * 255u + 32767u) / 65535u);
}

// Why a picture of samples of that many bits, neither 8 nor 16, is refused.
std::string depthRefusal(int bits);

// Converts one row of width pixels to red, green, blue (3 x width bytes).
void convertRow(const std::uint8_t* samples, std::uint32_t width, const SampleLayout& layout, std::uint8_t* rgb);

class PictureSource {
public:
    virtual ~PictureSource() = default;
    // Reads rows first .. first + count - 1 into rows pitch bytes apart. Rows must be
    // asked for in order. Raises ReadError naming the row that could not be read.
    virtual void readRows(std::uint32_t first, std::uint32_t count, std::uint8_t* rows, std::size_t pitch) = 0;
    // Rows first .. first + count - 1 will be asked for next: a source that can have
    // them fetched from the disk meanwhile does so.
    virtual void prefetchRows(std::uint32_t, std::uint32_t) {}
    // From here on the source may decode its rows ahead, within memoryLeft bytes: a TIFF
    // of many strips or tiles on that many threads of its own, a format with one decoder
    // on a thread of its own (or a JPEG with restart markers in bands), strips of
    // stripRows rows ahead of the caller. Returns the bytes it keeps for that; 0 (the
    // default): the rows are read on the caller's thread as they are asked for.
    virtual std::size_t decodeAhead(unsigned /*threads*/, std::uint32_t /*stripRows*/, std::size_t /*memoryLeft*/)
    {
        return 0;
    }
};

// Rows of a checked TIFF: as stored without a layout, converted with one.
std::unique_ptr<PictureSource> tiffRows(std::unique_ptr<TiffSource> tiff, const SampleLayout* layout,
                                        std::uint32_t width);
// Rows of a JPEG whose header was read, always red, green, blue.
std::unique_ptr<PictureSource> jpegRows(std::unique_ptr<JpegRowReader> jpeg);
// Rows of a PNG whose header was read, converted with the layout.
std::unique_ptr<PictureSource> pngRows(std::unique_ptr<PngRowReader> png, const SampleLayout& layout);

} // namespace pano
