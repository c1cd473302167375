// Tiles encoded with their coefficients kept are the tiles JpegEncoder writes, and
// their half-size decodes from the coefficients are JpegDecoder's, byte for byte.
#include "heap_use.h"
#include "jpeg/coefficient_codec.h"
#include "jpeg/tile_codec.h"
#include "test_pictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace pano {
namespace {

using testing::picture;
using testing::Picture;

// Holds nothing of its own: each test makes its codecs from GetParam(), the way of packing or
// unpacking blocks under test, so one body serves every way the suite is instantiated with at the
// end.
class CoefficientCodec : public testing::EveryBlockVectors {};

// JpegEncoder and JpegDecoder give the expected JPEG and half-size pixels, and the coefficient
// codec must match both exactly. The coefficients themselves are compared between the way under
// test and the plain code, since the reference encoder has none to offer.
TEST_P(CoefficientCodec, sameBytesAndSameHalfSizePixelsAsTheTurboJpegPaths)
{
    struct Case {
        int width, height, pixelBytes;
        bool bgr;
        int quality;
    };
    // Sizes that are not multiples of 16 leave groups of blocks only partly covered at the right
    // and lower edges: 17 x 33 pixels take 2 x 3 groups. Qualities 0 and 100 are the ends of the
    // range, and the cases mix three and four bytes a pixel in both colour orders.
    const Case cases[] = {
        {256, 256, 3, false, 80}, {256, 256, 3, true, 80}, {256, 256, 4, false, 80}, {32, 96, 3, false, 80},
        {1, 1, 3, true, 80},      {17, 33, 3, true, 100},  {255, 129, 3, false, 96}, {128, 200, 3, true, 95},
        {64, 64, 4, true, 10},    {130, 18, 3, false, 0},
    };
    // Made once for all cases, so that anything a codec carried over from a picture of another
    // size, pixel layout or quality would show as a difference in a later case.
    JpegEncoder reference;
    JpegDecoder referenceDecoder;
    // The plain code's coefficients too: the same bytes every way.
    CoefficientEncoder encoder(GetParam()), plainEncoder(VectorPath::Portable);
    CoefficientDecoder decoder(GetParam());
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
        // This overwrites jpeg, which has already been compared. Only the coefficients of this
        // second encode are looked at.
        ASSERT_TRUE(
            plainEncoder.encode(p.pixels.data(), p.width, p.height, p.pitch, p.pixelBytes, p.bgr, c.quality, jpeg));
        EXPECT_TRUE(std::ranges::equal(plainEncoder.coefficients(), coefficients));

        // Into a parent's quadrant at (5, 3), and overhanging a target too small for it.
        for (const int targetWidth : {c.width + 9, c.width / 2}) {
            // The first target has room for the half-size picture at (5, 3). The second does not:
            // a 256 x 256 tile gives a 128 x 128 target, and its 128 x 128 half placed at (5, 3)
            // runs 5 columns and 3 rows over the edge, which both decoders must cut off alike.
            const int targetHeight = targetWidth > c.width ? c.height + 7 : c.height / 2;
            // Leaves out targets in which (5, 3) is not a pixel at all. The 1 x 1 case halves to a
            // target of 0 x 0, so it is decoded only into the larger one.
            if (targetWidth <= 5 || targetHeight <= 3)
                continue;
            Bitmap want(targetWidth, targetHeight, PixelFormat::pf24bit);
            std::array<int, 2> wantSize{};
            ASSERT_TRUE(referenceDecoder.decodeOnto(expected, 1, want, 5, 3, wantSize));
            Bitmap got(want.width(), want.height(), PixelFormat::pf24bit);
            std::array<int, 2> gotSize{};
            ASSERT_TRUE(decoder.decodeHalfOnto(coefficients, got, 5, 3, gotSize));
            EXPECT_EQ(gotSize, wantSize);
            // Whole rows of the target are compared, not just the rectangle decoded into, so that
            // a pixel written beside the picture counts as a difference too. The first row that
            // differs ends the test.
            for (int y = 0; y < want.height(); ++y)
                ASSERT_TRUE(std::equal(want.row(y), want.row(y) + 3 * want.width(), got.row(y))) << "row " << y;
        }
    }
}

TEST_P(CoefficientCodec, coefficientsCutShortLengthenedOrSpoiltAreRefused)
{
    // The encoder takes its default way here, as only the decoder's refusals are under test.
    CoefficientEncoder encoder;
    CoefficientDecoder decoder(GetParam());
    const Picture p = picture(64, 64, 3, false, 7);
    std::vector<std::uint8_t> jpeg;
    ASSERT_TRUE(encoder.encode(p.pixels.data(), 64, 64, p.pitch, 3, false, 80, jpeg));
    const std::vector<std::uint8_t> whole(encoder.coefficients().begin(), encoder.coefficients().end());
    // The kept bytes begin with a 32-bit length, then that many bytes of header, then the packed
    // blocks. The two checks below make sure that the cases which cut into the header or the
    // blocks have enough bytes there to cut.
    std::uint32_t header = 0;
    std::memcpy(&header, whole.data(), sizeof header);
    ASSERT_GT(header, 100u);
    ASSERT_LT(header + 4, whole.size());

    struct Case {
        const char* what;
        // Changes a fresh copy of the good bytes in place, so the cases do not build on each
        // other.
        std::function<void(std::vector<std::uint8_t>&)> spoil;
    };
    // A packed block takes 8 bytes and 2 for each non-zero coefficient, so 8 + 2 * 3 is the size
    // of a block with three. Setting bytes[3] raises the top byte of a little-endian length, to
    // over two thousand million. A scan header for three components is 14 bytes, 2 of marker and 6
    // + 2 * 3 of segment; cutting it leaves the stored length as it was, so the length now reaches
    // into the blocks. bytes[4] is the header's first byte.
    const Case cases[] = {
        {"one byte short", [](auto& bytes) { bytes.pop_back(); }},
        {"one block short", [](auto& bytes) { bytes.erase(bytes.end() - 8 - 2 * 3, bytes.end()); }},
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
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bytes = whole;
        c.spoil(bytes);
        EXPECT_FALSE(decoder.decodeHalfOnto(bytes, target, 0, 0, size)) << c.what;
    }
    // The same decoder that has just refused every case must still decode the good bytes: a
    // refusal may not leave it unusable.
    EXPECT_TRUE(decoder.decodeHalfOnto(whole, target, 0, 0, size)) << "still usable after all";
    EXPECT_EQ(size, (std::array<int, 2>{32, 32}));
}

// A picture given a few rows at a time is the picture encoded at once, with or
// without its coefficients kept; rows past the last are refused, and a picture left
// unfinished does not spoil the next.
TEST_P(CoefficientCodec, rowsGivenAFewAtATimeAreThePictureEncodedAtOnce)
{
    // One encoder takes each picture in a single call and gives the expected bytes, the other
    // takes the same picture in pieces.
    CoefficientEncoder whole(GetParam()), parts(GetParam());
    std::vector<std::uint8_t> expected;
    for (const int quality : {80, 97}) {
        // A larger picture after a smaller one, and a smaller after it: the encoder's buffer
        // is made again, then used again.
        for (const auto& [width, height] : {std::pair{16, 16}, std::pair{300, 77}, std::pair{1, 40}}) {
            SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height) + ", quality " +
                         std::to_string(quality));
            const Picture p = picture(width, height, 3, false, static_cast<unsigned>(width + height));
            ASSERT_TRUE(whole.encode(p.pixels.data(), width, height, p.pitch, 3, false, quality, expected));
            for (const bool keep : {true, false}) {
                ASSERT_TRUE(parts.begin(width, height, quality, keep));
                // Giving no rows is allowed and must leave the picture where it was.
                ASSERT_TRUE(parts.writeRows(p.pixels.data(), 0, p.pitch));
                // Seven does not divide 16, so the calls end in the middle of a row of groups and
                // the encoder has to hold rows over to the next call. A height of 16 is given as
                // 7, 7 and 2 rows.
                for (int y = 0; y < height; y += 7) {
                    EXPECT_FALSE(parts.complete());
                    ASSERT_TRUE(parts.writeRows(p.pixels.data() + p.pitch * static_cast<std::size_t>(y),
                                                std::min(7, height - y), p.pitch));
                }
                EXPECT_TRUE(parts.complete());
                EXPECT_TRUE(std::ranges::equal(parts.jpeg(), expected));
                if (keep) {
                    EXPECT_TRUE(std::ranges::equal(parts.coefficients(), whole.coefficients()));
                } else {
                    // Without keep there must be no coefficients at all, not those left from the
                    // round before, which kept them.
                    EXPECT_TRUE(parts.coefficients().empty());
                }
                EXPECT_FALSE(parts.writeRows(p.pixels.data(), 1, p.pitch)) << "a row past the last";
            }
            // Begun, half given, begun again.
            ASSERT_TRUE(parts.begin(width, height, quality, true));
            ASSERT_TRUE(parts.writeRows(p.pixels.data(), height / 2, p.pitch));
            // begin() may be called with a picture half given: it drops that one and starts
            // afresh.
            ASSERT_TRUE(parts.begin(width, height, quality, true));
            // The pixels hold only height rows, so the call has to be refused without reading the
            // one after them.
            EXPECT_FALSE(parts.writeRows(p.pixels.data(), height + 1, p.pitch)) << "more rows than the picture";
            // The refusal above ends the picture, so even a single row is refused until begin() is
            // called again.
            EXPECT_FALSE(parts.writeRows(p.pixels.data(), 1, p.pitch)) << "a picture dropped";
            ASSERT_TRUE(parts.begin(width, height, quality, true));
            ASSERT_TRUE(parts.writeRows(p.pixels.data(), height, p.pitch));
            EXPECT_TRUE(std::ranges::equal(parts.jpeg(), expected));
        }
    }
}

// The codecs, given the pictures whose JPEGs come nearest the codec's bound (noise at
// quality 100), keep no more than they say they keep, over pictures larger after
// smaller, given whole or in parts, their coefficients kept or not: a JPEG is coded
// into one buffer with room for the largest of its size, never grown nor copied while
// the codec writes, and that buffer is used again by the next picture.
TEST(CodecMemory, codecsKeepNoMoreThanTheySayForTheWorstPictures)
{
    if (!testing::heapIsCounted())
        GTEST_SKIP() << "malloc's count does not see this build's allocations (a sanitizer's allocator)";
    const std::pair<int, int> sizes[] = {{16, 16}, {256, 256}, {300, 77}, {512, 512}, {1, 512}, {512, 16}};
    int largestWidth = 0, largestHeight = 0;
    std::vector<std::vector<std::uint8_t>> pictures;
    std::mt19937 random(7);
    for (const auto& [width, height] : sizes) {
        // Width and height are tracked apart, because the bounds are asked for one size that
        // covers every picture, here 512 x 512.
        largestWidth = std::max(largestWidth, width);
        largestHeight = std::max(largestHeight, height);
        auto& pixels = pictures.emplace_back(3 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        for (std::uint8_t& sample : pixels)
            sample = static_cast<std::uint8_t>(random());
    }
    // The output's room and the target are allocated before the first count, so that they are not
    // taken for memory of the codecs.
    std::vector<std::uint8_t> jpeg, coefficients;
    jpeg.reserve(largestJpegSize(largestWidth, largestHeight));
    coefficients.reserve(largestCoefficientBytes(largestWidth, largestHeight));
    Bitmap target(largestWidth, largestHeight, PixelFormat::pf24bit);
    std::vector<std::vector<std::uint8_t>> jpegs, kept;

    malloc_trim(0);
    std::size_t before = testing::heapInUse(), peak = before;
    // The peak is the highest of the counts taken at these calls; what is allocated and freed
    // between two of them is not seen.
    auto sample = [&] { peak = std::max(peak, testing::heapInUse()); };
    {
        CoefficientEncoder encoder;
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            const auto [width, height] = sizes[i];
            const std::size_t pitch = 3 * static_cast<std::size_t>(width);
            for (const bool keep : {false, true}) {
                ASSERT_TRUE(encoder.begin(width, height, 100, keep));
                // Given in two halves so that a count is also taken while the picture is
                // unfinished and the codec holds its working memory.
                ASSERT_TRUE(encoder.writeRows(pictures[i].data(), height / 2, pitch));
                sample();
                ASSERT_TRUE(encoder.writeRows(pictures[i].data() + pitch * static_cast<std::size_t>(height / 2),
                                              height - height / 2, pitch));
                sample();
            }
            ASSERT_TRUE(encoder.encode(pictures[i].data(), width, height, pitch, 3, false, 100, jpeg));
            sample();
            // Kept for the decoders below, outside the count.
            const std::size_t held = testing::heapInUse();
            jpegs.push_back(jpeg);
            kept.emplace_back(encoder.coefficients().begin(), encoder.coefficients().end());
            before += testing::heapInUse() - held;
        }
    }
    EXPECT_LE(peak - before, CoefficientEncoder::largestMemory(largestWidth, largestHeight, true));

    malloc_trim(0);
    // The coefficient encoder has gone with its scope, so JpegEncoder is counted alone from a new
    // start.
    before = peak = testing::heapInUse();
    {
        JpegEncoder encoder;
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            const auto [width, height] = sizes[i];
            ASSERT_TRUE(encoder.encode(pictures[i].data(), width, height, 3 * static_cast<std::size_t>(width), 3, false,
                                       100, jpeg));
            sample();
        }
    }
    EXPECT_LE(peak - before, JpegEncoder::largestMemory(largestWidth, largestHeight));

    malloc_trim(0);
    before = peak = testing::heapInUse();
    {
        JpegDecoder decoder;
        CoefficientDecoder fromCoefficients;
        std::array<int, 2> size{};
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            // Once within the target, once reaching beyond it.
            for (const int x : {0, largestWidth / 2}) {
                ASSERT_TRUE(decoder.decodeOnto(jpegs[i], 1, target, x, 0, size));
                sample();
                ASSERT_TRUE(fromCoefficients.decodeHalfOnto(kept[i], target, x, 0, size));
                sample();
            }
        }
    }
    // Both decoders are alive throughout the scope, so the peak is held against the sum of their
    // two bounds.
    EXPECT_LE(peak - before, JpegDecoder::largestMemoryOnto(largestWidth, largestHeight, 1) +
                                 CoefficientDecoder::largestMemory(largestWidth, largestHeight));
}

// Runs each TEST_P above once for every listed way. The memory test is a plain TEST and runs once,
// with the codecs' default way.
INSTANTIATE_TEST_SUITE_P(VectorPaths, CoefficientCodec, testing::Every_block_vectors, testing::wayName);

} // namespace
} // namespace pano
