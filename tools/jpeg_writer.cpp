// JPEG pictures through TurboJPEG.
#include "jpeg_writer.h"

#include <turbojpeg.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace pano::tools {

// Compresses packed pixel rows, held whole in memory, with one TurboJPEG call; the pitch of 0 says
// that rows follow each other without padding. As out starts null, TurboJPEG allocates the buffer
// itself, so the failing path and the successful one both hand it back with tjFree.
std::vector<std::uint8_t> jpegBytes(std::span<const std::uint8_t> pixels, int width, int height, int pixelFormat,
                                    int subsampling, int quality, int flags)
{
    const std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitCompress(), tjDestroy);
    if (!handle)
        throw std::runtime_error("cannot start a JPEG encoder");
    unsigned char* out = nullptr;
    unsigned long size = 0;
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

} // namespace pano::tools
