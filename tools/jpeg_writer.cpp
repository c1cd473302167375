// JPEG pictures through TurboJPEG.
#include "jpeg_writer.h"

#include <turbojpeg.h>

#include <cstdio> // jpeglib.h needs FILE
#include <cstdlib>
extern "C" {
#include <jpeglib.h>
}

#include <memory>
#include <stdexcept>
#include <string>

namespace pano::tools {

// Encodes raw pixels into a JPEG file held in memory, by two independent routes. One hands the
// whole picture to TurboJPEG in a single call; the other drives libjpeg row by row, with restart
// markers set in its compression struct. In both, the library allocates the output buffer, which
// is copied into a vector and then released in the way that library requires.
std::vector<std::uint8_t> jpegBytes(std::span<const std::uint8_t> pixels, int width, int height, int pixelFormat,
                                    int subsampling, int quality, int flags)
{
    const std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitCompress(), tjDestroy);
    if (!handle)
        throw std::runtime_error("cannot start a JPEG encoder");
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // The 0 is the pitch: rows follow each other without padding. With out null, TurboJPEG
    // allocates the buffer itself.
    if (tjCompress2(handle.get(), pixels.data(), width, 0, height, pixelFormat, &out, &size, subsampling, quality,
                    flags) != 0) {
        const std::string why = tjGetErrorStr2(handle.get());
        tjFree(out);
        throw std::runtime_error(why);
    }
    std::vector<std::uint8_t> jpeg(out, out + size);
    tjFree(out);
    return jpeg;
}

std::vector<std::uint8_t> jpegBytesWithRestarts(std::span<const std::uint8_t> pixels, int width, int height,
                                                int components, int h, int v, unsigned interval, bool inRows,
                                                int quality)
{
    if (components != 1 && components != 3)
        throw std::runtime_error("a JPEG with restart markers is grey or RGB");
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = components;
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on in_color_space and overwrite the sampling factors, so the colour
    // space is set before this call and h x v after it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    if (components == 3) {
        info.comp_info[0].h_samp_factor = h;
        info.comp_info[0].v_samp_factor = v;
    }
    // A restart_in_rows above 0 makes jpeg_start_compress derive restart_interval from the row's
    // width.
    if (inRows)
        info.restart_in_rows = static_cast<int>(interval);
    else
        info.restart_interval = interval;
    jpeg_start_compress(&info, TRUE);
    const std::size_t pitch = static_cast<std::size_t>(width) * static_cast<std::size_t>(components);
    while (info.next_scanline < info.image_height) {
        auto row = const_cast<JSAMPROW>(pixels.data() + pitch * info.next_scanline);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    // out and size are final only once jpeg_finish_compress has run, as the buffer is replaced
    // when it grows.
    std::vector<std::uint8_t> bytes(out, out + size);
    jpeg_destroy_compress(&info);
    std::free(out);
    return bytes;
}

} // namespace pano::tools
