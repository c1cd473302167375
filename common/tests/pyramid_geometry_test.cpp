// Tests of the pyramid's shape: it agrees with the layer and tile arithmetic for every
// layer, and tiles its layers exactly, edge tiles included.
#include "errors.h"
#include "layout.h"
#include "pano_common.h"
#include "pyramid_geometry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace pano {
namespace {

// A picture's pixel size and the exponent of its tile side: size 8 means tiles of 1 << 8 = 256
// pixels, not 8.
struct Shape {
    std::int32_t width, height, size;
};

constexpr Shape Shapes[] = {
    {1000, 300, 8},                                   // the worked example: 3 layers, 11 tiles
    {1, 1, 8},                                        // one pixel
    {256, 256, 8},                                    // exactly one tile
    {257, 256, 8},                                    // a second layer for one pixel more
    {20000, 3, 6},                                    // far wider than high: rows held at one pixel
    {3, 20000, 6},                                    // and far higher than wide
    {std::numeric_limits<std::int32_t>::max(), 1, 6}, // the most layers there can be
};

TEST(PyramidGeometry, AgreesWithTheLayerAndTileArithmetic)
{
    for (const Shape& s : Shapes) {
        SCOPED_TRACE(std::to_string(s.width) + " x " + std::to_string(s.height) + " size " + std::to_string(s.size));
        const PyramidGeometry g(s.width, s.height, s.size);
        ASSERT_EQ(g.layerCount(), Number_of_layer(s.width, s.height, s.size));
        EXPECT_EQ(g.side(), 1 << s.size);
        for (std::int32_t k = 0; k < g.layerCount(); ++k) {
            EXPECT_EQ(g.layerWidth(k), layerDimension(s.width, k));
            EXPECT_EQ(g.layerHeight(k), layerDimension(s.height, k));
            EXPECT_EQ(g.columns(k), Number_of_thumbnail(s.width, s.size, k));
            EXPECT_EQ(g.rows(k), Number_of_thumbnail(s.height, s.size, k));
            // The last tile of the layer is as wide as its last column, as high as its last row.
            const TileRect last = g.tileRect(k, g.tilesInLayer(k) - 1);
            EXPECT_EQ(last.width, lastTileExtent(s.width, s.size, k));
            EXPECT_EQ(last.height, lastTileExtent(s.height, s.size, k));
        }
    }
}

// Origins, bounds and total area are checked together: a gap makes the sum fall short, an overlap
// makes it too large, and the fixed origins keep tiles on their grid.
TEST(PyramidGeometry, TileRectanglesCoverEachLayerExactly)
{
    for (const Shape& s : Shapes) {
        // The widest shape has 2147483647 / 64, rounded up, or 33554432 tiles in layer 0 alone.
        if (s.width > 100000)
            continue; // too many tiles to walk
        SCOPED_TRACE(std::to_string(s.width) + " x " + std::to_string(s.height));
        const PyramidGeometry g(s.width, s.height, s.size);
        for (std::int32_t k = 0; k < g.layerCount(); ++k) {
            std::int64_t area = 0;
            for (std::int64_t t = 0; t < g.tilesInLayer(k); ++t) {
                const TileRect r = g.tileRect(k, t);
                // Tiles are numbered row by row. With 4 columns of side 256, tile 7 is column 7 %
                // 4 = 3 and row 7 / 4 = 1, so it starts at (768, 256).
                EXPECT_EQ(r.x, (t % g.columns(k)) * g.side());
                EXPECT_EQ(r.y, (t / g.columns(k)) * g.side());
                EXPECT_GE(r.width, 1);
                EXPECT_GE(r.height, 1);
                EXPECT_LE(r.x + r.width, g.layerWidth(k));
                EXPECT_LE(r.y + r.height, g.layerHeight(k));
                // Widened before multiplying, so the product is not computed in 32 bits.
                area += std::int64_t{r.width} * r.height;
            }
            // For 1000 x 300 at layer 0 the tiles sum to (3 * 256 + 232) * (256 + 44) = 300000.
            EXPECT_EQ(area, std::int64_t{g.layerWidth(k)} * g.layerHeight(k)) << "layer " << k;
        }
    }
}

TEST(PyramidGeometry, WorkedExampleEdgeTiles)
{
    const PyramidGeometry g(1000, 300, 8);
    // The last column keeps 1000 - 3 * 256 = 232 pixels; the first row is still full height.
    EXPECT_EQ(g.tileRect(0, 3), (TileRect{768, 0, 232, 256}));
    // The corner tile is cut both ways: the second row keeps 300 - 256 = 44 pixels.
    EXPECT_EQ(g.tileRect(0, 7), (TileRect{768, 256, 232, 44}));
    // Layer 1 is 500 x 150, so its second tile is 500 - 256 = 244 wide and the single row is 150
    // high.
    EXPECT_EQ(g.tileRect(1, 1), (TileRect{256, 0, 244, 150}));
    EXPECT_EQ(g.tileRect(2, 0), (TileRect{0, 0, 250, 75}));
}

TEST(PyramidGeometry, AnEmptyPictureIsRefusedAsTheLayerCountRefusesIt)
{
    EXPECT_THROW(PyramidGeometry(0, 10, 8), AssertionFailure);
    EXPECT_THROW(PyramidGeometry(10, -1, 8), AssertionFailure);
}

// Describes the own layout a second time as a general grid, with square tiles, no overlap and
// halves rounded down, and expects both constructors to give the same pyramid.
TEST(PyramidGeometry, TheOwnLayoutAsAGridHasTheOwnNumbers)
{
    for (const Shape& s : Shapes) {
        if (s.width > 100000)
            continue; // too many tiles to walk
        SCOPED_TRACE(std::to_string(s.width) + " x " + std::to_string(s.height) + " size " + std::to_string(s.size));
        const PyramidGeometry own(s.width, s.height, s.size);
        const PyramidGeometry grid(s.width, s.height,
                                   TileGrid{own.side(), own.side(), 0, LevelRounding::Down, own.layerCount(), {}});
        ASSERT_TRUE(grid.hasPowerOfTwoTiles());
        EXPECT_EQ(grid.size(), own.size());
        EXPECT_EQ(grid.tileCount(), own.tileCount());
        EXPECT_EQ(grid.bufferBytes(), own.bufferBytes());
        ASSERT_EQ(grid.layerCount(), own.layerCount());
        for (std::int32_t k = 0; k < own.layerCount(); ++k) {
            EXPECT_EQ(grid.layerWidth(k), own.layerWidth(k));
            EXPECT_EQ(grid.layerHeight(k), own.layerHeight(k));
            EXPECT_FALSE(grid.layerAbsent(k));
            for (std::int64_t t = 0; t < own.tilesInLayer(k); ++t) {
                EXPECT_EQ(grid.tileRect(k, t), own.tileRect(k, t));
                // Without overlap a tile's file holds just the pixels the tile owns, so both
                // rectangles must match.
                EXPECT_EQ(own.fileRect(k, t), own.tileRect(k, t));
            }
        }
    }
}

// The levels and tile files of the layouts the cutter writes, as its own arithmetic
// places them, rebuilt from their grids.
TEST(PyramidGeometry, GridsAgreeWithTheLayoutsWritten)
{
    struct Case {
        LayoutKind kind;
        std::int32_t width, height, side, overlap;
    };
    // 509 x 255 with side 254 leaves one pixel over each way: 509 - 2 * 254 = 1 and 255 - 254 = 1.
    // The side of 7 gives many small tiles with a relatively large overlap.
    const Case cases[] = {
        {LayoutKind::DeepZoom, 1000, 700, 254, 1}, {LayoutKind::DeepZoom, 509, 255, 254, 1},
        {LayoutKind::DeepZoom, 261, 100, 254, 8}, // the last column narrower than the overlap
        {LayoutKind::DeepZoom, 1, 1, 254, 1},      {LayoutKind::Iiif3, 3000, 1001, 512, 0},
        {LayoutKind::Zoomify, 777, 3333, 256, 0},  {LayoutKind::DeepZoom, 300, 200, 7, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(layoutName(c.kind)) + " " + std::to_string(c.width) + " x " +
                     std::to_string(c.height) + " tile " + std::to_string(c.side) + "+" + std::to_string(c.overlap));
        const Layout layout(c.kind, c.width, c.height, "p",
                            LayoutSettings{c.side, c.overlap, std::string(Default_iiif_base_url)});
        const PyramidGeometry g(c.width, c.height,
                                TileGrid{c.side, c.side, c.overlap, LevelRounding::Up, layout.levelCount(), {}});
        // Of the sides listed above, 256 and 512 are the powers of two; a new case with another
        // one must be added to this condition.
        EXPECT_EQ(g.hasPowerOfTwoTiles(), c.side == 256 || c.side == 512);
        // The buffer has room for an overlap on both sides: 254 + 2 * 1 = 256.
        EXPECT_EQ(g.bufferWidth(), c.side + 2 * c.overlap);
        ASSERT_EQ(g.layerCount(), layout.levelCount());
        for (std::int32_t k = 0; k < g.layerCount(); ++k) {
            const LayoutLevel& level = layout.level(k);
            ASSERT_EQ((LayoutLevel{g.layerWidth(k), g.layerHeight(k), g.columns(k), g.rows(k)}), level);
            // A check independent of Layout: adding 2^k - 1 before the shift rounds up, so 1000 at
            // k = 4 gives 1015 >> 4 = 63, where 62.5 was cut. The 64-bit terms keep the sum from
            // overflowing.
            EXPECT_EQ(g.layerWidth(k), (std::int64_t{c.width} + (std::int64_t{1} << k) - 1) >> k);
            for (std::int32_t row = 0; row < level.rows; ++row)
                for (std::int32_t column = 0; column < level.columns; ++column) {
                    const std::int64_t t = std::int64_t{row} * level.columns + column;
                    EXPECT_EQ(g.fileRect(k, t), layout.tileRect(k, column, row)) << "level " << k << " tile " << t;
                    // The owned rectangle leaves the overlap out, so its origin stays on multiples
                    // of the side whatever the overlap is.
                    const TileRect owned = g.tileRect(k, t);
                    EXPECT_EQ(owned.x, column * c.side);
                    EXPECT_EQ(owned.y, row * c.side);
                }
        }
    }
}

TEST(PyramidGeometry, NonSquareTilesAndAbsentLevels)
{
    const PyramidGeometry g(1000, 300, TileGrid{300, 200, 0, LevelRounding::Up, 4, {1, 2}});
    EXPECT_FALSE(g.hasPowerOfTwoTiles());
    EXPECT_EQ(g.columns(0), 4);
    EXPECT_EQ(g.rows(0), 2);
    EXPECT_EQ(g.tileRect(0, 7), (TileRect{900, 200, 100, 100}));
    EXPECT_EQ(g.layerWidth(3), 125);
    EXPECT_EQ(g.layerHeight(3), 38); // 37.5 rounded up
    EXPECT_EQ(g.tileRect(3, 0), (TileRect{0, 0, 125, 38}));
    EXPECT_FALSE(g.layerAbsent(0));
    EXPECT_TRUE(g.layerAbsent(1));
    EXPECT_TRUE(g.layerAbsent(2));
    EXPECT_FALSE(g.layerAbsent(3));
    EXPECT_EQ(g.tileCount(), 8 + 2 + 1 + 1);
    // The grid it was made from, absent levels and all, as a viewer trims it.
    const TileGrid grid = g.grid();
    EXPECT_EQ(grid.tileWidth, 300);
    EXPECT_EQ(grid.tileHeight, 200);
    EXPECT_EQ(grid.rounding, LevelRounding::Up);
    EXPECT_EQ(grid.levelCount, 4);
    EXPECT_EQ(grid.absentLevels, (std::vector<std::int32_t>{1, 2}));
}

// The levels down to the first one a tile holds: Deep Zoom's to 1 x 1, the others' to
// one tile, halving rounded up or, as iipsrv lists a TIFF's, down.
TEST(PyramidGeometry, LevelsDownToOneTile)
{
    struct Case {
        std::int32_t width, height, tileWidth, tileHeight;
        LevelRounding rounding;
        std::int32_t levels;
    };
    const Case cases[] = {
        {1000, 700, 1, 1, LevelRounding::Up, 11},    {1, 1, 1, 1, LevelRounding::Up, 1},
        {1, 1, 254, 254, LevelRounding::Up, 1},      {3000, 1001, 512, 512, LevelRounding::Up, 4},
        {512, 512, 512, 512, LevelRounding::Up, 1},  {513, 1, 512, 512, LevelRounding::Up, 2},
        {2049, 1000, 256, 256, LevelRounding::Up, 5}, {2049, 1000, 256, 256, LevelRounding::Down, 4},
        {1000, 300, 300, 200, LevelRounding::Up, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PyramidGeometry::levelsToFit(c.width, c.height, c.tileWidth, c.tileHeight, c.rounding), c.levels)
            << c.width << " x " << c.height << " in " << c.tileWidth << " x " << c.tileHeight;
    EXPECT_EQ(PyramidGeometry::levelDimension(2049, 3, LevelRounding::Up), 257);
    EXPECT_EQ(PyramidGeometry::levelDimension(2049, 3, LevelRounding::Down), 256);
    EXPECT_EQ(PyramidGeometry::levelDimension(3, 5, LevelRounding::Down), 1); // held at one pixel
}

// A reduced layer is the coarsest layer's files decoded at half the last one's size:
// the same columns and rows, tiles half as wide and high, each edge tile's extent
// rounded up as the codec rounds it, up to an eighth; and only while the tiles have
// no overlap and even sides, after a layer that is there.
TEST(PyramidGeometry, ReducedLayersHalveTheCoarsestLayersTiles)
{
    PyramidGeometry g(2000, 1100, TileGrid{1000, 1000, 0, LevelRounding::Up, 1, {}});
    for (std::int32_t k = 1; k <= PyramidGeometry::Most_reduction; ++k) {
        ASSERT_TRUE(g.canAddReducedLayer());
        g.addReducedLayer();
    }
    EXPECT_FALSE(g.canAddReducedLayer()) << "an eighth at most";
    struct Expected {
        std::int32_t width, height, tileSide;
        TileRect lastTile;
    };
    const Expected expected[] = {{2000, 1100, 1000, {1000, 1000, 1000, 100}},
                                 {1000, 550, 500, {500, 500, 500, 50}},
                                 {500, 275, 250, {250, 250, 250, 25}},
                                 {250, 138, 125, {125, 125, 125, 13}}}; // 12.5 rounded up
    ASSERT_EQ(g.layerCount(), 4);
    for (std::int32_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        const Expected& e = expected[k];
        EXPECT_EQ(g.layerReduction(k), k);
        EXPECT_EQ(g.fileLayer(k), 0);
        EXPECT_EQ(g.layerWidth(k), e.width);
        EXPECT_EQ(g.layerHeight(k), e.height);
        EXPECT_EQ(g.columns(k), 2);
        EXPECT_EQ(g.rows(k), 2);
        EXPECT_EQ(g.layerTileWidth(k), e.tileSide);
        EXPECT_EQ(g.layerBufferBytes(k), 3u * e.tileSide * e.tileSide);
        EXPECT_EQ(g.tileRect(k, 3), e.lastTile);
        EXPECT_EQ(g.fileRect(k, 3), e.lastTile);
    }
    EXPECT_EQ(g.tileCount(), 16);
    EXPECT_EQ(g.tileWidth(), 1000) << "the pyramid's own tiles stay as they are";
    EXPECT_EQ(g.grid().levelCount, 1) << "the reduced layers are no level of the grid";

    // A reduced layer of the own layout's tiles is found by shifts still.
    PyramidGeometry own(300, 200, 8);
    own.addReducedLayer();
    EXPECT_TRUE(own.hasPowerOfTwoTiles());
    EXPECT_EQ(own.layerTileWidth(own.layerCount() - 1), 128);
    EXPECT_EQ(own.fileLayer(own.layerCount() - 1), own.layerCount() - 2);

    EXPECT_FALSE(PyramidGeometry(2000, 1000, TileGrid{254, 254, 1, LevelRounding::Up, 1, {}}).canAddReducedLayer())
        << "overlap";
    EXPECT_FALSE(PyramidGeometry(2000, 1000, TileGrid{500, 333, 0, LevelRounding::Up, 1, {}}).canAddReducedLayer())
        << "an odd side";
    EXPECT_FALSE(PyramidGeometry(2000, 1000, TileGrid{512, 512, 0, LevelRounding::Up, 2, {1}}).canAddReducedLayer())
        << "after an absent layer";
    PyramidGeometry odd(2000, 1000, TileGrid{500, 500, 0, LevelRounding::Up, 1, {}});
    odd.addReducedLayer();
    EXPECT_TRUE(odd.canAddReducedLayer());
    odd.addReducedLayer();
    EXPECT_FALSE(odd.canAddReducedLayer()) << "125-pixel tiles";
}

TEST(PyramidGeometry, GridsOutOfBoundsAreRefused)
{
    const TileGrid good{254, 254, 1, LevelRounding::Up, 3, {}};
    // Proves the base grid is accepted, so each refusal below comes from the one field changed.
    EXPECT_NO_THROW(PyramidGeometry(100, 100, good));
    // Changes a copy, so no case inherits another's bad value.
    auto with = [&](auto change) {
        TileGrid grid = good;
        change(grid);
        return grid;
    };
    // The base grid has levels 0 to 2, which makes absent level 3 out of range and {0, 1, 2} a
    // pyramid with no level present. Overlap 9 is refused, while the layouts above use 8.
    const TileGrid bad[] = {
        with([](TileGrid& g) { g.tileWidth = 0; }),         with([](TileGrid& g) { g.tileHeight = 8193; }),
        with([](TileGrid& g) { g.overlap = -1; }),          with([](TileGrid& g) { g.overlap = 9; }),
        with([](TileGrid& g) { g.tileWidth = g.overlap; }), with([](TileGrid& g) { g.levelCount = 0; }),
        with([](TileGrid& g) { g.levelCount = 33; }),       with([](TileGrid& g) { g.absentLevels = {3}; }),
        with([](TileGrid& g) { g.absentLevels = {-1}; }),   with([](TileGrid& g) { g.absentLevels = {0, 1, 2}; }),
    };
    for (const TileGrid& grid : bad)
        EXPECT_THROW(PyramidGeometry(100, 100, grid), Error);
    // The grid is valid here, so the picture's own size must be what is refused.
    EXPECT_THROW(PyramidGeometry(0, 100, good), Error);
    EXPECT_THROW(PyramidGeometry(100, -5, good), Error);
}

} // namespace
} // namespace pano
