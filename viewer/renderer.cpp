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
    return std::min(usableProcessors(), 8u);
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

ThreadPool* Renderer::helpers()
{
    if (m_workers <= 1)
        return nullptr;
    if (!m_helpers)
        m_helpers = std::make_unique<ThreadPool>(m_workers - 1);
    return m_helpers.get();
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

// The tiles of one layer that the cells of a frame's screen meet, each cell the box
// around its four corners' positions and a pixel more, for the bilinear neighbours.
class TilesMet {
public:
    TilesMet(const PyramidGeometry& geometry, std::int32_t layer, bool wraps)
        : m_geometry(geometry), m_layer(layer), m_wraps(wraps),
          m_toLayer(1.0 / static_cast<double>(std::int64_t{1} << layer)), m_width(geometry.layerWidth(layer)),
          m_height(geometry.layerHeight(layer))
    {
    }

    // A cell whose corners lie at layer-0 positions (xs[i], ys[i]).
    void addCell(const float (&xs)[4], const float (&ys)[4])
    {
        if (m_whole)
            return;
        double x[4], y[4];
        for (int i = 0; i < 4; ++i) {
            // Positions far outside, or not a number, stay far outside.
            x[i] = std::isnan(xs[i]) ? -1e12 : std::clamp(static_cast<double>(xs[i]), -1e12, 1e12);
            y[i] = std::isnan(ys[i]) ? -1e12 : std::clamp(static_cast<double>(ys[i]), -1e12, 1e12);
        }
        const double panoramaWidth = m_geometry.width();
        if (m_wraps && *std::max_element(x, x + 4) - *std::min_element(x, x + 4) > panoramaWidth / 2) {
            // Across the seam, where positions jump by a turn: the corners on the near side go round.
            const double low = *std::min_element(x, x + 4);
            for (double& v : x)
                if (v < low + panoramaWidth / 2)
                    v += panoramaWidth;
        }
        std::int64_t left = static_cast<std::int64_t>(std::floor(*std::min_element(x, x + 4) * m_toLayer)) - 1;
        std::int64_t right = static_cast<std::int64_t>(std::floor(*std::max_element(x, x + 4) * m_toLayer)) + 1;
        std::int64_t top = static_cast<std::int64_t>(std::floor(*std::min_element(y, y + 4) * m_toLayer)) - 1;
        std::int64_t bottom = static_cast<std::int64_t>(std::floor(*std::max_element(y, y + 4) * m_toLayer)) + 1;
        top = std::max<std::int64_t>(top, 0);
        bottom = std::min<std::int64_t>(bottom, m_height - 1);
        if (top > bottom)
            return;
        if (m_wraps && right - left + 1 >= m_width) {
            left = 0;
            right = m_width - 1;
        } else if (m_wraps) {
            const std::int64_t shift = left - ((left % m_width) + m_width) % m_width;
            left -= shift;
            right -= shift;
        } else {
            left = std::max<std::int64_t>(left, 0);
            right = std::min<std::int64_t>(right, m_width - 1);
            if (left > right)
                return;
        }
        const std::int64_t tileWidth = m_geometry.layerTileWidth(m_layer);
        const std::int64_t tileHeight = m_geometry.layerTileHeight(m_layer);
        const std::int64_t columns = m_geometry.columns(m_layer);
        const std::int64_t firstRow = top / tileHeight, lastRow = bottom / tileHeight;
        // Columns right of the layer's width are those from its left edge again.
        const std::int64_t firstColumn = left / tileWidth;
        const std::int64_t lastColumn = right < m_width ? right / tileWidth : columns + (right - m_width) / tileWidth;
        if ((lastRow - firstRow + 1) * (lastColumn - firstColumn + 1) > Most_tiles_per_cell) {
            m_whole = true; // a cell as large as that sees most of the layer
            return;
        }
        for (std::int64_t row = firstRow; row <= lastRow; ++row)
            for (std::int64_t column = firstColumn; column <= lastColumn; ++column) {
                const std::int64_t tile = row * columns + (column < columns ? column : column - columns);
                if (m_met.empty() || m_met.back() != tile)
                    m_met.push_back(tile);
            }
    }

    std::int64_t count()
    {
        if (m_whole)
            return m_geometry.tilesInLayer(m_layer);
        std::sort(m_met.begin(), m_met.end());
        return std::unique(m_met.begin(), m_met.end()) - m_met.begin();
    }

private:
    static constexpr std::int64_t Most_tiles_per_cell = 256;
    const PyramidGeometry& m_geometry;
    std::int32_t m_layer;
    bool m_wraps;
    double m_toLayer;
    std::int64_t m_width, m_height;
    bool m_whole = false;
    std::vector<std::int64_t> m_met;
};

// The layer a frame paints from: the one its scale asks for, or else the first coarser
// one whose tiles the frame meets, together with those of the coarser layers that
// stand in for them while they load, fit the tile budget beside the layers it never
// evicts. Where every tile from the layer the scale asks for fits, which is most
// pyramids at most budgets, the frame is not looked at.
std::int32_t layerWithinBudget(const FrameTiles& tiles, const ViewProjection& projection, int width, int height,
                               std::int32_t wanted, VectorPath vectors)
{
    const PyramidGeometry& geometry = tiles.geometry();
    const TileStore& store = tiles.store();
    const std::int32_t coarsest = geometry.layerCount() - 1;
    std::size_t whole = 0;
    for (std::int32_t k = wanted; k <= coarsest; ++k)
        whole += geometry.layerBytes(k);
    if (whole <= store.budget() || wanted >= coarsest)
        return wanted;
    const std::size_t kept = store.keptLayerBytes();
    const std::size_t room = store.budget() > kept ? store.budget() - kept : 0;

    // Positions at the corners of cells of step x step screen pixels, the last ones narrower.
    constexpr int step = 16;
    std::vector<int> columns, rows;
    for (int c = 0; c < width; c += step)
        columns.push_back(c);
    if (columns.back() != width - 1)
        columns.push_back(width - 1);
    for (int r = 0; r < height; r += step)
        rows.push_back(r);
    if (rows.back() != height - 1)
        rows.push_back(height - 1);
    std::vector<float> cornerXs(rows.size() * columns.size()), cornerYs(cornerXs.size());
    std::vector<float> xs(static_cast<std::size_t>(width)), ys(static_cast<std::size_t>(width));
    for (std::size_t r = 0; r < rows.size(); ++r) {
        projection.mapRow(rows[r], xs.data(), ys.data(), vectors);
        for (std::size_t c = 0; c < columns.size(); ++c) {
            cornerXs[r * columns.size() + c] = xs[static_cast<std::size_t>(columns[c])];
            cornerYs[r * columns.size() + c] = ys[static_cast<std::size_t>(columns[c])];
        }
    }
    const bool wraps = wrapsAround(tiles.projection());
    std::size_t need = 0;
    for (std::int32_t k = std::min(coarsest, store.firstKeptLayer() - 1); k >= wanted; --k) {
        if (geometry.layerAbsent(k))
            continue; // never asked for
        TilesMet met(geometry, k, wraps);
        // A frame one pixel high or wide is one row or column of cells without height or width.
        const std::size_t below = rows.size() > 1 ? columns.size() : 0, right = columns.size() > 1 ? 1 : 0;
        for (std::size_t r = 0; r < std::max<std::size_t>(rows.size() - 1, 1); ++r)
            for (std::size_t c = 0; c < std::max<std::size_t>(columns.size() - 1, 1); ++c) {
                const std::size_t i = r * columns.size() + c;
                const float cx[4] = {cornerXs[i], cornerXs[i + right], cornerXs[i + below],
                                     cornerXs[i + below + right]};
                const float cy[4] = {cornerYs[i], cornerYs[i + right], cornerYs[i + below],
                                     cornerYs[i + below + right]};
                met.addCell(cx, cy);
            }
        need += static_cast<std::size_t>(met.count()) * geometry.layerBufferBytes(k);
        if (need > room)
            return std::min(k + 1, coarsest);
    }
    return wanted;
}

FrameView frameView(const FrameTiles& tiles, int width, int height, double centreX, double centreY, double scale,
                    ViewKind kind, VectorPath vectors)
{
    const PyramidGeometry& geometry = tiles.geometry();
    ViewProjection projection(tiles.projection(), geometry.width(), geometry.height(), tiles.horizon(), width, height,
                              centreX, centreY, scale, kind);
    const std::int32_t wanted = pano::startLayer(scale, geometry.layerCount());
    const std::int32_t layer = layerWithinBudget(tiles, projection, width, height, wanted, vectors);
    return {std::move(projection), layer};
}

// Which tiles a sparse pass asks for: those a frame paints from, coarser ones standing
// in for those still to come included, or only those of the layer it starts from.
enum class Asked { AsPainted, StartLayerOnly };

// Asks for the tiles under one pixel in 16 each way of the frame, in rows from the
// top.
template <class Grid>
void askSparsely(FrameTiles& tiles, const FrameView& view, int width, int height, Sampling sampling, VectorPath vectors,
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
    const VectorPath vectors = m_paths == PixelPaths::Fastest ? VectorPath::Widest : VectorPath::Portable;
    const FrameView view = frameView(tiles, width, height, centreX, centreY, scale, kind, vectors);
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
    const VectorPath vectors = m_paths == PixelPaths::Fastest ? VectorPath::Widest : VectorPath::Portable;
    const FrameView view = frameView(tiles, width, height, centreX, centreY, scale, kind, vectors);

    const std::int32_t startLayer = view.startLayer;
    const ViewProjection& projection = view.projection;
    const PanoramaBounds bounds = projection.bounds();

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
