// Sampling one layer at a panorama position: nearest with halves to even and the
// wrap of the cylinder and the sphere, bilinear with its neighbours and blending,
// mid-gray outside a layer, and one request per tile, from tiles made in memory; and
// the front's SamplePixel and TilePixel, whose requests go to its tile source.
#include "frame_sampler.h"
#include "memory_tiles.h"
#include "pattern_pyramid.h"

#include <gtest/gtest.h>

namespace pano {
namespace {

using testing::LocalPanorama;
using testing::MemoryTiles;
using testing::okBody;
using testing::Origin;
using testing::originOf;

struct Sample {
    bool found;
    std::uint8_t red, green, blue;
};

Sample sample(TPanoContent& content, int layer, float x, float y, Sampling sampling)
{
    Sample s{false, 0, 0, 0};
    s.found = content.SamplePixel(layer, x, y, sampling, s.red, s.green, s.blue);
    return s;
}

// A sampler of its own, which may load, for each sample.
Sample sample(MemoryTiles& tiles, int layer, float x, float y, Sampling sampling)
{
    Colour colour{};
    const bool found = FrameSampler(tiles, true).samplePixel(layer, x, y, sampling, colour);
    return {found, colour.red, colour.green, colour.blue};
}

TEST(NearestSampling, readsTheRoundedPixelOfItsLayer)
{
    struct Case {
        std::uint8_t projection;
        int layer;
        float x, y;
        std::optional<Origin> expected; // nothing: mid-gray
    };
    const Case cases[] = {
        {0, 0, 2.5f, 0, Origin{0, 2, 0}}, // halves go to the even neighbour
        {0, 0, 3.5f, 0, Origin{0, 4, 0}},     {0, 0, 100.49f, 7.5f, Origin{0, 100, 8}},
        {0, 1, 639.4f, 5, std::nullopt},                                    // 319.7 rounds to 320, outside layer 1
        {1, 1, 639.4f, 5, Origin{1, 0, 2}},                                 // ... which the cylinder wraps to column 0
        {2, 0, -1, 7, Origin{0, 639, 7}},                                   // the sphere wraps negative columns
        {1, 0, 639.6f, 7, Origin{0, 0, 7}},   {0, 3, 5, 319, std::nullopt}, // 39.875 rounds to 40, below layer 3
        {1, 3, 5, 319, std::nullopt},                                       // rows never wrap
        {0, 2, 600, 300, Origin{2, 150, 75}},                               // a position is read at X / 2^k
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "projection " << int(c.projection) << " layer " << c.layer << " at " << c.x << "," << c.y);
        MemoryTiles tiles(640, 320, static_cast<Projection>(c.projection));
        const Sample s = sample(tiles, c.layer, c.x, c.y, Sampling::Nearest);
        ASSERT_TRUE(s.found);
        EXPECT_EQ(originOf(tiles.geometry(), s.red, s.green, s.blue), c.expected);
    }
}

TEST(BilinearSampling, blendsTheFourNeighbours)
{
    struct Case {
        std::uint8_t projection;
        float x, y;
        Sample expected;
    };
    const Case cases[] = {
        // On a pixel: that pixel, though all four neighbours are read.
        {0, 10, 20, {true, 0, 20, 10}},
        // blue 10.25 -> 10; green 20.5 -> 20 (half to even); red of tile 0.
        {0, 10.25f, 20.5f, {true, 0, 20, 10}},
        // Last column of a flat panorama: half of the column, half mid-gray.
        // blue 63/128 -> 95.5 -> 96, green 3/128 -> 65.5 -> 66, red 9/128 -> 68.5 -> 68.
        {0, 639.5f, 3, {true, 68, 66, 96}},
        // Last column of a cylinder: half of column 639, half of column 0.
        // blue 63/0 -> 31.5 -> 32, green 3, red 9/0 -> 4.5 -> 4.
        {1, 639.5f, 3, {true, 4, 3, 32}},
        // Last row blends with mid-gray in every projection: blue 5/128 -> 66.5 -> 66,
        // green 63/128 -> 95.5 -> 96, red (tile 40) 40/128 -> 84.
        {2, 5, 319.5f, {true, 84, 96, 66}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "projection " << int(c.projection) << " at " << c.x << "," << c.y);
        MemoryTiles tiles(640, 320, static_cast<Projection>(c.projection));
        const Sample s = sample(tiles, 0, c.x, c.y, Sampling::Bilinear);
        ASSERT_TRUE(s.found);
        EXPECT_EQ(s.blue, c.expected.blue);
        EXPECT_EQ(s.green, c.expected.green);
        EXPECT_EQ(s.red, c.expected.red);
    }
}

TEST(TileRequests, aSamplerRequestsATileOnceAndOneThatMayNotLoadNone)
{
    MemoryTiles tiles(640, 320);
    tiles.holdBack = true;
    Colour colour{};
    FrameSampler worker(tiles, false);
    EXPECT_FALSE(worker.samplePixel(0, 70, 10, Sampling::Nearest, colour));
    EXPECT_TRUE(worker.metUnrequestedTile());
    EXPECT_TRUE(tiles.requests.empty());
    EXPECT_EQ(tiles.store().state({0, 1}), tsNotLoaded);

    FrameSampler sampler(tiles, true);
    EXPECT_FALSE(sampler.samplePixel(0, 70, 10, Sampling::Nearest, colour));
    EXPECT_EQ(tiles.store().state({0, 1}), tsLoading);
    EXPECT_FALSE(sampler.samplePixel(0, 71, 11, Sampling::Nearest, colour));
    EXPECT_FALSE(FrameSampler(tiles, true).samplePixel(0, 70, 10, Sampling::Nearest, colour))
        << "a tile loading is not asked for again";
    EXPECT_FALSE(sampler.metUnrequestedTile());
    EXPECT_EQ(tiles.requests.size(), 1u);
    EXPECT_TRUE(tiles.requests.front() == (TileKey{0, 1}));

    tiles.arrive();
    ASSERT_TRUE(FrameSampler(tiles, false).samplePixel(0, 70, 10, Sampling::Nearest, colour));
    EXPECT_EQ(originOf(tiles.geometry(), colour.red, colour.green, colour.blue), (Origin{0, 70, 10}));
    EXPECT_EQ(tiles.requests.size(), 1u);
}

TEST(TileRequests, aLocalTileIsReadOnFirstTouchAndAMissingOneOnlyOnce)
{
    LocalPanorama panorama(640, 320);
    std::filesystem::remove(panorama.dir.root() + "layer00/square1.jpg");
    EXPECT_TRUE(sample(panorama.content, 0, 10, 10, Sampling::Nearest).found);
    EXPECT_EQ(panorama.content.TileStates()[0][0], tsLoaded);
    EXPECT_FALSE(sample(panorama.content, 0, 70, 10, Sampling::Nearest).found);
    EXPECT_EQ(panorama.content.TileStates()[0][1], tsError);
    // The file comes back, but a failed tile is not tried again until the next open.
    testing::writeFile(panorama.dir.root() + "layer00/square1.jpg", "0 1");
    EXPECT_FALSE(sample(panorama.content, 0, 70, 10, Sampling::Nearest).found);
    panorama.content.OpenLocal(panorama.dir.root() + "pano.txt");
    EXPECT_TRUE(sample(panorama.content, 0, 70, 10, Sampling::Nearest).found);
}

TEST(TileRequests, bilinearStopsAtTheFirstNeighbourThatIsNotLoaded)
{
    testing::FakeHttpClient http;
    http.descriptions["http://example.test/pano.txt"] = okBody(descriptionText(640, 320, 6, 0, 0));
    TPanoContent content(&http, std::make_unique<testing::PatternDecoder>());
    content.OpenRemote("http://example.test/pano.txt", "", "");
    const std::size_t afterOpen = http.tileRequests.size();

    // (63, 10) lies in tile 0, its right neighbours in tile 1.
    EXPECT_FALSE(sample(content, 0, 63.5f, 10, Sampling::Bilinear).found);
    EXPECT_EQ(http.tileRequests.size(), afterOpen + 1);
    EXPECT_FALSE(sample(content, 0, 63.5f, 10, Sampling::Bilinear).found) << "still loading: not asked again";
    EXPECT_EQ(http.tileRequests.size(), afterOpen + 1);
    http.completeAll([](const std::string& url) { return okBody(testing::tileAddress(url)); });
    EXPECT_FALSE(sample(content, 0, 63.5f, 10, Sampling::Bilinear).found);
    EXPECT_EQ(http.tileRequests.back().url, "http://example.test/layer00/square1.jpg");
    http.completeAll([](const std::string& url) { return okBody(testing::tileAddress(url)); });
    const Sample s = sample(content, 0, 63.5f, 10, Sampling::Bilinear);
    ASSERT_TRUE(s.found);
    EXPECT_EQ(s.blue, 32) << "63 and 0 (the next tile's first column), halves to even";
    EXPECT_EQ(http.tileRequests.size(), afterOpen + 2);
}

TEST(TileRequests, outsideALayerIsMidGrayWithoutARequest)
{
    LocalPanorama panorama(640, 320);
    std::uint8_t r = 0, g = 0, b = 0;
    for (auto [x, y] : {std::pair{-1, 0}, {640, 0}, {0, -1}, {0, 320}}) {
        ASSERT_TRUE(panorama.content.TilePixel(x, y, 0, r, g, b));
        EXPECT_EQ(r, MidGray);
        EXPECT_EQ(g, MidGray);
        EXPECT_EQ(b, MidGray);
    }
    EXPECT_TRUE(panorama.content.Tiles()[0].empty());
}

} // namespace
} // namespace pano
