// The levels made row by row: against a plain 2x2 average of whole pictures, whatever
// the strips the rows come in, each row as soon as the rows under it are there, and
// against the pyramids vips dzsave writes when vips is installed.
#include "level_rows.h"
#include "png_source.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace pano {
namespace {

using Picture = std::vector<std::uint8_t>; // rows of 3 x width bytes, top to bottom

Picture noise(std::uint32_t width, std::uint32_t height, std::uint32_t stream)
{
    Picture picture(3 * std::size_t{width} * height);
    std::uint32_t state = stream * 2654435761u + 1;
    for (std::uint8_t& byte : picture) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return picture;
}

// The next level straight from its definition: every pixel the mean of a 2x2 square,
// rounded half up, a coordinate past the edge standing for the edge.
Picture referenceHalf(const Picture& level, std::uint32_t width, std::uint32_t height)
{
    const std::uint32_t halfWidth = (width + 1) / 2, halfHeight = (height + 1) / 2;
    Picture half(3 * std::size_t{halfWidth} * halfHeight);
    auto sample = [&](std::uint32_t x, std::uint32_t y, int c) {
        return unsigned{level[3 * (std::size_t{std::min(y, height - 1)} * width + std::min(x, width - 1)) + c]};
    };
    for (std::uint32_t y = 0; y < halfHeight; ++y)
        for (std::uint32_t x = 0; x < halfWidth; ++x)
            for (int c = 0; c < 3; ++c) {
                const unsigned sum = sample(2 * x, 2 * y, c) + sample(2 * x + 1, 2 * y, c) +
                                     sample(2 * x, 2 * y + 1, c) + sample(2 * x + 1, 2 * y + 1, c);
                half[3 * (std::size_t{y} * halfWidth + x) + c] = static_cast<std::uint8_t>((sum + 2) / 4);
            }
    return half;
}

std::vector<Picture> referenceLevels(const Picture& picture, std::uint32_t width, std::uint32_t height)
{
    std::vector<Picture> levels{picture};
    while (width > 1 || height > 1) {
        levels.push_back(referenceHalf(levels.back(), width, height));
        width = (width + 1) / 2;
        height = (height + 1) / 2;
    }
    return levels;
}

// Gathers every level whole, and checks that each row comes once, in order, and just
// when the second row under it (or the last row of the level below) has come.
class RecordingSink : public LevelRowSink {
public:
    explicit RecordingSink(std::vector<LevelSize> sizes) : m_sizes(std::move(sizes))
    {
        for (const LevelSize& size : m_sizes)
            levels.emplace_back(3 * std::size_t{size.width} * size.height, 0);
        m_arrived.assign(m_sizes.size(), 0);
    }
    void onRow(int level, std::uint32_t row, std::span<const std::uint8_t> pixels) override
    {
        const auto k = static_cast<std::size_t>(level);
        ASSERT_LT(k, m_sizes.size());
        ASSERT_EQ(row, m_arrived[k]) << "level " << level << " gives its rows in order, once";
        ASSERT_EQ(pixels.size(), 3 * std::size_t{m_sizes[k].width}) << "level " << level;
        if (k > 0) {
            EXPECT_EQ(m_arrived[k - 1], std::min(2 * row + 2, m_sizes[k - 1].height))
                << "row " << row << " of level " << level << " comes as soon as the rows under it";
        }
        std::copy(pixels.begin(), pixels.end(), levels[k].begin() + static_cast<std::ptrdiff_t>(row * pixels.size()));
        ++m_arrived[k];
    }
    bool allArrived() const
    {
        for (std::size_t k = 0; k < m_sizes.size(); ++k)
            if (m_arrived[k] != m_sizes[k].height)
                return false;
        return true;
    }

    std::vector<Picture> levels;

private:
    std::vector<LevelSize> m_sizes;
    std::vector<std::uint32_t> m_arrived;
};

const char* vectorsName(VectorPath vectors)
{
    return vectors == VectorPath::Widest ? "widest" : "portable";
}

void skipUnlessRunsHere(VectorPath vectors)
{
    if (vectors == VectorPath::Widest && !levelVectorsWiden())
        GTEST_SKIP() << "this build or processor has no vectors wider than the portable code";
}

// Pushes the picture in strips of the given heights, taken in turn.
std::vector<Picture> pushInStrips(const Picture& picture, std::uint32_t width, std::uint32_t height,
                                  const std::vector<std::uint32_t>& strips, VectorPath vectors, int levels = 0)
{
    RecordingSink sink([&] {
        std::vector<LevelSize> sizes = levelSizes(width, height);
        if (levels > 0)
            sizes.resize(std::min(sizes.size(), static_cast<std::size_t>(levels)));
        return sizes;
    }());
    LevelRows rows(width, height, sink, levels, vectors);
    // Rows further apart than their bytes, and the caller's strip overwritten after
    // each push, as a reader's buffer is.
    const std::size_t pitch = 3 * std::size_t{width} + 5;
    std::vector<std::uint8_t> strip;
    std::uint32_t y = 0;
    for (std::size_t i = 0; y < height; ++i) {
        const std::uint32_t count = std::min(strips[i % strips.size()], height - y);
        strip.assign(pitch * count, 0xA5);
        for (std::uint32_t r = 0; r < count; ++r)
            std::copy_n(picture.begin() + static_cast<std::ptrdiff_t>(3 * std::size_t{width} * (y + r)),
                        3 * std::size_t{width}, strip.begin() + static_cast<std::ptrdiff_t>(pitch * r));
        EXPECT_FALSE(rows.complete());
        rows.pushRows(strip.data(), pitch, count);
        std::fill(strip.begin(), strip.end(), std::uint8_t{0x5A});
        y += count;
    }
    EXPECT_TRUE(rows.complete());
    EXPECT_TRUE(sink.allArrived());
    return sink.levels;
}

struct Size {
    std::uint32_t width, height;
};

// Odd and even sides, single rows and columns, and widths past the vectors' eight
// pairs a step with every remainder of the step.
const Size Sizes[] = {{1, 1},  {2, 1},   {1, 2},   {3, 3},   {5, 7},   {17, 1},  {1, 17},  {33, 20},
                      {18, 2}, {19, 3},  {20, 4},  {34, 5},  {35, 6},  {64, 64}, {65, 33}, {127, 3},
                      {130, 9}, {255, 17}, {300, 211}};

class LevelRowsTest : public ::testing::TestWithParam<VectorPath> {};

TEST_P(LevelRowsTest, EveryLevelIsThePlainAverageOfTheOneBelow)
{
    skipUnlessRunsHere(GetParam());
    for (const Size size : Sizes) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        const Picture picture = noise(size.width, size.height, size.width * 131 + size.height);
        const std::vector<Picture> expected = referenceLevels(picture, size.width, size.height);
        const std::vector<Picture> made = pushInStrips(picture, size.width, size.height, {7}, GetParam());
        ASSERT_EQ(made.size(), expected.size());
        for (std::size_t k = 0; k < made.size(); ++k)
            EXPECT_EQ(made[k], expected[k]) << "level " << k;
    }
}

TEST_P(LevelRowsTest, TheStripsTheRowsComeInChangeNothing)
{
    skipUnlessRunsHere(GetParam());
    const std::vector<std::vector<std::uint32_t>> stripings = {{1}, {1000}, {2}, {3}, {5, 1, 2}, {4, 7, 1, 1, 6}};
    for (const Size size : {Size{33, 20}, Size{65, 33}, Size{300, 211}, Size{1, 17}}) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        const Picture picture = noise(size.width, size.height, 7);
        const std::vector<Picture> expected = referenceLevels(picture, size.width, size.height);
        for (const std::vector<std::uint32_t>& strips : stripings)
            EXPECT_EQ(pushInStrips(picture, size.width, size.height, strips, GetParam()), expected)
                << "strips of " << strips.front() << " rows first";
    }
}

TEST_P(LevelRowsTest, TheLevelsCanStopBeforeOnePixel)
{
    skipUnlessRunsHere(GetParam());
    const Picture picture = noise(65, 33, 3);
    std::vector<Picture> expected = referenceLevels(picture, 65, 33);
    ASSERT_EQ(expected.size(), 8u);
    for (const int levels : {1, 2, 3, 7}) {
        const std::vector<Picture> made = pushInStrips(picture, 65, 33, {4}, GetParam(), levels);
        EXPECT_EQ(made, std::vector<Picture>(expected.begin(), expected.begin() + levels)) << levels << " levels";
    }
    // As many as there are, or more, or none said: all of them.
    for (const int levels : {0, 8, 40})
        EXPECT_EQ(pushInStrips(picture, 65, 33, {4}, GetParam(), levels), expected) << levels << " levels";
}

TEST_P(LevelRowsTest, HalvingARowRoundsHalfUpAndTakesAnOddLastColumnTwice)
{
    skipUnlessRunsHere(GetParam());
    // Sums of 4k + 0 .. 3 in every colour: 4k + 2 and 4k + 3 round up.
    const std::vector<std::uint8_t> upper = {0, 1, 2, 3, 0, 0, 255, 254, 253, 255, 255, 255, 9, 10, 11};
    const std::vector<std::uint8_t> lower = {0, 0, 1, 1, 1, 1, 255, 255, 255, 255, 255, 255, 20, 21, 22};
    std::vector<std::uint8_t> out(9, 0xEE);
    halveRow(upper.data(), lower.data(), 5, out.data(), GetParam());
    // (0 + 3 + 0 + 1 + 2) / 4, (1 + 0 + 0 + 1 + 2) / 4, (2 + 0 + 1 + 1 + 2) / 4; then
    // (255 + 255 + 255 + 255 + 2) / 4 ...; then 9, 9, 20, 20 -> 15, 10, 10, 21, 21 -> 16 ...
    EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 1, 1, 255, 255, 255, 15, 16, 17}));

    // Long rows of every width through the vector steps and the tail, the same as the
    // plain average; the bytes past the row are left alone.
    for (std::uint32_t width = 1; width <= 80; ++width) {
        const Picture rows = noise(width, 2, width);
        const Picture expected = referenceHalf(rows, width, 2);
        std::vector<std::uint8_t> made(expected.size() + 16, 0xEE);
        halveRow(rows.data(), rows.data() + 3 * width, width, made.data(), GetParam());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), made.begin())) << "width " << width;
        EXPECT_TRUE(std::all_of(made.begin() + static_cast<std::ptrdiff_t>(expected.size()), made.end(),
                                [](std::uint8_t b) { return b == 0xEE; }))
            << "width " << width;
    }
}

TEST(LevelRows, RowsPastThePictureAndEmptyPicturesAreRefused)
{
    struct NoSink : LevelRowSink {
        int rows = 0;
        void onRow(int, std::uint32_t, std::span<const std::uint8_t>) override { ++rows; }
    } sink;
    EXPECT_THROW(LevelRows(0, 5, sink), std::invalid_argument);
    EXPECT_THROW(LevelRows(5, 0, sink), std::invalid_argument);

    LevelRows rows(4, 3, sink);
    const Picture picture = noise(4, 3, 1);
    rows.pushRows(picture.data(), 12, 2);
    const int before = sink.rows;
    EXPECT_THROW(rows.pushRows(picture.data(), 12, 2), std::out_of_range);
    EXPECT_EQ(sink.rows, before) << "nothing of a refused strip is pushed";
    rows.pushRows(picture.data() + 24, 12, 1);
    EXPECT_TRUE(rows.complete());
    EXPECT_EQ(sink.rows, 3 + 2 + 1);
    EXPECT_THROW(rows.pushRows(picture.data(), 12, 1), std::out_of_range);
}

TEST(LevelRows, LevelSizesHalveRoundingUpDownToOnePixel)
{
    const std::vector<LevelSize> sizes = levelSizes(33, 20);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    for (const LevelSize& size : sizes)
        pairs.emplace_back(size.width, size.height);
    EXPECT_EQ(pairs, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                         {33, 20}, {17, 10}, {9, 5}, {5, 3}, {3, 2}, {2, 1}, {1, 1}}));
    EXPECT_EQ(levelSizes(1, 1).size(), 1u);
    EXPECT_EQ(levelSizes(1, 17).size(), 6u);
    EXPECT_EQ(levelSizes(65536, 1).size(), 17u);
    EXPECT_EQ(levelSizes(65537, 1).size(), 18u);
    EXPECT_EQ(levelSizes(0xFFFFFFFFu, 0xFFFFFFFFu).size(), 33u);
}

// vips dzsave, when installed, writes the same levels: each level of its Deep Zoom
// pyramid (one tile a level, PNG, lossless) equals the level made here.
bool vipsInstalled()
{
    return std::system("vips --version >/dev/null 2>&1") == 0;
}

void writePpm(const std::string& path, const Picture& picture, std::uint32_t width, std::uint32_t height)
{
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << width << ' ' << height << "\n255\n";
    out.write(reinterpret_cast<const char*>(picture.data()), static_cast<std::streamsize>(picture.size()));
}

Picture readPngTile(const std::string& path, LevelSize expected)
{
    PngRowReader png(path, 0);
    EXPECT_TRUE(png.isOpen()) << path;
    if (!png.isOpen())
        return {};
    EXPECT_EQ(png.width(), expected.width) << path;
    EXPECT_EQ(png.height(), expected.height) << path;
    EXPECT_EQ(png.channels(), 3) << path;
    EXPECT_EQ(png.bytesPerSample(), 1) << path;
    if (png.width() != expected.width || png.height() != expected.height || png.channels() != 3 ||
        png.bytesPerSample() != 1)
        return {};
    Picture pixels(3 * std::size_t{png.width()} * png.height());
    EXPECT_TRUE(png.readRows(0, png.height(), pixels.data(), 3 * std::size_t{png.width()})) << png.lastError();
    return pixels;
}

// Rows that end where the process's memory ends: the vectors' loads stop at the row.
TEST_P(LevelRowsTest, HalvingARowReadsNothingPastIt)
{
    skipUnlessRunsHere(GetParam());
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* mapped = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    ASSERT_EQ(mprotect(static_cast<std::uint8_t*>(mapped) + page, page, PROT_NONE), 0);
    std::uint8_t* end = static_cast<std::uint8_t*>(mapped) + page;
    for (std::uint32_t width = 1; width <= 200; ++width) {
        const Picture rows = noise(width, 2, width + 1000);
        const std::size_t rowBytes = 3 * std::size_t{width};
        // The upper row just before the lower, the lower against the unmapped page.
        std::uint8_t* lower = end - rowBytes;
        std::uint8_t* upper = lower - rowBytes;
        std::copy(rows.begin(), rows.end(), upper);
        std::vector<std::uint8_t> made(3 * std::size_t{(width + 1) / 2});
        halveRow(upper, lower, width, made.data(), GetParam());
        const Picture expected = referenceHalf(rows, width, 2);
        EXPECT_EQ(made, expected) << "width " << width;
        // And the same with the rows the other way round, the upper against the end.
        std::copy(rows.begin() + static_cast<std::ptrdiff_t>(rowBytes), rows.end(), upper);
        std::copy(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(rowBytes), lower);
        halveRow(lower, upper, width, made.data(), GetParam());
        EXPECT_EQ(made, expected) << "width " << width;
    }
    munmap(mapped, 2 * page);
}

INSTANTIATE_TEST_SUITE_P(Vectors, LevelRowsTest, ::testing::Values(VectorPath::Portable, VectorPath::Widest),
                         [](const ::testing::TestParamInfo<VectorPath>& tested) {
                             return std::string(vectorsName(tested.param));
                         });

TEST(LevelRows, VipsDzsaveMakesTheSameLevels)
{
    if (!vipsInstalled())
        GTEST_SKIP() << "vips is not installed (Debian: libvips-tools)";
    testing::TempDir dir;
    const Size tried[] = {{1, 1}, {2, 1}, {3, 3}, {5, 7}, {17, 1}, {1, 17}, {33, 20}, {65, 33}, {300, 211}};
    for (const Size size : tried) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        const Picture picture = noise(size.width, size.height, size.height * 977 + size.width);
        const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height);
        writePpm(dir / (name + ".ppm"), picture, size.width, size.height);
        const std::string command = "vips dzsave " + (dir / (name + ".ppm")) + " " + (dir / name) +
                                    " --layout dz --tile-size 1024 --overlap 0 --suffix .png";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;

        const std::vector<LevelSize> sizes = levelSizes(size.width, size.height);
        // vips names its levels from the single pixel (0) up to the picture.
        const std::size_t top = sizes.size() - 1;
        EXPECT_TRUE(std::filesystem::is_directory(dir / (name + "_files/" + std::to_string(top))));
        EXPECT_FALSE(std::filesystem::exists(dir / (name + "_files/" + std::to_string(top + 1))))
            << "vips makes as many levels, down to one pixel";
        for (const VectorPath vectors : {VectorPath::Portable, VectorPath::Widest}) {
            if (vectors == VectorPath::Widest && !levelVectorsWiden())
                continue; // the parameterised tests report the widest code skipped
            const std::vector<Picture> made = pushInStrips(picture, size.width, size.height, {3}, vectors);
            for (std::size_t k = 0; k <= top; ++k)
                EXPECT_EQ(readPngTile(dir / (name + "_files/" + std::to_string(top - k) + "/0_0.png"), sizes[k]),
                          made[k])
                    << "level " << k << ", " << vectorsName(vectors) << " code";
        }
    }
}

} // namespace
} // namespace pano
