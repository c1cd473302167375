// vistrane: shows a tiled panorama. With --render it paints the view the window would
// show into a PNG file, waiting for remote tiles until none is loading.
#include "bitmap.h"
#include "errors.h"
#include "pano_object.h"
#include "qt_http_client.h"
#include "render_command.h"
#include "view_settings.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QImage>

#include <cstdio>
#include <exception>

namespace {

bool writePng(const pano::Bitmap& frame, const std::string& fileName)
{
    QImage image(frame.width(), frame.height(), QImage::Format_RGB888);
    for (int y = 0; y < frame.height(); ++y) {
        const std::uint8_t* in = frame.row(y);
        std::uint8_t* out = image.scanLine(y);
        for (int x = 0; x < frame.width(); ++x, in += 3, out += 3) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
        }
    }
    return image.save(QString::fromStdString(fileName), "PNG");
}

int renderToFile(const pano::ViewCommand& command)
{
    pano::QtHttpClient http;
    pano::TPanoContent content(&http);
    try {
        if (pano::isRemotePanorama(command.panorama))
            content.OpenRemote(command.panorama, command.proxyHost, command.proxyPort);
        else
            content.OpenLocal(command.panorama);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Cannot open %s: %s\n", command.panorama.c_str(), error.what());
        return 1;
    }

    const double scale = command.scale.value_or(pano::InitialScale(content, command.viewWidth));
    const double centreX = command.centreX.value_or(pano::InitialCentreX(content));
    const double centreY = command.centreY.value_or(pano::InitialCentreY(content));
    bool arrived = false;
    content.setTileArrived([&arrived] { arrived = true; });

    pano::Bitmap frame(command.viewWidth, command.viewHeight, pano::PixelFormat::pf24bit);
    const QDeadlineTimer deadline(static_cast<qint64>(command.timeoutSeconds * 1000));
    content.Render(frame, command.refine ? 1 : 0, centreX, centreY, scale);
    // Each arrival can show finer tiles, or let the frame ask for the next ones.
    while (content.tilesLoading() > 0 && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (arrived || content.tilesLoading() == 0) {
            arrived = false;
            content.Render(frame, command.refine ? 1 : 0, centreX, centreY, scale);
        }
    }
    if (content.tilesLoading() > 0)
        std::fprintf(stderr, "vistrane: %lld tiles had not arrived after %g s; they are painted from coarser layers\n",
                     static_cast<long long>(content.tilesLoading()), command.timeoutSeconds);
    if (!writePng(frame, command.output)) {
        std::fprintf(stderr, "Cannot write %s\n", command.output.c_str());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const pano::ViewCommand command = pano::parseViewCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    switch (command.action) {
    case pano::ViewCommand::Action::Help:
        std::fputs(pano::View_usage, stdout);
        return 0;
    case pano::ViewCommand::Action::Version:
        std::puts("vistrane " PANO_VERSION);
        return 0;
    case pano::ViewCommand::Action::Usage:
        std::fprintf(stderr, "vistrane: %s\n\n%s", command.error.c_str(), pano::View_usage);
        return 2;
    case pano::ViewCommand::Action::Window:
        std::fputs("vistrane: the viewer window is not built yet; use --render\n", stderr);
        return 2;
    case pano::ViewCommand::Action::Render:
        break;
    }

    QCoreApplication application(argc, argv);
    try {
        return renderToFile(command);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
