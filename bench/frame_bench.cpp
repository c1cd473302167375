// Frame times of the renderer: a 1920 x 1080 and a 3840 x 2160 view of an 8192 x 4096 panorama with
// every tile it needs loaded, for each projection, nearest and bilinear, at full
// resolution (Scale 1) and at the initial scale of a new view; and the same for each
// view of the sphere besides the flat one; and the same flat frames of the picture cut
// into Deep Zoom's 254-pixel tiles with an overlap of 1 and into IIIF's 512-pixel ones,
// which the viewer paints through its sampler for any grid. And a pan of the window's
// first view with many notes' areas over the panorama against the same pan without.
#include "bench_pyramid.h"
#include "renderer.h"
#include "view_steps.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

// User and system time of every thread of this process.
double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

pano::bench::Pyramid& pyramid()
{
    static pano::bench::Pyramid instance;
    return instance;
}

// Arguments 1 and 2: sampling, and whether at the initial scale; 3 whether 4K.
void paint(benchmark::State& state, std::uint8_t projection, pano::ViewKind kind,
           pano::LayoutKind layout = pano::LayoutKind::Own)
{
    const auto sampling = static_cast<pano::Sampling>(state.range(1));
    const bool initialScale = state.range(2) != 0;
    // A full HD view, or a 4K one (a 4K screen, or full HD at 200 %).
    const int width = state.range(3) != 0 ? 3840 : 1920, height = width * 9 / 16;
    pano::TPanoContent content;
    if (layout == pano::LayoutKind::Own)
        content.OpenLocal(pyramid().description(projection));
    else
        pyramid().openLayout(content, layout, projection);
    // FRAME_BENCH_WORKERS=1 times the work of a frame alone, as CPU time.
    if (const char* workers = std::getenv("FRAME_BENCH_WORKERS"))
        content.renderer().setWorkers(static_cast<unsigned>(std::atoi(workers)));
    pano::Bitmap bitmap(width, height, pano::PixelFormat::pf24bit);
    const double scale = initialScale ? pano::initialScale(content.Projection(), content.Height(), width) : 1.0;
    const double x = 3000, y = 2000;
    content.Render(bitmap, sampling, x, y, scale, kind); // loads every tile the view needs
    if (content.tilesFailed() != 0) {
        state.SkipWithError("tiles of the view failed to load");
        return;
    }
    const double cpuBefore = processCpuSeconds();
    for (auto _ : state) {
        content.Render(bitmap, sampling, x, y, scale, kind);
        benchmark::DoNotOptimize(bitmap.data());
    }
    // The work of a frame on every thread: what the wall time would be on one core,
    // and a figure that other programs running at the same time hardly move.
    state.counters["cpu_ms"] = 1000 * (processCpuSeconds() - cpuBefore) / static_cast<double>(state.iterations());
    static const char* const names[] = {"planar", "cylindrical", "spherical"};
    std::string label = std::to_string(width) + "x" + std::to_string(height) + " " + names[projection];
    if (kind != pano::ViewKind::Flat)
        label.append(" ").append(pano::viewKindName(kind));
    if (layout != pano::LayoutKind::Own)
        label.append(" ").append(pano::layoutName(layout));
    label.append(sampling == pano::Sampling::Bilinear ? " bilinear" : " nearest");
    label.append(initialScale ? " initial scale" : " scale 1");
    state.SetLabel(label);
}

void frame(benchmark::State& state)
{
    paint(state, static_cast<std::uint8_t>(state.range(0)), pano::ViewKind::Flat);
}

// Argument 0: the view.
void sphereView(benchmark::State& state)
{
    paint(state, pano::Spherical, static_cast<pano::ViewKind>(state.range(0)));
}

// Argument 4: the layout, Deep Zoom or IIIF.
void gridFrame(benchmark::State& state)
{
    paint(state, static_cast<std::uint8_t>(state.range(0)), pano::ViewKind::Flat,
          state.range(4) == 0 ? pano::LayoutKind::DeepZoom : pano::LayoutKind::Iiif3);
}

// Argument 0: how many areas lie over the panorama, in a grid across all of it (5,400
// is about what a 1 MiB annotations.json holds); 1: the scale, the window's first
// view's (some 400 of the areas on the screen) or full resolution's (some 50). Each
// step pans the window's first view (640 x 380) by a tenth of its width, as an arrow
// key does, paints the frame and draws the markers over it, as the window does.
void manyNotesPan(benchmark::State& state)
{
    constexpr int Width = pano::Default_view_width, Height = pano::Default_view_height;
    const int areas = static_cast<int>(state.range(0));
    pano::TPanoContent content;
    content.OpenLocal(pyramid().description(pano::Spherical));
    const pano::PanoramaShape panorama{content.Width(), content.Height(), content.Projection()};
    const std::vector<pano::Marker> markers = pano::bench::manyAreas(areas);
    pano::Bitmap bitmap(Width, Height, pano::PixelFormat::pf24bit);
    pano::View view = pano::initialView(panorama, Width);
    if (state.range(1) == 0)
        view.scale = 1;
    std::size_t traced = 0;
    const auto step = [&] {
        view = pano::pan(view, panorama, 1, Width / 10, 0);
        content.Render(bitmap, pano::Sampling::Nearest, view.centreX, view.centreY, view.scale, view.kind);
        const pano::ViewProjection projection(content.Projection(), content.Width(), content.Height(),
                                              content.Horizon(), Width, Height, view.centreX, view.centreY, view.scale,
                                              view.kind);
        traced += pano::drawMarkers(bitmap, projection, markers, content.renderer().helpers());
    };
    // A whole turn first, so that every tile the pan meets is loaded.
    for (int k = 0; k < 60; ++k)
        step();
    traced = 0;
    for (auto _ : state) {
        step();
        benchmark::DoNotOptimize(bitmap.data());
    }
    state.counters["traced"] = static_cast<double>(traced) / static_cast<double>(state.iterations());
    state.SetLabel(std::to_string(areas) + " areas, " + (state.range(1) == 0 ? "scale 1" : "initial scale"));
}

// The markers alone: the 5,400 areas drawn over the window's first view (some 400 on the
// screen), panned as manyNotesPan pans it; argument 0: on the frame's thread alone, or
// with the renderer's idle workers.
void manyNotesDraw(benchmark::State& state)
{
    constexpr int Width = pano::Default_view_width, Height = pano::Default_view_height;
    pano::TPanoContent content;
    content.OpenLocal(pyramid().description(pano::Spherical));
    const pano::PanoramaShape panorama{content.Width(), content.Height(), content.Projection()};
    const std::vector<pano::Marker> markers = pano::bench::manyAreas(5400);
    pano::Bitmap bitmap(Width, Height, pano::PixelFormat::pf24bit);
    pano::View view = pano::initialView(panorama, Width);
    pano::ThreadPool* helpers = state.range(0) != 0 ? content.renderer().helpers() : nullptr;
    std::size_t traced = 0;
    for (auto _ : state) {
        view = pano::pan(view, panorama, 1, Width / 10, 0);
        const pano::ViewProjection projection(content.Projection(), content.Width(), content.Height(),
                                              content.Horizon(), Width, Height, view.centreX, view.centreY, view.scale,
                                              view.kind);
        traced += pano::drawMarkers(bitmap, projection, markers, helpers);
        benchmark::DoNotOptimize(bitmap.data());
    }
    state.counters["traced"] = static_cast<double>(traced) / static_cast<double>(state.iterations());
    state.SetLabel(helpers ? "with the idle workers" : "on one thread");
}

BENCHMARK(frame)
    ->ArgsProduct({{0, 1, 2}, {0, 1}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

BENCHMARK(sphereView)
    ->ArgsProduct({{static_cast<int>(pano::ViewKind::Stereographic), static_cast<int>(pano::ViewKind::Fisheye),
                    static_cast<int>(pano::ViewKind::Pannini)},
                   {0, 1},
                   {0, 1},
                   {0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// The own layout's frames at 4K (frame/P/S/I/1) against the same of the grids.
BENCHMARK(gridFrame)
    ->ArgsProduct({{0, 2}, {0, 1}, {0, 1}, {1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

BENCHMARK(manyNotesPan)
    ->ArgsProduct({{0, 5400}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

BENCHMARK(manyNotesDraw)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MinTime(0.5)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
