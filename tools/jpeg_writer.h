// Writes JPEG pictures of the kinds a source picture may come in (grey, RGB, CMYK,
// baseline or progressive), for the cutter's tests and the fuzzers' starting corpus.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace pano::tools {

// The JPEG file's bytes of width x height pixels in TurboJPEG's pixelFormat (TJPF_*),
// with its subsampling (TJSAMP_*), quality and flags (TJFLAG_*). Throws
// std::runtime_error when TurboJPEG fails.
std::vector<std::uint8_t> jpegBytes(std::span<const std::uint8_t> pixels, int width, int height, int pixelFormat,
                                    int subsampling, int quality, int flags = 0);

// The JPEG file's bytes of width x height pixels through libjpeg (components 1: grey, 3:
// RGB; rows width x components bytes apart), its colours sampled h x v, with a restart
// marker every interval blocks, or every interval rows of blocks when inRows. Throws
// std::runtime_error for components other than 1 or 3.
std::vector<std::uint8_t> jpegBytesWithRestarts(std::span<const std::uint8_t> pixels, int width, int height,
                                                int components, int h, int v, unsigned interval, bool inRows,
                                                int quality);

} // namespace pano::tools
