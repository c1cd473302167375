// A scripted browse through the viewer's engine over HTTP: a 1920 x 1080 view at
// Scale 1 panned across the whole panorama and back in 400 frames, about 60 a
// second, with the tile budget of --cache-mb. Once against nginx on loopback: the
// peak memory above the memory after the open, the tiles fetched and fetched twice,
// and the time until the last frame is complete. Once against a server that delays
// every tile by 100 ms: how long after the last pan step the final view is complete.
//
// Usage: browse_bench PYRAMID_DIR [CACHE_MB]
#include "fault_server.h"
#include "pano_content.h"
#include "qt_clock.h"
#include "qt_http_client.h"
#include "test_servers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace {

// The HTTP client, counting the requests for each tile.
class CountingClient : public pano::HttpClient {
public:
    pano::HttpResponse get(const std::string& url, const pano::ProxySettings& proxy, std::size_t maxBody) override
    {
        return m_http.get(url, proxy, maxBody);
    }
    pano::RequestId getAsync(const std::string& url, const pano::ProxySettings& proxy, std::size_t maxBody,
                             std::function<void(pano::HttpResponse)> done) override
    {
        ++fetches[url];
        return m_http.getAsync(url, proxy, maxBody, std::move(done));
    }
    void cancel(pano::RequestId id) override { m_http.cancel(id); }
    void afterArrivedAnswers(std::function<void()> task) override { m_http.afterArrivedAnswers(std::move(task)); }
    std::map<std::string, int> fetches;

private:
    pano::QtHttpClient m_http;
};

// A line of /proc/self/status in KiB: VmRSS now, VmHWM the peak so far.
long statusKib(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string name;
    long value = 0;
    while (status >> name) {
        if (name == std::string(field) + ":" && status >> value)
            return value;
        status.ignore(1 << 12, '\n');
    }
    return -1;
}

struct Browse {
    double totalSeconds = 0;       // from the first frame until the last one is complete
    double settleSeconds = 0;      // from the last pan step until the final view is complete
    long openKib = 0, peakKib = 0; // resident memory after the open; its peak over the browse
    int fetched = 0, fetchedTwice = 0;
};

// Lets the event loop run for about ms: tiles arrive, retries fall due.
void runEvents(int ms)
{
    // Sleeping between events: processEvents with a time limit never waits, and a
    // loop of it would take a core from the server the browse is measured against.
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

Browse browse(const std::string& url, std::size_t cacheMb)
{
    CountingClient http;
    pano::QtClock clock;
    pano::TPanoContent content(&http, nullptr, &clock);
    content.setTileBudget(cacheMb << 20);
    content.OpenRemote(url, "", "");
    while (content.tilesLoading() > 0)
        runEvents(5);

    Browse result;
    result.openKib = statusKib("VmRSS");
    pano::Bitmap frame(1920, 1080, pano::PixelFormat::pf24bit);
    const double left = 960, right = content.Width() - 960.0, y = content.Height() / 2.0;
    constexpr int frames = 400, half = frames / 2;
    QElapsedTimer started;
    started.start();
    for (int step = 0; step < frames; ++step) {
        const double along = step < half ? double(step) / (half - 1) : double(frames - 1 - step) / (half - 1);
        content.Render(frame, pano::Sampling::Nearest, left + along * (right - left), y, 1);
        result.peakKib = std::max(result.peakKib, statusKib("VmRSS"));
        runEvents(16);
    }
    QElapsedTimer settling;
    settling.start();
    // The view stands still: painted again as tiles come, until none is missing.
    for (;;) {
        content.Render(frame, pano::Sampling::Nearest, left, y, 1);
        if (content.tilesLoading() == 0)
            break;
        runEvents(16);
    }
    result.settleSeconds = static_cast<double>(settling.elapsed()) / 1000;
    result.totalSeconds = static_cast<double>(started.elapsed()) / 1000;
    result.peakKib = std::max(result.peakKib, statusKib("VmRSS"));
    for (const auto& [tile, count] : http.fetches) {
        result.fetched += count;
        result.fetchedTwice += count > 1;
    }
    return result;
}

double mib(long kib)
{
    return static_cast<double>(kib) / 1024;
}

const char* verdict(bool met)
{
    return met ? "PASS" : "MISS";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "Usage: browse_bench PYRAMID_DIR [CACHE_MB]\n");
        return 2;
    }
    QCoreApplication application(argc, argv);
    // nginx takes its root as an absolute path.
    std::string root = std::filesystem::absolute(argv[1]).string();
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    const std::size_t cacheMb = argc > 2 ? std::stoul(argv[2]) : 64;

    const Browse served = [&] {
        pano::testing::Nginx nginx(root);
        return browse(nginx.url("/pano.txt"), cacheMb);
    }();
    const long aboveOpen = served.peakKib - served.openKib;
    const long limit = static_cast<long>(cacheMb + 96) * 1024;
    std::printf("nginx on loopback, --cache-mb %zu, 400 frames of 1920 x 1080 at Scale 1 across and back:\n", cacheMb);
    std::printf("  peak RSS %.1f MiB, %.1f MiB above the %.1f MiB after the open; target at most %zu + 96 MiB: %s\n",
                mib(served.peakKib), mib(aboveOpen), mib(served.openKib), cacheMb, verdict(aboveOpen <= limit));
    std::printf("  tiles fetched %d, fetched twice or more %d\n", served.fetched, served.fetchedTwice);
    std::printf("  last frame complete %.2f s after the first (each frame followed by 16 ms of events)\n",
                served.totalSeconds);

    pano::testing::FaultServer slow;
    slow.serveDirectory(root);
    slow.delayAnswers(100);
    const Browse delayed = browse(slow.url("/pano.txt"), cacheMb);
    std::printf("a server delaying every answer by 100 ms, the same browse:\n");
    std::printf("  final view complete %.2f s after the last pan step; target at most 1.5 s: %s\n",
                delayed.settleSeconds, verdict(delayed.settleSeconds <= 1.5));
    std::printf("  tiles fetched %d, fetched twice or more %d\n", delayed.fetched, delayed.fetchedTwice);
    return 0;
}
