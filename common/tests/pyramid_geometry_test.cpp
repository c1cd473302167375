// Tests of the pyramid's shape: it agrees with the layer and tile arithmetic for every
// layer, and tiles its layers exactly, edge tiles included.
#include "errors.h"
#include "pano_common.h"
#include "pyramid_geometry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace pano {
namespace {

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
        EXPECT_EQ(g.tileCount(), Number_of_thumbnail_in_pyramid(s.width, s.height, s.size));
        EXPECT_EQ(g.side(), 1 << s.size);
        for (std::int32_t k = 0; k < g.layerCount(); ++k) {
            EXPECT_EQ(g.layerWidth(k), Layer_dimension(s.width, k));
            EXPECT_EQ(g.layerHeight(k), Layer_dimension(s.height, k));
            EXPECT_EQ(g.columns(k), Number_of_thumbnail(s.width, s.size, k));
            EXPECT_EQ(g.rows(k), Number_of_thumbnail(s.height, s.size, k));
            // The last tile of the layer is as wide as its last column, as high as its last row.
            const TileRect last = g.tileRect(k, g.tilesInLayer(k) - 1);
            EXPECT_EQ(last.width, Last_thumbnail_extent(s.width, s.size, k));
            EXPECT_EQ(last.height, Last_thumbnail_extent(s.height, s.size, k));
        }
    }
}

TEST(PyramidGeometry, TileRectanglesCoverEachLayerExactly)
{
    for (const Shape& s : Shapes) {
        if (s.width > 100000)
            continue; // too many tiles to walk
        SCOPED_TRACE(std::to_string(s.width) + " x " + std::to_string(s.height));
        const PyramidGeometry g(s.width, s.height, s.size);
        for (std::int32_t k = 0; k < g.layerCount(); ++k) {
            std::int64_t area = 0;
            for (std::int64_t t = 0; t < g.tilesInLayer(k); ++t) {
                const TileRect r = g.tileRect(k, t);
                EXPECT_EQ(r.x, (t % g.columns(k)) * g.side());
                EXPECT_EQ(r.y, (t / g.columns(k)) * g.side());
                EXPECT_GE(r.width, 1);
                EXPECT_GE(r.height, 1);
                EXPECT_LE(r.x + r.width, g.layerWidth(k));
                EXPECT_LE(r.y + r.height, g.layerHeight(k));
                area += std::int64_t{r.width} * r.height;
            }
            EXPECT_EQ(area, std::int64_t{g.layerWidth(k)} * g.layerHeight(k)) << "layer " << k;
        }
    }
}

TEST(PyramidGeometry, WorkedExampleEdgeTiles)
{
    const PyramidGeometry g(1000, 300, 8);
    EXPECT_EQ(g.tileRect(0, 3), (TileRect{768, 0, 232, 256}));
    EXPECT_EQ(g.tileRect(0, 7), (TileRect{768, 256, 232, 44}));
    EXPECT_EQ(g.tileRect(1, 1), (TileRect{256, 0, 244, 150}));
    EXPECT_EQ(g.tileRect(2, 0), (TileRect{0, 0, 250, 75}));
}

TEST(PyramidGeometry, AnEmptyPictureIsRefusedAsTheLayerCountRefusesIt)
{
    EXPECT_THROW(PyramidGeometry(0, 10, 8), AssertionFailure);
    EXPECT_THROW(PyramidGeometry(10, -1, 8), AssertionFailure);
}

} // namespace
} // namespace pano
