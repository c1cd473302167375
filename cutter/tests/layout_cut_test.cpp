// The cut into the layouts the web's viewers read: every file the layout lists and no
// other, each tile and whole level a baseline JPEG of its listed size, the same names as vips dzsave
// writes when vips is installed, every level close to the picture halved by 2x2 means,
// a Stop that leaves whole files and the descriptors, and tiles of every side cut
// within the memory the cut weighs before it starts.
#include "cut_it.h"
#include "file_io.h"
#include "jpeg/library_version.h"
#include "jpeg/tile_codec.h"
#include "layout.h"
#include "layout_cut.h"
#include "pano_common.h"
#include "temp_dir.h"
#include "test_support.h"
#include "tiff_writer.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace pano {
namespace {

using Picture = std::vector<std::uint8_t>; // rows of 3 x width bytes

// Smooth gradients with a little noise: what a photograph's JPEG keeps well.
Picture naturalPicture(std::uint32_t width, std::uint32_t height)
{
    Picture picture(3 * std::size_t{width} * height);
    std::uint32_t state = 12345;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            for (std::uint32_t c = 0; c < 3; ++c) {
                state = state * 1664525u + 1013904223u;
                const double wave = 110 + 60 * std::sin(x / 97.0) * std::cos(y / 131.0) +
                                    0.1 * (x + y + 40.0 * c);
                const double value = wave + static_cast<double>(state >> 29) - 3.5;
                picture[3 * (std::size_t{y} * width + x) + c] = static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0));
            }
    return picture;
}

// A level from the one below by its definition: each pixel the mean of a 2x2 square,
// a coordinate past the edge standing for the edge.
Picture halved(const Picture& level, std::uint32_t width, std::uint32_t height)
{
    const std::uint32_t w = (width + 1) / 2, h = (height + 1) / 2;
    Picture half(3 * std::size_t{w} * h);
    auto at = [&](std::uint32_t x, std::uint32_t y, std::uint32_t c) {
        return unsigned{level[3 * (std::size_t{std::min(y, height - 1)} * width + std::min(x, width - 1)) + c]};
    };
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (std::uint32_t c = 0; c < 3; ++c)
                half[3 * (std::size_t{y} * w + x) + c] = static_cast<std::uint8_t>(
                    (at(2 * x, 2 * y, c) + at(2 * x + 1, 2 * y, c) + at(2 * x, 2 * y + 1, c) +
                     at(2 * x + 1, 2 * y + 1, c) + 2) / 4);
    return half;
}

struct Decoded {
    int width = 0;
    int height = 0;
    bool baseline = false;
    Picture pixels;
};

// A JPEG's size, pixels and whether its frame is baseline (SOF0).
Decoded decode(const std::vector<std::uint8_t>& jpeg)
{
    Decoded out;
    for (std::size_t i = 2; i + 3 < jpeg.size() && jpeg[i] == 0xFF;) {
        const std::uint8_t marker = jpeg[i + 1];
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            out.baseline = marker == 0xC0;
            break;
        }
        i += 2 + (std::size_t{jpeg[i + 2]} << 8 | jpeg[i + 3]);
    }
    tjhandle handle = tjInitDecompress();
    int subsampling = 0, colourspace = 0;
    if (tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &out.width, &out.height, &subsampling, &colourspace) ==
        0) {
        out.pixels.resize(3 * static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
        tjDecompress2(handle, jpeg.data(), jpeg.size(), out.pixels.data(), out.width, 0, out.height, TJPF_RGB, 0);
    }
    tjDestroy(handle);
    return out;
}

// Every file under root, relative to it, sorted.
std::vector<std::string> listing(const std::filesystem::path& root)
{
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files.push_back(entry.path().lexically_relative(root).string());
    std::sort(files.begin(), files.end());
    return files;
}

struct StopAfter : CutProgress {
    explicit StopAfter(std::int64_t tiles) : stopAt(tiles) {}
    bool keepGoing() override { return written < stopAt; }
    void setMaximum(std::int64_t total) override { maximum = total; }
    void setPosition(std::int64_t position) override { written = position; }
    std::int64_t stopAt;
    std::int64_t maximum = -1;
    std::int64_t written = 0;
};

bool vipsInstalled()
{
    return std::system("vips --version >/dev/null 2>&1") == 0;
}

struct Case {
    LayoutKind layout;
    std::uint32_t width, height;
    std::int32_t tileSide;
    std::int32_t overlap; // negative: the layout's default
};

// Pictures of awkward sizes: a pixel, a tile and a pixel either way, odd primes, a
// line either way.
const Case Cases[] = {
    {LayoutKind::DeepZoom, 1, 1, 0, -1},      {LayoutKind::DeepZoom, 253, 255, 0, -1},
    {LayoutKind::DeepZoom, 255, 254, 0, -1},  {LayoutKind::DeepZoom, 131, 257, 16, 3},
    {LayoutKind::DeepZoom, 1, 300, 64, 0},    {LayoutKind::DeepZoom, 300, 1, 7, 2},
    {LayoutKind::DeepZoom, 509, 263, 100, 8}, {LayoutKind::Zoomify, 1, 1, 0, -1},
    {LayoutKind::Zoomify, 255, 257, 0, -1},   {LayoutKind::Zoomify, 257, 256, 0, -1},
    {LayoutKind::Zoomify, 1, 300, 64, -1},    {LayoutKind::Zoomify, 300, 1, 7, -1},
    {LayoutKind::Zoomify, 509, 263, 17, -1},  {LayoutKind::Iiif2, 1, 1, 0, -1},
    {LayoutKind::Iiif2, 511, 513, 0, -1},     {LayoutKind::Iiif2, 300, 1, 7, -1},
    {LayoutKind::Iiif2, 509, 263, 64, -1},    {LayoutKind::Iiif3, 1, 1, 0, -1},
    {LayoutKind::Iiif3, 513, 512, 0, -1},     {LayoutKind::Iiif3, 1, 300, 64, -1},
    {LayoutKind::Iiif3, 509, 263, 17, -1},
};

class LayoutCut : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        const Case& c = GetParam();
        m_picture = naturalPicture(c.width, c.height);
        tools::TiffWriteOptions options;
        options.width = c.width;
        options.height = c.height;
        m_source = m_dir / "source picture.tif";
        tools::writeTiff(m_source, options, m_picture);
        m_settings.source = m_source;
        m_settings.layout = c.layout;
        m_settings.tileSide = c.tileSide;
        m_settings.overlap = c.overlap;
        m_settings.quality = 90;
        m_layout.emplace(c.layout, static_cast<std::int32_t>(c.width), static_cast<std::int32_t>(c.height),
                         "source picture", layoutSettingsOf(m_settings));
        m_options.root = m_dir / "out/";
        m_options.threads = 2;
    }

    std::vector<std::string> listedPaths() const
    {
        std::vector<std::string> paths;
        for (const LayoutFile& file : m_layout->files())
            paths.push_back(file.path);
        return paths;
    }

    testing::TempDir m_dir;
    Picture m_picture;
    std::string m_source;
    CutSettings m_settings;
    CutOptions m_options;
    std::optional<Layout> m_layout;
};

TEST_P(LayoutCut, writesEveryListedFileAsBaselineTilesOfTheirSize)
{
    StopAfter progress(std::numeric_limits<std::int64_t>::max());
    const CutResult result = cutPyramid(m_settings, progress, m_options);
    EXPECT_TRUE(result.complete());
    EXPECT_EQ(result.tilesTotal, m_layout->tileCount());
    EXPECT_EQ(progress.maximum, m_layout->tileCount());
    EXPECT_EQ(progress.written, m_layout->tileCount());
    // No temporary file and no lock file left.
    EXPECT_EQ(listing(m_options.root), listedPaths());
    for (const LayoutFile& file : m_layout->files()) {
        SCOPED_TRACE(file.path);
        const std::vector<std::uint8_t> bytes = testing::fileBytes(m_options.root + file.path);
        if (file.width == 0) {
            continue;
        }
        const Decoded jpeg = decode(bytes);
        EXPECT_EQ(jpeg.width, file.width);
        EXPECT_EQ(jpeg.height, file.height);
        EXPECT_TRUE(jpeg.baseline);
    }
    for (const TextFile& text : m_layout->textFiles())
        EXPECT_EQ(testing::fileText(m_options.root + text.path), text.text) << text.path;
}

// Each level against the picture halved by 2x2 means as often, tile by tile: the
// JPEG's loss only. Levels of fewer than 64 pixels are left out: there the chroma the
// encoder keeps for each 2x2 square is most of what a pixel's colour says.
TEST_P(LayoutCut, everyLevelIsThePictureHalvedByTwoByTwoMeans)
{
    StopAfter progress(std::numeric_limits<std::int64_t>::max());
    cutPyramid(m_settings, progress, m_options);
    Picture level = m_picture;
    auto width = static_cast<std::uint32_t>(m_layout->width()), height = static_cast<std::uint32_t>(m_layout->height());
    for (std::int32_t k = 0; k < m_layout->levelCount(); ++k) {
        SCOPED_TRACE("level " + std::to_string(k));
        double squares = 0, samples = 0;
        for (std::int32_t row = 0; row < m_layout->level(k).rows; ++row)
            for (std::int32_t column = 0; column < m_layout->level(k).columns; ++column) {
                const TileRect rect = m_layout->tileRect(k, column, row);
                const auto paths = m_layout->tilePaths(k, column, row);
                ASSERT_FALSE(paths.empty());
                const Decoded tile = decode(testing::fileBytes(m_options.root + paths.front()));
                ASSERT_EQ(tile.width, rect.width);
                ASSERT_EQ(tile.height, rect.height);
                for (std::int32_t y = 0; y < rect.height; ++y)
                    for (std::int32_t x = 0; x < 3 * rect.width; ++x) {
                        const auto ours = static_cast<std::size_t>(3 * y * rect.width + x);
                        const std::size_t source = 3 * (static_cast<std::size_t>(rect.y + y) * width +
                                                        static_cast<std::size_t>(rect.x)) +
                                                   static_cast<std::size_t>(x);
                        const double d = double(tile.pixels[ours]) - double(level[source]);
                        squares += d * d;
                        ++samples;
                    }
            }
        const double psnr = squares == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * samples / squares);
        if (width * height >= 64) {
            EXPECT_GE(psnr, 35.0);
        }
        level = halved(level, width, height);
        width = (width + 1) / 2;
        height = (height + 1) / 2;
    }
}

TEST_P(LayoutCut, aStopLeavesWholeTilesAndTheDescriptors)
{
    const std::int64_t stopAt = m_layout->tileCount() / 2;
    StopAfter progress(stopAt);
    const CutResult result = cutPyramid(m_settings, progress, m_options);
    EXPECT_EQ(result.tilesWritten, stopAt);
    const std::vector<std::string> listed = listedPaths(), written = listing(m_options.root);
    EXPECT_TRUE(std::includes(listed.begin(), listed.end(), written.begin(), written.end()));
    std::size_t tiles = 0;
    for (const std::string& path : written)
        if (path.ends_with(".jpg") || path.ends_with(".jpeg")) {
            ++tiles;
            EXPECT_FALSE(decode(testing::fileBytes(m_options.root + path)).pixels.empty()) << path;
        }
    // A IIIF tile has none, one or two files, and its whole levels are written apart.
    if (m_settings.layout == LayoutKind::DeepZoom || m_settings.layout == LayoutKind::Zoomify) {
        EXPECT_EQ(tiles, static_cast<std::size_t>(stopAt));
    }
    for (const TextFile& text : m_layout->textFiles())
        EXPECT_EQ(testing::fileText(m_options.root + text.path), text.text) << text.path;
}

// The temporary files a cut killed outright left are taken away by the next cut into
// the same place, those of a cut still running are not.
TEST_P(LayoutCut, takesAwayWhatKilledCutsLeft)
{
    const std::string tile = m_options.root + m_layout->tilePaths(0, 0, 0).front();
    const std::string descriptor = m_options.root + m_layout->textFiles().front().path;
    const auto hidden = [](const std::string& path, const std::string& run) {
        const std::string directory = directoryOf(path);
        return directory + "." + path.substr(directory.size()) + "." + run + ".tmp";
    };
    const std::string killed = "1-0123456789abcdef";
    std::filesystem::create_directories(directoryOf(tile));
    RunLock running(m_options.root);
    for (const std::string& path : {hidden(tile, killed), hidden(descriptor, killed), hidden(tile, running.run())})
        testing::writeFile(path, "partial");
    StopAfter progress(std::numeric_limits<std::int64_t>::max());
    cutPyramid(m_settings, progress, m_options);
    EXPECT_FALSE(std::filesystem::exists(hidden(tile, killed)));
    EXPECT_FALSE(std::filesystem::exists(hidden(descriptor, killed)));
    EXPECT_TRUE(std::filesystem::exists(hidden(tile, running.run())));
}

// vips dzsave writes the same files, but its own vips-properties.xml; of IIIF, the
// files the layout adds (the whole levels under full/, manifest.json) are left out.
TEST_P(LayoutCut, namesTheFilesAsVipsDoes)
{
    if (!vipsInstalled())
        GTEST_SKIP() << "vips is not installed (Debian: libvips-tools)";
    StopAfter progress(std::numeric_limits<std::int64_t>::max());
    cutPyramid(m_settings, progress, m_options);
    const LayoutSettings chosen = layoutSettingsOf(m_settings);
    const std::string vipsRoot = m_dir / "vips";
    std::filesystem::create_directories(vipsRoot);
    const std::string command = "vips dzsave '" + m_source + "' '" + vipsRoot + "/source picture' --layout " +
                                std::string(layoutName(m_settings.layout)) + " --tile-size " +
                                std::to_string(chosen.tileSide) + " --overlap " + std::to_string(chosen.overlap);
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::vector<std::string> vips = listing(vipsRoot);
    std::erase_if(vips, [](const std::string& path) { return path.ends_with("vips-properties.xml"); });
    std::vector<std::string> ours = listing(m_options.root);
    if (m_settings.layout == LayoutKind::Iiif2 || m_settings.layout == LayoutKind::Iiif3) {
        std::erase_if(ours, [](const std::string& path) {
            return path.find("/full/") != std::string::npos || path.ends_with("/manifest.json");
        });
    }
    EXPECT_EQ(ours, vips);
    // Of IIIF, info.json lists more than vips' (every scale factor, the sizes).
    if (m_settings.layout == LayoutKind::DeepZoom || m_settings.layout == LayoutKind::Zoomify) {
        for (const TextFile& text : m_layout->textFiles())
            EXPECT_EQ(testing::fileText(m_options.root + text.path), testing::fileText(vipsRoot + "/" + text.path))
                << text.path;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, LayoutCut, ::testing::ValuesIn(Cases), [](const auto& test) {
    const Case& c = test.param;
    return std::string(layoutName(c.layout)) + "_" + std::to_string(c.width) + "x" + std::to_string(c.height) + "_" +
           std::to_string(c.tileSide) + "_" + std::to_string(c.overlap < 0 ? 99 : c.overlap);
});

} // namespace
} // namespace pano

namespace pano {
namespace {

std::string errorOf(const CutSettings& settings, const CutOptions& options)
{
    StopAfter progress(std::numeric_limits<std::int64_t>::max());
    try {
        cutPyramid(settings, progress, options);
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

// IIIF's whole levels are put together from their tiles' coefficients where the
// tiles are whole groups of blocks: the same files, byte for byte, as encoding each
// level again from its rows (as a codec of another version, or tiles of another side,
// must), and the largest is the picture encoded whole.
TEST(LayoutCutWholeLevels, fromTheTilesCoefficientsAreTheFilesEncodedFromTheRows)
{
    const Case cases[] = {{LayoutKind::Iiif3, 1100, 700, 512, -1}, {LayoutKind::Iiif2, 509, 263, 64, -1},
                          {LayoutKind::Iiif3, 100, 250, 16, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(layoutName(c.layout)) + " " + std::to_string(c.width) + " x " +
                     std::to_string(c.height) + " in " + std::to_string(c.tileSide));
        testing::TempDir dir;
        const Picture picture = naturalPicture(c.width, c.height);
        tools::TiffWriteOptions tiff;
        tiff.width = c.width;
        tiff.height = c.height;
        tools::writeTiff(dir / "pic.tif", tiff, picture);
        CutSettings settings;
        settings.source = dir / "pic.tif";
        settings.layout = c.layout;
        settings.tileSide = c.tileSide;
        const Layout layout(c.layout, static_cast<std::int32_t>(c.width), static_cast<std::int32_t>(c.height), "pic",
                            layoutSettingsOf(settings));
        CutOptions joined, encoded;
        joined.root = dir / "joined/";
        encoded.root = dir / "encoded/";
        encoded.loadedJpegVersion = builtJpegVersion() + 1;
        const std::vector<WholeLevelFile> wholeLevels = layout.wholeLevelFiles();
        ASSERT_FALSE(wholeLevels.empty());
        std::set<std::int32_t> levels;
        for (const WholeLevelFile& file : wholeLevels)
            levels.insert(file.level);
        for (const bool again : {false, true}) {
            StopAfter progress(std::numeric_limits<std::int64_t>::max());
            const CutResult result = cutPyramid(settings, progress, again ? encoded : joined);
            ASSERT_TRUE(result.complete());
            EXPECT_EQ(result.levelsEncodedAgain, again ? std::ssize(levels) : 0);
        }
        ASSERT_EQ(listing(joined.root), listing(encoded.root));
        for (const WholeLevelFile& file : wholeLevels)
            EXPECT_EQ(testing::fileBytes(joined.root + file.path), testing::fileBytes(encoded.root + file.path))
                << file.path;
        std::vector<std::uint8_t> whole;
        JpegEncoder encoder;
        ASSERT_TRUE(encoder.encode(picture.data(), static_cast<int>(c.width), static_cast<int>(c.height), 3 * c.width, 3,
                                   false, settings.quality, whole));
        const std::string largest = c.layout == LayoutKind::Iiif3 ? "pic/full/max/0/default.jpg"
                                                                  : "pic/full/full/0/default.jpg";
        EXPECT_EQ(testing::fileBytes(joined.root + largest), whole);
    }
}

// A picture refused, or too wide for the memory given, is refused with the words the
// own layout's cut uses, before anything is written.
TEST(LayoutCutErrors, refusalsAreTheOwnCutsAndWriteNothing)
{
    testing::TempDir dir;
    tools::TiffWriteOptions wide;
    wide.width = 4000;
    wide.height = 2;
    tools::writeTiff(dir / "wide.tif", wide, Picture(3 * 4000 * 2, 100));
    testing::writeFile(dir / "garbage.tif", "not a picture at all");
    struct Refusal {
        std::string source;
        std::size_t memoryLimit;
        std::string error; // what the message starts with; empty: the own layout's
    };
    const Refusal cases[] = {
        {dir / "missing.tif", 0, {}},
        {dir / "garbage.tif", 0, {}},
        {dir / "wide.tif", 100000, "Not enough memory to cut this picture: a row of tiles takes "},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.source);
        CutSettings settings;
        settings.source = c.source;
        CutOptions options;
        options.memoryLimit = c.memoryLimit;
        options.root = dir / "own/";
        const std::string own = errorOf(settings, options);
        options.root = dir / "out/";
        for (const LayoutKind layout : {LayoutKind::DeepZoom, LayoutKind::Iiif3, LayoutKind::Zoomify}) {
            settings.layout = layout;
            const std::string error = errorOf(settings, options);
            if (c.error.empty()) {
                EXPECT_EQ(error, own);
            } else {
                EXPECT_TRUE(error.starts_with(c.error)) << error;
            }
        }
        EXPECT_TRUE(testing::filesIn(dir / "out").empty());
    }
}

// Tiles of every side, under a memory limit a strip of 64 rows of one encoder per tile
// would pass many times over at the smallest sides: each cut is complete, weighs no more
// than the limit, and the heap grows by no more than it weighs (the source's own buffers
// and the files' names aside, under a mebibyte). Tile rows up to a strip high (those of
// 1 to 64 rows, overlap included) are encoded whole from the rows held; higher ones as
// their rows arrive; IIIF's whole levels from the tiles' coefficients of either.
TEST(LayoutCutMemory, tilesOfEverySideAreCutWithinTheMemoryTheCutWeighs)
{
    const bool counted = testing::heapIsCounted();
    const Case cases[] = {
        {LayoutKind::Zoomify, 130, 70, 1, 0},      {LayoutKind::DeepZoom, 300, 140, 2, 1},
        {LayoutKind::DeepZoom, 300, 200, 3, 2},    {LayoutKind::Iiif3, 300, 150, 5, 0},
        {LayoutKind::Zoomify, 900, 200, 7, 0},     {LayoutKind::Iiif3, 2000, 300, 16, 0},
        {LayoutKind::DeepZoom, 1200, 300, 48, 8},  {LayoutKind::DeepZoom, 1200, 300, 49, 8},
        {LayoutKind::Iiif2, 1200, 300, 64, 0},     {LayoutKind::Zoomify, 1200, 300, 65, 0},
        {LayoutKind::DeepZoom, 1200, 700, 254, 1}, {LayoutKind::Iiif3, 1300, 300, 1024, 0},
        {LayoutKind::Zoomify, 1300, 300, 8192, 0},
    };
    constexpr std::size_t limit = std::size_t{24} << 20, unweighed = std::size_t{1} << 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(layoutName(c.layout)) + " " + std::to_string(c.width) + " x " +
                     std::to_string(c.height) + " in " + std::to_string(c.tileSide) + ", overlap " +
                     std::to_string(c.overlap));
        testing::TempDir dir;
        tools::TiffWriteOptions tiff;
        tiff.width = c.width;
        tiff.height = c.height;
        tools::writeTiff(dir / "pic.tif", tiff, naturalPicture(c.width, c.height));
        CutSettings settings;
        settings.source = dir / "pic.tif";
        settings.layout = c.layout;
        settings.tileSide = c.tileSide;
        settings.overlap = c.overlap;
        CutOptions options;
        options.root = dir / "out/";
        options.threads = 2;
        options.memoryLimit = limit;
        const Layout layout(c.layout, static_cast<std::int32_t>(c.width), static_cast<std::int32_t>(c.height), "pic",
                            layoutSettingsOf(settings));
        const std::size_t weighed = layoutCutMemory(layout, 3, options.threads, true);
        EXPECT_LE(weighed, limit);
        malloc_trim(0);
        const std::size_t before = testing::heapInUse();
        std::size_t peak = before;
        testing::RecordingProgress progress;
        progress.onTile = [&](std::int64_t) { peak = std::max(peak, testing::heapInUse()); };
        const CutResult result = cutPyramid(settings, progress, options);
        EXPECT_TRUE(result.complete());
        if (c.tileSide % 16 == 0) {
            EXPECT_EQ(result.levelsEncodedAgain, 0);
        }
        if (counted) {
            EXPECT_LE(peak - before, std::min(weighed + unweighed, limit));
        }
        // Tile rows higher than a strip hold each tile's encoder, its buffers made whole
        // at the tile's first row: the weigh is what they take, not a worst case
        // several times over that would refuse cuts that fit.
        if (counted && c.tileSide + 2 * c.overlap > 64) {
            EXPECT_LE(weighed, 2 * (peak - before) + unweighed);
        }
    }
    if (!counted)
        GTEST_SKIP() << "the cuts ran, but malloc's count does not see this build's allocations (a sanitizer's "
                        "allocator): the heap's growth was not measured";
}

// For every tile side a layout takes, the memory a cut of a picture 64 rows high weighs
// grows with the picture's width, not with its tiles: a few kibibytes a column, at the
// smallest tiles as at the largest.
TEST(LayoutCutMemory, everyTileSideWeighsAFewRowsOfThePictureWhateverItsTiles)
{
    for (const std::int32_t width : {3000, 12000})
        for (const LayoutKind kind : {LayoutKind::Zoomify, LayoutKind::DeepZoom, LayoutKind::Iiif3})
            for (const std::int32_t overlap : {0, 1, 8}) {
                if (overlap > 0 && kind != LayoutKind::DeepZoom)
                    continue;
                for (std::int32_t side = overlap + 1; side <= Largest_layout_tile_side; ++side) {
                    LayoutSettings settings = defaultLayoutSettings(kind);
                    settings.tileSide = side;
                    settings.overlap = overlap;
                    const Layout layout(kind, width, 64, "pic", settings);
                    const std::size_t weighed = layoutCutMemory(layout, 4, 16, true);
                    ASSERT_LE(weighed, (std::size_t{8} << 10) * static_cast<std::size_t>(width))
                        << layoutName(kind) << " " << width << " x 64 in " << side << ", overlap " << overlap;
                }
            }
}

} // namespace
} // namespace pano
