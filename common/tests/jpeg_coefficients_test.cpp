// Tiles encoded with their coefficients kept are the tiles JpegEncoder writes, and
// their half-size decodes from the coefficients are JpegDecoder's, byte for byte.
#include "jpeg_coefficients.h"
#include "jpeg_io.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace pano {
namespace {

struct Picture {
    int width, height, pixelBytes;
    bool bgr;
    std::vector<std::uint8_t> pixels; // rows pitch = width * pixelBytes + 5 apart
    std::size_t pitch;
};

// Smooth colours with noise, which give every kind of block: flat, busy, saturated.
Picture picture(int width, int height, int pixelBytes, bool bgr, unsigned seed)
{
    Picture p{width, height, pixelBytes, bgr, {}, static_cast<std::size_t>(width) * pixelBytes + 5};
    p.pixels.assign(p.pitch * static_cast<std::size_t>(height), 0);
    std::mt19937 random(seed);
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

TEST(JpegCoefficients, sameBytesAndSameHalfSizePixelsAsTheTurboJpegPaths)
{
    struct Case {
        int width, height, pixelBytes;
        bool bgr;
        int quality;
    };
    const Case cases[] = {
        {256, 256, 3, false, 80}, {256, 256, 3, true, 80}, {256, 256, 4, false, 80}, {32, 96, 3, false, 80},
        {1, 1, 3, true, 80},      {17, 33, 3, true, 100},  {255, 129, 3, false, 96}, {128, 200, 3, true, 95},
        {64, 64, 4, true, 10},    {130, 18, 3, false, 0},
    };
    JpegEncoder reference;
    JpegDecoder referenceDecoder;
    CoefficientEncoder encoder;
    CoefficientDecoder decoder;
    unsigned seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", " + std::to_string(c.pixelBytes) +
                     " bytes, " + (c.bgr ? "BGR" : "RGB") + ", quality " + std::to_string(c.quality));
        const Picture p = picture(c.width, c.height, c.pixelBytes, c.bgr, seed++);
        std::vector<std::uint8_t> expected, jpeg;
        PackedCoefficients coefficients;
        ASSERT_TRUE(
            reference.encode(p.pixels.data(), p.width, p.height, p.pitch, p.pixelBytes, p.bgr, c.quality, expected));
        ASSERT_TRUE(encoder.encode(p.pixels.data(), p.width, p.height, p.pitch, p.pixelBytes, p.bgr, c.quality, jpeg,
                                   coefficients));
        EXPECT_EQ(jpeg, expected);

        // Into a parent's quadrant at (5, 3), and overhanging a target too small for it.
        for (const int targetWidth : {c.width + 9, c.width / 2}) {
            const int targetHeight = targetWidth > c.width ? c.height + 7 : c.height / 2;
            if (targetWidth <= 5 || targetHeight <= 3)
                continue;
            Bitmap want(targetWidth, targetHeight, PixelFormat::pf24bit),
                got(want.width(), want.height(), PixelFormat::pf24bit);
            std::array<int, 2> wantSize{}, gotSize{};
            ASSERT_TRUE(referenceDecoder.decodeOnto(expected, 1, want, 5, 3, wantSize));
            ASSERT_TRUE(decoder.decodeHalfOnto(jpeg, coefficients, got, 5, 3, gotSize));
            EXPECT_EQ(gotSize, wantSize);
            for (int y = 0; y < want.height(); ++y)
                ASSERT_TRUE(std::equal(want.row(y), want.row(y) + 3 * want.width(), got.row(y))) << "row " << y;
        }
    }
}

TEST(JpegCoefficients, coefficientsOfAnotherPictureAreRefused)
{
    CoefficientEncoder encoder;
    CoefficientDecoder decoder;
    const Picture small = picture(64, 64, 3, false, 7), large = picture(128, 64, 3, false, 8);
    std::vector<std::uint8_t> smallJpeg, largeJpeg;
    PackedCoefficients smallCoefficients, largeCoefficients;
    ASSERT_TRUE(encoder.encode(small.pixels.data(), 64, 64, small.pitch, 3, false, 80, smallJpeg, smallCoefficients));
    ASSERT_TRUE(encoder.encode(large.pixels.data(), 128, 64, large.pitch, 3, false, 80, largeJpeg, largeCoefficients));
    Bitmap target(64, 64, PixelFormat::pf24bit);
    std::array<int, 2> size{};
    EXPECT_FALSE(decoder.decodeHalfOnto(largeJpeg, smallCoefficients, target, 0, 0, size)) << "too few blocks";
    EXPECT_FALSE(decoder.decodeHalfOnto(smallJpeg, largeCoefficients, target, 0, 0, size)) << "too many blocks";
    EXPECT_FALSE(decoder.decodeHalfOnto(std::vector<std::uint8_t>{1, 2, 3}, smallCoefficients, target, 0, 0, size))
        << "not a JPEG";
    EXPECT_TRUE(decoder.decodeHalfOnto(smallJpeg, smallCoefficients, target, 0, 0, size)) << "still usable after all";
}

} // namespace
} // namespace pano
