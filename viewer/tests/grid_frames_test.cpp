// Frames of pyramids of any tile grid: the one picture cut into tiles of 254 with an
// overlap, of 512, of 300 x 200, of a pixel or three, with levels rounded up or down
// and a level absent, painted at several views, scales and projections, by every
// pixel path, is the frame of the same picture cut into the own layout's 64-pixel
// tiles, byte for byte; and every tile requested is one the grid has. The division
// that finds a pixel's tile in any grid is exact.
#include "memory_tiles.h"
#include "paint_forms.h"
#include "renderer.h"
#include "tile_grid_lookup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace pano {
namespace {

using testing::MemoryTiles;

TEST(GridLookup, theDivisionByMultiplicationIsExactForEveryTileSide)
{
    constexpr std::int64_t Largest = (std::int64_t{1} << 31) - 1;
    for (std::int64_t d = 1; d <= Largest_grid_tile_side; ++d) {
        const Divider divide(static_cast<std::uint32_t>(d));
        const std::int64_t lastMultiple = Largest / d * d;
        for (const std::int64_t x : {std::int64_t{0}, std::int64_t{1}, d - 1, d, d + 1, 7 * d - 1, 7 * d,
                                     lastMultiple - 1, lastMultiple, Largest - 1, Largest}) {
            if (x < 0)
                continue;
            ASSERT_EQ(divide(x), x / d) << x << " / " << d;
        }
    }
}

// A picture and the views of it painted in every case.
constexpr std::int32_t Picture_width = 1000, Picture_height = 600;
// The own layout's 64-pixel tiles give it five layers.
constexpr std::int32_t Levels = 5;

struct GridCase {
    const char* what;
    TileGrid grid;
};

const GridCase Grid_cases[] = {
    {"254 with an overlap of 1, rounded up", {254, 254, 1, LevelRounding::Up, Levels, {}}},
    {"254 with an overlap of 1, rounded down", {254, 254, 1, LevelRounding::Down, Levels, {}}},
    {"512, rounded up", {512, 512, 0, LevelRounding::Up, Levels, {}}},
    {"300 x 200, rounded up", {300, 200, 0, LevelRounding::Up, Levels, {}}},
    {"100 x 37 with an overlap of 8", {100, 37, 8, LevelRounding::Up, Levels, {}}},
    {"3 x 2 with an overlap of 1", {3, 2, 1, LevelRounding::Up, Levels, {}}},
    {"1 x 1", {1, 1, 0, LevelRounding::Down, Levels, {}}},
    {"254 + 1 without its finest level", {254, 254, 1, LevelRounding::Up, Levels, {0}}},
    {"300 x 200 without its middle level", {300, 200, 0, LevelRounding::Up, Levels, {2}}},
};

struct ViewCase {
    double centreX, centreY, scale;
    ViewKind kind;
};

// Zoomed in past full resolution, at it, and at scales of layers 1, 2 and the last,
// near the edges where tiles are smaller, and bent.
const ViewCase View_cases[] = {
    {500, 300, 0.7, ViewKind::Flat},          {3, 590, 1, ViewKind::Flat},      {990, 5, 1, ViewKind::Flat},
    {620, 250, 2.5, ViewKind::Flat},          {500, 300, 5, ViewKind::Flat},    {500, 300, 40, ViewKind::Flat},
    {800, 300, 1.3, ViewKind::Stereographic}, {200, 500, 3, ViewKind::Fisheye},
};

using GridFrames = testing::EveryForm<PixelPaths>;

TEST_P(GridFrames, anyGridPaintsTheFramesOfTheOwnLayout)
{
    const PixelPaths paths = GetParam();
    for (const GridCase& g : Grid_cases)
        for (const Projection projection : {Planar, Spherical}) {
            // The own layout's tiles for a grid rounded down; for one rounded up, 64-pixel
            // tiles with the same rounding (the own layout's but for the last pixel of a
            // layer of odd size). The same levels absent.
            TileGrid reference{64, 64, 0, g.grid.rounding, Levels, g.grid.absentLevels};
            const PyramidGeometry own(Picture_width, Picture_height, 6);
            const bool asOwn = g.grid.rounding == LevelRounding::Down && g.grid.absentLevels.empty();
            ASSERT_EQ(own.layerCount(), Levels);
            MemoryTiles expectedTiles(asOwn ? own : PyramidGeometry(Picture_width, Picture_height, reference),
                                      projection, 300);
            MemoryTiles tiles(PyramidGeometry(Picture_width, Picture_height, g.grid), projection, 300);
            ASSERT_EQ(tiles.geometry().hasPowerOfTwoTiles(), g.grid.tileWidth == 512 || g.grid.tileWidth == 1);
            Renderer renderer(2);
            renderer.setPixelPaths(paths);
            Renderer reference1(1);
            reference1.setPixelPaths(PixelPaths::Reference);
            for (const ViewCase& v : View_cases) {
                if (projection == Planar && v.kind != ViewKind::Flat)
                    continue;
                for (const Sampling sampling : {Sampling::Nearest, Sampling::Bilinear}) {
                    SCOPED_TRACE(std::string(g.what) + ", projection " + std::to_string(projection) + ", view at " +
                                 std::to_string(v.centreX) + "," + std::to_string(v.centreY) + " scale " +
                                 std::to_string(v.scale) + " " + std::string(viewKindName(v.kind)) +
                                 (sampling == Sampling::Bilinear ? ", bilinear" : ", nearest"));
                    Bitmap expected(97, 61, PixelFormat::pf24bit), frame(97, 61, PixelFormat::pf24bit);
                    reference1.render(expectedTiles, expected, sampling, v.centreX, v.centreY, v.scale, v.kind);
                    renderer.render(tiles, frame, sampling, v.centreX, v.centreY, v.scale, v.kind);
                    const std::uint8_t* centre = expected.row(30) + 3 * 48;
                    ASSERT_FALSE(centre[0] == MidGray && centre[1] == MidGray && centre[2] == MidGray)
                        << "the picture is in view";
                    for (int y = 0; y < frame.height(); ++y)
                        ASSERT_EQ(std::memcmp(frame.row(y), expected.row(y), 3 * 97), 0) << "row " << y;
                }
            }
            for (const TileKey key : tiles.requests) {
                ASSERT_TRUE(key.layer >= 0 && key.layer < tiles.geometry().layerCount());
                ASSERT_TRUE(key.index >= 0 && key.index < tiles.geometry().tilesInLayer(key.layer));
                ASSERT_FALSE(tiles.geometry().layerAbsent(key.layer)) << "layer " << key.layer;
            }
            EXPECT_FALSE(tiles.requests.empty());
        }
}

INSTANTIATE_TEST_SUITE_P(PixelPaths, GridFrames,
                         ::testing::Values(PixelPaths::Reference, PixelPaths::Portable, PixelPaths::Fastest),
                         testing::formNameOf<PixelPaths>);

} // namespace
} // namespace pano
