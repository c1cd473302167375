// The frame's set-up, its row painter, and the sharing of rows between the workers.
#include "renderer.h"

#include "errors.h"
#include "frame_sampler.h"
#include "thread_pool.h"
#include "view_projection.h"
#include "view_steps.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>
#include <thread>
#include <type_traits>
#include <vector>

namespace pano {

namespace {

// Waits for every task handed to the helpers before the frame's locals they use go
// away, also when the frame's own share has raised.
class HelpersDone {
public:
    void add(std::future<void> task) { m_tasks.push_back(std::move(task)); }
    // Raises what a helper raised.
    void join()
    {
        for (auto& task : m_tasks)
            task.get();
        m_tasks.clear();
    }
    ~HelpersDone()
    {
        for (auto& task : m_tasks)
            if (task.valid())
                task.wait();
    }

private:
    std::vector<std::future<void>> m_tasks;
};

} // namespace

unsigned Renderer::defaultWorkers()
{
    return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

Renderer::Renderer(unsigned workers) : m_workers(std::max(workers, 1u)) {}

Renderer::~Renderer() = default;

void Renderer::setWorkers(unsigned workers)
{
    workers = std::max(workers, 1u);
    if (workers != m_workers)
        m_helpers.reset();
    m_workers = workers;
}

namespace {

// What a frame of width x height shows: its projection and the layer it samples.
struct FrameView {
    ViewProjection projection;
    std::int32_t startLayer;
};

// Raises what a frame of the view cannot be painted for.
void checkView(const FrameTiles& tiles, double centreX, double centreY, double scale)
{
    if (!(scale > 0) || !std::isfinite(scale))
        throw Error("The scale of a view must be a number greater than 0");
    if (!std::isfinite(centreX) || !std::isfinite(centreY))
        throw Error("The centre of a view must be a finite position");
    if (tiles.geometry().layerCount() < 1)
        throw Error("No panorama is open");
}

FrameView frameView(const FrameTiles& tiles, int width, int height, double centreX, double centreY, double scale,
                    ViewKind kind)
{
    const PyramidGeometry& geometry = tiles.geometry();
    return {ViewProjection(tiles.projection(), geometry.width(), geometry.height(), tiles.horizon(), width, height,
                           centreX, centreY, scale, kind),
            pano::startLayer(scale, geometry.layerCount())};
}

// Which tiles a sparse pass asks for: those a frame paints from, coarser ones standing
// in for those still to come included, or only those of the layer it starts from.
enum class Asked { AsPainted, StartLayerOnly };

// Asks for the tiles under one pixel in 16 each way of the frame, in rows from the
// top.
template <class Grid>
void askSparsely(FrameTiles& tiles, const FrameView& view, int width, int height, Sampling sampling, RowVectors vectors,
                 Asked asked)
{
    constexpr int step = 16;
    std::vector<float> xs(static_cast<std::size_t>(width)), ys(static_cast<std::size_t>(width));
    std::uint8_t scratch[3];
    Colour colour{};
    const PanoramaBounds bounds = view.projection.bounds();
    FrameSampler<Grid> asker(tiles, true);
    for (int row = 0; row < height; row += step) {
        view.projection.mapRow(row, xs.data(), ys.data(), vectors);
        for (int c = 0; c < width; c += step) {
            const float x = xs[static_cast<std::size_t>(c)], y = ys[static_cast<std::size_t>(c)];
            if (asked == Asked::AsPainted)
                asker.paintPixel(x, y, scratch, bounds, view.startLayer, sampling);
            else if (bounds.contains(x, y))
                asker.samplePixel(view.startLayer, x, y, sampling, colour);
        }
    }
}

} // namespace

void Renderer::ask(FrameTiles& tiles, int width, int height, Sampling sampling, double centreX, double centreY,
                   double scale, ViewKind kind)
{
    checkView(tiles, centreX, centreY, scale);
    requireViewFits(tiles.projection(), kind);
    if (width <= 0 || height <= 0)
        return;
    const FrameView view = frameView(tiles, width, height, centreX, centreY, scale, kind);
    const RowVectors vectors = m_paths == PixelPaths::Fastest ? RowVectors::Widest : RowVectors::Portable;
    if (tiles.geometry().hasPowerOfTwoTiles())
        askSparsely<PowerOfTwoTiles>(tiles, view, width, height, sampling, vectors, Asked::StartLayerOnly);
    else
        askSparsely<AnyTiles>(tiles, view, width, height, sampling, vectors, Asked::StartLayerOnly);
}

void Renderer::render(FrameTiles& tiles, Bitmap& bitmap, Sampling sampling, double centreX, double centreY,
                      double scale, ViewKind kind)
{
    checkView(tiles, centreX, centreY, scale);
    if (bitmap.format() != PixelFormat::pf24bit)
        throw Error("A view is painted into a 24-bit bitmap");
    requireViewFits(tiles.projection(), kind);
    const int width = bitmap.width(), height = bitmap.height();
    if (width <= 0 || height <= 0)
        return;
    const FrameView view = frameView(tiles, width, height, centreX, centreY, scale, kind);

    const std::int32_t startLayer = view.startLayer;
    const ViewProjection& projection = view.projection;
    const PanoramaBounds bounds = projection.bounds();
    const RowVectors vectors = m_paths == PixelPaths::Fastest ? RowVectors::Widest : RowVectors::Portable;

    // Paints the first n pixels of a row whose positions are xs, ys.
    auto paintPixels = [&](int row, int n, auto& sampler, const float* xs, const float* ys) {
        std::uint8_t* out = bitmap.row(row);
        if (m_paths == PixelPaths::Reference) {
            for (int c = 0; c < n; ++c, out += 3)
                sampler.paintPixel(xs[c], ys[c], out, bounds, startLayer, sampling);
        } else {
            sampler.paintRow(xs, ys, n, out, bounds, startLayer, sampling, vectors);
        }
    };

    // The frame's rows with a sampler for the pyramid's grid, chosen once per frame.
    const auto paintFrame = [&]<class Grid>(std::type_identity<Grid>) {
        int firstRowToPaint = 0;
        constexpr int rowsPerChunk = 8;
        // Only this thread may ask for a tile, and a helper that meets one never asked
        // for leaves the rest of the frame to it. When a few probes (which ask for
        // nothing) meet such a tile, the tiles under one pixel in 16 each way are asked
        // for first, so that a frame whose tiles are still to come (the first of a
        // remote panorama) is painted by all the workers, for a sixteenth of a
        // sixteenth of the frame's work; a frame whose tiles are there pays only the
        // probes. Whatever the workers and the pixel paths, the tiles are asked for in
        // the same order, and the same pixels painted.
        {
            std::vector<float> xs(static_cast<std::size_t>(width)), ys(static_cast<std::size_t>(width));
            std::uint8_t scratch[3];
            constexpr int probes = 5;
            FrameSampler<Grid> probe(tiles, false);
            for (int i = 0; i < probes && !probe.metUnrequestedTile(); ++i) {
                projection.mapRow((2 * i + 1) * height / (2 * probes), xs.data(), ys.data(), vectors);
                for (int j = 0; j < probes; ++j) {
                    const auto c = static_cast<std::size_t>((2 * j + 1) * width / (2 * probes));
                    probe.paintPixel(xs[c], ys[c], scratch, bounds, startLayer, sampling);
                }
            }
            if (probe.metUnrequestedTile())
                askSparsely<Grid>(tiles, view, width, height, sampling, vectors, Asked::AsPainted);
        }
        if (m_workers > 1 && height >= 2 * rowsPerChunk) {
            if (!m_helpers)
                m_helpers = std::make_unique<ThreadPool>(m_workers - 1);
            std::atomic<int> nextChunk{0};
            std::atomic<int> firstIncomplete{height};
            auto work = [&] {
                FrameSampler<Grid> sampler(tiles, false);
                std::vector<float> xs(static_cast<std::size_t>(width)), ys(static_cast<std::size_t>(width));
                for (int chunk; (chunk = nextChunk.fetch_add(1)) * rowsPerChunk < height;) {
                    const int end = std::min(height, (chunk + 1) * rowsPerChunk);
                    for (int row = chunk * rowsPerChunk; row < end && row < firstIncomplete.load(); ++row) {
                        projection.mapRow(row, xs.data(), ys.data(), vectors);
                        paintPixels(row, width, sampler, xs.data(), ys.data());
                        if (sampler.metUnrequestedTile()) {
                            // This row and those after it are painted again, in order.
                            int seen = firstIncomplete.load();
                            while (row < seen && !firstIncomplete.compare_exchange_weak(seen, row)) {
                            }
                            sampler.clearMetUnrequestedTile();
                            break;
                        }
                    }
                }
            };
            HelpersDone helpers;
            for (unsigned i = 1; i < m_workers; ++i)
                helpers.add(m_helpers->submit(work));
            work();
            helpers.join();
            firstRowToPaint = firstIncomplete.load();
        }

        FrameSampler<Grid> sampler(tiles, true);
        std::vector<float> xs(static_cast<std::size_t>(width)), ys(static_cast<std::size_t>(width));
        for (int row = firstRowToPaint; row < height; ++row) {
            projection.mapRow(row, xs.data(), ys.data(), vectors);
            paintPixels(row, width, sampler, xs.data(), ys.data());
        }
    };
    if (tiles.geometry().hasPowerOfTwoTiles())
        paintFrame(std::type_identity<PowerOfTwoTiles>{});
    else
        paintFrame(std::type_identity<AnyTiles>{});
}

} // namespace pano
