// Frames of pyramids whose levels do not fit the tile budget: a IIIF service that
// serves nothing coarser than the picture itself is shown within the budget, from its
// tiles decoded smaller, with the pixels of a pyramid of every level; a descriptor
// whose coarsest level cannot be shown within the budget at all is refused.
#include "bitmap.h"
#include "close_frames.h"
#include "cut_it.h"
#include "cut_pyramid.h"
#include "description.h"
#include "descriptors/pyramid_descriptor.h"
#include "errors.h"
#include "file_io.h"
#include "pano_content.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <regex>
#include <string>

namespace pano {
namespace {

using testing::closeShare;
using testing::NoProgress;
using testing::TempDir;
using testing::writeFile;

constexpr std::int32_t Side = 2048;
constexpr std::size_t Tile_bytes = 3 * 512 * 512; // a level-0 tile decoded

// Smooth, with detail at every scale, as a photograph.
std::uint8_t pixel(std::uint32_t x, std::uint32_t y, std::uint16_t sample)
{
    const double wave =
        128 + 60 * std::sin(x / 41.0 + sample) * std::cos(y / 29.0) + 40 * std::sin((x + 2 * y) / 233.0);
    return static_cast<std::uint8_t>(std::lround(std::clamp(wave, 0.0, 255.0)));
}

// Tiles as the JPEG decoder gives them, and the largest buffer it gave and the most
// halvings it decoded at.
struct CountingDecoder : JpegTileDecoder {
    CountingDecoder(std::size_t& largest, int& reduction) : m_largest(largest), m_reduction(reduction) {}
    bool decodePlaced(std::span<const std::uint8_t> jpeg, const TilePlacement& placement,
                      std::vector<std::uint8_t>& tile) override
    {
        const bool ok = JpegTileDecoder::decodePlaced(jpeg, placement, tile);
        m_largest = std::max(m_largest, tile.size());
        m_reduction = std::max(m_reduction, placement.reduction);
        return ok;
    }
    std::size_t& m_largest;
    int& m_reduction;
};

// A 2048 x 2048 picture cut into IIIF 2's 512-pixel tiles, its descriptor twice: as
// cut, every level served, and with the picture's own level only (scaleFactors [1]),
// beside it in the folder of the tiles.
class SingleLevelService : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new TempDir;
        tools::TiffWriteOptions options;
        options.width = Side;
        options.height = Side;
        tools::writeTiff(*s_dir / "pic.tif", options, pixel);
        CutSettings settings;
        settings.source = *s_dir / "pic.tif";
        settings.layout = LayoutKind::Iiif2;
        settings.quality = 90;
        settings.baseUrl = "https://example.com/iiif";
        CutOptions where;
        where.root = s_dir->root();
        NoProgress progress;
        ASSERT_TRUE(cutPyramid(settings, progress, where).complete());
        std::vector<std::uint8_t> bytes;
        ASSERT_TRUE(readFile(every(), Largest_pyramid_descriptor, bytes));
        const std::string info(bytes.begin(), bytes.end());
        const std::string single =
            std::regex_replace(info, std::regex(R"("scaleFactors": \[[^\]]*\])"), R"("scaleFactors": [1])");
        ASSERT_NE(single, info);
        writeFile(onlyTheFinest(), single);
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    static std::string every() { return *s_dir / "pic/info.json"; }
    static std::string onlyTheFinest() { return *s_dir / "pic/finest.json"; }

    static TempDir* s_dir;
};

TempDir* SingleLevelService::s_dir = nullptr;

Bitmap frameOf(TPanoContent& content, double x, double y, double scale, Sampling sampling)
{
    Bitmap frame(200, 120, PixelFormat::pf24bit);
    content.Render(frame, sampling, x, y, scale);
    return frame;
}

// Every tile of the one level takes 12 MiB decoded. Within 1 MiB the frames paint
// from those tiles decoded at a quarter; within 4 MiB, those zoomed in paint from a
// few tiles at their own size. Either way the pixels are those of the pyramid of
// every level at that scale, and what is held never passes the budget, nor does any
// one tile decoded.
TEST_F(SingleLevelService, everyFrameKeepsWithinTheBudgetWithThePixelsOfEveryLevel)
{
    struct Case {
        std::size_t budget;
        double x, y, scale;
        int mostHalvings; // at which the tiles are decoded
    };
    const Case cases[] = {
        {1 << 20, 1024, 1024, 10.24, 2}, // the whole picture across the frame
        {1 << 20, 1024, 1024, 4, 2},     {1 << 20, 300, 1900, 4.5, 2},
        {4 << 20, 1024, 1024, 1, 1}, // from four level-0 tiles and a halved one
        {4 << 20, 1800, 200, 1.5, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("budget " + std::to_string(c.budget) + ", view at " + std::to_string(c.x) + "," +
                     std::to_string(c.y) + " scale " + std::to_string(c.scale));
        std::size_t largest = 0;
        int halvings = 0;
        TPanoContent single(nullptr, std::make_unique<CountingDecoder>(largest, halvings));
        single.setTileBudget(c.budget);
        single.OpenLocal(onlyTheFinest());
        TPanoContent every;
        every.OpenLocal(SingleLevelService::every());
        for (const Sampling sampling : {Sampling::Nearest, Sampling::Bilinear})
            EXPECT_GE(
                closeShare(frameOf(single, c.x, c.y, c.scale, sampling), frameOf(every, c.x, c.y, c.scale, sampling)),
                0.99)
                << (sampling == Sampling::Nearest ? "nearest" : "bilinear");
        EXPECT_EQ(single.tilesFailed(), 0);
        EXPECT_LE(single.store().mostBytesHeld(), c.budget);
        EXPECT_LE(largest, c.budget);
        EXPECT_EQ(halvings, c.mostHalvings);
    }
}

// Zoomed in where the budget leaves no room for a tile at its own size, a frame is
// still painted whole, from the tiles decoded at a half or a quarter, within the
// budget: for a picture this smooth, the frame of every level but for the sharpness
// the picture does not have.
TEST_F(SingleLevelService, aFrameZoomedInPastWhatTheBudgetHoldsIsPaintedFromSmallerTiles)
{
    std::size_t largest = 0;
    int halvings = 0;
    TPanoContent single(nullptr, std::make_unique<CountingDecoder>(largest, halvings));
    const std::size_t budget = Tile_bytes; // one level-0 tile, and room for nothing else
    single.setTileBudget(budget);
    single.OpenLocal(onlyTheFinest());
    TPanoContent every;
    every.OpenLocal(SingleLevelService::every());
    for (const auto& [x, y] : {std::pair{1024.0, 1024.0}, std::pair{10.0, 10.0}, std::pair{1990.0, 1000.0}}) {
        SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
        EXPECT_GE(
            closeShare(frameOf(single, x, y, 0.5, Sampling::Bilinear), frameOf(every, x, y, 0.5, Sampling::Bilinear)),
            0.99);
        EXPECT_LE(single.store().mostBytesHeld(), budget);
    }
    EXPECT_EQ(halvings, 2);
    EXPECT_LE(largest, budget / 4);
    EXPECT_EQ(single.tilesFailed(), 0);
}

// Whether a descriptor opens within a budget: its coarsest level, decoded as small as
// its tiles allow (halved at most three times, while their sides stay whole and they
// have no overlap), must fit whole, as the view of the whole picture needs it and
// every other view falls back on it.
TEST(FrameBudget, aPanoramaWhoseCoarsestLevelCannotFitTheBudgetIsRefused)
{
    const auto iiif = [](int side, int tile, const std::string& factors) {
        return R"({"@context": "http://iiif.io/api/image/2/context.json", "@id": "https://example.com/iiif/p",
            "protocol": "http://iiif.io/api/image", "width": )" +
               std::to_string(side) + R"(, "height": )" + std::to_string(side) +
               R"(, "profile": ["http://iiif.io/api/image/2/level0.json"],
            "tiles": [{"width": )" +
               std::to_string(tile) + R"(, "scaleFactors": [)" + factors + "]}]}";
    };
    const std::string deepZoom = R"(<?xml version="1.0" encoding="UTF-8"?>
<Image xmlns="http://schemas.microsoft.com/deepzoom/2008" Format="jpg" Overlap="1" TileSize="254">
<Size Width="2048" Height="2048"/></Image>)";
    struct Case {
        const char* what;
        std::string name, descriptor;
        std::size_t budget;
        std::int32_t layers; // 0: refused
    };
    const Case cases[] = {
        {"one level, within the budget at a quarter", "info.json", iiif(2048, 512, "1"), 1 << 20, 3},
        {"one level, within the budget at an eighth only", "info.json", iiif(2048, 512, "1"), 16 * 3 * 64 * 64, 4},
        {"one level, not even at an eighth", "info.json", iiif(2048, 512, "1"), 16 * 3 * 64 * 64 - 1, 0},
        {"one level, tiles halved only twice while whole", "info.json", iiif(2000, 500, "1"), 16 * 3 * 125 * 125, 3},
        {"one level, tiles halved only twice, too large", "info.json", iiif(2000, 500, "1"), 16 * 3 * 125 * 125 - 1, 0},
        {"every level, as it is", "info.json", iiif(2048, 512, "1, 2, 4, 8"), Tile_bytes, 4},
        {"every level, its one-tile top halved", "info.json", iiif(2048, 512, "1, 2, 4, 8"), Tile_bytes - 1, 5},
        {"Deep Zoom, whose overlap is never halved, its top within", "p.dzi", deepZoom, 3 * 256 * 256, 12},
        {"Deep Zoom, its top beyond", "p.dzi", deepZoom, 3 * 256 * 256 - 1, 0},
        {"the own layout, its top within", "pano.txt", descriptionText(2048, 2048, 8, 0, 0), 3 * 256 * 256, 4},
        {"the own layout, never reduced", "pano.txt", descriptionText(2048, 2048, 8, 0, 0), 3 * 256 * 256 - 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        writeFile(dir / c.name, c.descriptor);
        TPanoContent content;
        content.setTileBudget(c.budget);
        if (c.layers == 0) {
            try {
                content.OpenLocal(dir / c.name);
                ADD_FAILURE() << "opened";
            } catch (const Error& error) {
                const std::string message = error.what();
                EXPECT_NE(message.find("The panorama's coarsest level takes "), std::string::npos) << message;
                EXPECT_NE(message.find("more than the " + std::to_string(c.budget) +
                                       " bytes of decoded tiles the viewer may keep"),
                          std::string::npos)
                    << message;
            }
            EXPECT_EQ(content.LayerCount(), 0) << "nothing opened";
        } else {
            content.OpenLocal(dir / c.name);
            EXPECT_EQ(content.LayerCount(), c.layers);
        }
    }
    TempDir dir;
    writeFile(dir / "info.json", iiif(2048, 512, "1"));
    TPanoContent content;
    content.setTileBudget(1000);
    try {
        content.OpenLocal(dir / "info.json");
        ADD_FAILURE() << "opened";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "The panorama's coarsest level takes 196608 bytes decoded, 16 tiles of 64 x 64 "
                                   "pixels at the smallest size they decode to, more than the 1000 bytes of decoded "
                                   "tiles the viewer may keep");
    }
}

} // namespace
} // namespace pano
