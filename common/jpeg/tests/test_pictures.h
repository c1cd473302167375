// Pictures and fixtures that the JPEG layer's tests share: pictures whose blocks are
// of every kind, the facts TurboJPEG reads of a JPEG, and the cases run once for each
// way of packing blocks.
#pragma once

#include "bitmap.h"
#include "jpeg/block_packing.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace pano {

inline std::string blockVectorsName(VectorPath way)
{
    return way == VectorPath::Avx2 ? "Avx2" : way == VectorPath::Avx512 ? "Avx512" : "Portable";
}

// The way's name in test reports.
inline void PrintTo(VectorPath way, std::ostream* out)
{
    *out << blockVectorsName(way);
}

namespace testing {

// Each way of packing blocks runs where this build and processor have it, and reports
// itself skipped elsewhere.
class EveryBlockVectors : public ::testing::TestWithParam<VectorPath> {
protected:
    void SetUp() override
    {
        if (!hasBlockVectors(GetParam()))
            GTEST_SKIP() << "this build or processor has no such vectors";
    }
};

inline const auto Every_block_vectors = ::testing::Values(VectorPath::Portable, VectorPath::Avx2, VectorPath::Avx512);

inline std::string wayName(const ::testing::TestParamInfo<VectorPath>& way)
{
    return blockVectorsName(way.param);
}

struct Picture {
    int width, height, pixelBytes;
    bool bgr;
    std::vector<std::uint8_t> pixels; // rows pitch = width * pixelBytes + 5 apart
    std::size_t pitch;
};

// Smooth colours with noise, which give every kind of block: flat, busy, saturated.
inline Picture picture(int width, int height, int pixelBytes, bool bgr, unsigned noise)
{
    Picture p{width, height, pixelBytes, bgr, {}, static_cast<std::size_t>(width) * pixelBytes + 5};
    p.pixels.assign(p.pitch * static_cast<std::size_t>(height), 0);
    std::mt19937 random(noise);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < pixelBytes; ++c) {
                const int smooth = (x * (c + 1) * 7 + y * (3 - c) * 5) % 256;
                const int noisy = smooth + static_cast<int>(random() % 61) - 30;
                p.pixels[p.pitch * static_cast<std::size_t>(y) + static_cast<std::size_t>(x * pixelBytes + c)] =
                    static_cast<std::uint8_t>(std::clamp(noisy, 0, 255));
            }
    return p;
}

// Four flat quadrants of clearly different colours (blue, green, red order).
inline Bitmap quadrants(int width, int height)
{
    static constexpr std::uint8_t colours[4][3] = {{200, 30, 30}, {30, 200, 30}, {30, 30, 200}, {220, 220, 40}};
    Bitmap bitmap(width, height, PixelFormat::pf24bit);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto& colour = colours[(y >= height / 2) * 2 + (x >= width / 2)];
            std::copy(colour, colour + 3, bitmap.row(y) + 3 * x);
        }
    return bitmap;
}

struct JpegFacts {
    int width = 0, height = 0, colorspace = -1;
};

inline JpegFacts factsOf(const std::vector<std::uint8_t>& jpeg)
{
    JpegFacts facts;
    int subsampling = 0;
    tjhandle handle = tjInitDecompress();
    EXPECT_EQ(tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &facts.width, &facts.height, &subsampling,
                                  &facts.colorspace),
              0);
    tjDestroy(handle);
    return facts;
}

} // namespace testing
} // namespace pano
