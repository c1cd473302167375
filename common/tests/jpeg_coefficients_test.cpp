// Tiles encoded with their coefficients kept are the tiles JpegEncoder writes, and
// their half-size decodes from the coefficients are JpegDecoder's, byte for byte.
#include "jpeg_coefficients.h"
#include "jpeg_io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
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
Picture picture(int width, int height, int pixelBytes, bool bgr, unsigned noise)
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
    // Blocks packed and unpacked with vectors where the processor has them, and with
    // plain code: the same bytes either way.
    CoefficientEncoder encoder(BlockVectors::Portable), wideEncoder(BlockVectors::Widest);
    CoefficientDecoder decoder(BlockVectors::Portable), wideDecoder(BlockVectors::Widest);
    unsigned noise = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", " + std::to_string(c.pixelBytes) +
                     " bytes, " + (c.bgr ? "BGR" : "RGB") + ", quality " + std::to_string(c.quality));
        const Picture p = picture(c.width, c.height, c.pixelBytes, c.bgr, noise++);
        std::vector<std::uint8_t> expected, jpeg;
        ASSERT_TRUE(
            reference.encode(p.pixels.data(), p.width, p.height, p.pitch, p.pixelBytes, p.bgr, c.quality, expected));
        ASSERT_TRUE(encoder.encode(p.pixels.data(), p.width, p.height, p.pitch, p.pixelBytes, p.bgr, c.quality, jpeg));
        EXPECT_EQ(jpeg, expected);
        // A copy: the decode needs nothing of the JPEG or the encoder.
        const std::vector<std::uint8_t> coefficients(encoder.coefficients().begin(), encoder.coefficients().end());
        jpeg.assign(jpeg.size(), 0);
        ASSERT_TRUE(
            wideEncoder.encode(p.pixels.data(), p.width, p.height, p.pitch, p.pixelBytes, p.bgr, c.quality, jpeg));
        EXPECT_EQ(jpeg, expected);
        EXPECT_TRUE(std::ranges::equal(wideEncoder.coefficients(), coefficients));

        // Into a parent's quadrant at (5, 3), and overhanging a target too small for it.
        for (const int targetWidth : {c.width + 9, c.width / 2}) {
            const int targetHeight = targetWidth > c.width ? c.height + 7 : c.height / 2;
            if (targetWidth <= 5 || targetHeight <= 3)
                continue;
            Bitmap want(targetWidth, targetHeight, PixelFormat::pf24bit);
            std::array<int, 2> wantSize{};
            ASSERT_TRUE(referenceDecoder.decodeOnto(expected, 1, want, 5, 3, wantSize));
            for (CoefficientDecoder* unpacking : {&decoder, &wideDecoder}) {
                Bitmap got(want.width(), want.height(), PixelFormat::pf24bit);
                std::array<int, 2> gotSize{};
                ASSERT_TRUE(unpacking->decodeHalfOnto(coefficients, got, 5, 3, gotSize));
                EXPECT_EQ(gotSize, wantSize);
                for (int y = 0; y < want.height(); ++y)
                    ASSERT_TRUE(std::equal(want.row(y), want.row(y) + 3 * want.width(), got.row(y)))
                        << "row " << y << (unpacking == &decoder ? ", plain code" : ", vectors");
            }
        }
    }
}

TEST(JpegCoefficients, coefficientsCutShortLengthenedOrSpoiltAreRefused)
{
    CoefficientEncoder encoder;
    CoefficientDecoder decoder(BlockVectors::Portable), wideDecoder(BlockVectors::Widest);
    const Picture p = picture(64, 64, 3, false, 7);
    std::vector<std::uint8_t> jpeg;
    ASSERT_TRUE(encoder.encode(p.pixels.data(), 64, 64, p.pitch, 3, false, 80, jpeg));
    const std::vector<std::uint8_t> whole(encoder.coefficients().begin(), encoder.coefficients().end());
    std::uint32_t header = 0;
    std::memcpy(&header, whole.data(), sizeof header);
    ASSERT_GT(header, 100u);
    ASSERT_LT(header + 4, whole.size());

    struct Case {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> spoil;
    };
    const Case cases[] = {
        {"one byte short", [](auto& bytes) { bytes.pop_back(); }},
        {"one block short", [](auto& bytes) { bytes.resize(bytes.size() - 8 - 2 * 3); }},
        {"bytes after the last block", [](auto& bytes) { bytes.insert(bytes.end(), 10, 0); }},
        {"header longer than the bytes", [](auto& bytes) { bytes[3] = 0x7F; }},
        {"header cut before its scan marker",
         [&](auto& bytes) { bytes.erase(bytes.begin() + 4 + header - 14, bytes.begin() + 4 + header); }},
        {"header without its start of image", [](auto& bytes) { bytes[4] = 0; }},
        {"no header", [](auto& bytes) { bytes.assign(4, 0); }},
        {"nothing", [](auto& bytes) { bytes.clear(); }},
    };
    Bitmap target(64, 64, PixelFormat::pf24bit);
    std::array<int, 2> size{};
    for (CoefficientDecoder* unpacking : {&decoder, &wideDecoder}) {
        for (const Case& c : cases) {
            std::vector<std::uint8_t> bytes = whole;
            c.spoil(bytes);
            EXPECT_FALSE(unpacking->decodeHalfOnto(bytes, target, 0, 0, size)) << c.what;
        }
        EXPECT_TRUE(unpacking->decodeHalfOnto(whole, target, 0, 0, size)) << "still usable after all";
        EXPECT_EQ(size, (std::array<int, 2>{32, 32}));
    }
}

} // namespace
} // namespace pano
