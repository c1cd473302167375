// Tiles' coefficients joined into one picture are the picture encoded whole, and
// tiles that do not make the picture are refused without a file.
#include "jpeg/coefficient_codec.h"
#include "jpeg/coefficient_joiner.h"
#include "jpeg/tile_codec.h"
#include "temp_dir.h"
#include "test_pictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace pano {
namespace {

using testing::picture;
using testing::Picture;

class CoefficientJoining : public testing::EveryBlockVectors {};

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
TEST_P(CoefficientJoining, joinedTilesAreThePictureEncodedWhole)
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

INSTANTIATE_TEST_SUITE_P(VectorPaths, CoefficientJoining, testing::Every_block_vectors, testing::wayName);

} // namespace
} // namespace pano
