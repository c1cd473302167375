// Decoding of tile files into tile buffers: what fits, what is cropped, what becomes
// colour, and what is refused before it is decoded.
#include "jpeg/tile_codec.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <vector>

namespace pano {
namespace {

// A JPEG of width x height whose pixel (x, y) has blue x, green y, red 200 (for a
// grey picture: the grey level x), in the given pixel format and subsampling.
std::vector<std::uint8_t> makeJpeg(int width, int height, int pixelFormat, int subsampling)
{
    const int bytes = tjPixelSize[pixelFormat];
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width * height * bytes));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &pixels[static_cast<std::size_t>((x + y * width) * bytes)];
            if (pixelFormat == TJPF_GRAY)
                p[0] = static_cast<std::uint8_t>(x);
            else if (pixelFormat == TJPF_CMYK)
                p[0] = p[1] = p[2] = p[3] = 100;
            else
                p[0] = static_cast<std::uint8_t>(x), p[1] = static_cast<std::uint8_t>(y), p[2] = 200;
        }
    tjhandle handle = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    EXPECT_EQ(tjCompress2(handle, pixels.data(), width, 0, height, pixelFormat, &out, &size, subsampling, 100, 0), 0)
        << tjGetErrorStr2(handle);
    std::vector<std::uint8_t> jpeg(out, out + size);
    tjFree(out);
    tjDestroy(handle);
    return jpeg;
}

TEST(TileDecoding, picturesThatFitGoToTheTopLeftCorner)
{
    JpegDecoder decoder;
    std::vector<std::uint8_t> tile;
    ASSERT_TRUE(decoder.decodeTile(makeJpeg(40, 64, TJPF_BGR, TJSAMP_444), 64, 2, tile));
    ASSERT_EQ(tile.size(), 3u * 64 * 64);
    // Row 10 of the 40-pixel-wide picture: its first 120 bytes hold the image.
    const std::uint8_t* row = &tile[3 * 64 * 10];
    EXPECT_NEAR(row[3 * 39 + 0], 39, 2);
    EXPECT_NEAR(row[3 * 39 + 1], 10, 2);
    EXPECT_NEAR(row[3 * 39 + 2], 200, 2);
}

TEST(TileDecoding, largerPicturesAreCroppedToTheirTopLeftTile)
{
    JpegDecoder decoder;
    std::vector<std::uint8_t> tile;
    ASSERT_TRUE(decoder.decodeTile(makeJpeg(100, 90, TJPF_BGR, TJSAMP_444), 64, 2, tile));
    ASSERT_EQ(tile.size(), 3u * 64 * 64);
    const std::uint8_t* last = &tile[3 * (63 + 63 * 64)];
    EXPECT_NEAR(last[0], 63, 2);
    EXPECT_NEAR(last[1], 63, 2);
}

TEST(TileDecoding, greyPicturesBecomeColour)
{
    JpegDecoder decoder;
    std::vector<std::uint8_t> tile;
    ASSERT_TRUE(decoder.decodeTile(makeJpeg(64, 64, TJPF_GRAY, TJSAMP_GRAY), 64, 2, tile));
    const std::uint8_t* p = &tile[3 * (30 + 5 * 64)];
    EXPECT_NEAR(p[0], 30, 2);
    EXPECT_NEAR(p[1], 30, 2);
    EXPECT_NEAR(p[2], 30, 2);
}

TEST(TileDecoding, refusesWhatIsNotATilePicture)
{
    const auto good = makeJpeg(64, 64, TJPF_BGR, TJSAMP_420);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {
        {"empty", {}},
        {"text", {'<', 'h', 't', 'm', 'l', '>'}},
        {"truncated", std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<long>(good.size() / 2))},
        {"CMYK", makeJpeg(64, 64, TJPF_CMYK, TJSAMP_444)},
        {"far larger than a tile", makeJpeg(129, 64, TJPF_GRAY, TJSAMP_GRAY)},
    };
    JpegDecoder decoder;
    for (const Case& c : cases) {
        std::vector<std::uint8_t> tile;
        EXPECT_FALSE(decoder.decodeTile(c.bytes, 64, 2, tile)) << c.what;
    }
}

// A grid's tile file: exactly the size its place gives it, into a buffer with room
// around it; any other size is refused, one pixel off included.
TEST(TileDecoding, exactPicturesGoWhereTheyAreToldAndOthersAreRefused)
{
    JpegDecoder decoder;
    const std::size_t pitch = 3 * 10;
    std::vector<std::uint8_t> buffer(pitch * 12, 0);
    std::uint8_t* at = buffer.data() + pitch * 1 + 3 * 1;
    ASSERT_TRUE(decoder.decodeExact(makeJpeg(8, 9, TJPF_BGR, TJSAMP_444), 8, 9, 0, at, pitch));
    const std::uint8_t* last = at + pitch * 8 + 3 * 7;
    EXPECT_NEAR(last[0], 7, 2);
    EXPECT_NEAR(last[1], 8, 2);
    EXPECT_NEAR(last[2], 200, 2);
    EXPECT_EQ(buffer[0], 0) << "nothing before the place";
    EXPECT_EQ(at[3 * 8], 0) << "nothing past the picture's row";
    for (const auto& [width, height] : {std::pair{7, 9}, std::pair{8, 10}, std::pair{9, 9}, std::pair{8, 8}})
        EXPECT_FALSE(decoder.decodeExact(makeJpeg(width, height, TJPF_BGR, TJSAMP_444), 8, 9, 0, at, pitch))
            << width << " x " << height;
    const std::vector<std::uint8_t> notAPicture(100, 7);
    EXPECT_FALSE(decoder.decodeExact(notAPicture, 8, 9, 0, at, pitch));
}

// Decoded reduced, the picture of exactly its size takes its sides halved, rounded up,
// each pixel the mean of those it stands for; the size is still the file's own.
TEST(TileDecoding, exactPicturesDecodeReducedIntoTheirHalvedSize)
{
    JpegDecoder decoder;
    const std::size_t pitch = 3 * 6;
    std::vector<std::uint8_t> buffer(pitch * 6, 0);
    const std::vector<std::uint8_t> jpeg = makeJpeg(32, 36, TJPF_BGR, TJSAMP_444);
    ASSERT_TRUE(decoder.decodeExact(jpeg, 32, 36, 3, buffer.data(), pitch));
    const std::uint8_t* last = buffer.data() + pitch * 4 + 3 * 3; // (3, 4) of 4 x 5: columns 24..31, rows 32..35
    EXPECT_NEAR(last[0], 27.5, 2);
    EXPECT_NEAR(last[1], 33.5, 2);
    EXPECT_NEAR(last[2], 200, 2);
    EXPECT_EQ(buffer[3 * 4], 0) << "nothing past the reduced row";
    EXPECT_EQ(buffer[pitch * 5], 0) << "nothing below the reduced rows";
    EXPECT_FALSE(decoder.decodeExact(jpeg, 16, 18, 1, buffer.data(), pitch)) << "the file's size, not the reduced one";
}

} // namespace
} // namespace pano
