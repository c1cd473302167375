// The pyramid builder, run on small TIFFs written by the tests: geometry of every
// layer, pixels, description, Stop, the memory it weighs, and failures that must not
// leave wrong or truncated files.
#include "cut_it.h"
#include "errors.h"
#include "jpeg/library_version.h"
#include "layout.h"
#include "pano_common.h"
#include "test_support.h"
#include "tiff_source.h"
#include "tiff_writer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <regex>

namespace pano {
namespace {

using testing::assertionPattern;
using testing::fileBytes;
using testing::filesIn;
using testing::loadTile;
using testing::RecordingProgress;
using testing::TempDir;
using testing::rgb;
using testing::smooth;
using tools::TiffWriteOptions;


struct Layer {
    std::vector<std::pair<int, int>> tiles; // width, height in index order
};

// The size of every tile file of every layer, layer by layer.
std::vector<Layer> pyramidOnDisk(const TempDir& dir)
{
    std::vector<Layer> layers;
    for (int l = 0; std::filesystem::is_directory(layerDirectory(dir.root(), l)); ++l) {
        Layer layer;
        const std::string directory = layerDirectory(dir.root(), l);
        const std::size_t count = filesIn(directory).size();
        for (std::size_t k = 0; k < count; ++k) {
            const Bitmap tile = loadTile(tileFileName(directory, static_cast<std::int64_t>(k)));
            layer.tiles.emplace_back(tile.width(), tile.height());
        }
        layers.push_back(layer);
    }
    return layers;
}

std::string readText(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The bytes of every file under a directory, by their path in it.
std::map<std::string, std::vector<std::uint8_t>> filesUnder(const TempDir& dir)
{
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
        if (entry.is_regular_file())
            files[std::filesystem::relative(entry.path(), dir.path()).string()] = fileBytes(entry.path().string());
    return files;
}

CutResult cut(const TempDir& dir, int size, RecordingProgress& progress, Projection projection = Planar,
              std::int32_t horizon = 0, CutOptions options = {})
{
    return cutPyramid(CutSettings{dir / "source.tif", size, 90, projection, horizon}, progress, options);
}

// The layouts' arithmetic lives below the cutter and states the own layout's default
// tile again; a cut without -s must be the pyramid that layout describes.
TEST(Pyramid, theOwnLayoutsDefaultTileIsTheCuttersDefault)
{
    EXPECT_EQ(defaultLayoutSettings(LayoutKind::Own).tileSide, 1 << Default_size_exponent);
    EXPECT_EQ(defaultLayoutSettings(LayoutKind::Own).tileSide, 1 << CutSettings{}.sizeExponent);
}

TEST(Pyramid, everyTileOfEveryLayerHasItsSize)
{
    using Sizes = std::vector<std::pair<int, int>>;
    auto repeat = [](int n, std::pair<int, int> size) { return Sizes(static_cast<std::size_t>(n), size); };
    auto join = [](std::initializer_list<Sizes> parts) {
        Sizes all;
        for (const Sizes& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    struct Case {
        std::uint32_t width, height;
        int size;
        std::vector<Sizes> layers;
    };
    const Case cases[] = {
        {1000,
         300,
         8,
         {join({repeat(3, {256, 256}), {{232, 256}}, repeat(3, {256, 44}), {{232, 44}}}),
          {{256, 150}, {244, 150}},
          {{250, 75}}}},
        {600,
         600,
         8,
         {join({{{256, 256}, {256, 256}, {88, 256}},
                {{256, 256}, {256, 256}, {88, 256}},
                {{256, 88}, {256, 88}, {88, 88}}}),
          {{256, 256}, {44, 256}, {256, 44}, {44, 44}},
          {{150, 150}}}},
        {1024, 300, 8, {join({repeat(4, {256, 256}), repeat(4, {256, 44})}), {{256, 150}, {256, 150}}, {{256, 75}}}},
        {1, 1, 8, {{{1, 1}}}},
        {200, 700, 8, {{{200, 256}, {200, 256}, {200, 188}}, {{100, 256}, {100, 94}}, {{50, 175}}}},
        {300,
         64,
         6, // one tile row in layer 0; a layer whose right extent is exactly half
         {{{64, 64}, {64, 64}, {64, 64}, {64, 64}, {44, 64}},
          {{64, 32}, {64, 32}, {22, 32}},
          {{64, 16}, {11, 16}},
          {{37, 8}}}},
        // Far wider than high: the height is held at one pixel in the upper layers.
        {1000,
         3,
         6,
         {join({repeat(15, {64, 3}), {{40, 3}}}),
          join({repeat(7, {64, 1}), {{52, 1}}}),
          join({repeat(3, {64, 1}), {{58, 1}}}),
          {{64, 1}, {61, 1}},
          {{62, 1}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height << " size " << c.size);
        TempDir dir;
        tools::writeTiff(dir / "source.tif", rgb(c.width, c.height), smooth);
        RecordingProgress progress;
        const CutResult result = cut(dir, c.size, progress);

        const auto layers = pyramidOnDisk(dir);
        ASSERT_EQ(layers.size(), c.layers.size());
        std::int64_t total = 0;
        for (std::size_t l = 0; l < layers.size(); ++l) {
            EXPECT_EQ(layers[l].tiles, c.layers[l]) << "layer " << l;
            total += static_cast<std::int64_t>(c.layers[l].size());
        }
        EXPECT_EQ(progress.maximum, total);
        EXPECT_EQ(progress.position, total);
        EXPECT_TRUE(result.complete());
        EXPECT_EQ(filesIn(dir.path()).count("pano.txt"), 1u);
    }
}

TEST(Pyramid, layerZeroKeepsTheSourcePixels)
{
    TempDir dir;
    tools::writeTiff(dir / "source.tif", rgb(300, 200), smooth);
    RecordingProgress progress;
    Cut_picture(dir / "source.tif", 7, 100, 0, 0, progress);
    double error = 0;
    int worst = 0;
    for (int k = 0; k < 6; ++k) {
        const Bitmap tile = loadTile(tileFileName(layerDirectory(dir.root(), 0), k));
        const int x0 = (k % 3) * 128, y0 = (k / 3) * 128;
        for (int y = 0; y < tile.height(); ++y)
            for (int x = 0; x < tile.width(); ++x)
                for (int c = 0; c < 3; ++c) {
                    // the tile holds blue, green, red; the TIFF red, green, blue
                    const int expected = smooth(static_cast<std::uint32_t>(x0 + x), static_cast<std::uint32_t>(y0 + y),
                                                static_cast<std::uint16_t>(2 - c));
                    const int difference = std::abs(tile.row(y)[3 * x + c] - expected);
                    error += difference;
                    worst = std::max(worst, difference);
                }
    }
    EXPECT_LT(error / (300.0 * 200 * 3), 2.0);
    EXPECT_LT(worst, 24);
}

TEST(Pyramid, childrenLandInTheirQuadrants)
{
    // 600 x 600 with Size 8: every layer-0 tile is one flat colour, so each quadrant
    // of a layer-1 tile shows which child was drawn there.
    auto colourOf = [](std::uint32_t x, std::uint32_t y, std::uint16_t sample) -> std::uint8_t {
        const std::uint32_t tile = (y / 256) * 3 + x / 256;
        return static_cast<std::uint8_t>(((tile * 37 + sample * 101) % 7) * 36);
    };
    TempDir dir;
    tools::writeTiff(dir / "source.tif", rgb(600, 600), colourOf);
    RecordingProgress progress;
    Cut_picture(dir / "source.tif", 8, 95, 0, 0, progress);

    auto expectColour = [&](const Bitmap& tile, int x, int y, std::uint32_t child) {
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(tile.row(y)[3 * x + c],
                        colourOf((child % 3) * 256, (child / 3) * 256, static_cast<std::uint16_t>(2 - c)), 8)
                << "pixel " << x << "," << y << " should come from child " << child;
    };
    const std::string layer1 = layerDirectory(dir.root(), 1);
    const Bitmap p0 = loadTile(tileFileName(layer1, 0));
    expectColour(p0, 64, 64, 0);
    expectColour(p0, 192, 64, 1);
    expectColour(p0, 64, 192, 3);
    expectColour(p0, 192, 192, 4);
    const Bitmap p1 = loadTile(tileFileName(layer1, 1)); // 44 wide: children 2 and 5 only
    expectColour(p1, 22, 64, 2);
    expectColour(p1, 22, 192, 5);
    const Bitmap p2 = loadTile(tileFileName(layer1, 2)); // 44 high: children 6 and 7 only
    expectColour(p2, 64, 22, 6);
    expectColour(p2, 192, 22, 7);
    expectColour(loadTile(tileFileName(layer1, 3)), 22, 22, 8);
}

TEST(Pyramid, descriptionIsWrittenLast)
{
    struct Case {
        Projection projection;
        std::int32_t horizon;
        const char* text;
    };
    const Case cases[] = {
        {Planar, 55, "Width = 300\r\nHeight = 100\r\nSize = 8\r\nProjection = Planar\r\n"},
        {Cylindrical, -40, "Width = 300\r\nHeight = 100\r\nSize = 8\r\nProjection = Cylindrical\r\nHorizon = -40\r\n"},
        {Spherical, 55, "Width = 300\r\nHeight = 100\r\nSize = 8\r\nProjection = Spherical\r\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        tools::writeTiff(dir / "source.tif", rgb(300, 100), smooth);
        RecordingProgress progress;
        cut(dir, 8, progress, c.projection, c.horizon);
        EXPECT_EQ(readText(dir / "pano.txt"), c.text);
    }
}

TEST(Pyramid, unknownProjectionWritesNothing)
{
    // Through the entry that takes the projection as a byte, where such values come in.
    for (const std::uint8_t projection : {std::uint8_t{3}, std::uint8_t{255}}) {
        SCOPED_TRACE(int{projection});
        TempDir dir;
        tools::writeTiff(dir / "source.tif", rgb(30, 30), smooth);
        RecordingProgress progress;
        try {
            Cut_picture(dir / "source.tif", 8, 90, projection, 0, progress);
            ADD_FAILURE() << "no error raised";
        } catch (const Error& error) {
            EXPECT_STREQ(error.what(), "Unknown projection");
        }
        EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{"source.tif"});
    }
}

TEST(Pyramid, stopAfterTheThirdTileLeavesThreeTilesAndACompleteDescription)
{
    TempDir dir;
    tools::writeTiff(dir / "source.tif", rgb(1000, 300), smooth);
    RecordingProgress progress(3);
    const CutResult result = cut(dir, 8, progress, Cylindrical, 1200);
    EXPECT_EQ(progress.maximum, 11);
    EXPECT_EQ(progress.position, 3);
    EXPECT_EQ(result.tilesWritten, 3);
    EXPECT_EQ(result.tilesTotal, 11);
    EXPECT_EQ(filesIn(layerDirectory(dir.root(), 0)),
              (std::set<std::string>{"square0.jpg", "square1.jpg", "square2.jpg"}));
    EXPECT_TRUE(filesIn(layerDirectory(dir.root(), 1)).empty());
    EXPECT_TRUE(std::filesystem::is_directory(layerDirectory(dir.root(), 2)));
    EXPECT_TRUE(filesIn(layerDirectory(dir.root(), 2)).empty());
    EXPECT_EQ(readText(dir / "pano.txt"),
              "Width = 1000\r\nHeight = 300\r\nSize = 8\r\nProjection = Cylindrical\r\nHorizon = 1200\r\n");
}

TEST(Pyramid, stopDuringAnUpperLayerKeepsTheLowerLayers)
{
    TempDir dir;
    tools::writeTiff(dir / "source.tif", rgb(600, 600), smooth);
    RecordingProgress progress(10); // 9 tiles in layer 0, then one of layer 1
    cut(dir, 8, progress);
    EXPECT_EQ(filesIn(layerDirectory(dir.root(), 0)).size(), 9u);
    EXPECT_EQ(filesIn(layerDirectory(dir.root(), 1)), std::set<std::string>{"square0.jpg"});
    EXPECT_TRUE(filesIn(layerDirectory(dir.root(), 2)).empty());
    EXPECT_EQ(filesIn(dir.path()).count("pano.txt"), 1u);
}

// The names a layer's directory holds: square0.jpg to square<count - 1>.jpg and nothing else.
std::set<std::string> tileNames(std::int64_t count)
{
    std::set<std::string> names;
    for (std::int64_t k = 0; k < count; ++k)
        names.insert("square" + std::to_string(k) + ".jpg");
    return names;
}

TEST(Pyramid, stopLeavesTheTilesCountedAndNoneOfThoseBuiltAhead)
{
    // 600 x 600 in tiles of 256: 9 tiles in layer 0, 4 in layer 1, 1 in layer 2. Upper
    // tiles are built as soon as their children are, but only counted tiles stay.
    struct Case {
        int stopAfter;
        std::array<std::int64_t, 3> tiles; // per layer
    };
    const Case cases[] = {{5, {5, 0, 0}}, {7, {7, 0, 0}}, {9, {9, 0, 0}}, {12, {9, 3, 0}}, {14, {9, 4, 1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE("stop after " + std::to_string(c.stopAfter));
        TempDir dir;
        tools::writeTiff(dir / "source.tif", rgb(600, 600), smooth);
        RecordingProgress progress(c.stopAfter);
        const CutResult result = cut(dir, 8, progress);
        EXPECT_EQ(result.tilesWritten, c.stopAfter);
        for (int layer = 0; layer < 3; ++layer)
            EXPECT_EQ(filesIn(layerDirectory(dir.root(), layer)), tileNames(c.tiles[static_cast<std::size_t>(layer)]))
                << "layer " << layer;
        EXPECT_EQ(filesIn(dir.path()),
                  (std::set<std::string>{"source.tif", "pano.txt", "layer00", "layer01", "layer02"}));
    }
}

TEST(Pyramid, litterOfACutKilledOutrightIsRemovedOnceItsOwnerHoldsNoLock)
{
    // A cut names its hidden tiles and temporary files by its run (its process and a
    // random token) and holds a lock on .carvell.<run>.lock in the output root while it
    // runs. Runs here carry this process's own number, as every run does in a container
    // where each is process 1: only the lock tells the live one from the dead ones.
    const std::string self = std::to_string(getpid());
    const std::string live = self + "-00000000000000aa", dead = self + "-00000000000000bb";
    const std::string gone = "1-00000000000000cc"; // its lock file is gone too
    const std::string nested = self + "-00000000000000dd";
    // A process that has ended, whose number alone names what an earlier version left.
    const pid_t ended = fork();
    ASSERT_GE(ended, 0);
    if (ended == 0)
        _exit(0);
    ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
    const std::string old = std::to_string(ended);

    TempDir dir;
    tools::writeTiff(dir / "source.tif", rgb(600, 600), smooth);
    struct Litter {
        std::string name;
        bool removed;
    };
    const Litter litter[] = {
        {"layer01/.square1.jpg." + dead + ".part", true},
        {"layer01/.square0.jpg." + gone + ".part", true},
        {"layer01/.square2.jpg." + dead + ".3.part", true}, // a name taken again after a clash
        {"layer01/.square2.jpg." + live + ".part", false},
        {"layer00/.square3.jpg." + dead + ".tmp", true},
        {"layer00/.square3.jpg." + live + ".tmp", false},
        {".pano.txt." + dead + ".tmp", true},
        {".pano.txt." + gone + ".2.tmp", true},
        {".index.html." + live + ".tmp", false},
        {".carvell." + dead + ".lock", true},
        {".carvell." + live + ".lock", false},
        // An earlier version's names, by the process alone.
        {"layer01/.square1.jpg." + old + ".part", true},
        {"layer01/.square3.jpg.1.part", false}, // process 1 runs
        {"layer00/.square4.jpg." + old + ".77.tmp", true},
        {".pano.txt." + old + ".77.tmp", true},
        // Wherever a cut of another tile side or layout put them in the tree.
        {"layer05/.square1.jpg." + dead + ".part", true},
        {"pic_files/14/.3_2.jpeg." + dead + ".tmp", true},
        {"pic/0,0,512,512/512,/0/.default.jpg." + dead + ".tmp", true},
        {"pic/TileGroup0/.ImageProperties.xml." + gone + ".tmp", true},
        // Not names a cut gives; deeper than any cut writes; in a hidden directory; in a
        // folder below whose own cut still runs, its lock held there.
        {"layer01/.square3.jpg." + dead + ".part.keep", false},
        {"layer01/notes.part", false},
        {".frame.png." + dead + ".tmp", false},
        {"pic/a/b/c/d/.default.jpg." + dead + ".tmp", false},
        {".git/.square1.jpg." + dead + ".part", false},
        {"nested/layer00/.square0.jpg." + nested + ".tmp", false},
        {"nested/.carvell." + nested + ".lock", false},
    };
    for (const Litter& file : litter) {
        std::filesystem::create_directories(std::filesystem::path(dir / file.name).parent_path());
        std::ofstream(dir / file.name) << "x";
    }
    // The live run holds its lock on an open file description of its own: the cut's
    // attempt to take it, on another one, fails as it would against another process.
    const int held = ::open((dir / (".carvell." + live + ".lock")).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    const int heldBelow = ::open((dir / ("nested/.carvell." + nested + ".lock")).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(heldBelow, 0);
    ASSERT_EQ(::flock(heldBelow, LOCK_EX | LOCK_NB), 0);
    // A directory symlink is not followed: its target's litter is none of this cut's.
    TempDir elsewhere;
    const std::string outside = elsewhere / (".square0.jpg." + dead + ".part");
    std::ofstream(outside) << "x";
    std::filesystem::create_directory_symlink(elsewhere.path(), dir / "linked");

    RecordingProgress progress;
    EXPECT_TRUE(cut(dir, 8, progress).complete());
    ::close(held);
    ::close(heldBelow);
    EXPECT_TRUE(std::filesystem::exists(outside));
    for (const Litter& file : litter)
        EXPECT_EQ(std::filesystem::exists(dir / file.name), !file.removed) << file.name;
    std::set<std::string> hidden, kept; // the cut takes its own lock file away
    for (const std::string& name : filesIn(dir.path()))
        if (name.starts_with(".") && !std::filesystem::is_directory(dir / name))
            hidden.insert(name);
    for (const Litter& file : litter)
        if (file.name.starts_with(".") && file.name.find('/') == std::string::npos && !file.removed)
            kept.insert(file.name);
    EXPECT_EQ(hidden, kept);
    EXPECT_EQ(filesIn(dir / "layer02"), tileNames(1));
}

TEST(WriteFaults, symlinksPlantedAtTheNamesOfTemporaryFilesAreNotFollowed)
{
    // In a folder others can write to, a symlink at the name of a temporary file or
    // hidden tile must not make the cut write through it. The run is given, so that
    // the names are known; a clash with the lock file's name takes another run.
    const std::string run = std::to_string(getpid()) + "-0123456789abcdef";
    for (const bool lockName : {false, true}) {
        SCOPED_TRACE(lockName ? "at the lock file's name" : "at every temporary and hidden name");
        TempDir dir, elsewhere;
        tools::writeTiff(dir / "source.tif", rgb(600, 600), smooth);
        const std::string precious = elsewhere / "precious";
        std::ofstream(precious) << "precious";
        const std::array<std::int64_t, 3> tiles{9, 4, 1}; // per layer
        std::vector<std::string> planted;
        if (lockName)
            planted.push_back(".carvell." + run + ".lock");
        else {
            for (const char* name : {"pano.txt", "index.html", "vistrane.js"})
                planted.push_back("." + std::string(name) + "." + run + ".tmp");
            for (std::int64_t k = 0; k < tiles[0]; ++k)
                planted.push_back("layer00/.square" + std::to_string(k) + ".jpg." + run + ".tmp");
            for (int layer = 1; layer < 3; ++layer)
                for (std::int64_t k = 0; k < tiles[static_cast<std::size_t>(layer)]; ++k)
                    planted.push_back("layer0" + std::to_string(layer) + "/.square" + std::to_string(k) + ".jpg." +
                                      run + ".part");
        }
        for (const std::string& name : planted) {
            std::filesystem::create_directories(std::filesystem::path(dir / name).parent_path());
            std::filesystem::create_symlink(precious, dir / name);
        }
        RecordingProgress progress;
        CutSettings settings{dir / "source.tif", 8, 90, Planar, 0};
        settings.webPage = true;
        CutOptions options;
        options.run = run;
        EXPECT_TRUE(cutPyramid(settings, progress, options).complete());
        EXPECT_EQ(readText(precious), "precious");
        for (const std::string& name : planted)
            EXPECT_TRUE(std::filesystem::is_symlink(dir / name)) << name;
        for (int layer = 0; layer < 3; ++layer) {
            std::set<std::string> names;
            for (const std::string& name : filesIn(layerDirectory(dir.root(), layer)))
                if (!name.starts_with("."))
                    names.insert(name);
            EXPECT_EQ(names, tileNames(tiles[static_cast<std::size_t>(layer)])) << "layer " << layer;
        }
        EXPECT_EQ(readText(dir / "pano.txt"), "Width = 600\r\nHeight = 600\r\nSize = 8\r\nProjection = Planar\r\n");
        EXPECT_EQ(readText(dir / "index.html"), readText(std::string(PANO_WEB_DIR) + "index.html"));
    }
}

TEST(Pyramid, sameTilesWhateverTheThreadsAndTheMemoryForChildren)
{
    // One worker or several, children kept in memory or read back from disk, kept in
    // one chunk of memory or in chunks of a few tiles, used again as they empty: the
    // same bytes in every file.
    std::map<std::string, std::vector<std::uint8_t>> reference;
    const CutOptions variants[] = {{"", 1, 0},
                                   {"", 4, std::size_t{64} << 20},
                                   {"", 2, 30000},
                                   {"", 2, std::size_t{64} << 20, 5000},
                                   {"", 3, 40000, 3000}};
    for (const CutOptions& options : variants) {
        TempDir dir;
        tools::writeTiff(dir / "source.tif", rgb(700, 520), smooth);
        RecordingProgress progress;
        cut(dir, 7, progress, Planar, 0, options);
        const std::map<std::string, std::vector<std::uint8_t>> files = filesUnder(dir);
        if (reference.empty())
            reference = files;
        else
            EXPECT_TRUE(files == reference) << "threads " << options.threads << ", cache " << options.childCacheBytes
                                            << ", chunks " << options.childChunkBytes;
    }
    EXPECT_EQ(reference.size(), 1 + 1 + 30 + 9 + 4 + 1u); // source, pano.txt, 4 layers
}

TEST(Pyramid, tilesWithoutParentHoldNoMemoryForChildren)
{
    // A layer one pixel wider (higher) than twice the tiles of the layer above ends
    // with a column (row) of tiles that no parent takes: with the memory for kept
    // tiles bounded, those must not keep their chunks, or later children find no room
    // and are read back from their files. Small chunks, one per tile at most. One
    // worker, so that every merge is collected before the next row's tiles are kept:
    // with more, a slow machine can leave merges pending long enough to fill the
    // memory with tiles that do have a parent, and a child is read back for that.
    struct Case {
        std::uint32_t width, height;
    };
    const Case cases[] = {
        {2 * 64 * 3 + 1, 64 * 40}, {64 * 3, 2 * 64 * 20 + 1}, {2 * 64 * 3 + 1, 2 * 64 * 20 + 1}, {64 * 3 + 1, 64 * 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        TempDir dir;
        tools::writeTiff(dir / "source.tif", rgb(c.width, c.height), smooth);
        CutOptions options;
        options.threads = 1;
        options.childChunkBytes = 4096;
        options.childCacheBytes = 40 * 4096;
        RecordingProgress progress;
        const CutResult result = cut(dir, 6, progress, Planar, 0, options);
        EXPECT_TRUE(result.complete());
        EXPECT_EQ(result.childrenReadBack, 0);
    }
}

TEST(Pyramid, aJpegLibraryOfAnotherVersionBuildsTheSameTilesFromTheChildrensFiles)
{
    // The coefficient codec relies on the library's private interfaces: with any other
    // version loaded than the build saw, every child is read back from its file instead.
    std::map<std::string, std::vector<std::uint8_t>> reference;
    for (const int version : {0, builtJpegVersion() + 1, builtJpegVersion() - 1000}) {
        SCOPED_TRACE("version " + std::to_string(version));
        TempDir dir;
        tools::writeTiff(dir / "source.tif", rgb(700, 520), smooth);
        CutOptions options;
        options.loadedJpegVersion = version;
        RecordingProgress progress;
        const CutResult result = cut(dir, 7, progress, Planar, 0, options);
        ASSERT_TRUE(result.complete());
        // Every tile but the top one is a child.
        EXPECT_EQ(result.childrenReadBack, version == 0 ? 0 : result.tilesTotal - 1);
        const std::map<std::string, std::vector<std::uint8_t>> files = filesUnder(dir);
        if (reference.empty())
            reference = files;
        else
            EXPECT_TRUE(files == reference);
    }
    EXPECT_EQ(reference.size(), 1 + 1 + 30 + 9 + 4 + 1u);
}

TEST(Pyramid, rgbaIsCutAsOpaqueRgb)
{
    TempDir rgbDir, rgbaDir;
    tools::writeTiff(rgbDir / "source.tif", rgb(300, 260), smooth);
    TiffWriteOptions rgba = rgb(300, 260);
    rgba.samplesPerPixel = 4;
    tools::writeTiff(rgbaDir / "source.tif", rgba, [](std::uint32_t x, std::uint32_t y, std::uint16_t s) {
        return s == 3 ? static_cast<std::uint8_t>(x ^ y) : smooth(x, y, s);
    });
    RecordingProgress a, b;
    cut(rgbDir, 8, a);
    cut(rgbaDir, 8, b);
    for (int k = 0; k < 4; ++k) {
        const std::string name = tileFileName("layer00/", k);
        EXPECT_EQ(fileBytes(rgbDir / name), fileBytes(rgbaDir / name)) << name;
    }
}

// The strip of rows 16..31 is overwritten with bytes that Deflate cannot decode.
void spoilSecondStrip(const std::string& path)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tiff, nullptr);
    std::uint64_t* offsets = nullptr;
    std::uint64_t* counts = nullptr;
    TIFFGetField(tiff, TIFFTAG_STRIPOFFSETS, &offsets);
    TIFFGetField(tiff, TIFFTAG_STRIPBYTECOUNTS, &counts);
    const std::uint64_t offset = offsets[1], count = counts[1];
    TIFFClose(tiff);
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(offset));
    file << std::string(static_cast<std::size_t>(count), '\xff');
}

TEST(SourceFaults, unreadableRowFailsTheJobNamingTheRow)
{
    TempDir dir;
    TiffWriteOptions options = rgb(100, 300);
    options.compression = tools::TiffCompression::Deflate;
    options.rowsPerStrip = 16;
    tools::writeTiff(dir / "source.tif", options, smooth);
    spoilSecondStrip(dir / "source.tif");
    RecordingProgress progress;
    try {
        cut(dir, 6, progress);
        FAIL() << "no error raised";
    } catch (const ReadError& error) {
        EXPECT_TRUE(std::string(error.what()).starts_with("Error reading Source File at row 16")) << error.what();
    }
    EXPECT_EQ(progress.position, 0) << "no tile of the spoilt tile row";
    EXPECT_EQ(filesIn(dir.path()).count("pano.txt"), 0u);
}

// A file that ends inside its pixels, whether it was cut short before the cut began or
// while it ran, fails naming the first row it lacks (libtiff names the first row of the
// strip it cannot read whole).
TEST(SourceFaults, fileShorterThanItsStripsFailsAtTheFirstMissingRow)
{
    struct Case {
        const char* what;
        std::uint32_t rowsReadFirst; // rows read before the file is cut short
        std::uint32_t rowsPerStrip;
    };
    const Case cases[] = {
        {"short from the start, strips of 16 rows", 0, 16},
        {"short from the start, one row per strip", 0, 1},
        {"cut short after the first band", 100, 16},
        {"cut short after the first band, one strip", 100, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        TiffWriteOptions options = rgb(100, 300);
        options.rowsPerStrip = c.rowsPerStrip;
        tools::writeTiff(dir / "source.tif", options, smooth);
        TiffSource source(dir / "source.tif");
        ASSERT_TRUE(source.isOpen());
        std::vector<std::uint8_t> rows(source.rowBytes() * 300);
        if (c.rowsReadFirst > 0)
            source.readRows(0, c.rowsReadFirst, rows.data(), source.rowBytes());
        // The pixels come first in the file, rows of 300 bytes from offset 8: keep 200.5 rows.
        ASSERT_EQ(truncate((dir / "source.tif").c_str(), 8 + 300 * 200 + 150), 0);
        try {
            source.readRows(c.rowsReadFirst, 300 - c.rowsReadFirst, rows.data(), source.rowBytes());
            FAIL() << "no error raised";
        } catch (const ReadError& error) {
            const std::string message = error.what();
            const std::string prefix = "Error reading Source File at row ";
            ASSERT_TRUE(message.starts_with(prefix)) << message;
            const int row = std::stoi(message.substr(prefix.size()));
            EXPECT_LE(row, 200) << message;
            EXPECT_GE(row, 200 / static_cast<int>(c.rowsPerStrip) * static_cast<int>(c.rowsPerStrip)) << message;
        }
    }
}

TEST(SourceFaults, aPictureWiderThanMemoryAllowsIsRefusedBeforeAllocating)
{
    struct Case {
        const char* what;
        TiffWriteOptions options;
        std::size_t memoryLimit;
        std::string message;
    };
    auto with = [](std::uint32_t tileSide) {
        TiffWriteOptions options = rgb(3000, 600);
        options.tileWidth = options.tileHeight = tileSide;
        return options;
    };
    const Case cases[] = {
        // 600 rows of 9000 bytes make a row of 1024-pixel tiles: 5.2 MiB, their three
        // JPEGs at their largest as much again, one worker's codecs and merge the rest.
        {"strips", rgb(3000, 600), std::size_t{1} << 20,
         "Not enough memory to cut this picture: a row of tiles takes 23 MiB, and 1 MiB are available"},
        // A band of 512-pixel tiles is 512 rows of the picture's width: 4.4 MiB, more
        // than the cut of 64-pixel tiles weighs.
        {"tiles", with(512), std::size_t{4} << 20, "Source File has tiles too large to read (512 x 512 pixels)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        tools::writeTiff(dir / "source.tif", c.options, smooth);
        RecordingProgress progress;
        CutOptions options;
        options.memoryLimit = c.memoryLimit;
        options.threads = 1;
        options.childCacheBytes = 0;
        try {
            Cut_picture(dir / "source.tif", c.what == std::string("strips") ? 10 : 6, 80, 0, 0, progress, options);
            ADD_FAILURE() << "no error raised";
        } catch (const Error& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
        EXPECT_EQ(progress.position, 0);
        EXPECT_EQ(filesIn(dir.path()).count("pano.txt"), 0u);
    }
}

// Every file under a folder, with its size; the lock files of runs aside.
std::map<std::string, std::uintmax_t> folderListing(const std::filesystem::path& root)
{
    std::map<std::string, std::uintmax_t> listing;
    if (!std::filesystem::exists(root))
        return listing;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string name = std::filesystem::relative(entry.path(), root).string();
        if (!name.starts_with(".carvell."))
            listing[name] = entry.is_regular_file() ? entry.file_size() : 0;
    }
    return listing;
}

// The own layout's cut weighs every buffer it keeps (its strips, a tile row's JPEGs,
// the workers' codecs and merges, the kept children) before it touches the output
// folder: refused under a limit below its strip, or above the strip and below the rest,
// it leaves the folder as it was (a dead run's litter and no layer directory made);
// given what it weighs, it cuts, and the heap grows by no more, at every tile side.
TEST(CutMemory, theOwnCutWeighsEveryBufferBeforeTheFolderIsTouched)
{
    const bool counted = testing::heapIsCounted();
    constexpr std::size_t mebibyte = std::size_t{1} << 20;
    TempDir dir;
    tools::writeTiff(dir / "source.tif", rgb(3000, 600), smooth);
    const std::filesystem::path out = dir / "out";
    std::filesystem::create_directories(out / "layer01");
    std::ofstream(out / "notes.txt") << "the user's own";
    // A cut that was killed, whose lock file is gone.
    std::ofstream(out / "layer01/.square0.jpg.1-00000000000000cc.part") << "litter";
    const auto before = folderListing(out);
    for (const int size : {6, 8, 10, 12}) {
        SCOPED_TRACE("tiles of " + std::to_string(1 << size));
        CutOptions options;
        options.root = out.string() + "/";
        options.threads = 2;
        // Below a chunk: no child is kept, so that the heap shows every buffer but the strips.
        options.childCacheBytes = mebibyte;
        auto refusal = [&](std::size_t limit) {
            options.memoryLimit = limit;
            RecordingProgress progress;
            try {
                Cut_picture(dir / "source.tif", size, 80, 0, 0, progress, options);
            } catch (const Error& error) {
                EXPECT_EQ(progress.position, 0);
                return std::string(error.what());
            }
            return std::string();
        };
        const std::string prefix = "Not enough memory to cut this picture: a row of tiles takes ";
        const std::size_t strip = 3000 * 3 * static_cast<std::size_t>(std::min(1 << size, 600));
        const std::string first = refusal(strip - 1);
        ASSERT_TRUE(first.starts_with(prefix)) << first;
        const std::size_t weighed = std::stoul(first.substr(prefix.size())) * mebibyte;
        EXPECT_GT(weighed, strip + mebibyte) << "more than the strip";
        for (const std::size_t limit : {strip - 1, weighed - mebibyte}) {
            EXPECT_EQ(refusal(limit), prefix + std::to_string(weighed / mebibyte) + " MiB, and " +
                                          std::to_string((limit + mebibyte - 1) / mebibyte) + " MiB are available");
            EXPECT_EQ(folderListing(out), before);
        }
        options.memoryLimit = weighed;
        malloc_trim(0);
        const std::size_t start = testing::heapInUse();
        std::size_t peak = start;
        RecordingProgress progress;
        progress.onTile = [&](std::int64_t) { peak = std::max(peak, testing::heapInUse()); };
        EXPECT_TRUE(Cut_picture(dir / "source.tif", size, 80, 0, 0, progress, options).complete());
        if (counted) {
            EXPECT_LE(peak - start, weighed - strip);
        }
        std::filesystem::remove_all(out);
        std::filesystem::create_directories(out / "layer01");
        std::ofstream(out / "notes.txt") << "the user's own";
        std::ofstream(out / "layer01/.square0.jpg.1-00000000000000cc.part") << "litter";
    }
    if (!counted)
        GTEST_SKIP() << "the cuts ran, but malloc's count does not see this build's allocations (a sanitizer's "
                        "allocator): the heap's growth was not measured";
}

TEST(SourceFaults, missingOrSpoiltChildFailsTheReduction)
{
    struct Case {
        const char* what;
        std::function<void(const std::string&)> spoil;
    };
    const Case cases[] = {
        {"missing", [](const std::string& file) { std::filesystem::remove(file); }},
        {"not a JPEG", [](const std::string& file) { std::ofstream(file) << "nothing"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        tools::writeTiff(dir / "source.tif", rgb(300, 200), smooth);
        RecordingProgress progress;
        const std::string child = dir / "layer00/square4.jpg";
        progress.onTile = [&](std::int64_t written) {
            if (written == 5) // the child has just been written, and its parent not yet built
                c.spoil(child);
        };
        CutOptions childrenFromDisk;
        childrenFromDisk.childCacheBytes = 0;
        try {
            cut(dir, 7, progress, Planar, 0, childrenFromDisk);
            ADD_FAILURE() << "no error raised";
        } catch (const ReadError& error) {
            EXPECT_EQ(std::string(error.what()), "Error reading JPEG from file " + child);
        }
        EXPECT_EQ(filesIn(dir.path()).count("pano.txt"), 0u);
    }
}

TEST(WriteFaults, failedTileEndsTheJobAndKeepsEarlierTilesWhole)
{
    TempDir dir;
    tools::writeTiff(dir / "source.tif", rgb(1000, 300), smooth);
    std::filesystem::create_directories(dir / "layer00/square3.jpg"); // cannot be replaced by a file
    RecordingProgress progress;
    try {
        cut(dir, 8, progress);
        FAIL() << "no error raised";
    } catch (const WriteError& error) {
        EXPECT_STREQ(error.what(), "Error writing JPEG to file");
    }
    EXPECT_EQ(progress.position, 3);
    EXPECT_EQ(filesIn(dir / "layer00"),
              (std::set<std::string>{"square0.jpg", "square1.jpg", "square2.jpg", "square3.jpg"}));
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(loadTile(tileFileName(dir.root() + "layer00/", k)).width(), 256);
    EXPECT_EQ(filesIn(dir.path()).count("pano.txt"), 0u);
}

TEST(WriteFaults, failedTileAfterUpperTilesWereBuiltLeavesNoneOfThem)
{
    // 1000 x 600 in tiles of 256: 4 x 3 tiles in layer 0; the first tile of layer 1
    // is built once square5.jpg is written, before square7.jpg fails.
    TempDir dir;
    tools::writeTiff(dir / "source.tif", rgb(1000, 600), smooth);
    std::filesystem::create_directories(dir / "layer00/square7.jpg");
    RecordingProgress progress;
    EXPECT_THROW(cut(dir, 8, progress), WriteError);
    EXPECT_EQ(progress.position, 7);
    std::set<std::string> expected = tileNames(7);
    expected.insert("square7.jpg");
    EXPECT_EQ(filesIn(dir / "layer00"), expected);
    EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"source.tif", "layer00"}));
}

// A small file system of its own for the pyramid, where the machine lets the test
// mount one (it needs root); the test is skipped with a message where it does not.
class ScratchFileSystem {
public:
    ScratchFileSystem(const std::string& path, std::size_t bytes) : m_path(path)
    {
        std::filesystem::create_directories(path);
        m_mounted = ::mount("tmpfs", path.c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()) == 0;
    }
    ~ScratchFileSystem()
    {
        if (m_mounted)
            ::umount2(m_path.c_str(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }
    bool makeReadOnly() { return ::mount("tmpfs", m_path.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0; }

private:
    std::string m_path;
    bool m_mounted = false;
};

TEST(WriteFaults, fullOrReadOnlyFileSystemEndsTheJobAndKeepsEveryWrittenTileWhole)
{
    for (const bool full : {true, false}) {
        SCOPED_TRACE(full ? "file system full" : "file system made read-only");
        TempDir dir;
        // Grainy content, so that tiles are several kilobytes each.
        tools::writeTiff(dir / "source.tif", rgb(1200, 900), [](std::uint32_t x, std::uint32_t y, std::uint16_t s) {
            return static_cast<std::uint8_t>(smooth(x, y, s) ^ ((x * 7 + y * 13 + s) * 2654435761u >> 27));
        });
        ScratchFileSystem scratch(dir / "pyramid", full ? 160 * 1024 : 64 << 20);
        if (!scratch.mounted()) {
            GTEST_SKIP() << "cannot mount a scratch file system here (needs root): " << std::strerror(errno);
        }
        RecordingProgress progress;
        if (!full)
            progress.onTile = [&](std::int64_t written) {
                if (written == 5) {
                    ASSERT_TRUE(scratch.makeReadOnly()) << std::strerror(errno);
                }
            };
        CutOptions options;
        options.root = dir / "pyramid/";
        try {
            Cut_picture(dir / "source.tif", 6, 95, 0, 0, progress, options);
            ADD_FAILURE() << "no error raised";
        } catch (const WriteError& error) {
            EXPECT_STREQ(error.what(), "Error writing JPEG to file");
        }
        EXPECT_GT(progress.position, 0);
        if (!full) {
            EXPECT_EQ(progress.position, 5);
        }
        // Exactly the counted tiles are there, each a whole JPEG; no temporary file.
        const auto files = filesIn(dir / "pyramid/layer00");
        EXPECT_EQ(files.size(), static_cast<std::size_t>(progress.position));
        for (std::int64_t k = 0; k < progress.position; ++k)
            EXPECT_EQ(loadTile(tileFileName(dir.root() + "pyramid/layer00/", k)).height(), 64) << k;
        // Where the file system turned read-only, the lock file the cut held could not
        // be taken away; free, it goes with the next cut.
        std::set<std::string> left = filesIn(dir / "pyramid");
        if (!full)
            std::erase_if(left, [](const std::string& name) {
                return std::regex_match(name, std::regex(R"(\.carvell\.[0-9]+-[0-9a-f]{16}\.lock)"));
            });
        EXPECT_EQ(left, std::set<std::string>{"layer00"});
    }
}

TEST(WriteFaults, failedDescriptionIsReported)
{
    TempDir dir;
    tools::writeTiff(dir / "source.tif", rgb(100, 100), smooth);
    std::filesystem::create_directories(dir / "pano.txt");
    RecordingProgress progress;
    try {
        cut(dir, 8, progress);
        FAIL() << "no error raised";
    } catch (const WriteError& error) {
        EXPECT_STREQ(error.what(), "Error writing description to file");
    }
    EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"layer00", "pano.txt", "source.tif"}));
}

TEST(WriteFaults, failedWebPageIsReportedBeforeTheDescription)
{
    TempDir dir;
    tools::writeTiff(dir / "source.tif", rgb(100, 100), smooth);
    RecordingProgress progress;
    // After the check that any page there is one the cutter wrote, before its writing.
    progress.onTile = [&](std::int64_t) { std::filesystem::create_directories(dir / "vistrane.js"); };
    CutSettings settings{dir / "source.tif", 8, 90, Planar, 0};
    settings.webPage = true;
    try {
        cutPyramid(settings, progress);
        FAIL() << "no error raised";
    } catch (const WriteError& error) {
        EXPECT_EQ(error.what(), "Error writing web page to file " + dir.root() + "vistrane.js");
    }
    EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"index.html", "layer00", "source.tif", "vistrane.js"}));
}

TEST(Pyramid, webPageIsWrittenBesideTheDescriptionOnlyWhenAsked)
{
    struct Case {
        bool webPage;
        bool stopped;
        std::set<std::string> files;
    };
    const Case cases[] = {
        {false, false, {"layer00", "layer01", "pano.txt", "source.tif"}},
        {true, false, {"index.html", "layer00", "layer01", "pano.txt", "source.tif", "vistrane.js"}},
        {true, true, {"index.html", "layer00", "layer01", "pano.txt", "source.tif", "vistrane.js"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "web page " << c.webPage << ", stopped " << c.stopped);
        TempDir dir;
        tools::writeTiff(dir / "source.tif", rgb(300, 100), smooth);
        RecordingProgress progress(c.stopped ? 1 : -1);
        CutSettings settings{dir / "source.tif", 8, 90, Spherical, 0};
        settings.webPage = c.webPage;
        cutPyramid(settings, progress);
        EXPECT_EQ(filesIn(dir.path()), c.files);
        if (c.webPage) {
            for (const char* name : {"index.html", "vistrane.js"})
                EXPECT_EQ(readText(dir / name), readText(std::string(PANO_WEB_DIR) + name)) << name;
        }
    }
}

// A message quoting a path quotes it with what a terminal would act on escaped: the
// folder's name came from outside (a command line, a file chooser).
TEST(Pyramid, messagesQuoteThePathsTheyNameEscaped)
{
    TempDir dir;
    const std::string folder = "a\x1b]0;T\x07"
                               "b\x1b[2J";
    const std::string shown = "a\\x1b]0;T\\x07b\\x1b[2J";
    std::filesystem::create_directories(dir / folder);
    tools::writeTiff(dir / "source.tif", rgb(300, 200), smooth);
    {
        std::ofstream(dir / (folder + "/index.html")) << "<p>the site's own page</p>\n";
        RecordingProgress progress;
        CutSettings settings{dir / "source.tif", 8, 90, Planar, 0};
        settings.webPage = true;
        CutOptions options;
        options.root = dir / folder + "/";
        try {
            cutPyramid(settings, progress, options);
            ADD_FAILURE() << "no error raised";
        } catch (const Error& error) {
            EXPECT_EQ(error.what(),
                      dir.root() + shown +
                          "/index.html was not written by carvell: move it away, or cut into another folder");
        }
        std::filesystem::remove(dir / (folder + "/index.html"));
    }
    {
        RecordingProgress progress;
        const std::string child = dir / (folder + "/layer00/square4.jpg");
        progress.onTile = [&](std::int64_t written) {
            if (written == 5) // the child has just been written, and its parent not yet built
                std::filesystem::remove(child);
        };
        CutSettings settings{dir / "source.tif", 7, 90, Planar, 0};
        CutOptions options;
        options.root = dir / folder + "/";
        options.childCacheBytes = 0;
        try {
            cutPyramid(settings, progress, options);
            ADD_FAILURE() << "no error raised";
        } catch (const ReadError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "Error reading JPEG from file " + dir.root() + shown + "/layer00/square4.jpg");
        }
    }
}

TEST(Pyramid, cuttingAgainOverwritesAndDeletesNothing)
{
    TempDir dir;
    tools::writeTiff(dir / "source.tif", rgb(600, 600), smooth);
    RecordingProgress first;
    cut(dir, 8, first, Spherical);
    tools::writeTiff(dir / "source.tif", rgb(200, 100), smooth);
    RecordingProgress second;
    cut(dir, 8, second);
    EXPECT_EQ(filesIn(dir / "layer00").size(), 9u) << "tiles of the larger pyramid stay";
    EXPECT_EQ(loadTile(dir / "layer00/square0.jpg").width(), 200);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "layer02"));
    EXPECT_EQ(readText(dir / "pano.txt"), "Width = 200\r\nHeight = 100\r\nSize = 8\r\nProjection = Planar\r\n");
}

TEST(Pyramid, outputRootCanBeElsewhere)
{
    TempDir source, output;
    tools::writeTiff(source / "source.tif", rgb(100, 100), smooth);
    RecordingProgress progress;
    CutOptions options;
    options.root = output.root();
    Cut_picture(source / "source.tif", 8, 80, 0, 0, progress, options);
    EXPECT_EQ(filesIn(source.path()), std::set<std::string>{"source.tif"});
    EXPECT_EQ(filesIn(output.path()), (std::set<std::string>{"layer00", "pano.txt"}));
}

} // namespace
} // namespace pano
