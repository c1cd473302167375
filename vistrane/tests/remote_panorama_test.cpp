// The engine with its real HTTP client against real servers: a pyramid cut by the
// cutter, served by nginx, seen directly and through tinyproxy, gives the frame of the
// same pyramid read from disk; tiles the server cannot give end in error and the frame
// falls back to coarser layers. vistrane --render, run as a user runs it, sleeps while
// its tiles are awaited; it and the window give up on a trickled description or notes
// at --timeout.
#include "annotations.h"
#include "close_frames.h"
#include "cut_pyramid.h"
#include "errors.h"
#include "fault_server.h"
#include "open_source.h"
#include "pano_common.h"
#include "pano_content.h"
#include "qt_clock.h"
#include "qt_http_client.h"
#include "test_servers.h"
#include "tiff_writer.h"
#include "view_markers.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string_view>
#include <thread>

extern char** environ;

namespace pano {
namespace {

// The tests' 900 x 500 picture.
std::uint8_t wave(std::uint32_t x, std::uint32_t y, std::uint16_t s)
{
    return static_cast<std::uint8_t>(128 + 100 * std::sin(x / 37.0 + s) * std::cos(y / 29.0));
}

// A cut 900 x 500 pyramid in its own directory, cylindrical unless told otherwise.
struct WavePyramid : testing::CutPyramid {
    explicit WavePyramid(Projection projection = Cylindrical)
        : CutPyramid({900, 500, wave}, {7, 85, projection, 230})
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
    // Wakes the wait at the deadline if nothing else does: the wait sleeps, as the
    // program's does (processEvents with a time limit never waits).
    QTimer timeUp;
    timeUp.setSingleShot(true);
    timeUp.setTimerType(Qt::PreciseTimer);
    content.Render(frame, Sampling::Bilinear, x, y, scale);
    while (content.tilesLoading() > 0 && !deadline.hasExpired()) {
        timeUp.start(std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 1)));
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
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

// The tests' picture cut by others and served: vips dzsave's four layouts by nginx,
// and a live IIIF server's (iipsrv) pyramidal TIFF that vips makes.
struct ServedWave {
    ServedWave()
    {
        tools::TiffWriteOptions tiff;
        tiff.width = 900;
        tiff.height = 500;
        tools::writeTiff(pictures / "wave.tif", tiff, wave);
        vips.emplace(pictures / "wave.tif");
        testing::makePyramidalTiff(pictures / "wave.tif", images / "wave.tif");
        iipsrv.emplace(images.path());
    }
    // Why the servers cannot run here, or empty.
    static std::string missing()
    {
        for (std::string reason : {testing::missingVips(), testing::missingIiifServer()})
            if (!reason.empty())
                return reason;
        return {};
    }

    testing::TempDir pictures;
    testing::TempDir images;
    std::optional<testing::VipsPyramidServer> vips;
    std::optional<testing::IiifServer> iipsrv;
};

// The web's pyramids of the same picture, vips dzsave's served by nginx and a live
// IIIF server's (iipsrv, a pyramidal TIFF), opened by their descriptors' URLs through
// the real client, paint the frame of the own layout's pyramid read from disk.
TEST(RemotePanorama, theWebsPyramidsServedLookAsTheOwnLayoutOnDisk)
{
    if (const std::string missing = ServedWave::missing(); !missing.empty())
        GTEST_SKIP() << missing;
    WavePyramid pyramid(Planar);
    const ServedWave served;
    const std::pair<std::string, std::string> descriptors[] = {
        {"Deep Zoom", served.vips->descriptorUrl(LayoutKind::DeepZoom)},
        {"Zoomify", served.vips->descriptorUrl(LayoutKind::Zoomify)},
        {"IIIF 2", served.vips->descriptorUrl(LayoutKind::Iiif2)},
        {"IIIF 3", served.vips->descriptorUrl(LayoutKind::Iiif3)},
        {"iipsrv", served.iipsrv->infoUrl("wave.tif")},
    };
    for (const auto& view : {std::array{450.0, 250.0, 1.5}, std::array{30.0, 470.0, 0.7}}) {
        const Bitmap expected = localFrame(pyramid, view[0], view[1], view[2]);
        for (const auto& [name, url] : descriptors) {
            SCOPED_TRACE(name + " at " + url);
            QtHttpClient http;
            TPanoContent remote(&http);
            remote.OpenRemote(url, "", "");
            EXPECT_EQ(remote.Width(), 900);
            EXPECT_EQ(remote.Projection(), Planar);
            EXPECT_GE(testing::closeShare(renderWhenArrived(remote, view[0], view[1], view[2]), expected), 0.99);
            EXPECT_EQ(remote.tilesFailed(), 0);
        }
    }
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
        server.behaveAs("/p/" + tileFileName("layer00/", static_cast<std::int64_t>(k)), faults[k]);

    QtHttpClient http(1500); // a stalled tile fails after 1.5 s without data
    TPanoContent remote(&http);
    remote.OpenRemote(server.url("/p/pano.txt"), "", "");
    const Bitmap frame = renderWhenArrived(remote, 450, 100, 1, 900); // the first row of layer-0 tiles
    for (std::size_t k = 0; k < std::size(faults); ++k)
        EXPECT_EQ(remote.TileStates()[0][k], tsError) << faults[k];
    EXPECT_EQ(remote.TileStates()[3][0], tsLoaded);
    // The view is the one of the pyramid on disk with nothing but its top tile.
    for (int layer = 0; layer < 3; ++layer)
        std::filesystem::remove_all(layerDirectory(pyramid.root(), layer));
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

// How a program run to its end went: its exit status, and the processor time it used
// against the time it took.
struct ProgramRun {
    int status = -1;
    double cpuSeconds = 0;
    double wallSeconds = 0;
};

// Starts argv with its standard error going to errors, in this environment with the
// variables of extra ("NAME=value") set; -1 when it could not be started.
pid_t startProgram(const std::vector<std::string>& argv, const std::string& errors,
                   const std::vector<std::string>& extra = {})
{
    std::vector<char*> arguments;
    for (const std::string& argument : argv)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    std::vector<char*> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string_view entry(*variable);
        const auto overridden = [&](const std::string& set) {
            return entry.starts_with(set.substr(0, set.find('=') + 1));
        };
        if (std::none_of(extra.begin(), extra.end(), overridden))
            environment.push_back(*variable);
    }
    for (const std::string& variable : extra)
        environment.push_back(const_cast<char*>(variable.c_str()));
    environment.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, arguments[0], &files, nullptr, arguments.data(), environment.data());
    posix_spawn_file_actions_destroy(&files);
    return spawned == 0 ? pid : -1;
}

// Runs argv with its standard error going to errors, and waits for it to end.
ProgramRun runProgram(const std::vector<std::string>& argv, const std::string& errors)
{
    ProgramRun run;
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = startProgram(argv, errors);
    if (pid < 0)
        return run;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const auto seconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    run.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(RemotePanorama, vistraneRenderSleepsWhileItWaitsForTiles)
{
    WavePyramid pyramid;
    testing::FaultServer server;
    server.serveFile("/pano.txt", testing::fileText(pyramid.root() + "pano.txt"));
    // The top tile is refused as busy, to be asked again in 2 s, and the others are
    // not there: the program waits out the pauses before the top tile's further tries.
    server.behaveAs("/layer03/square0.jpg", "/unavailable");
    testing::TempDir dir;
    const auto render = [&](const char* timeout) {
        return runProgram({PANO_VISTRANE, "--render", dir / "view.png", "--timeout", timeout, server.url("/pano.txt")},
                          dir / "errors");
    };
    // The same run waiting a second only (the description must come within the
    // timeout too): what starting, painting and writing cost, which a build with the
    // sanitizers makes far dearer than the waiting itself.
    const ProgramRun brief = render("1");
    EXPECT_EQ(brief.status, 0) << testing::fileText(dir / "errors");
    const ProgramRun run = render("3");
    const std::string errors = testing::fileText(dir / "errors");
    EXPECT_EQ(run.status, 0) << errors;
    EXPECT_NE(errors.find("had not arrived after 3 s"), std::string::npos) << errors;
    EXPECT_GE(run.wallSeconds, 3);
    EXPECT_GT(server.requests("/layer03/square0.jpg"), 1);
    // Waiting costs next to nothing; a loop that polls the events costs a whole core.
    const double waitingCpu = run.cpuSeconds - brief.cpuSeconds;
    const double waitingWall = run.wallSeconds - brief.wallSeconds;
    EXPECT_LT(waitingCpu, 0.05 * waitingWall)
        << waitingCpu << " s of processor time in " << waitingWall << " s of waiting (the run waiting 1 s took "
        << brief.cpuSeconds << " s of " << brief.wallSeconds << " s)";
}

// A pyramid served whole, but for a copy of its description at /trickled/pano.txt and
// its annotations.json, which come a byte a second.
struct TrickledPyramid {
    TrickledPyramid()
    {
        std::string root = pyramid.root();
        root.pop_back();
        server.serveDirectory(root);
        server.behaveAs("/trickled/pano.txt", "/trickle");
        server.behaveAs("/annotations.json", "/trickle");
    }
    WavePyramid pyramid{Planar};
    testing::FaultServer server;
};

// A description or notes trickled a byte a second are never silent for long: only the
// time limit of the blocking get ends them, with its reason, and the content stays
// ready to open another panorama.
TEST(RemotePanorama, aTrickledDescriptionOrNotesFailAtTheTimeLimit)
{
    const TrickledPyramid served;
    const testing::FaultServer& server = served.server;
    const std::string timedOut = ": request timed out: not complete after 2 s";
    QtHttpClient http(QtHttpClient::defaultTransferTimeoutMs, 2000);
    TPanoContent remote(&http);
    const std::string trickled = server.url("/trickled/pano.txt");
    try {
        remote.OpenRemote(trickled, "", "");
        ADD_FAILURE() << "opened";
    } catch (const Error& error) {
        EXPECT_EQ(std::string(error.what()), "Cannot read " + trickled + timedOut);
    }
    remote.OpenRemote(server.url("/pano.txt"), "", "");
    EXPECT_EQ(remote.Width(), 900);
    try {
        annotationsBeside(server.url("/pano.txt"), &http, {}, remote.Width(), remote.Height());
        ADD_FAILURE() << "read";
    } catch (const Error& error) {
        EXPECT_EQ(std::string(error.what()), "Cannot read " + server.url("/annotations.json") + timedOut);
    }
}

// vistrane, the window and --render alike, gives up on a description or notes that a
// server trickles a byte a second once --timeout has passed, and says why: --render
// ends with status 1, the window stays open without the panorama or without its
// notes. Were only a silence to end a request, the server would hang up first (after
// 20 s), with another reason.
TEST(RemotePanorama, vistraneGivesUpOnATrickledDescriptionOrNotesAtItsTimeout)
{
    const TrickledPyramid served;
    const testing::FaultServer& server = served.server;
    const std::string description = server.url("/trickled/pano.txt");
    const std::string timedOut = ": request timed out: not complete after 2 s";
    const std::string descriptionFailure = "Cannot open " + description + ": Cannot read " + description + timedOut;
    const std::string notesFailure = "Cannot read " + server.url("/annotations.json") + timedOut;
    testing::TempDir dir;
    const std::vector<std::string> render{PANO_VISTRANE, "--render", dir / "view.png", "--timeout", "2"};
    const std::vector<std::string> window{PANO_VISTRANE, "--timeout", "2"};
    const struct {
        std::string name;
        std::vector<std::string> arguments;
        bool rendered;
        std::string message;
    } cases[] = {
        {"--render, the description", {description}, true, descriptionFailure},
        {"--render, the notes",
         {"--annotations", server.url("/pano.txt")},
         true,
         "Cannot draw the annotations: " + notesFailure},
        {"the window, the description", {description}, false, descriptionFailure},
        {"the window, the notes", {server.url("/pano.txt")}, false, "Cannot show the annotations: " + notesFailure},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = c.rendered ? render : window;
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const std::string errors = dir / "errors";
        if (c.rendered) {
            EXPECT_EQ(runProgram(argv, errors).status, 1);
            EXPECT_NE(testing::fileText(errors).find(c.message + "\n"), std::string::npos) << testing::fileText(errors);
            EXPECT_FALSE(std::filesystem::exists(dir / "view.png"));
            continue;
        }
        // The window runs until it is closed: it is ended once it has said why, or
        // at the test's own bound.
        const pid_t pid = startProgram(argv, errors, {"QT_QPA_PLATFORM=offscreen"});
        ASSERT_GT(pid, 0);
        const auto said = [&] { return testing::fileText(errors).find(c.message + "\n") != std::string::npos; };
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!said() && std::chrono::steady_clock::now() < bound && waitpid(pid, nullptr, WNOHANG) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(said()) << testing::fileText(errors);
        EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the window keeps running";
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

// A PNG the program wrote, as rows of red, green, blue.
Bitmap readPng(const std::string& path)
{
    const OpenSource png = openSource(path, 0);
    Bitmap picture(png.picture.width, png.picture.height, PixelFormat::pf24bit);
    const std::size_t pitch = static_cast<std::size_t>(png.picture.width) * static_cast<std::size_t>(png.picture.samples);
    std::vector<std::uint8_t> rows(pitch * static_cast<std::size_t>(png.picture.height));
    png.rows->readRows(0, static_cast<std::uint32_t>(png.picture.height), rows.data(), pitch);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            for (int c = 0; c < 3; ++c)
                picture.row(y)[3 * x + c] =
                    rows[static_cast<std::size_t>(y) * pitch + static_cast<std::size_t>(x * png.picture.samples + c)];
    return picture;
}

// vistrane --render, run as a user runs it, of a live IIIF server's info.json and of a
// Deep Zoom pyramid served by nginx writes the view the own layout's pyramid on disk
// gives, but for the JPEG's losses.
TEST(RemotePanorama, vistraneRenderOfServedWebPyramidsIsTheViewOfTheOwnLayout)
{
    if (const std::string missing = ServedWave::missing(); !missing.empty())
        GTEST_SKIP() << missing;
    WavePyramid pyramid(Planar);
    const ServedWave served;
    testing::TempDir dir;
    const auto render = [&](const std::string& pano, const std::string& out) {
        const ProgramRun run = runProgram({PANO_VISTRANE, "--render", dir / out, "--view", "240x160", "--centre",
                                           "450,250", "--scale", "1.5", "--refine", pano},
                                          dir / "errors");
        EXPECT_EQ(run.status, 0) << testing::fileText(dir / "errors");
        return readPng(dir / out);
    };
    const Bitmap own = render(pyramid.root() + "pano.txt", "own.png");
    for (const std::string& url :
         {served.iipsrv->infoUrl("wave.tif"), served.vips->descriptorUrl(LayoutKind::DeepZoom)}) {
        SCOPED_TRACE(url);
        EXPECT_GE(testing::closeShare(render(url, "web.png"), own), 0.99);
    }
}

// vistrane --render --annotations draws the notes and links beside the panorama over
// the view, from disk and from a server alike: a note's pin at its point, a link's
// border along its area, the rest of the view as without them; a file that cannot be
// read fails the render with its reason, and no file draws nothing.
TEST(RemotePanorama, vistraneRenderDrawsTheAnnotationsBesideThePanorama)
{
    WavePyramid pyramid(Planar);
    // A note at the view's centre, and a link whose area's left edge is 30 pixels left
    // of it on screen (45 panorama pixels at Scale 1.5).
    testing::writeFile(pyramid.root() + "annotations.json", R"({
  "@context": "http://www.w3.org/ns/anno.jsonld", "type": "AnnotationPage",
  "items": [
    {"id": "#1", "type": "Annotation", "motivation": "commenting",
     "body": {"type": "TextualBody", "value": "<b>the middle</b>", "format": "text/plain"},
     "target": {"source": "pano.txt", "selector": {"type": "FragmentSelector",
       "conformsTo": "http://www.w3.org/TR/media-frags/", "value": "xywh=450,250,0,0"}}},
    {"id": "#2", "type": "Annotation", "motivation": "linking", "body": {"id": "https://example.org/"},
     "target": {"source": "pano.txt", "selector": {"type": "FragmentSelector",
       "conformsTo": "http://www.w3.org/TR/media-frags/", "value": "xywh=405,100,30,300"}}}
  ]})");
    testing::Nginx nginx(pyramid.root());
    testing::TempDir dir;
    const auto render = [&](const std::string& pano, const std::string& out, bool annotations, int status = 0) {
        std::vector<std::string> argv{PANO_VISTRANE, "--render", dir / out, "--view", "240x160", "--centre", "450,250",
                                      "--scale", "1.5"};
        if (annotations)
            argv.push_back("--annotations");
        argv.push_back(pano);
        const ProgramRun run = runProgram(argv, dir / "errors");
        EXPECT_EQ(run.status, status) << testing::fileText(dir / "errors");
        return status == 0 ? readPng(dir / out) : Bitmap(0, 0, PixelFormat::pf24bit);
    };
    const Bitmap plain = render(pyramid.root() + "pano.txt", "plain.png", false);
    const auto colourAt = [](const Bitmap& frame, int x, int y) {
        const std::uint8_t* p = frame.row(y) + 3 * x;
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    const auto rgb = [](MarkerColour c) { return std::array<int, 3>{c.red, c.green, c.blue}; };
    for (const std::string& pano : {pyramid.root() + "pano.txt", nginx.url("/pano.txt")}) {
        SCOPED_TRACE(pano);
        const Bitmap marked = render(pano, "marked.png", true);
        EXPECT_EQ(colourAt(marked, 120, 80), rgb(Note_colour));
        EXPECT_EQ(colourAt(marked, 90, 60), rgb(Link_colour)) << "the link's left edge";
        EXPECT_EQ(colourAt(marked, 105, 60), colourAt(plain, 105, 60)) << "inside the link's area";
        EXPECT_EQ(colourAt(marked, 160, 20), colourAt(plain, 160, 20)) << "away from both";
    }
    // Without a file, the view as it is; with one that cannot be read, no view.
    std::filesystem::rename(pyramid.root() + "annotations.json", pyramid.root() + "kept.json");
    const Bitmap none = render(pyramid.root() + "pano.txt", "none.png", true);
    EXPECT_EQ(colourAt(none, 120, 80), colourAt(plain, 120, 80));
    testing::writeFile(pyramid.root() + "annotations.json",
                       R"json({"@context": "http://www.w3.org/ns/anno.jsonld", "type": "AnnotationPage", "items": [)json"
                       R"json({"type": "Annotation", "motivation": "linking", "body": {"id": "javascript:alert(1)"}}]})json");
    render(pyramid.root() + "pano.txt", "refused.png", true, 1);
    EXPECT_NE(testing::fileText(dir / "errors").find("Cannot draw the annotations: "), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "refused.png"));
}

// vistrane --render, run as a user runs it, writes what it read from a server or a file
// on stderr with its control and non-text bytes escaped: a title-setting and
// screen-clearing sequence in a pano.txt's Width, in a IIIF id, in a Deep Zoom Format
// by a character reference, a body gzip'd though identity was asked for, a JPEG given
// as PANO, and the name of the panorama itself. A descriptor too large is told without
// the size of what was read.
TEST(RemotePanorama, vistraneWritesWhatItReadOnStderrWithItsControlsEscaped)
{
    WavePyramid pyramid(Planar);
    testing::TempDir dir;
    testing::FaultServer server;
    server.serveFile("/pano.txt", "Width = 9\x1b]0;owned\x07\x1b[2J\r\nHeight = 500\r\nSize = 7\r\n");
    server.serveFile("/iiif/info.json",
                     "{\"@context\": \"http://iiif.io/api/image/2/context.json\", \"@id\": \"\\u001b]0;T\\u0007x\", "
                     "\"protocol\": \"http://iiif.io/api/image\", \"profile\": "
                     "[\"http://iiif.io/api/image/2/level0.json\"], \"width\": 900, \"height\": 500}");
    server.serveFile("/pic.dzi", "<Image xmlns=\"http://schemas.microsoft.com/deepzoom/2008\" Format=\"&#27;[2J\" "
                                 "Overlap=\"1\" TileSize=\"254\"><Size Width=\"900\" Height=\"500\"/></Image>");
    server.serveFile("/large/info.json", "{" + std::string(3000066, ' '));
    server.behaveAs("/endless/info.json", "/endless");
    const std::string strange = dir / "\x1b[2J.txt";
    testing::writeFile(strange, "Width = 1\n");
    const struct {
        const char* what;
        std::string panorama;
        const char* shown; // a part of stderr
    } cases[] = {
        {"a served pano.txt", server.url("/pano.txt"), "'9\\x1b]0;owned\\x07\\x1b[2J'"},
        {"a IIIF id", server.url("/iiif/info.json"), "'\\x1b]0;T\\x07x'"},
        {"a Deep Zoom Format", server.url("/pic.dzi"), "XML does not allow, &#27;"},
        {"a gzip'd body", server.url("/gzip"), "Content-Encoding \"gzip\", which was not asked for"},
        {"a JPEG as PANO", pyramid.root() + "layer00/square0.jpg", "'IF\\x00\\x01"},
        {"the panorama's name", strange, "\\x1b[2J.txt"},
        {"a large descriptor with its length", server.url("/large/info.json"), "response of 3000067 bytes, larger than 1048576 bytes"},
        {"a large descriptor without", server.url("/endless/info.json"), "response larger than 1048576 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ProgramRun run = runProgram({PANO_VISTRANE, "--render", dir / "view.png", c.panorama}, dir / "errors");
        const std::string errors = testing::fileText(dir / "errors");
        EXPECT_EQ(run.status, 1) << errors;
        EXPECT_TRUE(std::none_of(errors.begin(), errors.end(), [](char ch) {
            return static_cast<unsigned char>(ch) < 0x20 && ch != '\n';
        })) << errors;
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
        EXPECT_NE(errors.find(c.shown), std::string::npos) << errors;
        EXPECT_EQ(errors.find("1048577"), std::string::npos) << errors;
    }
}

} // namespace
} // namespace pano
