// The tile codec: what is written, what is read back, at which size, and its errors.
#include "errors.h"
#include "jpeg/tile_codec.h"
#include "temp_dir.h"
#include "test_pictures.h"

#include <turbojpeg.h>

#include <cstdlib>
#include <fstream>

namespace pano {
namespace {

using testing::factsOf;
using testing::fileBytes;
using testing::filesIn;
using testing::JpegFacts;
using testing::quadrants;
using testing::TempDir;

// Quality 95 keeps the loss small enough for a tolerance of 6 per channel. Samples are taken at
// quadrant centres, away from the colour edges, where compression and subsampling would blur
// neighbouring colours together.
TEST(JpegCodec, savedTileIsThreeComponentYCbCrAndReadsBackClose)
{
    TempDir dir;
    const Bitmap picture = quadrants(64, 48);
    ASSERT_NO_THROW(Save_bitmap_as_jpeg(picture, dir / "tile.jpg", 95));

    const JpegFacts facts = factsOf(fileBytes(dir / "tile.jpg"));
    EXPECT_EQ(facts.width, 64);
    EXPECT_EQ(facts.height, 48);
    EXPECT_EQ(facts.colorspace, TJCS_YCbCr);

    Bitmap back;
    // The bitmap is default-constructed and has no pixel format yet, so the force flag must be
    // true; scale 0 asks for full size.
    ASSERT_TRUE(Load_jpeg_into_bitmap(back, dir / "tile.jpg", true, 0));
    ASSERT_EQ(back.format(), PixelFormat::pf24bit);
    ASSERT_EQ(back.width(), 64);
    ASSERT_EQ(back.height(), 48);
    // Quadrant centres keep their colour, channel order included.
    for (auto [x, y] : {std::pair{16, 12}, {48, 12}, {16, 36}, {48, 36}})
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(back.row(y)[3 * x + c], picture.row(y)[3 * x + c], 6) << x << "," << y << " channel " << c;
}

TEST(JpegCodec, greyBitmapIsWrittenWithThreeComponents)
{
    TempDir dir;
    Bitmap grey(10, 10, PixelFormat::pf8bit);
    std::fill(grey.data(), grey.data() + 100, 77);
    ASSERT_NO_THROW(Save_bitmap_as_jpeg(grey, dir / "grey.jpg", 90));
    // A one-component file would be reported as TJCS_GRAY, so this shows that the grey levels were
    // expanded before or during encoding.
    EXPECT_EQ(factsOf(fileBytes(dir / "grey.jpg")).colorspace, TJCS_YCbCr);

    // No pixels, but a 24-bit format: that is enough to load without the force flag, unlike a
    // bitmap of format pfNone.
    Bitmap colour(0, 0, PixelFormat::pf24bit);
    ASSERT_TRUE(Load_jpeg_into_bitmap(colour, dir / "grey.jpg", false, 0));
    // Bytes 15 to 17 are the three channels of pixel 5 in row 5; grey must come back about equal
    // in all of them.
    EXPECT_NEAR(colour.row(5)[15], 77, 2);
    EXPECT_NEAR(colour.row(5)[16], 77, 2);
    EXPECT_NEAR(colour.row(5)[17], 77, 2);
}

TEST(JpegCodec, reducedDecodingSizesRoundUp)
{
    struct Case {
        int width, height, scale, expectedWidth, expectedHeight;
    };
    // Scale codes 1 to 3 divide each side by 2, 4 or 8 and round up: 255 at code 3 gives (255 + 7)
    // / 8 = 32, and a side of 1 stays 1 instead of vanishing.
    const Case cases[] = {
        {1, 1, 1, 1, 1},       {1, 1, 2, 1, 1},       {1, 1, 3, 1, 1},       {255, 256, 1, 128, 128},
        {255, 256, 2, 64, 64}, {255, 256, 3, 32, 32}, {232, 44, 1, 116, 22}, {3, 2, 1, 2, 1},
        {100, 50, 0, 100, 50}, {100, 50, 7, 100, 50}, // other codes mean full size
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " scale " << c.scale);
        ASSERT_NO_THROW(Save_bitmap_as_jpeg(quadrants(c.width, c.height), dir / "t.jpg", 80));
        Bitmap bitmap(0, 0, PixelFormat::pf24bit);
        ASSERT_TRUE(Load_jpeg_into_bitmap(bitmap, dir / "t.jpg", false, c.scale));
        EXPECT_EQ(bitmap.width(), c.expectedWidth);
        EXPECT_EQ(bitmap.height(), c.expectedHeight);
        // The computed size must agree with what the decoder really produced, for the same scale
        // code.
        EXPECT_EQ(scaledDimension(c.width, c.scale), c.expectedWidth);
    }
}

TEST(JpegCodec, halfSizeDecodingAveragesTheQuadrants)
{
    TempDir dir;
    const Bitmap picture = quadrants(256, 256);
    ASSERT_NO_THROW(Save_bitmap_as_jpeg(picture, dir / "t.jpg", 95));
    Bitmap half(0, 0, PixelFormat::pf24bit);
    ASSERT_TRUE(Load_jpeg_into_bitmap(half, dir / "t.jpg", false, 1));
    ASSERT_EQ(half.width(), 128);
    // Pixel (x, y) of the half picture stands for the 2 x 2 pixels starting at (2x, 2y), hence row
    // 2y and byte 3 * 2x = 6x. The points are centres of the 64-pixel quadrants, so (96, 32) is
    // checked against (192, 64).
    for (auto [x, y] : {std::pair{32, 32}, {96, 32}, {32, 96}, {96, 96}})
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(half.row(y)[3 * x + c], picture.row(2 * y)[6 * x + c], 6);
}

TEST(JpegCodec, loadingRefusesWhatItCannotDecode)
{
    TempDir dir;
    ASSERT_NO_THROW(Save_bitmap_as_jpeg(quadrants(32, 32), dir / "good.jpg", 80));
    // The stream is a temporary, closed at the end of the statement, so the text is on disk before
    // anything loads it.
    std::ofstream(dir / "text.jpg") << "not a picture";
    const auto good = fileBytes(dir / "good.jpg");
    std::ofstream(dir / "cut.jpg", std::ios::binary)
        .write(reinterpret_cast<const char*>(good.data()), static_cast<std::streamsize>(good.size() / 2));

    struct Case {
        const char* file;
        PixelFormat format;
        bool force;
    };
    // The first three cases set the force flag, so their refusal comes from the file; the last
    // uses a good file, so its refusal comes from the bitmap's missing format.
    const Case cases[] = {
        {"missing.jpg", PixelFormat::pf24bit, true},
        {"text.jpg", PixelFormat::pf24bit, true},
        {"cut.jpg", PixelFormat::pf24bit, true},
        {"good.jpg", PixelFormat::pfNone, false}, // an empty bitmap needs the force flag
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Bitmap bitmap(0, 0, c.format);
        EXPECT_FALSE(Load_jpeg_into_bitmap(bitmap, dir / c.file, c.force, 0));
    }
    // A refused load leaves the bitmap empty, and the same object can then be loaded with the
    // force flag, which gives it the 24-bit format.
    Bitmap fresh;
    EXPECT_FALSE(Load_jpeg_into_bitmap(fresh, dir / "good.jpg", false, 0));
    EXPECT_TRUE(fresh.empty());
    EXPECT_TRUE(Load_jpeg_into_bitmap(fresh, dir / "good.jpg", true, 0));
    EXPECT_EQ(fresh.format(), PixelFormat::pf24bit);
}

TEST(JpegCodec, savingFailsWithTheWriteErrorAndLeavesNoFile)
{
    TempDir dir;
    struct Case {
        const char* what;
        Bitmap bitmap;
        std::string file;
    };
    const Case cases[] = {
        {"32-bit bitmap", Bitmap(4, 4, PixelFormat::pf32bit), dir / "a.jpg"},
        {"empty bitmap", Bitmap(), dir / "b.jpg"},
        {"missing directory", quadrants(4, 4), dir / "no/such/dir/c.jpg"},
    };
    // The three causes differ, yet each must surface as a WriteError with the same text. An
    // exception of another type is not caught here and fails the test.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            Save_bitmap_as_jpeg(c.bitmap, c.file, 80);
            ADD_FAILURE() << "no error raised";
        } catch (const WriteError& error) {
            EXPECT_STREQ(error.what(), "Error writing JPEG to file");
        }
    }
    // Checked after all cases, so a partial or temporary file left in the directory by one of them
    // would show.
    EXPECT_TRUE(filesIn(dir.path()).empty());
}

// Noise has strong fine detail, which low quality discards and high quality must store, so the
// sizes differ by more than a factor of two. The fixed seed repeats the same noise on each run
// with a given C library.
TEST(JpegCodec, qualityReachesTheEncoder)
{
    TempDir dir;
    Bitmap noisy(64, 64, PixelFormat::pf24bit);
    std::srand(7);
    for (std::size_t i = 0; i < noisy.stride() * 64; ++i)
        noisy.data()[i] = static_cast<std::uint8_t>(std::rand());
    ASSERT_NO_THROW(Save_bitmap_as_jpeg(noisy, dir / "low.jpg", 10));
    ASSERT_NO_THROW(Save_bitmap_as_jpeg(noisy, dir / "high.jpg", 95));
    EXPECT_LT(fileBytes(dir / "low.jpg").size() * 2, fileBytes(dir / "high.jpg").size());
}

TEST(JpegCodec, savingReplacesAnExistingFileWhole)
{
    TempDir dir;
    // The old content is no JPEG, so a width of 8 can come only from the new picture; the listing
    // afterwards shows that no second file stays beside it.
    std::ofstream(dir / "t.jpg") << std::string(100000, 'x');
    ASSERT_NO_THROW(Save_bitmap_as_jpeg(quadrants(8, 8), dir / "t.jpg", 80));
    EXPECT_EQ(factsOf(fileBytes(dir / "t.jpg")).width, 8);
    EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{"t.jpg"});
}

// Decoding onto a bitmap gives the pixels of a separate decode drawn there, whether the
// picture fits (decoded in place) or reaches beyond the edges (cut off), and leaves
// the rest of the bitmap alone.
TEST(JpegCodec, decodingOntoABitmapEqualsDecodingAndDrawing)
{
    struct Case {
        int width, height, x, y;
    };
    // Halved, these are 8 x 6, 8 x 6, 8 x 5 and 20 x 15, drawn on 12 x 10. The first fits; the
    // second ends at row 5 + 6 = 11 and loses one; the third ends exactly at the right edge, 4 + 8
    // = 12; the last overruns both the right and the bottom.
    const Case cases[] = {{16, 12, 0, 0}, {16, 12, 3, 5}, {15, 9, 4, 4}, {40, 30, 2, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " at " + std::to_string(c.x) + ", " +
                     std::to_string(c.y));
        Bitmap picture(c.width, c.height, PixelFormat::pf24bit);
        for (int y = 0; y < c.height; ++y)
            for (int i = 0; i < c.width * 3; ++i)
                picture.row(y)[i] = static_cast<std::uint8_t>(y * 17 + i * 5);
        std::vector<std::uint8_t> jpeg;
        JpegEncoder encoder;
        ASSERT_TRUE(encoder.encode(picture, 90, jpeg));

        JpegDecoder decoder;
        Bitmap expected(12, 10, PixelFormat::pf24bit), got(12, 10, PixelFormat::pf24bit), half;
        // Both bitmaps start with the same non-zero fill, so a stray write outside the picture's
        // place shows up in the final comparison.
        std::fill(expected.data(), expected.data() + expected.stride() * 10, std::uint8_t{0x55});
        std::fill(got.data(), got.data() + got.stride() * 10, std::uint8_t{0x55});
        half.reset(0, 0, PixelFormat::pf24bit);
        ASSERT_TRUE(decoder.decode(jpeg, half, false, 1));
        drawBitmap(expected, half, c.x, c.y);
        std::array<int, 2> size{};
        ASSERT_TRUE(decoder.decodeOnto(jpeg, 1, got, c.x, c.y, size));
        // The reported size is that of the whole reduced picture, not of the visible part: 40 x 30
        // gives 20 x 15 although 10 x 9 fit.
        EXPECT_EQ(size, (std::array<int, 2>{(c.width + 1) / 2, (c.height + 1) / 2}));
        EXPECT_TRUE(std::equal(got.data(), got.data() + got.stride() * 10, expected.data()));
    }
}

} // namespace
} // namespace pano
