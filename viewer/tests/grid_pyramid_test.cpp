// Pyramids of any tile grid opened by the front: its tiles read from the addresses the
// grid's reader gives, locally or over HTTP, placed by the grid and painted as the
// own layout's frames; a level absent never asked for; a tile file of another size
// than its place in the grid refused.
#include "bitmap.h"
#include "errors.h"
#include "jpeg/tile_codec.h"
#include "memory_tiles.h"
#include "pattern_pyramid.h"
#include "renderer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace pano {
namespace {

using testing::FakeHttpClient;
using testing::MemoryTiles;
using testing::okBody;
using testing::PatternDecoder;
using testing::TempDir;

// Addresses as Deep Zoom names its tiles: NAME_files/LEVEL/COLUMN_ROW.jpeg, the
// level here counted from the finest.
TileAddress filesBelow(const std::string& base)
{
    return [base](std::int32_t level, std::int32_t column, std::int32_t row) {
        return base + "pano_files/" + std::to_string(level) + "/" + std::to_string(column) + "_" + std::to_string(row) +
               ".jpeg";
    };
}

// The pattern decoder's body of a tile file: its layer and its file's rectangle.
std::string fileBody(const PyramidGeometry& geometry, std::int32_t level, std::int64_t tile)
{
    const TileRect r = geometry.fileRect(level, tile);
    return std::to_string(level) + " " + std::to_string(r.x) + " " + std::to_string(r.y) + " " +
           std::to_string(r.width) + " " + std::to_string(r.height);
}

// Every tile file of the levels present.
void writeGridPyramid(const PyramidGeometry& geometry, const TileAddress& address)
{
    for (std::int32_t k = 0; k < geometry.layerCount(); ++k)
        for (std::int64_t t = 0; !geometry.layerAbsent(k) && t < geometry.tilesInLayer(k); ++t)
            testing::writeFile(address(k, static_cast<std::int32_t>(t % geometry.columns(k)),
                                       static_cast<std::int32_t>(t / geometry.columns(k))),
                               fileBody(geometry, k, t));
}

constexpr std::int32_t Width = 1000, Height = 600, Levels = 5;

struct View {
    double x, y, scale;
};
constexpr View Views[] = {{500, 300, 1}, {990, 590, 0.8}, {300, 200, 2.5}, {500, 300, 9}, {500, 300, 40}};

// The same picture in 64-pixel tiles with the same rounding and levels absent, painted
// from memory.
Bitmap referenceFrame(const TileGrid& grid, const View& view, Sampling sampling)
{
    MemoryTiles tiles(PyramidGeometry(Width, Height, TileGrid{64, 64, 0, grid.rounding, Levels, grid.absentLevels}));
    Bitmap frame(120, 70, PixelFormat::pf24bit);
    Renderer(1).render(tiles, frame, sampling, view.x, view.y, view.scale);
    return frame;
}

bool sameFrames(const Bitmap& a, const Bitmap& b)
{
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.row(y), b.row(y), 3 * static_cast<std::size_t>(a.width())) != 0)
            return false;
    return true;
}

TEST(GridPyramids, aLocalGridIsPaintedAsTheOwnLayoutAndItsAbsentLevelIsNeverRead)
{
    const TileGrid grids[] = {{254, 254, 1, LevelRounding::Up, Levels, {}},
                              {300, 200, 0, LevelRounding::Up, Levels, {0, 3}},
                              {512, 512, 0, LevelRounding::Up, Levels, {}}};
    for (const TileGrid& grid : grids) {
        SCOPED_TRACE(std::to_string(grid.tileWidth) + " x " + std::to_string(grid.tileHeight));
        TempDir dir;
        GridPyramid pyramid{PyramidGeometry(Width, Height, grid), Planar, 0, filesBelow(dir.root()),
                            dir.root() + "pano.dzi"};
        writeGridPyramid(pyramid.geometry, pyramid.address);
        TPanoContent content(nullptr, std::make_unique<PatternDecoder>());
        content.OpenGrid(pyramid);
        EXPECT_EQ(content.LayerCount(), Levels);
        EXPECT_TRUE(content.IsLocal());
        EXPECT_EQ(content.BasePath(), dir.root() + "pano.dzi");
        for (const View& view : Views)
            for (const Sampling sampling : {Sampling::Nearest, Sampling::Bilinear}) {
                Bitmap frame(120, 70, PixelFormat::pf24bit);
                content.Render(frame, sampling, view.x, view.y, view.scale);
                EXPECT_TRUE(sameFrames(frame, referenceFrame(grid, view, sampling)))
                    << "view at " << view.x << "," << view.y << " scale " << view.scale;
            }
        // Every tile asked for was there: none failed, and none of an absent level was read.
        EXPECT_EQ(content.tilesFailed(), 0);
        for (const std::int32_t absent : grid.absentLevels)
            EXPECT_TRUE(content.Tiles()[static_cast<std::size_t>(absent)].empty());
        // The own layout's pano.txt opens in the same content as before.
        testing::writePatternPyramid(dir.root() + "own/", 640, 320, 6);
        content.OpenLocal(dir.root() + "own/pano.txt");
        std::uint8_t r, g, b;
        ASSERT_TRUE(content.TilePixel(70, 10, 0, r, g, b));
        EXPECT_EQ(testing::originOf(content, r, g, b), (testing::Origin{0, 70, 10}));
    }
}

TEST(GridPyramids, aRemoteGridAsksForItsTilesAtTheirAddresses)
{
    FakeHttpClient http;
    const TileGrid grid{254, 254, 1, LevelRounding::Up, Levels, {}};
    GridPyramid pyramid{PyramidGeometry(Width, Height, grid), Spherical, 0, filesBelow("http://example.test/p/"),
                        "http://example.test/p/pano.dzi"};
    TPanoContent content(&http, std::make_unique<PatternDecoder>());
    content.OpenGrid(pyramid, "proxy.test", "3128");
    EXPECT_FALSE(content.IsLocal());
    ASSERT_EQ(http.tileRequests.size(), 1u);
    EXPECT_EQ(http.tileRequests[0].url, "http://example.test/p/pano_files/4/0_0.jpeg") << "the coarsest level first";
    EXPECT_EQ(http.tileRequests[0].proxy.host, "proxy.test");
    // Answers each URL with the body of the tile it names, after checking the grid has it.
    const auto answer = [&](const std::string& url) {
        int level = -1, column = -1, row = -1;
        EXPECT_EQ(std::sscanf(url.c_str(), "http://example.test/p/pano_files/%d/%d_%d.jpeg", &level, &column, &row), 3)
            << url;
        EXPECT_TRUE(level >= 0 && level < Levels && column >= 0 && column < pyramid.geometry.columns(level) &&
                    row >= 0 && row < pyramid.geometry.rows(level))
            << url;
        return okBody(fileBody(pyramid.geometry, level, std::int64_t{row} * pyramid.geometry.columns(level) + column));
    };
    Bitmap frame(120, 70, PixelFormat::pf24bit);
    const View view{500, 300, 1};
    content.Render(frame, Sampling::Bilinear, view.x, view.y, view.scale);
    http.completeAll(answer);
    content.Render(frame, Sampling::Bilinear, view.x, view.y, view.scale);
    MemoryTiles reference(PyramidGeometry(Width, Height, TileGrid{64, 64, 0, LevelRounding::Up, Levels, {}}),
                          Spherical);
    Bitmap expected(120, 70, PixelFormat::pf24bit);
    Renderer(1).render(reference, expected, Sampling::Bilinear, view.x, view.y, view.scale);
    EXPECT_TRUE(sameFrames(frame, expected));
    EXPECT_EQ(content.tilesFailed(), 0);
}

TEST(GridPyramids, opensOnlyWhatItCanRead)
{
    GridPyramid pyramid{PyramidGeometry(Width, Height, TileGrid{254, 254, 1, LevelRounding::Up, Levels, {}}), Planar, 0,
                        nullptr, "/nowhere/pano.dzi"};
    TPanoContent content;
    EXPECT_THROW(content.OpenGrid(pyramid), Error) << "no addresses";
    pyramid.address = filesBelow("http://example.test/");
    pyramid.basePath = "http://example.test/pano.dzi";
    EXPECT_THROW(content.OpenGrid(pyramid), Error) << "remote, and no HTTP client";
    EXPECT_EQ(content.LayerCount(), 0);
}

// JPEG files of a grid of 300 x 200 tiles, and of 254 with an overlap of 1: each as
// large as its place in the grid, overlap included, is read; one a pixel narrower,
// wider or lower fails its tile alone.
TEST(GridPyramids, aTileFileOfAnotherSizeThanItsPlaceIsRefused)
{
    struct Case {
        TileGrid grid;
        std::int64_t tile;
        int widthOff, heightOff;
        bool loads;
    };
    const Case cases[] = {
        {{300, 200, 0, LevelRounding::Up, 1, {}}, 0, 0, 0, true},
        {{300, 200, 0, LevelRounding::Up, 1, {}}, 3, 0, 0, true}, // an edge tile: 100 x 200
        {{300, 200, 0, LevelRounding::Up, 1, {}}, 3, -1, 0, false},
        {{300, 200, 0, LevelRounding::Up, 1, {}}, 0, 0, -1, false},
        {{300, 200, 0, LevelRounding::Up, 1, {}}, 3, 200, 0, false}, // a whole tile's width at the edge
        {{254, 254, 1, LevelRounding::Up, 1, {}}, 5, 0, 0, true},    // interior: 256 x 256
        {{254, 254, 1, LevelRounding::Up, 1, {}}, 5, -2, -2, false}, // without its overlap
        {{254, 254, 1, LevelRounding::Up, 1, {}}, 0, 1, 0, false},   // overlap on its outer side too
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.grid.tileWidth) + " tile " + std::to_string(c.tile) + " off by " +
                     std::to_string(c.widthOff) + ", " + std::to_string(c.heightOff));
        TempDir dir;
        const PyramidGeometry geometry(Width, Height, c.grid);
        const TileAddress address = filesBelow(dir.root());
        const TileRect file = geometry.fileRect(0, c.tile);
        const int width = file.width + c.widthOff, height = file.height + c.heightOff;
        std::vector<std::uint8_t> pixels(3 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 90);
        std::vector<std::uint8_t> jpeg;
        ASSERT_TRUE(
            JpegEncoder().encode(pixels.data(), width, height, 3 * static_cast<std::size_t>(width), 3, true, 90, jpeg));
        const std::int32_t column = static_cast<std::int32_t>(c.tile % geometry.columns(0));
        const std::int32_t row = static_cast<std::int32_t>(c.tile / geometry.columns(0));
        testing::writeFile(address(0, column, row), std::string(jpeg.begin(), jpeg.end()));

        TPanoContent content; // the JPEG decoder
        content.OpenGrid(GridPyramid{geometry, Planar, 0, address, dir.root() + "pano.dzi"});
        const TileRect owned = geometry.tileRect(0, c.tile);
        std::uint8_t r = 0, g = 0, b = 0;
        EXPECT_EQ(content.TilePixel(owned.x + owned.width - 1, owned.y, 0, r, g, b), c.loads);
        EXPECT_EQ(content.TileStates()[0][static_cast<std::size_t>(c.tile)], c.loads ? tsLoaded : tsError);
        if (c.loads) {
            EXPECT_NEAR(r, 90, 2);
        }
    }
}

} // namespace
} // namespace pano
