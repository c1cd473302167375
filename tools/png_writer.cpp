// PNG writing over libpng, into memory.
#include "png_writer.h"

#include <png.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace pano::tools {

namespace {

// Encodes a picture, given as a function that yields single samples, to PNG bytes in a vector, and
// optionally writes these to a file. Every row is packed at its final bit depth before libpng
// starts, so the caller's function runs outside libpng's setjmp region. libpng then hands its
// output piece by piece to a callback that appends to the vector. Its failures come back through
// longjmp and are turned into exceptions once its structures are released.
int channelsOf(PngColour colour)
{
    switch (colour) {
    case PngColour::Grey:
    case PngColour::Palette: return 1;
    case PngColour::GreyAlpha: return 2;
    case PngColour::Rgb: return 3;
    case PngColour::Rgba: return 4;
    }
    return 1;
}

int typeOf(PngColour colour)
{
    switch (colour) {
    case PngColour::Grey: return PNG_COLOR_TYPE_GRAY;
    case PngColour::GreyAlpha: return PNG_COLOR_TYPE_GRAY_ALPHA;
    case PngColour::Rgb: return PNG_COLOR_TYPE_RGB;
    case PngColour::Rgba: return PNG_COLOR_TYPE_RGB_ALPHA;
    case PngColour::Palette: return PNG_COLOR_TYPE_PALETTE;
    }
    return PNG_COLOR_TYPE_RGB;
}

void append(png_structp png, png_bytep data, png_size_t size)
{
    // The pointer is the one pngBytes gave to png_set_write_fn, so that vector has to live until
    // png_write_end has returned.
    auto* bytes = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    bytes->insert(bytes->end(), data, data + size);
}

// Memory needs no flushing, but libpng would put in its own flush for a C file if it got a null
// pointer.
void flush(png_structp) {}

// All rows packed at the bit depth, big-endian for 16 bits as the format stores them.
std::vector<std::vector<std::uint8_t>> packedRows(const PngWriteOptions& options, const PngSampleFunction& sample)
{
    const int channels = channelsOf(options.colour);
    std::vector<std::vector<std::uint8_t>> rows(options.height);
    const std::size_t bits = std::size_t{options.width} * static_cast<std::size_t>(channels * options.bitDepth);
    for (std::uint32_t y = 0; y < options.height; ++y) {
        std::vector<std::uint8_t>& row = rows[y];
        // Rounded up to whole bytes, and zeroed because samples below 16 bits are merged in with
        // OR. A row of 45 one-bit samples takes 6 bytes.
        row.assign((bits + 7) / 8, 0);
        std::size_t bit = 0;
        for (std::uint32_t x = 0; x < options.width; ++x)
            for (int c = 0; c < channels; ++c, bit += static_cast<std::size_t>(options.bitDepth)) {
                const std::uint16_t value = sample(x, y, c);
                if (options.bitDepth == 16) {
                    row[bit / 8] = static_cast<std::uint8_t>(value >> 8);
                    row[bit / 8 + 1] = static_cast<std::uint8_t>(value & 0xFF);
                } else {
                    // Samples fill a byte from its high end. At depth 2 the second one starts at
                    // bit 2 and is shifted by 8 - 2 - 2 = 4; at depth 8 the shift is 0. The value
                    // has to fit the depth, as it is not masked.
                    const int shift = 8 - options.bitDepth - static_cast<int>(bit % 8);
                    row[bit / 8] = static_cast<std::uint8_t>(row[bit / 8] | (value << shift));
                }
            }
    }
    return rows;
}

} // namespace

std::vector<std::uint8_t> pngBytes(const PngWriteOptions& options, const PngSampleFunction& sample)
{
    // Rows are made first: libpng's write of an interlaced picture takes them all at once.
    std::vector<std::vector<std::uint8_t>> rows = packedRows(options, sample);
    // These point into rows, which must not be changed until the image is written.
    std::vector<png_bytep> pointers;
    for (auto& row : rows)
        pointers.push_back(row.data());

    std::vector<png_color> colours;
    // An incomplete entry at the end of the palette is left out.
    for (std::size_t i = 0; i + 2 < options.palette.size(); i += 3)
        colours.push_back(png_color{options.palette[i], options.palette[i + 1], options.palette[i + 2]});
    // A palette holds at most one entry per index the bit depth can give.
    colours.resize(std::min(colours.size(), std::size_t{1} << std::min(options.bitDepth, 8)));
    std::vector<std::uint8_t> bytes;
    // libpng's errors jump back to the setjmp below; nothing with a destructor is made
    // after it.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Covers both failures, as info is null as well when png could not be made.
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        throw std::runtime_error("png writer: libpng cannot start");
    }
    // Returns 0 on the direct call and goes on below; an error inside libpng comes back here with
    // another value.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("png writer: libpng failed");
    }
    {
        png_set_write_fn(png, &bytes, append, flush);
        // The header must be set before the palette, and both before png_write_info writes them
        // out.
        png_set_IHDR(png, info, options.width, options.height, options.bitDepth, typeOf(options.colour),
                     options.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        if (options.colour == PngColour::Palette)
            png_set_PLTE(png, info, colours.data(), static_cast<int>(colours.size()));
        png_write_info(png, info);
        png_write_image(png, pointers.data());
        png_write_end(png, nullptr);
    }
    png_destroy_write_struct(&png, &info);
    return bytes;
}

void writePng(const std::string& path, const PngWriteOptions& options, const PngSampleFunction& sample)
{
    // Encoded before the file is opened, so a libpng failure does not touch an existing file.
    const std::vector<std::uint8_t> bytes = pngBytes(options, sample);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Also catches a file that could not be opened, since writing to a failed stream leaves it
    // failed.
    if (!out)
        throw std::runtime_error("png writer: cannot write " + path);
}

} // namespace pano::tools
