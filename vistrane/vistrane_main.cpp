// vistrane: shows a tiled panorama in its window. With --render it paints the view the
// window would show into a PNG file, waiting for remote tiles until none is loading,
// those tried again after a passing failure included.
#include "annotations.h"
#include "bitmap.h"
#include "errors.h"
#include "frame_png.h"
#include "outside_text.h"
#include "pano_content.h"
#include "qt_clock.h"
#include "qt_http_client.h"
#include "render_command.h"
#include "view_markers.h"
#include "view_projection.h"
#include "view_steps.h"
#include "viewer_window.h"
#include "window_display.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QIcon>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace {

constexpr const char* Window_needs_a_display =
    "vistrane: the viewer window needs a display (use --render to paint a view into a PNG file without one)";

// Any finite --timeout is taken; past a year it is as good as no deadline, and the
// milliseconds stay within range.
constexpr double Longest_wait_seconds = 365.0 * 24 * 3600;

// The client of both the window and --render: the description and the annotations
// must come within --timeout, as the tiles must, however steadily they trickle.
std::unique_ptr<pano::QtHttpClient> httpClient(const pano::ViewCommand& command)
{
    // A timer's milliseconds stop at 24 days, as good as none too.
    const double ms = std::ceil(std::min(command.timeoutSeconds, Longest_wait_seconds) * 1000);
    return std::make_unique<pano::QtHttpClient>(
        pano::QtHttpClient::defaultTransferTimeoutMs,
        static_cast<int>(std::min(ms, static_cast<double>(std::numeric_limits<int>::max()))));
}

int renderToFile(const pano::ViewCommand& command)
{
    const std::unique_ptr<pano::QtHttpClient> client = httpClient(command);
    pano::QtHttpClient& http = *client;
    pano::QtClock clock;
    pano::TPanoContent content(&http, nullptr, &clock);
    content.setTileBudget(command.cacheMegabytes << 20);
    try {
        if (pano::isRemotePanorama(command.panorama))
            content.OpenRemote(command.panorama, command.proxy.host, command.proxy.port);
        else
            content.OpenLocal(command.panorama);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Cannot open %s: %s\n", pano::escapeOutsideText(command.panorama).c_str(), error.what());
        return 1;
    }
    // Before the first view, which starts as the one of a panorama described so.
    if (command.projection)
        content.setProjection(*command.projection, command.horizon.value_or(pano::defaultHorizon(
                                                       content.Projection(), content.Horizon(), content.Height())));

    const pano::View initial =
        pano::initialView({content.Width(), content.Height(), content.Projection()}, command.viewWidth);
    const double scale = command.scale.value_or(initial.scale);
    const double centreX = command.centreX.value_or(initial.centreX);
    const double centreY = command.centreY.value_or(initial.centreY);
    // Whether the frame shows every tile that has arrived.
    bool painted = false;
    content.setTileArrived([&painted] { painted = false; });

    pano::Bitmap frame(command.viewWidth, command.viewHeight, pano::PixelFormat::pf24bit);
    const QDeadlineTimer deadline(static_cast<qint64>(std::min(command.timeoutSeconds, Longest_wait_seconds) * 1000));
    const auto paint = [&] {
        content.Render(frame, command.refine ? pano::Sampling::Bilinear : pano::Sampling::Nearest, centreX, centreY,
                       scale, command.view);
        painted = true;
    };
    // Only the last frame is painted: the view's tiles are asked for first, and a
    // remote panorama's come while the wait below goes on (a local one's are read
    // before this returns).
    content.AskForView(frame.width(), frame.height(),
                       command.refine ? pano::Sampling::Bilinear : pano::Sampling::Nearest, centreX, centreY, scale,
                       command.view);
    // A frame asks for every tile it meets, and for the coarser ones that stand in for
    // those still loading, so the tiles that arrive ask for nothing new: only the file
    // is painted, once they are all there (a window paints each arrival, a file only
    // its last frame). That frame may still ask for more, such as tiles the budget had
    // no room for while they arrived, and the wait goes on for those. Tiles waiting to
    // be tried again count as loading, so the frame waits for them too.
    // The wait sleeps until something happens: a transfer, a retry's timer, or this
    // timer at the deadline (processEvents with a time limit never waits).
    QTimer timeUp;
    timeUp.setSingleShot(true);
    timeUp.setTimerType(Qt::PreciseTimer);
    while (content.tilesLoading() > 0 && !deadline.hasExpired()) {
        // At most a minute at a time, within the range of a timer's milliseconds.
        timeUp.start(std::chrono::milliseconds(std::clamp<qint64>(deadline.remainingTime(), 1, 60000)));
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (content.tilesLoading() == 0)
            paint();
    }
    // At the deadline, what arrived meanwhile.
    if (!painted)
        paint();
    if (content.tilesLoading() > 0)
        std::fprintf(stderr, "vistrane: %lld tiles had not arrived after %g s; they are painted from coarser layers\n",
                     static_cast<long long>(content.tilesLoading()), command.timeoutSeconds);
    if (content.tilesFailed() > 0)
        std::fprintf(stderr, "vistrane: %lld %s could not be loaded; painted from coarser layers\n",
                     static_cast<long long>(content.tilesFailed()), content.tilesFailed() == 1 ? "tile" : "tiles");
    if (command.annotations) {
        try {
            const std::vector<pano::Marker> markers = pano::markersOf(
                pano::annotationsBeside(command.panorama, &http, command.proxy, content.Width(), content.Height()));
            const pano::ViewProjection projection(content.Projection(), content.Width(), content.Height(),
                                                  content.Horizon(), frame.width(), frame.height(), centreX, centreY,
                                                  scale, command.view);
            pano::drawMarkers(frame, projection, markers, content.renderer().helpers());
        } catch (const std::exception& error) {
            std::fprintf(stderr, "Cannot draw the annotations: %s\n", error.what());
            return 1;
        }
    }
    if (std::string why; !pano::writeFramePng(frame, command.output, why, content.renderer().helpers())) {
        std::fprintf(stderr, "Cannot write %s: %s\n", pano::escapeOutsideText(command.output).c_str(), why.c_str());
        return 1;
    }
    return 0;
}

// Qt's own handler of the messages while the window's platform starts.
QtMessageHandler qtMessages = nullptr;

// A display that is named but cannot be reached (a forwarding gone, a server stopped)
// ends Qt with a fatal message and an abort, leaving a core: told as no display is.
void displayUnreachable(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtFatalMsg) {
        qtMessages(type, context, message);
        return;
    }
    std::fprintf(stderr, "%s\n%s\n", pano::viewUsage().c_str(), Window_needs_a_display);
    std::_Exit(2);
}

int showWindow(int argc, char** argv, const pano::ViewCommand& command)
{
    qtMessages = qInstallMessageHandler(displayUnreachable);
    QApplication application(argc, argv);
    qInstallMessageHandler(qtMessages);
    QGuiApplication::setDesktopFileName("vistrane");
    QApplication::setWindowIcon(QIcon::fromTheme("vistrane"));
    pano::ViewerWindow::Seams parts;
    parts.http = httpClient(command);
    pano::ViewerWindow window(std::move(parts));
    window.setTileBudget(command.cacheMegabytes << 20);
    window.show();
    if (!command.panorama.empty()) {
        // Once the window has its size, which the initial scale depends on.
        const bool remote = pano::isRemotePanorama(command.panorama);
        const QString panorama = remote ? QString::fromStdString(command.panorama)
                                        : QFileInfo(QFile::decodeName(command.panorama.c_str())).absoluteFilePath();
        QTimer::singleShot(0, &window, [&window, panorama, remote, command] {
            // Nothing more when it failed, or when the user opened another panorama
            // while its description was awaited: the view given is this one's.
            if (!(remote ? window.openRemote(panorama) : window.openLocal(panorama)))
                return;
            try {
                if (command.projection) {
                    window.chooseProjection(*command.projection, command.horizon);
                    // Starting as a panorama described so starts, as --render does.
                    window.Zoominitial1Click();
                }
                if (command.view != pano::ViewKind::Flat)
                    window.chooseView(command.view);
                // A view given on the command line, as "Copy view" writes it.
                const pano::ViewState opened = window.view();
                if (command.centreX || command.scale)
                    window.setView(command.centreX.value_or(opened.centreX), command.centreY.value_or(opened.centreY),
                                   command.scale.value_or(opened.scale));
            } catch (const std::exception& error) {
                std::fprintf(stderr, "%s\n", error.what());
                QCoreApplication::exit(1);
            }
        });
    }
    return application.exec();
}

} // namespace

int main(int argc, char** argv)
{
    const pano::ViewCommand command = pano::parseViewCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    switch (command.action) {
    case pano::ViewCommand::Action::Help: std::fputs(pano::viewUsage().c_str(), stdout); return 0;
    case pano::ViewCommand::Action::Version: std::puts("vistrane " PANO_VERSION); return 0;
    case pano::ViewCommand::Action::Usage:
        std::fprintf(stderr, "vistrane: %s\n\n%s", command.error.c_str(), pano::viewUsage().c_str());
        return 2;
    case pano::ViewCommand::Action::Window:
        // Told first: Qt would abort the program, leaving a core, without a display.
        if (!pano::displayAvailable()) {
            std::fprintf(stderr, "%s\n%s\n", pano::viewUsage().c_str(), Window_needs_a_display);
            return 2;
        }
        return showWindow(argc, argv, command);
    case pano::ViewCommand::Action::Render: break;
    }

    // No window: it must run without a display.
    QCoreApplication application(argc, argv);
    try {
        return renderToFile(command);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
