// Tiles encoded with their coefficients kept are the tiles JpegEncoder writes, and
// their half-size decodes from the coefficients are JpegDecoder's, byte for byte.
#include "heap_use.h"
#include "jpeg_coefficients.h"
#include "jpeg_io.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace pano {

// The way's name in test reports.
void PrintTo(BlockVectors way, std::ostream* out);

namespace {

// Each way of packing blocks runs where this build and processor have it, and reports
// itself skipped elsewhere.
class EveryWay : public ::testing::TestWithParam<BlockVectors> {
protected:
    void SetUp() override
    {
        if (!hasBlockVectors(GetParam()))
            GTEST_SKIP() << "this build or processor has no such vectors";
    }
};

std::string nameOf(BlockVectors way)
{
    return way == BlockVectors::Avx2 ? "Avx2" : way == BlockVectors::Avx512 ? "Avx512" : "Portable";
}

std::string wayName(const ::testing::TestParamInfo<BlockVectors>& way)
{
    return nameOf(way.param);
}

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

// Every way packs a block into the plain code's bytes and unpacks them into the same
// block, whatever its coefficients: none or all non-zero, the extremes, one at either
// end, and blocks as sparse as tiles give, at random.
TEST_P(EveryWay, packsAndUnpacksThePlainCodesBytesAndBlocks)
{
    const BlockVectors way = GetParam();
    using Block = std::array<std::int16_t, 64>;
    std::vector<std::pair<std::string, Block>> blocks;
    blocks.emplace_back("all zero", Block{});
    Block all{}, extremes{}, first{}, last{}, halves{};
    for (int k = 0; k < 64; ++k) {
        all[static_cast<std::size_t>(k)] = static_cast<std::int16_t>(k % 2 ? -1 - k : 1 + 7 * k);
        extremes[static_cast<std::size_t>(k)] = k % 3 == 0 ? INT16_MIN : k % 3 == 1 ? INT16_MAX : 0;
        halves[static_cast<std::size_t>(k)] = static_cast<std::int16_t>(k < 32 ? 0 : -3 * k);
    }
    first[0] = -1024;
    last[63] = 1;
    blocks.emplace_back("all non-zero", all);
    blocks.emplace_back("extreme values", extremes);
    blocks.emplace_back("the first coefficient only", first);
    blocks.emplace_back("the last coefficient only", last);
    blocks.emplace_back("the second half only", halves);
    std::mt19937 random(5);
    for (const unsigned percent : {2u, 10u, 30u, 50u, 70u, 90u, 98u})
        for (int n = 0; n < 20; ++n) {
            Block b{};
            for (std::int16_t& value : b)
                if (random() % 100 < percent)
                    value = static_cast<std::int16_t>(static_cast<int>(random() % 65535) - 32767);
            blocks.emplace_back(std::to_string(percent) + " % non-zero, " + std::to_string(n), b);
        }

    for (const auto& [what, block] : blocks) {
        SCOPED_TRACE(what);
        const std::int16_t(&values)[64] = *reinterpret_cast<const std::int16_t(*)[64]>(block.data());
        // Marked bytes around, so that a byte written too far or left out shows.
        std::vector<std::uint8_t> want(Packed_block_bytes, 0xA5), got(Packed_block_bytes, 0xA5);
        const std::size_t wantBytes = packBlock(BlockVectors::Portable, values, want.data());
        const std::size_t gotBytes = packBlock(way, values, got.data());
        ASSERT_EQ(gotBytes, wantBytes);
        EXPECT_EQ(wantBytes,
                  8 + 2 * static_cast<std::size_t>(std::ranges::count_if(block, [](auto v) { return v != 0; })));
        ASSERT_TRUE(std::equal(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(wantBytes), got.begin()));

        // Unpacked from bytes that end with the block, and from the middle of longer ones.
        want.resize(wantBytes);
        for (const std::size_t after : {std::size_t{0}, std::size_t{40}}) {
            std::vector<std::uint8_t> bytes = want;
            bytes.insert(bytes.end(), after, 0x5A);
            std::int16_t plain[64], vector[64];
            std::fill(std::begin(vector), std::end(vector), std::int16_t{99});
            EXPECT_EQ(unpackBlock(BlockVectors::Portable, bytes, plain), wantBytes);
            EXPECT_EQ(unpackBlock(way, bytes, vector), wantBytes);
            EXPECT_TRUE(std::equal(block.begin(), block.end(), plain)) << "bytes after: " << after;
            EXPECT_TRUE(std::equal(block.begin(), block.end(), vector)) << "bytes after: " << after;
        }
        // Bytes that end before the block does.
        std::int16_t cut[64];
        EXPECT_EQ(unpackBlock(way, std::span(want).first(wantBytes - 1), cut), 0u);
    }
}

TEST_P(EveryWay, sameBytesAndSameHalfSizePixelsAsTheTurboJpegPaths)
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
    // The plain code's coefficients too: the same bytes every way.
    CoefficientEncoder encoder(GetParam()), plainEncoder(BlockVectors::Portable);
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
        ASSERT_TRUE(
            plainEncoder.encode(p.pixels.data(), p.width, p.height, p.pitch, p.pixelBytes, p.bgr, c.quality, jpeg));
        EXPECT_TRUE(std::ranges::equal(plainEncoder.coefficients(), coefficients));

        // Into a parent's quadrant at (5, 3), and overhanging a target too small for it.
        for (const int targetWidth : {c.width + 9, c.width / 2}) {
            const int targetHeight = targetWidth > c.width ? c.height + 7 : c.height / 2;
            if (targetWidth <= 5 || targetHeight <= 3)
                continue;
            Bitmap want(targetWidth, targetHeight, PixelFormat::pf24bit);
            std::array<int, 2> wantSize{};
            ASSERT_TRUE(referenceDecoder.decodeOnto(expected, 1, want, 5, 3, wantSize));
            Bitmap got(want.width(), want.height(), PixelFormat::pf24bit);
            std::array<int, 2> gotSize{};
            ASSERT_TRUE(decoder.decodeHalfOnto(coefficients, got, 5, 3, gotSize));
            EXPECT_EQ(gotSize, wantSize);
            for (int y = 0; y < want.height(); ++y)
                ASSERT_TRUE(std::equal(want.row(y), want.row(y) + 3 * want.width(), got.row(y))) << "row " << y;
        }
    }
}

TEST_P(EveryWay, coefficientsCutShortLengthenedOrSpoiltAreRefused)
{
    CoefficientEncoder encoder;
    CoefficientDecoder decoder(GetParam());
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
    EXPECT_TRUE(decoder.decodeHalfOnto(whole, target, 0, 0, size)) << "still usable after all";
    EXPECT_EQ(size, (std::array<int, 2>{32, 32}));
}

// A picture given a few rows at a time is the picture encoded at once, with or
// without its coefficients kept; rows past the last are refused, and a picture left
// unfinished does not spoil the next.
TEST_P(EveryWay, rowsGivenAFewAtATimeAreThePictureEncodedAtOnce)
{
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
                ASSERT_TRUE(parts.writeRows(p.pixels.data(), 0, p.pitch));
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
                    EXPECT_TRUE(parts.coefficients().empty());
                }
                EXPECT_FALSE(parts.writeRows(p.pixels.data(), 1, p.pitch)) << "a row past the last";
            }
            // Begun, half given, begun again.
            ASSERT_TRUE(parts.begin(width, height, quality, true));
            ASSERT_TRUE(parts.writeRows(p.pixels.data(), height / 2, p.pitch));
            ASSERT_TRUE(parts.begin(width, height, quality, true));
            EXPECT_FALSE(parts.writeRows(p.pixels.data(), height + 1, p.pitch)) << "more rows than the picture";
            EXPECT_FALSE(parts.writeRows(p.pixels.data(), 1, p.pitch)) << "a picture dropped";
            ASSERT_TRUE(parts.begin(width, height, quality, true));
            ASSERT_TRUE(parts.writeRows(p.pixels.data(), height, p.pitch));
            EXPECT_TRUE(std::ranges::equal(parts.jpeg(), expected));
        }
    }
}

// The coefficients of a picture's tiles, each encoded on its own, a row of tiles at a
// time, for the joiner.
std::vector<std::vector<std::vector<std::uint8_t>>> tileCoefficients(const Picture& p, int tileWidth, int tileHeight,
                                                                   int quality)
{
    CoefficientEncoder encoder;
    std::vector<std::vector<std::vector<std::uint8_t>>> rows;
    std::vector<std::uint8_t> jpeg;
    for (int y = 0; y < p.height; y += tileHeight) {
        rows.emplace_back();
        for (int x = 0; x < p.width; x += tileWidth) {
            const std::uint8_t* pixels = p.pixels.data() + p.pitch * static_cast<std::size_t>(y) +
                                         static_cast<std::size_t>(x) * static_cast<std::size_t>(p.pixelBytes);
            EXPECT_TRUE(encoder.encode(pixels, std::min(tileWidth, p.width - x), std::min(tileHeight, p.height - y),
                                       p.pitch, p.pixelBytes, p.bgr, quality, jpeg));
            rows.back().emplace_back(encoder.coefficients().begin(), encoder.coefficients().end());
        }
    }
    return rows;
}

bool joinRow(CoefficientJoiner& joiner, const std::vector<std::vector<std::uint8_t>>& row)
{
    std::vector<PackedCoefficients> tiles(row.begin(), row.end());
    return joiner.writeTileRow(tiles);
}

// Tiles of whole groups of blocks joined into one picture give the bytes of the whole
// picture encoded at once: edge tiles of any size, one tile, many, the slow transform
// of the highest qualities.
TEST_P(EveryWay, joinedTilesAreThePictureEncodedWhole)
{
    struct Case {
        int width, height, tileWidth, tileHeight, quality;
    };
    const Case cases[] = {{64, 48, 16, 16, 80},   {100, 37, 32, 16, 80},  {517, 300, 512, 512, 80},
                          {1, 1, 512, 512, 80},    {300, 301, 96, 48, 97}, {33, 1000, 16, 992, 50},
                          {1030, 17, 512, 16, 100}};
    JpegEncoder reference;
    testing::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " in " + std::to_string(c.tileWidth) +
                     " x " + std::to_string(c.tileHeight) + ", quality " + std::to_string(c.quality));
        const Picture p = picture(c.width, c.height, 3, false, static_cast<unsigned>(c.width));
        std::vector<std::uint8_t> expected;
        ASSERT_TRUE(reference.encode(p.pixels.data(), p.width, p.height, p.pitch, 3, false, c.quality, expected));
        const std::string path = dir / "whole.jpg";
        CoefficientJoiner joiner(path, c.width, c.height, c.quality, c.tileWidth, c.tileHeight, "1-0123456789abcdef",
                                 GetParam());
        const auto rows = tileCoefficients(p, c.tileWidth, c.tileHeight, c.quality);
        for (std::size_t r = 0; r < rows.size(); ++r) {
            EXPECT_FALSE(std::filesystem::exists(path)) << "before row " << r;
            ASSERT_TRUE(joinRow(joiner, rows[r])) << joiner.lastError();
        }
        EXPECT_TRUE(joiner.complete());
        EXPECT_EQ(testing::fileBytes(path), expected);
        EXPECT_FALSE(joinRow(joiner, rows.back())) << "a row past the last";
        std::filesystem::remove(path);
    }
}

// Tiles that are not whole groups of blocks, rows of the wrong length and coefficients
// that do not fill their tiles are refused, and no file is left.
TEST(CoefficientJoiner, refusesTilesThatDoNotMakeThePictureAndLeavesNoFile)
{
    const Picture p = picture(96, 64, 3, false, 3);
    const auto rows = tileCoefficients(p, 32, 32, 80);
    struct Case {
        const char* what;
        int tileWidth;
        std::function<void(std::vector<std::vector<std::uint8_t>>&)> spoil;
    };
    const Case cases[] = {
        {"tiles 24 pixels wide", 24, [](auto&) {}},
        {"a tile too few", 32, [](auto& row) { row.pop_back(); }},
        {"a tile too many", 32, [](auto& row) { row.push_back(row.back()); }},
        {"a tile one block short", 32, [](auto& row) { row[1].erase(row[1].end() - 8 - 2 * 3, row[1].end()); }},
        {"a tile with bytes after its last block", 32, [](auto& row) { row[2].insert(row[2].end(), 8, 0); }},
        {"a tile without a header", 32, [](auto& row) { row[0].assign(3, 0); }},
        {"a header longer than the tile", 32, [](auto& row) { row[0][3] = 0x7F; }},
    };
    testing::TempDir dir;
    for (const Case& c : cases) {
        {
            CoefficientJoiner joiner(dir / "whole.jpg", p.width, p.height, 80, c.tileWidth, 32, "1-0123456789abcdef");
            std::vector<std::vector<std::uint8_t>> first = rows[0];
            c.spoil(first);
            EXPECT_FALSE(joinRow(joiner, first) && joinRow(joiner, rows[1])) << c.what;
            EXPECT_FALSE(joiner.lastError().empty()) << c.what;
            EXPECT_FALSE(joinRow(joiner, rows[1])) << c.what << ": a call after a failure";
            EXPECT_FALSE(joiner.complete()) << c.what;
        }
        EXPECT_TRUE(testing::filesIn(dir.path()).empty()) << c.what;
    }
    CoefficientJoiner nowhere(dir / "no/such/dir/whole.jpg", p.width, p.height, 80, 32, 32, "1-0123456789abcdef");
    EXPECT_FALSE(joinRow(nowhere, rows[0]));
}

// The loaded library names its version, and it is the one the build saw, as the
// tests run where they were built: the cutter builds upper tiles from kept
// coefficients only then.
TEST(JpegCoefficients, theLoadedLibraryIsTheVersionTheBuildSaw)
{
    EXPECT_GT(builtJpegVersion(), 0);
    EXPECT_EQ(loadedJpegVersion(), builtJpegVersion());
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
        largestWidth = std::max(largestWidth, width);
        largestHeight = std::max(largestHeight, height);
        auto& pixels = pictures.emplace_back(3 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        for (std::uint8_t& sample : pixels)
            sample = static_cast<std::uint8_t>(random());
    }
    std::vector<std::uint8_t> jpeg, coefficients;
    jpeg.reserve(largestJpegSize(largestWidth, largestHeight));
    coefficients.reserve(largestCoefficientBytes(largestWidth, largestHeight));
    Bitmap target(largestWidth, largestHeight, PixelFormat::pf24bit);
    std::vector<std::vector<std::uint8_t>> jpegs, kept;

    malloc_trim(0);
    std::size_t before = testing::heapInUse(), peak = before;
    auto sample = [&] { peak = std::max(peak, testing::heapInUse()); };
    {
        CoefficientEncoder encoder;
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            const auto [width, height] = sizes[i];
            const std::size_t pitch = 3 * static_cast<std::size_t>(width);
            for (const bool keep : {false, true}) {
                ASSERT_TRUE(encoder.begin(width, height, 100, keep));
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
    EXPECT_LE(peak - before, JpegDecoder::largestMemoryOnto(largestWidth, largestHeight, 1) +
                                 CoefficientDecoder::largestMemory(largestWidth, largestHeight));
}

INSTANTIATE_TEST_SUITE_P(JpegCoefficients, EveryWay,
                         ::testing::Values(BlockVectors::Portable, BlockVectors::Avx2, BlockVectors::Avx512), wayName);

} // namespace

void PrintTo(BlockVectors way, std::ostream* out)
{
    *out << nameOf(way);
}

} // namespace pano
