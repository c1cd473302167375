// A frame as a PNG file through libpng.
#include "frame_png.h"

#include "file_io.h"

#include <png.h>

#include <cstdint>
#include <vector>

namespace pano {

namespace {

struct Encoding {
    std::vector<std::uint8_t> bytes;
    std::string error;
};

void append(png_structp png, png_bytep data, png_size_t length)
{
    auto& bytes = static_cast<Encoding*>(png_get_io_ptr(png))->bytes;
    bytes.insert(bytes.end(), data, data + length);
}

void flushNothing(png_structp) {}

[[noreturn]] void fail(png_structp png, png_const_charp message)
{
    static_cast<Encoding*>(png_get_error_ptr(png))->error = message;
    png_longjmp(png, 1);
}

void ignoreWarning(png_structp, png_const_charp) {}

// Encodes into encoding; false when libpng failed. Nothing here may own a resource:
// an error leaves through longjmp.
bool encode(const Bitmap& frame, Encoding& encoding)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &encoding, fail, ignoreWarning);
    if (!png) {
        encoding.error = "out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        if (encoding.error.empty())
            encoding.error = "out of memory";
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &encoding, append, flushNothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(frame.width()), static_cast<png_uint_32>(frame.height()), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The default level spends five times as long for a file a tenth smaller; the
    // "up" filter alone keeps most of the adaptive filters' gain on photographs.
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_write_info(png, info);
    png_set_bgr(png);
    for (int y = 0; y < frame.height(); ++y)
        png_write_row(png, frame.row(y));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

bool writeFramePng(const Bitmap& frame, const std::string& fileName, std::string& error)
{
    if (frame.format() != PixelFormat::pf24bit || frame.empty()) {
        error = "only a 24-bit frame with pixels is written as PNG";
        return false;
    }
    Encoding encoding;
    encoding.bytes.reserve(frame.stride() * static_cast<std::size_t>(frame.height()) / 2);
    if (!encode(frame, encoding)) {
        error = "cannot encode the PNG: " + encoding.error;
        return false;
    }
    if (!writeFileAtomically(fileName, encoding.bytes)) {
        error = "cannot write the file";
        return false;
    }
    return true;
}

} // namespace pano
