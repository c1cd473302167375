// A 3840 x 2160 view, the panorama's whole height across its width, completed through
// the viewer's engine from nginx over HTTPS (a certificate authority of the bench's
// own), every tile answered 50 ms late by the upstream nginx passes it to: once over
// HTTP/2 and once over HTTP/1.1, alternately. Prints the median time from the open
// until the view is complete over each, and their ratio; and the same from the moment
// the view's tiles have been asked for, the part the network takes.
//
// Usage: http2_bench PYRAMID_DIR [RUNS]
#include "fault_server.h"
#include "pano_content.h"
#include "qt_clock.h"
#include "qt_http_client.h"
#include "test_servers.h"
#include "view_steps.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSslConfiguration>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int viewWidth = 3840, viewHeight = 2160;
constexpr int upstreamDelayMs = 50;

struct ViewTime {
    double seconds = 0;     // from the open
    double afterAsking = 0; // from the end of the asking for the view's tiles
    std::int64_t failed = 0;
};

// As vistrane --render waits for a view: its tiles asked for, then the frame painted
// once they have come (and again while that frame asks for more).
ViewTime completeView(const std::string& url)
{
    pano::QtHttpClient http;
    pano::QtClock clock;
    pano::TPanoContent content(&http, nullptr, &clock);
    QElapsedTimer elapsed;
    elapsed.start();
    content.OpenRemote(url, "", "");
    const pano::View view = pano::initialView({content.Width(), content.Height(), content.Projection()}, viewWidth);
    pano::Bitmap frame(viewWidth, viewHeight, pano::PixelFormat::pf24bit);
    content.AskForView(viewWidth, viewHeight, pano::Sampling::Nearest, view.centreX, view.centreY, view.scale);
    const qint64 asked = elapsed.nsecsElapsed();
    do {
        while (content.tilesLoading() > 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        content.Render(frame, pano::Sampling::Nearest, view.centreX, view.centreY, view.scale);
    } while (content.tilesLoading() > 0);
    const qint64 end = elapsed.nsecsElapsed();
    return {static_cast<double>(end) / 1e9, static_cast<double>(end - asked) / 1e9, content.tilesFailed()};
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "Usage: http2_bench PYRAMID_DIR [RUNS]\n");
        return 2;
    }
    QCoreApplication application(argc, argv);
    // nginx takes its root as an absolute path.
    std::string root = std::filesystem::absolute(argv[1]).string();
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    const int runs = argc > 2 ? std::max(1, std::stoi(argv[2])) : 5;

    const pano::testing::LocalCa authority;
    QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
    trusting.addCaCertificates(QString::fromStdString(authority.certificate().string()));
    QSslConfiguration::setDefaultConfiguration(trusting);

    pano::testing::FaultServer upstream;
    upstream.serveDirectory(root);
    upstream.delayAnswers(upstreamDelayMs);
    const auto serving = [&](bool http2) {
        return pano::testing::NginxSettings{
            .tls = &authority, .http2 = http2, .tilesPrefix = "/layer", .tilesUpstream = upstream.url("")};
    };
    const pano::testing::Nginx overHttp2(root, serving(true));
    const pano::testing::Nginx overHttp11(root, serving(false));

    std::vector<double> seconds[2], afterAsking[2]; // over HTTP/1.1, over HTTP/2
    std::int64_t failed = 0;
    for (int run = 0; run < runs; ++run) {
        for (const bool http2 : {true, false}) {
            const ViewTime time = completeView((http2 ? overHttp2 : overHttp11).url("/pano.txt"));
            seconds[http2].push_back(time.seconds);
            afterAsking[http2].push_back(time.afterAsking);
            failed += time.failed;
        }
    }
    const double http2 = median(seconds[1]), http11 = median(seconds[0]);
    const double http2Tiles = median(afterAsking[1]), http11Tiles = median(afterAsking[0]);
    std::printf("%-48s %6.2f s, %.2f s once its tiles were asked for\n", "the view complete over HTTP/2", http2,
                http2Tiles);
    std::printf("%-48s %6.2f s, %.2f s once its tiles were asked for\n", "the view complete over HTTP/1.1", http11,
                http11Tiles);
    std::printf("ratio %.2f (target at most 0.35), %.2f once asked for, median of %d alternate runs%s\n",
                http2 / http11, http2Tiles / http11Tiles, runs, failed > 0 ? ", with tiles that failed" : "");
    return failed > 0 ? 1 : 0;
}
