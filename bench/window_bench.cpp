// The viewer window's pans with many notes: the sphere of the frame benchmark opened in
// the real window (offscreen), with and without 5,400 areas in its annotations.json; ten
// arrow-key pans and twenty drag steps, each timed until its frame is painted, and the
// ratio of the two. Prints the median of several runs of each.
#include "bench_pyramid.h"
#include "paint_box.h"
#include "viewer_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// Never ends: every frame timed is the nearest one of a pan, as while a key is held.
class StillRefineTimer final : public pano::RefineTimer {
public:
    void start() override {}
    void stop() override {}
    bool isActive() const override { return false; }
};

struct Times {
    double keys = 0, drags = 0; // ms of ten arrow-key pans, of twenty drag steps
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The window opened on the pyramid with the areas beside it, timed over runs runs.
Times timePans(pano::bench::Pyramid& pyramid, int areas, int runs)
{
    // Written as tersely as a reader takes them, so that 5,400 fit in what the window reads.
    const std::string description = pyramid.description(pano::Spherical);
    const std::string notes = pyramid.root() + "annotations.json";
    std::filesystem::remove(notes);
    const std::vector<pano::Marker> markers = pano::bench::manyAreas(areas);
    if (areas > 0) {
        std::ofstream file(notes, std::ios::binary);
        file << R"({"type":"AnnotationPage","items":[)";
        for (std::size_t k = 0; k < markers.size(); ++k) {
            const pano::Marker& area = markers[k];
            file << (k == 0 ? "" : ",") << R"({"type":"Annotation","motivation":)"
                 << (area.isLink ? R"("linking","body":{"id":"https://example.org/"})"
                                 : R"("commenting","body":{"type":"TextualBody","value":"a note"})")
                 << R"(,"target":{"source":"pano.txt","selector":{"type":"FragmentSelector","value":"xywh=)"
                 << std::llround(area.x) << ',' << std::llround(area.y) << ',' << std::llround(area.w) << ','
                 << std::llround(area.h) << R"("}}})";
        }
        file << "]}";
    }

    pano::ViewerWindow::Seams seams;
    seams.refineTimer = std::make_unique<StillRefineTimer>();
    seams.settings =
        std::make_unique<QSettings>(QString::fromStdString(pyramid.root() + "vistrane.conf"), QSettings::IniFormat);
    pano::ViewerWindow window(std::move(seams));
    int painted = 0;
    QObject::connect(&window, &pano::ViewerWindow::framePainted, [&](int) { ++painted; });
    window.show();
    if (!window.openLocal(QString::fromStdString(description)) || window.annotations().items.size() != markers.size()) {
        std::fprintf(stderr, "the window did not open the pyramid with its %d areas\n", areas);
        std::exit(1);
    }
    auto* box = window.findChild<pano::PaintBox*>("PaintBox1");
    // Each step waits for its frame, then lets the window paint it on the screen.
    const auto timed = [&](auto step, int count) {
        QElapsedTimer clock;
        clock.start();
        for (int k = 0; k < count; ++k) {
            const int before = painted;
            step(k);
            while (painted == before)
                QApplication::processEvents();
            QApplication::processEvents();
        }
        return static_cast<double>(clock.nsecsElapsed()) / 1e6;
    };
    const auto key = [&](int) { QTest::keyClick(&window, Qt::Key_Right); };
    const QPoint middle(box->width() / 2, box->height() / 2);
    const auto drag = [&](int k) {
        // Left and back, so that the view stays over the same part of the panorama.
        const QPoint at = middle + QPoint(k % 2 == 0 ? -32 : 0, 0);
        QMouseEvent move(QEvent::MouseMove, at, box->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(box, &move);
    };
    // A whole turn first, so that every tile the pans meet is loaded.
    timed(key, 60);
    {
        QMouseEvent move(QEvent::MouseMove, middle, box->mapToGlobal(middle), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(box, &move);
    }
    timed(drag, 20);
    std::vector<double> keys, drags;
    for (int run = 0; run < runs; ++run) {
        keys.push_back(timed(key, 10));
        drags.push_back(timed(drag, 20));
    }
    return {median(keys), median(drags)};
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    pano::bench::Pyramid pyramid;
    constexpr int Runs = 7;
    const Times without = timePans(pyramid, 0, Runs);
    const Times with = timePans(pyramid, 5400, Runs);
    std::printf("window: 10 arrow-key pans %.1f ms without areas, %.1f ms with 5,400: %.2f x\n", without.keys,
                with.keys, with.keys / without.keys);
    std::printf("window: 20 drag steps %.1f ms without areas, %.1f ms with 5,400: %.2f x\n", without.drags, with.drags,
                with.drags / without.drags);
    return 0;
}
