// The row writer: a picture written row by row is the tile encoder's, and is a file
// only once it is whole.
#include "jpeg/row_writer.h"
#include "jpeg/tile_codec.h"
#include "temp_dir.h"
#include "test_pictures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace pano {
namespace {

using testing::factsOf;
using testing::fileBytes;
using testing::filesIn;
using testing::quadrants;
using testing::TempDir;

// A picture written row by row is the tile encoder's of the same pixels, byte for
// byte, and is a file only once its last row is in.
TEST(JpegRowWriter, writesRowsIntoOneJpegThatAppearsWithTheLastRow)
{
    TempDir dir;
    const Bitmap picture = quadrants(37, 21);
    std::vector<std::uint8_t> rgb(3 * 37 * 21);
    for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 37; ++x)
            for (int c = 0; c < 3; ++c)
                rgb[static_cast<std::size_t>(3 * (y * 37 + x) + c)] = picture.row(y)[3 * x + 2 - c];
    {
        JpegRowWriter writer(dir / "whole.jpg", 37, 21, 80, "1-0123456789abcdef");
        for (int y = 0; y < 20; y += 4)
            ASSERT_TRUE(writer.writeRows(&rgb[static_cast<std::size_t>(3 * 37 * y)], 4, 3 * 37)) << writer.lastError();
        EXPECT_FALSE(writer.complete());
        EXPECT_EQ(filesIn(dir.path()).count("whole.jpg"), 0u);
        ASSERT_TRUE(writer.writeRows(&rgb[3 * 37 * 20], 1, 3 * 37)) << writer.lastError();
        EXPECT_TRUE(writer.complete());
        EXPECT_FALSE(writer.writeRows(rgb.data(), 1, 3 * 37)) << "no row past the last";
    }
    EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{"whole.jpg"});
    const std::vector<std::uint8_t> jpeg = fileBytes(dir / "whole.jpg");
    EXPECT_EQ(factsOf(jpeg).width, 37);
    EXPECT_EQ(factsOf(jpeg).height, 21);
    std::vector<std::uint8_t> tile;
    JpegEncoder encoder;
    ASSERT_TRUE(encoder.encode(rgb.data(), 37, 21, 3 * 37, 3, false, 80, tile));
    EXPECT_EQ(jpeg, tile);
}

TEST(JpegRowWriter, leavesNoFileWhenItEndsBeforeTheLastRowOrCannotWrite)
{
    TempDir dir;
    const std::vector<std::uint8_t> row(3 * 16, 128);
    {
        JpegRowWriter writer(dir / "half.jpg", 16, 8, 80, "1-0123456789abcdef");
        ASSERT_TRUE(writer.writeRows(row.data(), 1, row.size()));
    }
    JpegRowWriter nowhere(dir / "no/such/dir/x.jpg", 16, 1, 80, "1-0123456789abcdef");
    EXPECT_FALSE(nowhere.writeRows(row.data(), 1, row.size()));
    EXPECT_TRUE(filesIn(dir.path()).empty());
}

} // namespace
} // namespace pano
