// Frames of the view: the layer each scale uses, where the screen centre and chosen
// rows land in each projection and view, mid-gray outside, fallback to coarser layers,
// the flat view's frames as they have always been, and the same frames and requests
// whatever the number of workers painting them. The renderer on its own paints tiles
// held in memory; the walks go through the front, its tile sources and its requests.
#include "errors.h"
#include "memory_tiles.h"
#include "paint_forms.h"
#include "pattern_pyramid.h"
#include "renderer.h"
#include "view_steps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

namespace pano {
namespace {

using testing::LocalPanorama;
using testing::MemoryTiles;
using testing::Origin;
using testing::originOf;
using testing::TempDir;

std::optional<Origin> originAt(const MemoryTiles& tiles, const Bitmap& frame, int x, int y)
{
    const std::uint8_t* p = frame.row(y) + 3 * x;
    return originOf(tiles.geometry(), p[2], p[1], p[0]);
}

// A frame painted by a renderer of its own.
Bitmap render(MemoryTiles& tiles, int width, int height, double centreX, double centreY, double scale,
              Sampling sampling = Sampling::Nearest, ViewKind kind = ViewKind::Flat)
{
    Bitmap frame(width, height, PixelFormat::pf24bit);
    Renderer().render(tiles, frame, sampling, centreX, centreY, scale, kind);
    return frame;
}

std::vector<std::uint8_t> pixels(const Bitmap& frame)
{
    return {frame.data(), frame.data() + frame.stride() * frame.height()};
}

TEST(Renderer, scaleChoosesTheStartingLayer)
{
    struct Case {
        double scale;
        int layer;
    };
    const Case cases[] = {{0.25, 0}, {1, 0}, {1.99, 0}, {2, 1}, {3.99, 1}, {4, 2}, {8, 3}, {16, 4}, {1000, 4}};
    MemoryTiles tiles(640, 320); // five layers
    for (const Case& c : cases) {
        const Bitmap frame = render(tiles, 1, 1, 600, 300, c.scale);
        const auto origin = originAt(tiles, frame, 0, 0);
        ASSERT_TRUE(origin) << c.scale;
        EXPECT_EQ(origin->layer, c.layer) << "scale " << c.scale;
    }
}

TEST(Renderer, screenCentreShowsTheCentreInEveryProjection)
{
    for (Projection projection : {Planar, Cylindrical, Spherical}) {
        MemoryTiles tiles(640, 320, projection, 100);
        for (Sampling sampling : {Sampling::Nearest, Sampling::Bilinear}) {
            const Bitmap frame = render(tiles, 9, 7, 333, 111, 1, sampling);
            EXPECT_EQ(originAt(tiles, frame, 4, 3), (Origin{0, 333, 111}))
                << "projection " << int(projection) << " sampling " << int(sampling);
        }
    }
}

TEST(Renderer, planarViewIsMidGrayAroundThePanorama)
{
    MemoryTiles tiles(640, 320);
    const Bitmap frame = render(tiles, 100, 60, 320, 160, 16); // layer 4, 40 x 20
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 100; ++x) {
            const float px = static_cast<float>(x - 50) * 16.0f + 320, py = static_cast<float>(y - 30) * 16.0f + 160;
            const bool inside = px >= 0 && px < 640 && py >= 0 && py < 320;
            EXPECT_EQ(originAt(tiles, frame, x, y).has_value(), inside) << x << "," << y;
        }
}

TEST(Renderer, cylinderWrapsAtItsEndsAndKeepsItsHorizon)
{
    MemoryTiles tiles(640, 320, Cylindrical, 100);
    // Centred on column 0: the left half of the screen shows the right end.
    const Bitmap frame = render(tiles, 40, 21, 0, 100, 1);
    for (int x = 0; x < 20; ++x) {
        const auto origin = originAt(tiles, frame, x, 10);
        ASSERT_TRUE(origin);
        EXPECT_GT(origin->x, 600) << "column " << x;
    }
    // Row 10 is the horizon row (CentreY = Horizon): it maps to row 100 in every column.
    for (int x = 0; x < 40; ++x)
        EXPECT_EQ(originAt(tiles, frame, x, 10)->y, 100) << "column " << x;
    // Far from the horizon, rows land farther from it at the sides than at the centre.
    const Bitmap tall = render(tiles, 401, 101, 320, 100, 1);
    const int centre = originAt(tiles, tall, 200, 0)->y;
    const int side = originAt(tiles, tall, 0, 0)->y;
    EXPECT_EQ(centre, 50);
    EXPECT_GT(side, centre) << "the cosine draws the row towards the horizon";
}

TEST(Renderer, sphereLooksAlongItsHorizonAndWrapsAllAround)
{
    MemoryTiles tiles(640, 320, Spherical);
    const Bitmap frame = render(tiles, 61, 21, 5, 160, 1);
    for (int x = 0; x < 61; ++x) {
        const auto origin = originAt(tiles, frame, x, 10);
        ASSERT_TRUE(origin);
        EXPECT_EQ(origin->y, 160) << "column " << x;
        // Column x looks at heading atan(du / R) from the centre column 5.
        const double R = 320 / std::numbers::pi;
        const double expected = std::atan2(x - 30, R) * R + 5;
        EXPECT_NEAR(origin->x, expected < 0 ? expected + 640 : expected, 1.0) << "column " << x;
    }
    // Looking up at a pole, every pixel still lies on the panorama.
    const Bitmap up = render(tiles, 30, 30, 100, 2, 4);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x)
            EXPECT_TRUE(originAt(tiles, up, x, y)) << x << "," << y;
}

TEST(Renderer, missingTilesFallBackToCoarserLayersThenMidGray)
{
    MemoryTiles local(640, 320);
    local.failing = {{0, 0}};
    Bitmap frame = render(local, 3, 3, 10, 10, 1);
    EXPECT_EQ(originAt(local, frame, 1, 1), (Origin{1, 5, 5}));
    EXPECT_EQ(local.store().state({0, 0}), tsError);

    // Tiles that come later: the first frame finds nothing loaded, the frame after the
    // arrivals all of it.
    MemoryTiles remote(640, 320);
    remote.holdBack = true;
    frame = render(remote, 20, 20, 300, 100, 1);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            ASSERT_FALSE(originAt(remote, frame, x, y)) << "mid-gray while nothing has arrived";
    remote.arrive();
    frame = render(remote, 20, 20, 300, 100, 1);
    remote.arrive();
    frame = render(remote, 20, 20, 300, 100, 1);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ(originAt(remote, frame, x, y), (Origin{0, 290 + x, 90 + y}));
}

// A program that paints once every tile is there asks for the view first: what arrives
// then, the tiles of the layer the frame starts from and no others, is all it paints from, across a cylinder's seam and on a sphere as on a
// plane, in both samplings. Near a pole, where a tile may be narrower on the screen than
// the pixels asked about are apart, the frame may still ask for a few more.
TEST(Renderer, askingForAViewFetchesWhatItsFrameNeeds)
{
    struct Case {
        pano::Projection projection;
        double centreX, centreY, scale;
        Sampling sampling;
        ViewKind kind;
        bool complete; // the frame asks for nothing more
    };
    const Case cases[] = {
        {Planar, 300, 100, 1, Sampling::Nearest, ViewKind::Flat, true},
        {Planar, 320, 160, 3.7, Sampling::Bilinear, ViewKind::Flat, true},
        {Cylindrical, 5, 160, 0.8, Sampling::Bilinear, ViewKind::Flat, true},
        {Spherical, 320, 160, 1.3, Sampling::Nearest, ViewKind::Flat, true},
        {Spherical, 320, 160, 2, Sampling::Bilinear, ViewKind::Stereographic, true},
        {Spherical, 630, 60, 1.3, Sampling::Nearest, ViewKind::Flat, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.projection << " at " << c.centreX << "," << c.centreY << " x" << c.scale);
        MemoryTiles tiles(640, 320, c.projection, 160);
        tiles.holdBack = true;
        Renderer renderer;
        renderer.ask(tiles, 90, 70, c.sampling, c.centreX, c.centreY, c.scale, c.kind);
        ASSERT_FALSE(tiles.requests.empty());
        const std::int32_t layer = startLayer(c.scale, tiles.geometry().layerCount());
        for (const TileKey key : tiles.requests)
            EXPECT_EQ(key.layer, layer) << "none of the coarser ones that would stand in";
        tiles.arrive();
        const std::size_t asked = tiles.requests.size();
        Bitmap frame(90, 70, PixelFormat::pf24bit);
        renderer.render(tiles, frame, c.sampling, c.centreX, c.centreY, c.scale, c.kind);
        if (c.complete) {
            EXPECT_EQ(tiles.requests.size(), asked) << "the frame asked for more";
        }
        tiles.arrive();
        renderer.render(tiles, frame, c.sampling, c.centreX, c.centreY, c.scale, c.kind);

        MemoryTiles all(640, 320, c.projection, 160);
        EXPECT_EQ(pixels(frame), pixels(render(all, 90, 70, c.centreX, c.centreY, c.scale, c.sampling, c.kind)));
    }
    MemoryTiles tiles(640, 320);
    EXPECT_THROW(Renderer().ask(tiles, 4, 4, Sampling::Nearest, 10, 10, 0), Error);
    EXPECT_THROW(Renderer().ask(tiles, 4, 4, Sampling::Nearest, 10, 10, 1, ViewKind::Fisheye), Error);
    EXPECT_TRUE(tiles.requests.empty());
}

TEST(Renderer, refusesAScaleThatIsNotPositive)
{
    LocalPanorama panorama(640, 320);
    for (double scale : {0.0, -1.0, std::nan("")}) {
        Bitmap frame(4, 4, PixelFormat::pf24bit);
        EXPECT_THROW(panorama.content.Render(frame, Sampling::Nearest, 10, 10, scale), Error) << scale;
    }
    Bitmap empty(0, 0, PixelFormat::pf24bit);
    EXPECT_NO_THROW(panorama.content.Render(empty, Sampling::Nearest, 10, 10, 1));
    TPanoContent none;
    Bitmap frame(4, 4, PixelFormat::pf24bit);
    EXPECT_THROW(none.Render(frame, Sampling::Nearest, 0, 0, 1), Error);
}

// Records the address of every tile it decodes: for a local panorama, the order in
// which the frames requested their tiles.
class RecordingDecoder : public testing::PatternDecoder {
public:
    explicit RecordingDecoder(std::vector<std::string>& log) : m_log(log) {}
    bool decode(std::span<const std::uint8_t> bytes, int side, std::vector<std::uint8_t>& tile) override
    {
        m_log.emplace_back(bytes.begin(), bytes.end());
        return PatternDecoder::decode(bytes, side, tile);
    }

private:
    std::vector<std::string>& m_log;
};

// Every frame of a walk over the panorama, and every tile requested, in order.
struct Walk {
    std::vector<std::vector<std::uint8_t>> frames;
    std::vector<std::string> requests;
};

struct View {
    double x, y, scale;
};

// Each view after the first needs some tiles the views before it loaded and some
// they did not: below them, above them, at the wrap, and in other layers.
constexpr View Views[] = {{320, 160, 6},   {100, 100, 1}, {100, 40, 1},   {100, 170, 1},
                          {600, 300, 1.5}, {5, 160, 0.7}, {330, 10, 2.5}, {300, 200, 1}};

// How a walk is painted: the panorama's size, the views, the workers of each frame
// (frame i with workers[i % workers.size()]) and the renderer's pixel paths.
struct WalkPlan {
    std::int32_t width = 640, height = 320;
    std::vector<View> views{std::begin(Views), std::end(Views)};
    std::vector<unsigned> workers{1};
    PixelPaths paths = PixelPaths::Fastest;
};

void paintWalk(TPanoContent& content, Sampling sampling, const WalkPlan& plan, Walk& walk,
               const std::function<void()>& betweenFrames)
{
    content.renderer().setPixelPaths(plan.paths);
    for (std::size_t i = 0; i < plan.views.size(); ++i) {
        content.renderer().setWorkers(plan.workers[i % plan.workers.size()]);
        Bitmap frame(96, 64, PixelFormat::pf24bit);
        content.Render(frame, sampling, plan.views[i].x, plan.views[i].y, plan.views[i].scale);
        walk.frames.push_back(pixels(frame));
        betweenFrames();
    }
}

Walk localWalk(Projection projection, Sampling sampling, const WalkPlan& plan)
{
    TempDir dir;
    testing::writePatternPyramid(dir.root(), plan.width, plan.height, 6, projection, 100);
    std::filesystem::remove(dir.root() + "layer00/square7.jpg"); // one tile in error
    Walk walk;
    TPanoContent content(nullptr, std::make_unique<RecordingDecoder>(walk.requests));
    content.OpenLocal(dir.root() + "pano.txt");
    paintWalk(content, sampling, plan, walk, [] {});
    return walk;
}

Walk remoteWalk(Projection projection, Sampling sampling, const WalkPlan& plan)
{
    testing::FakeHttpClient http;
    http.descriptions["http://example.test/pano.txt"] =
        testing::okBody(descriptionText(plan.width, plan.height, 6, projection, 100));
    TPanoContent content(&http, std::make_unique<testing::PatternDecoder>());
    content.OpenRemote("http://example.test/pano.txt", "", "");
    Walk walk;
    // Some tiles arrive between frames, the others only after the next frame.
    paintWalk(content, sampling, plan, walk, [&] {
        for (int n = 0; n < 5 && !http.pending.empty(); ++n)
            http.completeNext(testing::okBody(testing::tileAddress(http.tileRequests[http.pending.front()].url)));
    });
    for (const auto& request : http.tileRequests)
        walk.requests.push_back(request.url);
    return walk;
}

TEST(Renderer, bentViewsShowTheCentreAndRefuseAllButASphere)
{
    MemoryTiles sphere(640, 320, Spherical);
    for (ViewKind kind : {ViewKind::Stereographic, ViewKind::Fisheye, ViewKind::Pannini})
        for (Sampling sampling : {Sampling::Nearest, Sampling::Bilinear}) {
            SCOPED_TRACE(::testing::Message() << viewKindName(kind) << " sampling " << int(sampling));
            const Bitmap frame = render(sphere, 9, 7, 333, 111, 1, sampling, kind);
            EXPECT_EQ(originAt(sphere, frame, 4, 3), (Origin{0, 333, 111}));
        }
    for (Projection projection : {Planar, Cylindrical}) {
        MemoryTiles tiles(640, 320, projection, 100);
        for (int size : {4, 0})
            EXPECT_THROW(render(tiles, size, size, 10, 10, 1, Sampling::Nearest, ViewKind::Pannini), Error)
                << Projection_names[projection] << " " << size;
    }
}

TEST(Renderer, fisheyeIsMidGrayBeyondThePointBehind)
{
    // At scale 16 a pixel is pi / 20 radians: the point behind lies 20 pixels from the centre.
    MemoryTiles sphere(640, 320, Spherical);
    const Bitmap frame = render(sphere, 61, 61, 320, 160, 16, Sampling::Nearest, ViewKind::Fisheye);
    for (int x = 0; x < 61; ++x) {
        if (std::abs(x - 30) == 20)
            continue; // on the edge itself
        EXPECT_EQ(originAt(sphere, frame, x, 30).has_value(), std::abs(x - 30) < 20) << "column " << x;
    }
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{60, 0}, std::pair{0, 60}, std::pair{60, 60}})
        EXPECT_FALSE(originAt(sphere, frame, x, y)) << x << "," << y;
}

// The same frames, pixel for pixel, and the same requests in the same order.
void expectSameWalk(const Walk& actual, const Walk& expected)
{
    ASSERT_EQ(actual.frames.size(), expected.frames.size());
    for (std::size_t i = 0; i < expected.frames.size(); ++i)
        EXPECT_TRUE(actual.frames[i] == expected.frames[i]) << "frame " << i;
    EXPECT_EQ(actual.requests, expected.requests);
}

TEST(RendererWorkers, anyNumberOfWorkersPaintsTheFramesAndRequestsOfOne)
{
    const std::vector<std::vector<unsigned>> plans = {{4}, {2, 8, 1, 3}};
    for (Projection projection : {Planar, Cylindrical, Spherical})
        for (Sampling sampling : {Sampling::Nearest, Sampling::Bilinear})
            for (bool remote : {false, true}) {
                SCOPED_TRACE(::testing::Message() << Projection_names[projection] << " sampling " << int(sampling)
                                                  << (remote ? " remote" : " local"));
                auto walk = remote ? remoteWalk : localWalk;
                const Walk one = walk(projection, sampling, {});
                ASSERT_GT(one.requests.size(), 20u) << "the walk requests tiles along the way";
                for (const auto& plan : plans) {
                    SCOPED_TRACE(::testing::Message() << plan.size() << " worker counts from " << plan.front());
                    WalkPlan withWorkers;
                    withWorkers.workers = plan;
                    expectSameWalk(walk(projection, sampling, withWorkers), one);
                }
            }
}

using RendererPixelPaths = testing::EveryForm<PixelPaths>;

// The fast paths against the pixel-by-pixel reference: whole panoramas and panoramas
// whose last tiles are cut short, views across tile, layer and wrap edges, positions
// exactly halfway between pixels (scale 0.5 from whole and half centres), a tile in
// error, and tiles still coming in.
TEST_P(RendererPixelPaths, fastPathsPaintTheFramesAndRequestsOfTheReference)
{
    const PixelPaths paths = GetParam();
    const std::vector<View> views = {{320, 160, 6},  {100, 100, 1},   {100, 100, 0.5}, {64.5, 63.5, 0.5},
                                     {0, 0, 0.5},    {639, 319, 0.5}, {5, 160, 0.7},   {600, 300, 1.5},
                                     {330, 10, 2.5}, {300, 200, 1},   {-40, 150, 1},   {317, 160, 3.3}};
    for (const auto& [width, height] : {std::pair{640, 320}, std::pair{600, 291}})
        for (Projection projection : {Planar, Cylindrical, Spherical})
            for (Sampling sampling : {Sampling::Nearest, Sampling::Bilinear})
                for (bool remote : {false, true}) {
                    SCOPED_TRACE(::testing::Message()
                                 << width << "x" << height << " " << Projection_names[projection] << " sampling "
                                 << int(sampling) << (remote ? " remote" : " local"));
                    auto walk = remote ? remoteWalk : localWalk;
                    WalkPlan plan;
                    plan.width = width;
                    plan.height = height;
                    plan.views = views;
                    plan.paths = PixelPaths::Reference;
                    const Walk reference = walk(projection, sampling, plan);
                    for (unsigned workers : {1u, 3u}) {
                        SCOPED_TRACE(::testing::Message() << workers << " workers");
                        plan.paths = paths;
                        plan.workers = {workers};
                        expectSameWalk(walk(projection, sampling, plan), reference);
                    }
                }
}

INSTANTIATE_TEST_SUITE_P(PixelPaths, RendererPixelPaths, ::testing::Values(PixelPaths::Portable, PixelPaths::Fastest),
                         testing::formNameOf<PixelPaths>);

TEST(RendererWorkers, flatViewsPaintTheFramesTheyAlwaysHave)
{
    // Digests (64-bit FNV-1a) of the walk's frames as the flat view painted them before
    // a sphere could be seen through other views: they must not move by a single byte.
    struct Case {
        Projection projection;
        Sampling sampling;
        std::uint64_t digest;
    };
    const Case cases[] = {
        {Planar, Sampling::Nearest, 1882473018821413407u},
        {Planar, Sampling::Bilinear, 17398439174596950742u},
        {Cylindrical, Sampling::Nearest, 14497774018891700736u},
        {Cylindrical, Sampling::Bilinear, 17507830421791986245u},
        {Spherical, Sampling::Nearest, 14181101296590510731u},
        {Spherical, Sampling::Bilinear, 13067258586388221911u},
    };
    for (const Case& c : cases) {
        std::uint64_t digest = 14695981039346656037u;
        for (const auto& frame : localWalk(c.projection, c.sampling, {}).frames)
            for (std::uint8_t byte : frame)
                digest = (digest ^ byte) * 1099511628211u;
        EXPECT_EQ(digest, c.digest) << Projection_names[c.projection] << " sampling " << int(c.sampling);
    }
}

// Threads of this process, from the kernel's list of them.
std::size_t threadsOfThisProcess()
{
    const auto entries = std::filesystem::directory_iterator("/proc/self/task");
    return static_cast<std::size_t>(std::distance(begin(entries), end(entries)));
}

TEST(RendererWorkers, workersAreKeptFromFrameToFrame)
{
    MemoryTiles tiles(640, 320);
    const std::size_t before = threadsOfThisProcess();
    Renderer renderer(4);
    Bitmap frame(64, 48, PixelFormat::pf24bit);
    for (int i = 0; i < 4; ++i) {
        renderer.render(tiles, frame, Sampling::Bilinear, 320, 160, 1 + i);
        EXPECT_EQ(threadsOfThisProcess(), before + 3) << "after frame " << i << ": three helpers, still running";
    }
}

} // namespace
} // namespace pano
