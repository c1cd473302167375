// Writes PNG pictures of the kinds a source picture may come in, for the cutter's
// tests and the fuzzers' starting corpus, one row at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pano::tools {

enum class PngColour { Grey, GreyAlpha, Rgb, Rgba, Palette };

struct PngWriteOptions {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PngColour colour = PngColour::Rgb;
    int bitDepth = 8; // 8 or 16; 1, 2, 4 or 8 for a palette, 1, 2, 4, 8 or 16 for grey
    bool interlaced = false;
    // A palette picture's colours, red, green, blue per entry; those beyond what the
    // bit depth can index are left out.
    std::vector<std::uint8_t> palette;
};

// Value of one sample of one pixel, at the picture's bit depth (a palette index for a
// palette picture).
using PngSampleFunction = std::function<std::uint16_t(std::uint32_t x, std::uint32_t y, int sample)>;

// The PNG file's bytes. Throws std::runtime_error on a libpng failure.
std::vector<std::uint8_t> pngBytes(const PngWriteOptions& options, const PngSampleFunction& sample);
// The same, written to path.
void writePng(const std::string& path, const PngWriteOptions& options, const PngSampleFunction& sample);

} // namespace pano::tools
