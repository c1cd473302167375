// The descriptor reader against real servers: the pyramids vips dzsave makes of one
// picture in the web's four layouts, served by nginx, and a live IIIF image server
// (iipsrv) serving the same picture from a pyramidal TIFF. Each descriptor is fetched
// over HTTP and read as from a server, then tiles of every level it serves are fetched
// at the addresses the reader builds (every tile of a small level, the corners and the
// centre of a larger one): each must come with 200 as a JPEG of the size the level and
// the tile grid give, Deep Zoom's overlap included.
#include "descriptors/pyramid_descriptor.h"
#include "errors.h"
#include "jpeg/tile_codec.h"
#include "layout.h"
#include "png_writer.h"
#include "test_servers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace pano {
namespace {

using testing::loopbackGet;
using testing::LoopbackResponse;

// Odd sides, so that every level rounds.
constexpr std::int32_t Width = 3001;
constexpr std::int32_t Height = 1999;

// Smooth enough for small JPEG tiles, varied enough that a tile is no flat colour.
void writePicture(const std::string& path, std::int32_t width = Width, std::int32_t height = Height)
{
    tools::PngWriteOptions png;
    png.width = static_cast<std::uint32_t>(width);
    png.height = static_cast<std::uint32_t>(height);
    tools::writePng(path, png, [](std::uint32_t x, std::uint32_t y, int s) {
        return static_cast<std::uint16_t>((x / 3 + y / 5 + static_cast<std::uint32_t>(s) * 80) & 255);
    });
}

std::span<const std::uint8_t> bytesOf(const std::string& text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Level k's side: the picture's divided by 2^k and rounded up, as OpenSeadragon sizes
// the levels of Deep Zoom and IIIF and as vips makes those of all its layouts.
std::int32_t levelSide(std::int32_t side, std::int32_t k)
{
    return static_cast<std::int32_t>((std::int64_t{side} + (std::int64_t{1} << k) - 1) >> k);
}

// Level k's side in a TIFF pyramid vips makes, as iipsrv serves it: halved rounding
// down, held at one pixel.
std::int32_t tiffLevelSide(std::int32_t side, std::int32_t k)
{
    return std::max(1, side >> k);
}

// The pixels of tile index along a level's side: its share of the grid, and the overlap
// toward each neighbour.
std::int32_t tileSpan(std::int32_t index, std::int32_t tile, std::int32_t overlap, std::int32_t extent)
{
    const std::int64_t from = std::int64_t{index} * tile - (index > 0 ? overlap : 0);
    const std::int64_t to = std::min<std::int64_t>(extent, (std::int64_t{index} + 1) * tile + overlap);
    return static_cast<std::int32_t>(to - from);
}

// Every tile of a level of a few tiles; of a larger one its corners and its centre.
std::set<std::pair<std::int32_t, std::int32_t>> sampleTiles(const PyramidGeometry& geometry, std::int32_t level)
{
    const std::int32_t columns = geometry.columns(level), rows = geometry.rows(level);
    std::set<std::pair<std::int32_t, std::int32_t>> tiles;
    if (std::int64_t{columns} * rows <= 16) {
        for (std::int32_t row = 0; row < rows; ++row)
            for (std::int32_t column = 0; column < columns; ++column)
                tiles.emplace(column, row);
        return tiles;
    }
    const std::int32_t right = columns - 1;
    const std::int32_t bottom = rows - 1;
    return {{0, 0}, {right, 0}, {0, bottom}, {right, bottom}, {columns / 2, rows / 2}};
}

// The descriptor at url, read as the viewer reads one from a server; fails the test
// with the reader's reason and the text when it is refused.
PyramidDescriptor fetchDescriptor(const std::string& url)
{
    const LoopbackResponse response = loopbackGet(url);
    EXPECT_EQ(response.status, 200) << url;
    try {
        return parsePyramidDescriptor(bytesOf(response.body), url, false);
    } catch (const Error& e) {
        ADD_FAILURE() << url << " is refused: " << e.what() << "\n" << response.body;
        return {};
    }
}

// Fetches the sample of tiles of every level the descriptor serves; returns how many
// tiles came as they should.
int expectTilesServed(const PyramidDescriptor& d, std::int32_t (*side)(std::int32_t, std::int32_t) = levelSide)
{
    JpegDecoder decoder;
    int good = 0;
    const PyramidGeometry& g = d.geometry;
    for (std::int32_t k = 0; k < g.layerCount(); ++k) {
        if (g.layerAbsent(k))
            continue;
        const std::int32_t levelWidth = side(g.width(), k);
        const std::int32_t levelHeight = side(g.height(), k);
        for (const auto& [column, row] : sampleTiles(g, k)) {
            const std::string url = d.tileAddress(k, column, row);
            SCOPED_TRACE("level " + std::to_string(k) + " tile " + std::to_string(column) + ", " + std::to_string(row) +
                         ": " + url);
            const LoopbackResponse response = loopbackGet(url);
            EXPECT_EQ(response.status, 200);
            if (response.status != 200)
                continue;
            EXPECT_TRUE(response.body.starts_with("\xFF\xD8")) << "not a JPEG";
            Bitmap pixels;
            EXPECT_TRUE(decoder.decode(bytesOf(response.body), pixels, true, 0)) << "not a whole JPEG";
            const int width = tileSpan(column, g.tileWidth(), g.overlap(), levelWidth);
            const int height = tileSpan(row, g.tileHeight(), g.overlap(), levelHeight);
            EXPECT_EQ(pixels.width(), width);
            EXPECT_EQ(pixels.height(), height);
            good += pixels.width() == width && pixels.height() == height ? 1 : 0;
        }
    }
    return good;
}

TEST(ServedPyramids, VipsDzsaveLayoutsServeEveryTileTheReaderAddressesAtItsSize)
{
    if (const std::string missing = testing::missingVips(); !missing.empty())
        GTEST_SKIP() << missing;
    const testing::TempDir dir;
    writePicture(dir / "pic.png");
    const testing::VipsPyramidServer server(dir.path() / "pic.png");
    struct Served {
        LayoutKind kind;
        std::int32_t tileSide, overlap; // vips' defaults for the layout
        std::int32_t levels;
    };
    // Deep Zoom down to 1 x 1; the others to the first level one tile holds.
    const Served served[] = {
        {LayoutKind::DeepZoom, 254, 1, 13},
        {LayoutKind::Zoomify, 256, 0, 5},
        {LayoutKind::Iiif2, 512, 0, 4},
        {LayoutKind::Iiif3, 512, 0, 4},
    };
    for (const Served& s : served) {
        SCOPED_TRACE(std::string(layoutName(s.kind)));
        const PyramidDescriptor d = fetchDescriptor(server.descriptorUrl(s.kind));
        EXPECT_EQ(d.kind, s.kind);
        EXPECT_EQ(d.geometry.width(), Width);
        EXPECT_EQ(d.geometry.height(), Height);
        EXPECT_EQ(d.geometry.tileWidth(), s.tileSide);
        EXPECT_EQ(d.geometry.overlap(), s.overlap);
        ASSERT_EQ(d.geometry.layerCount(), s.levels);
        EXPECT_GT(expectTilesServed(d), s.levels);
    }
}

// iipsrv serves a TIFF's own levels, halved rounding down, and lists them so in its
// sizes: the reader takes its levels so, or a level rounded up would ask for a column
// of tiles the TIFF does not have (2049 pixels: 1025 at level 1, five columns of 256,
// where the TIFF has 1024 and four; iipsrv 1.1 falls over such a request).
TEST(ServedPyramids, IipsrvInfoJsonReadsAsALevel1ServiceWhoseTilesComeAtTheirSize)
{
    for (const std::string& missing : {testing::missingIiifServer(), testing::missingVips()})
        if (!missing.empty())
            GTEST_SKIP() << missing;
    struct Picture {
        std::int32_t width, height, levels;
    };
    for (const Picture& picture : {Picture{Width, Height, 5}, Picture{2049, 1000, 4}}) {
        SCOPED_TRACE(std::to_string(picture.width) + " x " + std::to_string(picture.height));
        const testing::TempDir images;
        writePicture(images / "pic.png", picture.width, picture.height);
        testing::makePyramidalTiff(images / "pic.png", images / "pic.tif");
        const testing::IiifServer server(images.path());

        const LoopbackResponse info = loopbackGet(server.infoUrl("pic.tif"));
        ASSERT_EQ(info.status, 200) << server.log();
        EXPECT_EQ(info.contentType, "application/ld+json");
        const PyramidDescriptor d = fetchDescriptor(server.infoUrl("pic.tif"));
        EXPECT_EQ(d.kind, LayoutKind::Iiif2);
        EXPECT_EQ(d.base.complianceLevel, 1);
        EXPECT_EQ(d.geometry.width(), picture.width);
        EXPECT_EQ(d.geometry.height(), picture.height);
        EXPECT_EQ(d.geometry.tileWidth(), 256);
        EXPECT_EQ(d.geometry.tileHeight(), 256);
        EXPECT_EQ(d.geometry.rounding(), LevelRounding::Down);
        // The id iipsrv writes from the request, its query, host and port as the client
        // asked, is where the tiles are asked for.
        EXPECT_EQ(d.base.url, server.serviceUrl("pic.tif") + "/");
        // Its scale factors go down to the level one tile holds, and the limits of its
        // profile (5000 pixels) leave every level within reach.
        ASSERT_EQ(d.geometry.layerCount(), picture.levels);
        for (std::int32_t k = 0; k < d.geometry.layerCount(); ++k) {
            EXPECT_FALSE(d.geometry.layerAbsent(k)) << "level " << k;
            EXPECT_EQ(d.geometry.layerWidth(k), tiffLevelSide(picture.width, k)) << "level " << k;
        }
        EXPECT_GT(expectTilesServed(d, tiffLevelSide), picture.levels) << server.log();
    }
}

} // namespace
} // namespace pano
