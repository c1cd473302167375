// Tests of the pyramid arithmetic (layers, tile grids, edge tiles) and of its naming rules.
#include "errors.h"
#include "pano_common.h"
#include "pyramid_geometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <regex>
#include <string>
#include <vector>

namespace pano {
namespace {

constexpr std::int32_t Int32Max = std::numeric_limits<std::int32_t>::max();
// The one negative value whose negation does not fit in 32 bits, so a size check that worked
// through the absolute value would go wrong on it.
constexpr std::int32_t Int32Min = std::numeric_limits<std::int32_t>::min();

// One layer of the worked example: a 1000 x 300 picture cut into 256-pixel tiles.
struct ExampleLayer {
    std::int32_t layer;
    std::int32_t width, height; // W_L x H_L
    std::int32_t columns, rows; // C_L x R_L
    // Size of the last column and last row, which take what the full tiles leave: 1000 - 3 * 256 =
    // 232 and 300 - 256 = 44 on layer 0.
    std::int32_t lastWidth, lastHeight;
};

// Each layer halves the one before by a right shift, so 1000 gives 500 and 250, and 300 gives 150
// and 75. The last layer is the first whose longer side fits in one tile.
constexpr ExampleLayer ExampleLayers[] = {
    {0, 1000, 300, 4, 2, 232, 44},
    {1, 500, 150, 2, 1, 244, 150},
    {2, 250, 75, 1, 1, 250, 75},
};

TEST(WorkedExample, HasThreeLayersAndElevenTiles)
{
    // The longer side decides: 1000 exceeds 256 and 512 but not 1024, hence three layers. Their
    // grids hold 4 * 2, 2 * 1 and 1 * 1 tiles, 11 together.
    EXPECT_EQ(Number_of_layer(1000, 300, 8), 3);
    EXPECT_EQ(PyramidGeometry(1000, 300, 8).tileCount(), 11);
}

TEST(WorkedExample, EveryLayerHasItsDimensionsGridAndEdgeTiles)
{
    for (const auto& e : ExampleLayers) {
        SCOPED_TRACE("layer " + std::to_string(e.layer));
        EXPECT_EQ(layerDimension(1000, e.layer), e.width);
        EXPECT_EQ(layerDimension(300, e.layer), e.height);
        EXPECT_EQ(Number_of_thumbnail(1000, 8, e.layer), e.columns);
        EXPECT_EQ(Number_of_thumbnail(300, 8, e.layer), e.rows);
        EXPECT_EQ(Number_of_thumbnail_in_layer(1000, 300, 8, e.layer), e.columns * e.rows);
        EXPECT_EQ(lastTileExtent(1000, 8, e.layer), e.lastWidth);
        EXPECT_EQ(lastTileExtent(300, 8, e.layer), e.lastHeight);
    }
}

TEST(WorkedExample, TileFiveOfLayerZeroIsNamedAfterItsLayerAndIndex)
{
    EXPECT_EQ(tileFileName(layerDirectory("", 0), 5), "layer00/square5.jpg");
}

// Whole-picture facts for pictures at the boundaries of the layer and tile counts.
struct PictureCase {
    std::int32_t width, height, size;
    std::int32_t layers;
    // Needs 64 bits: the largest square picture at size 6 has 4^25 tiles on layer 0 alone, and the
    // sum of 4^k for k from 0 to 25 is the 1501199875790165 of the last row.
    std::int64_t tiles;                   // whole pyramid
    std::int32_t columns0, rows0;         // grid of layer 0
    std::int32_t lastWidth0, lastHeight0; // edge tiles of layer 0
};

// The 513 x 1 row shows that layers are not counted until the grid shrinks to one tile. Layer 1 is
// 513 >> 1 = 256 pixels wide and already fits, yet 513 is above 512, so a third layer follows and
// the tiles are 3 + 1 + 1 = 5.
constexpr PictureCase PictureCases[] = {
    {1, 1, 8, 1, 1, 1, 1, 1, 1},         // one pixel: one layer, one 1 x 1 tile
    {256, 256, 8, 1, 1, 1, 1, 256, 256}, // exactly one tile: the whole picture
    {257, 256, 8, 2, 3, 2, 1, 1, 256},   // one pixel more: a second layer
    {256, 257, 8, 2, 3, 1, 2, 256, 1},
    {512, 1, 8, 2, 3, 2, 1, 256, 1}, // last column a full side, not 0
    {512, 512, 8, 2, 5, 2, 2, 256, 256},
    {513, 1, 8, 3, 5, 3, 1, 1, 1}, // only max(W, H) - 1 counts, not the grid
    {1000, 300, 8, 3, 11, 4, 2, 232, 44},
    {300, 1000, 8, 3, 11, 2, 4, 44, 232}, // swapped sides, same layer count
    {64, 64, 6, 1, 1, 1, 1, 64, 64},
    {65, 1, 6, 2, 3, 2, 1, 1, 1},
    {1024, 1024, 10, 1, 1, 1, 1, 1024, 1024},
    {1025, 1, 10, 2, 3, 2, 1, 1, 1},
    {Int32Max, 1, 6, 26, 67108863, 33554432, 1, 63, 1},                        // the most layers there can be
    {Int32Max, Int32Max, 6, 26, 1501199875790165, 33554432, 33554432, 63, 63}, // beyond 32 bits
};

class PictureTest : public ::testing::TestWithParam<PictureCase> {};

TEST_P(PictureTest, LayerCountGridAndEdgeTilesOfLayerZero)
{
    const PictureCase& p = GetParam();
    EXPECT_EQ(Number_of_layer(p.width, p.height, p.size), p.layers);
    EXPECT_EQ(PyramidGeometry(p.width, p.height, p.size).tileCount(), p.tiles);
    EXPECT_EQ(Number_of_thumbnail(p.width, p.size, 0), p.columns0);
    EXPECT_EQ(Number_of_thumbnail(p.height, p.size, 0), p.rows0);
    EXPECT_EQ(lastTileExtent(p.width, p.size, 0), p.lastWidth0);
    EXPECT_EQ(lastTileExtent(p.height, p.size, 0), p.lastHeight0);
    // Layers count from 0, so the top one is layers - 1. Whatever the shape of the picture, it
    // must come down to a single tile.
    EXPECT_EQ(Number_of_thumbnail_in_layer(p.width, p.height, p.size, p.layers - 1), 1);
}

// The suffix becomes part of the test name, as in 1000x300_size8. GoogleTest takes only letters,
// digits and underscores there and wants each name unique, so a new row must differ from the
// others in width, height or size.
INSTANTIATE_TEST_SUITE_P(Boundaries, PictureTest, ::testing::ValuesIn(PictureCases),
                         [](const ::testing::TestParamInfo<PictureCase>& test) {
                             const PictureCase& p = test.param;
                             return std::to_string(p.width) + "x" + std::to_string(p.height) + "_size" +
                                    std::to_string(p.size);
                         });

struct ThumbnailCountCase {
    std::int32_t dimension, size, layer, expected;
};

TEST(NumberOfThumbnail, CountsTheTilesOfTheShiftedDimension)
{
    // The shift drops the odd pixel before tiles are counted: 514 and 515 both become 257 on layer
    // 1 and need two tiles. At size 6, 1000 pixels fill 15 tiles of 64 and part of a 16th.
    constexpr ThumbnailCountCase cases[] = {
        {1000, 8, 0, 4}, {1000, 8, 1, 2}, {1000, 8, 2, 1}, {300, 8, 0, 2}, {300, 8, 1, 1},   {256, 8, 0, 1},
        {257, 8, 0, 2},  {514, 8, 1, 2},  {515, 8, 1, 2},  {1, 6, 0, 1},   {1000, 6, 0, 16}, {1000, 10, 0, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Number_of_thumbnail(c.dimension, c.size, c.layer), c.expected)
            << "dimension " << c.dimension << ", size " << c.size << ", layer " << c.layer;
    EXPECT_EQ(Number_of_thumbnail_in_layer(1000, 300, 8, 0), 8);
}

// Independent reference in 64 bits: the layer count is the smallest n >= 1 with
// max(W, H) <= 2^(size + n - 1); a layer's dimension is the shifted one, at least 1 pixel.
std::int32_t referenceLayers(std::int64_t width, std::int64_t height, std::int32_t size)
{
    // Starting at 1 gives a picture smaller than a tile its one layer.
    std::int32_t n = 1;
    // The shift is done in 64 bits because the exponent reaches 31: at size 6 and 26 layers the
    // bound is 2^31, the first power of two above Int32Max, which a signed 32-bit value cannot
    // hold.
    while (std::max(width, height) > (std::int64_t{1} << (size + n - 1)))
        ++n;
    return n;
}

std::int64_t referenceLayerDimension(std::int64_t dimension, std::int32_t layer)
{
    // Without the lower bound a thin side would vanish: 10 >> 4 is 0, and the layer would have no
    // tiles.
    return std::max<std::int64_t>(1, dimension >> layer);
}

TEST(Geometry, AgreesWithAReferenceAroundEveryPowerOfTwo)
{
    std::vector<std::int32_t> dimensions = {1, 2, 3, 10, 100, 300, 1000, 100000, Int32Max - 1, Int32Max};
    // Stops at bit 30 because 2^31 does not fit in the 32-bit dimension; Int32Max - 1 and Int32Max
    // in the list above cover that end. The neighbours p - 1 and p + 1 catch counts that are off
    // by one at a boundary.
    for (int bit = 5; bit <= 30; ++bit) {
        const std::int32_t p = std::int32_t{1} << bit;
        dimensions.insert(dimensions.end(), {p - 1, p, p + 1});
    }
    for (std::int32_t size = 6; size <= 10; ++size) {
        const std::int64_t side = std::int64_t{1} << size;
        for (const std::int32_t w : dimensions) {
            for (const std::int32_t h : dimensions) {
                const std::int32_t layers = referenceLayers(w, h, size);
                // ASSERT rather than EXPECT throughout these loops: the first mismatch ends the
                // test, where a wrong formula would otherwise report a failure for thousands of
                // combinations.
                ASSERT_EQ(Number_of_layer(w, h, size), layers) << w << " x " << h << ", size " << size;
                std::int64_t total = 0;
                for (std::int32_t layer = 0; layer < layers; ++layer) {
                    for (const std::int32_t d : {w, h}) {
                        const std::int64_t shifted = referenceLayerDimension(d, layer);
                        // Division rounded up, in 64 bits since adding side - 1 to a dimension
                        // near Int32Max would overflow 32. For 1000 pixels and 256-pixel tiles,
                        // 1255 / 256 gives 4, and the check of the last tile below then expects
                        // 1000 - 3 * 256 = 232.
                        const std::int64_t count = (shifted + side - 1) / side;
                        ASSERT_EQ(layerDimension(d, layer), shifted) << d << " at layer " << layer;
                        ASSERT_EQ(Number_of_thumbnail(d, size, layer), count)
                            << d << ", size " << size << ", layer " << layer;
                        ASSERT_EQ(lastTileExtent(d, size, layer), shifted - (count - 1) * side)
                            << d << ", size " << size << ", layer " << layer;
                    }
                    total += ((referenceLayerDimension(w, layer) + side - 1) / side) *
                             ((referenceLayerDimension(h, layer) + side - 1) / side);
                }
                ASSERT_EQ(PyramidGeometry(w, h, size).tileCount(), total) << w << " x " << h << ", size " << size;
            }
        }
    }
}

// Pictures whose smaller side runs out of pixels long before the top layer: every
// layer must still have a tile row and column, and the top layer must be one tile.
struct ThinPicture {
    std::int32_t width, height, size;
};

TEST(ExtremeAspectRatio, EveryLayerHasATileAndTheTopIsOneTile)
{
    // Both orientations are here, so neither width nor height can be taken for the longer side.
    // The rows with Int32Max also run the shifts up to the top layer that the longest side allows.
    constexpr ThinPicture pictures[] = {
        {100000, 10, 8}, {10, 100000, 8}, {Int32Max, 1, 6}, {1, Int32Max, 10}, {1 << 20, 3, 6},
    };
    for (const auto& p : pictures) {
        SCOPED_TRACE(std::to_string(p.width) + " x " + std::to_string(p.height) + ", size " + std::to_string(p.size));
        const std::int32_t layers = Number_of_layer(p.width, p.height, p.size);
        const std::int32_t side = std::int32_t{1} << p.size;
        for (std::int32_t layer = 0; layer < layers; ++layer) {
            for (const std::int32_t d : {p.width, p.height}) {
                const std::int32_t count = Number_of_thumbnail(d, p.size, layer);
                const std::int32_t last = lastTileExtent(d, p.size, layer);
                EXPECT_GE(count, 1) << "layer " << layer;
                EXPECT_GE(last, 1) << "layer " << layer;
                // A side that divides evenly must give a full last tile, not an extent of 0 and
                // not one tile more.
                EXPECT_LE(last, side) << "layer " << layer;
                // The tiles, the edge one at its own size, cover the layer exactly.
                EXPECT_EQ(std::int64_t{count - 1} * side + last, layerDimension(d, layer)) << "layer " << layer;
            }
        }
        EXPECT_EQ(Number_of_thumbnail_in_layer(p.width, p.height, p.size, layers - 1), 1);
    }
}

TEST(ExtremeAspectRatio, TheThinSideIsHeldAtOnePixel)
{
    // Ten layers because 2^16 = 65536 is too small for 100000 and 2^17 = 131072 is enough: 8 + n -
    // 1 = 17 gives n = 10.
    EXPECT_EQ(Number_of_layer(100000, 10, 8), 10);
    for (std::int32_t layer = 0; layer < 10; ++layer) {
        EXPECT_EQ(Number_of_thumbnail(10, 8, layer), 1) << "layer " << layer;
        EXPECT_EQ(lastTileExtent(10, 8, layer), std::max(1, 10 >> layer)) << "layer " << layer;
    }
    // Layer 3 reaches one pixel by the shift itself, 10 >> 3 = 1; layer 4 would shift to 0 and is
    // raised to 1.
    EXPECT_EQ(layerDimension(10, 3), 1);
    EXPECT_EQ(layerDimension(10, 4), 1);
    EXPECT_EQ(layerDimension(100000, 9), 195);
    EXPECT_EQ(Number_of_thumbnail_in_layer(100000, 10, 8, 9), 1);
    // One row on each layer, so the sum is of columns alone: 100000 / 256 rounds up to 391, 50000
    // / 256 to 196, and so on down to the 195 pixels of layer 9 in one tile.
    EXPECT_EQ(PyramidGeometry(100000, 10, 8).tileCount(), 391 + 196 + 98 + 49 + 25 + 13 + 7 + 4 + 2 + 1);
}

// Every check of a picture size names the function that made it, in the assertion text's fixed format.
struct AssertionCase {
    const char* call;
    // Wrapped in a callable so that the failing call runs inside the try block below and not while
    // the table is being built.
    std::function<void()> run;
    const char* function;
};

TEST(Assertions, NullOrNegativeSizesFailWithTheFunctionUnitAndLine)
{
    // The expected name is that of the function whose check fires, not always the one called: the
    // PyramidGeometry constructor is refused by Number_of_layer, whereas
    // Number_of_thumbnail_in_layer must report itself and not Number_of_thumbnail.
    const AssertionCase cases[] = {
        {"Number_of_layer(0, 300, 8)", [] { Number_of_layer(0, 300, 8); }, "Number_of_layer"},
        {"Number_of_layer(1000, 0, 8)", [] { Number_of_layer(1000, 0, 8); }, "Number_of_layer"},
        {"Number_of_layer(-1, 300, 8)", [] { Number_of_layer(-1, 300, 8); }, "Number_of_layer"},
        {"Number_of_layer(1000, INT32_MIN, 8)", [] { Number_of_layer(1000, Int32Min, 8); }, "Number_of_layer"},
        {"Number_of_thumbnail(0, 8, 0)", [] { Number_of_thumbnail(0, 8, 0); }, "Number_of_thumbnail"},
        {"Number_of_thumbnail(-1000, 8, 1)", [] { Number_of_thumbnail(-1000, 8, 1); }, "Number_of_thumbnail"},
        {"Number_of_thumbnail(INT32_MIN, 8, 0)", [] { Number_of_thumbnail(Int32Min, 8, 0); }, "Number_of_thumbnail"},
        {"Number_of_thumbnail_in_layer(0, 300, 8, 0)", [] { Number_of_thumbnail_in_layer(0, 300, 8, 0); },
         "Number_of_thumbnail_in_layer"},
        {"Number_of_thumbnail_in_layer(1000, 0, 8, 0)", [] { Number_of_thumbnail_in_layer(1000, 0, 8, 0); },
         "Number_of_thumbnail_in_layer"},
        {"Number_of_thumbnail_in_layer(1000, -1, 8, 1)", [] { Number_of_thumbnail_in_layer(1000, -1, 8, 1); },
         "Number_of_thumbnail_in_layer"},
        {"PyramidGeometry(0, 300, 8)", [] { PyramidGeometry(0, 300, 8); }, "Number_of_layer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        const std::string message = std::string("Picture size null or negative in ") + c.function;
        try {
            c.run();
            // Reached only if the call returned without throwing. It records the failure and lets
            // the remaining rows run.
            ADD_FAILURE() << "no assertion failure";
        } catch (const AssertionFailure& e) {
            EXPECT_EQ(e.message(), message);
            // The message goes into the pattern unescaped, which works because it consists of
            // letters, spaces and underscores. The parentheses and the dot of the location are
            // escaped. Any positive line number matches, so edits to pano_common.cpp do not break
            // the test, but renaming that unit does.
            const std::regex format(message + R"( \(pano_common\.cpp, ligne [1-9][0-9]*\))");
            EXPECT_TRUE(std::regex_match(e.what(), format)) << e.what();
        }
    }
}

TEST(Assertions, NumberOfThumbnailChecksOnlyItsOneDimension)
{
    // The companion height is not passed, so it cannot be checked here; 300 >> 1 = 150 pixels fit
    // in one tile.
    EXPECT_EQ(Number_of_thumbnail(300, 8, 1), 1);
    EXPECT_THROW(Number_of_thumbnail(0, 8, 1), AssertionFailure);
}

struct LayerDirectoryCase {
    const char* root;
    std::int32_t layer;
    const char* expected;
};

TEST(Naming, LayerDirectoriesHaveAtLeastTwoDigits)
{
    // Two digits are a minimum and not a fixed width, so layer 100 keeps all three. The root is
    // put in front as it stands, which means it must bring its own trailing slash; an empty root
    // gives a relative path.
    constexpr LayerDirectoryCase cases[] = {
        {"", 0, "layer00/"},
        {"", 1, "layer01/"},
        {"", 9, "layer09/"},
        {"", 10, "layer10/"},
        {"", 25, "layer25/"},
        {"", 100, "layer100/"},
        {"pics/", 3, "pics/layer03/"},
        {"/data/pano/", 12, "/data/pano/layer12/"},
        {"http://host/p/", 0, "http://host/p/layer00/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(layerDirectory(c.root, c.layer), c.expected) << "root '" << c.root << "', layer " << c.layer;
}

struct ThumbnailFileCase {
    const char* directory;
    // Tile indices outgrow 32 bits: 1125899906842623 is 2^50 - 1, the last index on layer 0 of an
    // Int32Max square picture in 64-pixel tiles, with 2^25 columns and 2^25 rows.
    std::int64_t index;
    const char* expected;
};

TEST(Naming, TileFilesCarryTheirIndexWithoutLeadingZeros)
{
    // The directory is joined without adding a slash, so it has to end in one, as the results of
    // layerDirectory do. An empty directory leaves the bare file name.
    constexpr ThumbnailFileCase cases[] = {
        {"layer00/", 0, "layer00/square0.jpg"},
        {"layer00/", 7, "layer00/square7.jpg"},
        {"layer01/", 10, "layer01/square10.jpg"},
        {"/data/pano/layer100/", 123456, "/data/pano/layer100/square123456.jpg"},
        {"layer00/", 1125899906842623, "layer00/square1125899906842623.jpg"},
        {"", 3, "square3.jpg"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tileFileName(c.directory, c.index), c.expected);
}

struct DirectoryCase {
    const char* path;
    const char* expected;
};

TEST(Naming, DirectoryOfKeepsEverythingUpToTheLastSlash)
{
    // The result is either empty or ends in a slash, the form layerDirectory and tileFileName
    // expect in front. A path without a slash gives the empty string and not "./", and one that
    // already ends in a slash comes back unchanged.
    constexpr DirectoryCase cases[] = {
        {"a/b/c.tif", "a/b/"}, {"c.tif", ""}, {"/c.tif", "/"},
        {"a/b/", "a/b/"},      {"", ""},      {"http://host/dir/pano.txt", "http://host/dir/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(directoryOf(c.path), c.expected) << "path '" << c.path << "'";
}

} // namespace
} // namespace pano
