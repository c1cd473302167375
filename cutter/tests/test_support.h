// Small helpers of the cutter's tests: a progress recorder that can press Stop,
// reading tiles back, the text of a failed check, and the heap in use.
#pragma once

#include "cut_it.h"
#include "heap_use.h"
#include "jpeg/tile_codec.h"
#include "temp_dir.h"
#include "tiff_writer.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <malloc.h>
#include <set>
#include <string>
#include <vector>

namespace pano::testing {

// Records what the job reports; answers "stop" once stopAfter tiles are written.
class RecordingProgress : public CutProgress {
public:
    explicit RecordingProgress(std::int64_t stopAfter = -1) : m_stopAfter(stopAfter) {}
    bool keepGoing() override { return m_stopAfter < 0 || position < m_stopAfter; }
    void setMaximum(std::int64_t total) override { maximum = total; }
    void setPosition(std::int64_t written) override
    {
        EXPECT_EQ(written, position + 1) << "the tile counter moves by one tile at a time";
        position = written;
        if (onTile)
            onTile(written);
    }

    std::int64_t maximum = -1;
    std::int64_t position = 0;
    std::function<void(std::int64_t)> onTile;

private:
    std::int64_t m_stopAfter;
};

// The whole text of a failed check raised by the cutter: the message, then the unit
// and line the check stands at.
inline std::string assertionPattern(const std::string& message)
{
    std::string escaped;
    for (char c : message) {
        if (std::string("()[]{}.*+?^$|\\").find(c) != std::string::npos)
            escaped += '\\';
        escaped += c;
    }
    return escaped + R"( \((cut_it|pano_common)\.cpp, ligne [0-9]+\))";
}

inline Bitmap loadTile(const std::string& fileName)
{
    Bitmap bitmap(0, 0, PixelFormat::pf24bit);
    EXPECT_TRUE(Load_jpeg_into_bitmap(bitmap, fileName, false, 0)) << fileName;
    return bitmap;
}

// Smooth colours that JPEG keeps well, different in each channel.
inline std::uint8_t smooth(std::uint32_t x, std::uint32_t y, std::uint16_t sample)
{
    const double v = 128 + 90 * std::sin(x / 23.0 + sample) * std::cos(y / 31.0 - sample);
    return static_cast<std::uint8_t>(v);
}

// The options of a plain RGB TIFF of that size.
inline tools::TiffWriteOptions rgb(std::uint32_t width, std::uint32_t height)
{
    tools::TiffWriteOptions options;
    options.width = width;
    options.height = height;
    return options;
}

} // namespace pano::testing
