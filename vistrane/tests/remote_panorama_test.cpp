// The engine with its real HTTP client against real servers: a pyramid cut by the
// cutter, served by nginx, seen directly and through tinyproxy, gives the frame of the
// same pyramid read from disk; tiles the server cannot give end in error and the frame
// falls back to coarser layers.
#include "cut_pyramid.h"
#include "fault_server.h"
#include "pano_common.h"
#include "pano_content.h"
#include "qt_clock.h"
#include "qt_http_client.h"
#include "test_servers.h"
#include "tiff_writer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace pano {
namespace {

// A cut 900 x 500 pyramid in its own directory, cylindrical unless told otherwise.
struct WavePyramid : testing::CutPyramid {
    explicit WavePyramid(Projection projection = Cylindrical)
        : CutPyramid({900, 500,
                      [](std::uint32_t x, std::uint32_t y, std::uint16_t s) {
                          return static_cast<std::uint8_t>(128 + 100 * std::sin(x / 37.0 + s) * std::cos(y / 29.0));
                      }},
                     {7, 85, projection, 230})
    {
    }
};

std::vector<std::uint8_t> pixels(const Bitmap& frame)
{
    return {frame.data(), frame.data() + frame.stride() * frame.height()};
}

// Paints frames until no tile is loading, as the window does while tiles arrive.
Bitmap renderWhenArrived(TPanoContent& content, double x, double y, double scale, int width = 240)
{
    Bitmap frame(width, 160, PixelFormat::pf24bit);
    const QDeadlineTimer deadline(20000);
    content.Render(frame, Sampling::Bilinear, x, y, scale);
    while (content.tilesLoading() > 0 && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        content.Render(frame, Sampling::Bilinear, x, y, scale);
    }
    EXPECT_EQ(content.tilesLoading(), 0);
    return frame;
}

// The frame of the pyramid read from disk, all its tiles there.
Bitmap localFrame(const WavePyramid& pyramid, double x, double y, double scale)
{
    TPanoContent local;
    local.OpenLocal(pyramid.root() + "pano.txt");
    Bitmap frame(240, 160, PixelFormat::pf24bit);
    local.Render(frame, Sampling::Bilinear, x, y, scale);
    return frame;
}

TEST(RemotePanorama, servedPyramidLooksAsOnDiskDirectAndThroughAProxy)
{
    WavePyramid pyramid;
    const Bitmap expected = localFrame(pyramid, 100, 240, 1.5);

    testing::Nginx nginx(pyramid.root());
    testing::Tinyproxy proxy;
    for (const bool throughProxy : {false, true}) {
        SCOPED_TRACE(throughProxy ? "through the proxy" : "direct");
        QtHttpClient http;
        TPanoContent remote(&http);
        const ProxySettings settings = throughProxy ? proxy.settings() : ProxySettings{};
        remote.OpenRemote(nginx.url("/pano.txt"), settings.host, settings.port);
        EXPECT_EQ(remote.Width(), 900);
        EXPECT_EQ(remote.Horizon(), 230);
        EXPECT_TRUE(pixels(renderWhenArrived(remote, 100, 240, 1.5)) == pixels(expected));
    }
    EXPECT_TRUE(proxy.waitForLog("GET " + nginx.url("/pano.txt")));
    EXPECT_TRUE(proxy.waitForLog("GET " + nginx.url("/layer03/square0.jpg")));
    EXPECT_TRUE(proxy.waitForLog("GET " + nginx.url("/layer00/square0.jpg")));
}

TEST(RemotePanorama, tilesTheServerCannotGiveFallBackToCoarserLayers)
{
    WavePyramid pyramid;
    // The first tile of layer 0 is gone from the server: its pixels come from layer 1.
    std::filesystem::remove(pyramid.root() + "layer00/square0.jpg");
    testing::Nginx nginx(pyramid.root());
    QtHttpClient http;
    TPanoContent remote(&http);
    remote.OpenRemote(nginx.url("/pano.txt"), "", "");
    renderWhenArrived(remote, 60, 60, 1);
    EXPECT_EQ(remote.TileStates()[0][0], tsError);
    EXPECT_EQ(remote.TileStates()[1][0], tsLoaded);
}

TEST(RemotePanorama, misbehavingServerEndsItsTilesInErrorAndTheViewStillPaints)
{
    WavePyramid pyramid(Planar);
    testing::FaultServer server;
    server.serveFile("/p/pano.txt", testing::fileText(pyramid.root() + "pano.txt"));
    // The top tile is good; the first tiles of layer 0 each fail their own way, and
    // the other tiles of layers 0 to 2 get a bare 404.
    server.serveFile("/p/layer03/square0.jpg", testing::fileText(pyramid.root() + "layer03/square0.jpg"));
    const char* const faults[] = {"/not-found",   "/server-error", "/reset",     "/stall",
                                  "/understated", "/huge-length",  "/truncated", "/redirect-loop"};
    for (std::size_t k = 0; k < std::size(faults); ++k)
        server.behaveAs("/p/" + Thumbnail_file("layer00/", static_cast<std::int64_t>(k)), faults[k]);

    QtHttpClient http(1500); // a stalled tile fails after 1.5 s without data
    TPanoContent remote(&http);
    remote.OpenRemote(server.url("/p/pano.txt"), "", "");
    const Bitmap frame = renderWhenArrived(remote, 450, 100, 1, 900); // the first row of layer-0 tiles
    for (std::size_t k = 0; k < std::size(faults); ++k)
        EXPECT_EQ(remote.TileStates()[0][k], tsError) << faults[k];
    EXPECT_EQ(remote.TileStates()[3][0], tsLoaded);
    // The view is the one of the pyramid on disk with nothing but its top tile.
    for (int layer = 0; layer < 3; ++layer)
        std::filesystem::remove_all(Layer_directory(pyramid.root(), layer));
    TPanoContent local;
    local.OpenLocal(pyramid.root() + "pano.txt");
    Bitmap expected(900, 160, PixelFormat::pf24bit);
    local.Render(expected, Sampling::Bilinear, 450, 100, 1);
    EXPECT_TRUE(pixels(frame) == pixels(expected));
}

// The engine's clock, fifty times as fast: the pauses before further tries of a tile
// pass in a fiftieth of their time.
class HurriedClock : public Clock {
public:
    Time now() const override { return m_real.now() * Speed; }
    void wakeAt(Time at, std::function<void()> wake) override
    {
        m_real.wakeAt(Time((at.count() + Speed - 1) / Speed), std::move(wake));
    }

private:
    static constexpr int Speed = 50;
    QtClock m_real;
};

TEST(RemotePanorama, aServerFailingEachTileOnceWithAResetAndOnceWith503GivesTheHealthyFrame)
{
    WavePyramid pyramid;
    const Bitmap expected = localFrame(pyramid, 300, 240, 1.5);

    testing::FaultServer server;
    std::string root = pyramid.root();
    root.pop_back();
    server.serveDirectory(root);
    server.failFirst("/layer", {"/reset", "/unavailable"});
    QtHttpClient http;
    HurriedClock clock;
    TPanoContent remote(&http, nullptr, &clock);
    remote.OpenRemote(server.url("/pano.txt"), "", "");
    EXPECT_TRUE(pixels(renderWhenArrived(remote, 300, 240, 1.5)) == pixels(expected));
    EXPECT_EQ(remote.tilesFailed(), 0);
    EXPECT_EQ(server.requests("/layer00/square2.jpg"), 3);
    EXPECT_EQ(remote.TileStates()[0][2], tsLoaded);
}

} // namespace
} // namespace pano
