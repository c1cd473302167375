// Pins and borders drawn through the view's toScreen: a border is traced along the
// area's edges in panorama space, in pieces as straight on the screen as a line is, so
// that it bends as the projection bends the picture and costs what its length on the
// screen needs. And the marker under a point of the screen.
#include "view_markers.h"

#include "errors.h"
#include "thread_pool.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <thread>
#include <vector>

namespace pano {

namespace {

// The ceiling and the floor of a value within the range of int, without the call to
// the library that x86-64's baseline processors, which have no rounding instruction, make.
int ceilToInt(double value)
{
    const int truncated = static_cast<int>(value);
    return truncated + (truncated < value);
}
int floorToInt(double value)
{
    const int truncated = static_cast<int>(value);
    return truncated - (truncated > value);
}

// The frame's pixels, each drawn only where it lies within the frame and within the
// band of its rows from top to bottom that this canvas paints.
class Canvas {
public:
    Canvas(Bitmap& frame, int top, int bottom)
        : m_pixels(frame.data()), m_stride(frame.stride()), m_width(frame.width()), m_height(frame.height()),
          m_top(top), m_bottom(bottom)
    {
    }

    std::size_t stride() const { return m_stride; }

    // The first and the last column, and row of the band, whose centres lie at or
    // after from, at or before to.
    int firstColumn(double from) const { return firstCentre(from, m_width); }
    int lastColumn(double to) const { return lastCentre(to, m_width); }
    int firstRow(double from) const { return std::max(m_top, firstCentre(from, m_height)); }
    int lastRow(double to) const { return std::min(m_bottom, lastCentre(to, m_height)); }

    // The pixels whose centres lie within the box, left to right and top to bottom.
    // The box may reach far beyond the frame (a point near the edge of a view's reach
    // lands millions of pixels away), or be no box at all.
    template <class F>
    void forEachPixel(double left, double top, double right, double bottom, F f) const
    {
        if (!(left <= right && top <= bottom))
            return;
        const int c0 = firstColumn(left), c1 = lastColumn(right);
        const int r0 = firstRow(top), r1 = lastRow(bottom);
        for (int r = r0; r <= r1; ++r)
            for (int c = c0; c <= c1; ++c)
                f(c, r);
    }

    // The first byte of the pixel, blue, green and red.
    std::uint8_t* pixel(int column, int row) const
    {
        return m_pixels + m_stride * static_cast<std::size_t>(row) + 3 * static_cast<std::size_t>(column);
    }

    static void paint(std::uint8_t* pixel, MarkerColour colour)
    {
        pixel[0] = colour.blue;
        pixel[1] = colour.green;
        pixel[2] = colour.red;
    }
    void paint(int column, int row, MarkerColour colour) const { paint(pixel(column, row), colour); }

    // Whether a pin or a piece of a border this far beyond the frame's pixel centres
    // could still reach one (of the whole frame, whatever the band).
    bool beyond(ScreenPoint p, ScreenPoint q, double margin) const
    {
        const double right = m_width - 1 + margin, bottom = m_height - 1 + margin;
        return (p.sx < -margin && q.sx < -margin) || (p.sy < -margin && q.sy < -margin) ||
               (p.sx > right && q.sx > right) || (p.sy > bottom && q.sy > bottom);
    }

private:
    // The first and the last of count pixels whose centres lie at or after from, at or
    // before to; none beyond the frame.
    static int firstCentre(double from, int count)
    {
        return ceilToInt(std::clamp(from, 0.0, static_cast<double>(count)));
    }
    static int lastCentre(double to, int count)
    {
        return floorToInt(std::clamp(to, -1.0, static_cast<double>(count - 1)));
    }

    // Held apart from the bitmap, so that a loop that paints pixels need not read them
    // again after every byte it writes.
    std::uint8_t* const m_pixels;
    const std::size_t m_stride;
    const int m_width, m_height, m_top, m_bottom;
};

// The screen pixels a pin reaches from its point.
double pinReach(bool selected)
{
    return Pin_radius + 1 + (selected ? Selection_ring : 0);
}

void drawPin(const Canvas& canvas, ScreenPoint at, MarkerColour colour, bool selected)
{
    const double rim = Pin_radius + 1, outer = pinReach(selected);
    canvas.forEachPixel(at.sx - outer, at.sy - outer, at.sx + outer, at.sy + outer, [&](int c, int r) {
        const double distance = std::hypot(c - at.sx, r - at.sy);
        if (distance <= Pin_radius)
            canvas.paint(c, r, colour);
        else if (distance <= rim)
            canvas.paint(c, r, Pin_rim_colour);
        else if (distance <= outer)
            canvas.paint(c, r, Selection_colour);
    });
}

// Whether (ex, ey) lies within Border_reach of the origin, as std::hypot tells it: the
// square alone where it is far from the bound, hypot only where rounding could tell
// them apart.
bool withinBorderReach(double ex, double ey)
{
    constexpr double inner = Border_reach * Border_reach * (1 - 1e-9), outer = Border_reach * Border_reach * (1 + 1e-9);
    const double squared = ex * ex + ey * ey;
    if (squared < inner)
        return true;
    if (squared > outer)
        return false;
    return std::hypot(ex, ey) <= Border_reach;
}

// Whether the pixel centre (c, r) lies within Border_reach of the line from p to q.
bool nearLine(int c, int r, ScreenPoint p, ScreenPoint q)
{
    const double dx = q.sx - p.sx, dy = q.sy - p.sy, lengthSquared = dx * dx + dy * dy;
    // The nearest point of the line to the pixel's centre.
    const double along =
        lengthSquared > 0 ? std::clamp(((c - p.sx) * dx + (r - p.sy) * dy) / lengthSquared, 0.0, 1.0) : 0.0;
    return withinBorderReach(c - (p.sx + along * dx), r - (p.sy + along * dy));
}

// The pixels whose centres lie within Border_reach of the line from p to q. They lie in
// runs along rows where the line is more wide than high, along columns where it is more
// high than wide: across each run the pixels within reach are one stretch (the pixels
// near a line are a convex shape), worked out from where the run meets the line's
// sides and round ends. Only the pixels within a rounding of the stretch's ends are
// tried one by one, so that a line costs little more than its pixels.
void drawLine(const Canvas& canvas, ScreenPoint p, ScreenPoint q, MarkerColour colour)
{
    constexpr double reach = Border_reach, infinity = std::numeric_limits<double>::infinity();
    constexpr double slack = 1e-7; // more than the rounding of the stretch's ends
    const bool alongRows = std::abs(q.sx - p.sx) >= std::abs(q.sy - p.sy);
    // u along the runs, v across them.
    const double pu = alongRows ? p.sx : p.sy, pv = alongRows ? p.sy : p.sx;
    const double qu = alongRows ? q.sx : q.sy, qv = alongRows ? q.sy : q.sx;
    const double du = qu - pu, dv = qv - pv, lengthSquared = du * du + dv * dv, length = std::sqrt(lengthSquared);
    const std::size_t step = alongRows ? 3 : canvas.stride();
    const auto first = [&](bool rows, double from) { return rows ? canvas.firstRow(from) : canvas.firstColumn(from); };
    const auto last = [&](bool rows, double to) { return rows ? canvas.lastRow(to) : canvas.lastColumn(to); };
    const int v0 = first(alongRows, std::min(pv, qv) - reach), v1 = last(alongRows, std::max(pv, qv) + reach);
    // What every run shares (du is not 0 where the line has a length, being the larger).
    const double acrossDu = lengthSquared > 0 ? 1 / du : 0, acrossDv = dv != 0 ? 1 / dv : 0;
    const double side = reach * length;
    const auto near = [&](int u, int v) { return alongRows ? nearLine(u, v, p, q) : nearLine(v, u, p, q); };
    for (int v = v0; v <= v1; ++v) {
        double lo = infinity, hi = -infinity;
        // The round ends.
        for (const auto& [eu, ev] : {std::pair{pu, pv}, std::pair{qu, qv}}) {
            if (const double off = v - ev; std::abs(off) <= reach) {
                const double half = std::sqrt(reach * reach - off * off);
                lo = std::min(lo, eu - half);
                hi = std::max(hi, eu + half);
            }
        }
        // The sides: the points whose nearest point of the line lies between its ends
        // and within reach of it.
        if (lengthSquared > 0) {
            const double off = v - pv;
            double from = -off * dv * acrossDu, to = (lengthSquared - off * dv) * acrossDu;
            if (from > to)
                std::swap(from, to);
            if (dv != 0) {
                double a = (off * du - side) * acrossDv, b = (off * du + side) * acrossDv;
                if (a > b)
                    std::swap(a, b);
                from = std::max(from, a);
                to = std::min(to, b);
            } else if (std::abs(off) > reach) {
                from = infinity;
            }
            if (from <= to) {
                lo = std::min(lo, pu + from);
                hi = std::max(hi, pu + to);
            }
        }
        const int u0 = first(!alongRows, lo - slack), u1 = last(!alongRows, hi + slack);
        if (!(lo <= hi) || u0 > u1)
            continue;
        // Those surely within reach, from inner0 to inner1, need no trial.
        const int inner0 = ceilToInt(std::clamp(lo + slack, static_cast<double>(u0), u1 + 1.0));
        const int inner1 = floorToInt(std::clamp(hi - slack, u0 - 1.0, static_cast<double>(u1)));
        std::uint8_t* pixel = alongRows ? canvas.pixel(u0, v) : canvas.pixel(v, u0);
        if (inner0 > inner1) {
            for (int u = u0; u <= u1; ++u, pixel += step)
                if (near(u, v))
                    Canvas::paint(pixel, colour);
            continue;
        }
        int u = u0;
        for (; u < inner0; ++u, pixel += step)
            if (near(u, v))
                Canvas::paint(pixel, colour);
        for (; u <= inner1; ++u, pixel += step)
            Canvas::paint(pixel, colour);
        for (; u <= u1; ++u, pixel += step)
            if (near(u, v))
                Canvas::paint(pixel, colour);
    }
}

// What a marker leaves on the frame once traced: a pin at p, or a line from p to q.
struct Stroke {
    ScreenPoint p, q;
    MarkerColour colour;
    bool pin = false, selected = false;
};

void draw(const Canvas& canvas, const Stroke& stroke)
{
    if (stroke.pin)
        drawPin(canvas, stroke.p, stroke.colour, stroke.selected);
    else
        drawLine(canvas, stroke.p, stroke.q, stroke.colour);
}

// The work of the view on the columns or the rows of one area, each worked out once:
// an area's opposite edges are halved at the same columns or rows.
template <class Part>
class Parts {
public:
    template <class Work>
    Part get(double at, Work work)
    {
        for (std::size_t k = 0; k < m_count; ++k)
            if (m_at[k] == at)
                return m_parts[k];
        const Part part = work(at);
        if (m_count < Held) {
            m_at[m_count] = at;
            m_parts[m_count++] = part;
        }
        return part;
    }
    void clear() { m_count = 0; }

private:
    static constexpr std::size_t Held = 16;
    std::size_t m_count = 0;
    std::array<double, Held> m_at{};
    std::array<Part, Held> m_parts{};
};

// Traces an area's border: each edge in pieces, each halved until it is as straight on
// the screen as a line drawn through its middle, so that a short or straight edge takes
// few pieces and a curved one as many as its bends need. A piece with a hidden end is
// halved down to where the view stops showing the edge; a piece both of whose ends are
// hidden is taken as hidden, the first pieces being short enough (at most a 64th of the
// panorama's width, where the view hides some positions) for that. Each edge lies along
// a row (the top and the bottom) or a column (the sides) of the panorama, so that the
// view's work on that row or column is done once for all its positions.
// twin: web/src/view_markers.js:borderLines
class BorderTracer {
public:
    BorderTracer(const ViewProjection& view, const Canvas& frame, std::vector<Stroke>& strokes, double firstPiece)
        : m_view(view), m_frame(frame), m_strokes(strokes), m_firstPiece(firstPiece)
    {
    }

    void border(const Marker& area, MarkerColour colour)
    {
        m_colour = colour;
        m_columns.clear();
        m_rows.clear();
        const double left = area.x, right = area.x + area.w, top = area.y, bottom = area.y + area.h;
        const ViewProjection::Column columns[] = {column(left), column(right)};
        const ViewProjection::Row rows[] = {row(top), row(bottom)};
        const std::optional<ScreenPoint> topLeft = toScreen(columns[0], rows[0]),
                                         topRight = toScreen(columns[1], rows[0]),
                                         bottomRight = toScreen(columns[1], rows[1]),
                                         bottomLeft = toScreen(columns[0], rows[1]);
        edge(left, topLeft, right, topRight, [&](double x) { return toScreen(column(x), rows[0]); });
        edge(top, topRight, bottom, bottomRight, [&](double y) { return toScreen(columns[1], row(y)); });
        edge(right, bottomRight, left, bottomLeft, [&](double x) { return toScreen(column(x), rows[1]); });
        edge(bottom, bottomLeft, top, topLeft, [&](double y) { return toScreen(columns[0], row(y)); });
    }

    std::size_t traced() const { return m_traced; }

private:
    static constexpr int Deepest = 24;
    // A piece no longer than this on the screen is drawn as a line; so is one whose
    // middle lies within a quarter of Flatness of its chord, and one whose middle lies
    // within Flatness as two lines through the middle. Either leaves the border within
    // a few hundredths of a pixel of the edge: every pixel an edge's point lands on
    // stays within Border_reach of the lines drawn.
    static constexpr double Shortest_line = 1; // screen pixels
    static constexpr double Flatness = 0.125;  // screen pixels

    void line(ScreenPoint p, ScreenPoint q) { m_strokes.push_back({p, q, m_colour}); }

    ViewProjection::Column column(double x)
    {
        return m_columns.get(x, [&](double at) { return m_view.column(at); });
    }
    ViewProjection::Row row(double y)
    {
        return m_rows.get(y, [&](double at) { return m_view.row(at); });
    }
    std::optional<ScreenPoint> toScreen(const ViewProjection::Column& column, const ViewProjection::Row& row)
    {
        ++m_traced;
        return m_view.toScreen(column, row);
    }

    // The edge from the position from to the position to along its row or its column,
    // at(s) giving the screen position of the one s along it.
    template <class At>
    void edge(double from, std::optional<ScreenPoint> atFrom, double to, std::optional<ScreenPoint> atTo, At at)
    {
        const double length = std::abs(to - from);
        const int pieces = m_firstPiece > 0 ? std::max(1, static_cast<int>(std::ceil(length / m_firstPiece))) : 1;
        double p = from;
        std::optional<ScreenPoint> atP = atFrom;
        for (int i = 1; i <= pieces; ++i) {
            const double q = i == pieces ? to : from + (to - from) * (static_cast<double>(i) / pieces);
            const std::optional<ScreenPoint> atQ = i == pieces ? atTo : at(q);
            piece(p, atP, q, atQ, 0, at);
            p = q;
            atP = atQ;
        }
    }

    // How far the middle m of the piece from p to q lies aside of its chord, or infinity
    // where it lies outside the chord's middle half: a piece that jumps across where
    // the view stops showing the edge (its middle near one end) is never straight.
    static double aside(ScreenPoint p, ScreenPoint m, ScreenPoint q, double chord)
    {
        const double dx = q.sx - p.sx, dy = q.sy - p.sy, mx = m.sx - p.sx, my = m.sy - p.sy;
        const double along = (mx * dx + my * dy) / chord - chord / 2;
        return std::abs(along) <= chord / 4 ? std::abs(mx * dy - my * dx) / chord
                                            : std::numeric_limits<double>::infinity();
    }

    template <class At>
    void piece(double p, std::optional<ScreenPoint> atP, double q, std::optional<ScreenPoint> atQ, int depth, At& at)
    {
        if (!atP && !atQ)
            return;
        double chord = 0;
        if (atP && atQ) {
            // Screen positions are far below where the square overflows; hypot is slow.
            const double dx = atQ->sx - atP->sx, dy = atQ->sy - atP->sy;
            chord = std::sqrt(dx * dx + dy * dy);
            // A piece bends no further from its chord than the chord is long.
            if (m_frame.beyond(*atP, *atQ, chord + Border_reach))
                return;
            if (chord <= Shortest_line) {
                line(*atP, *atQ);
                return;
            }
        }
        // At the deepest, a piece still long on the screen jumps across where the view
        // stops showing the edge (the seam behind a Pannini view): it is left out.
        if (depth == Deepest)
            return;
        const double middle = (p + q) / 2;
        const std::optional<ScreenPoint> atMiddle = at(middle);
        if (atP && atQ && atMiddle) {
            // As straight as a line within a few hundredths of a pixel: one line; a
            // little more bent: two lines through its middle, which bend no further.
            if (const double off = aside(*atP, *atMiddle, *atQ, chord); off <= Flatness / 4) {
                line(*atP, *atQ);
                return;
            } else if (off <= Flatness) {
                line(*atP, *atMiddle);
                line(*atMiddle, *atQ);
                return;
            }
        }
        piece(p, atP, middle, atMiddle, depth + 1, at);
        piece(middle, atMiddle, q, atQ, depth + 1, at);
    }

    const ViewProjection& m_view;
    const Canvas& m_frame;
    std::vector<Stroke>& m_strokes;
    MarkerColour m_colour{};
    double m_firstPiece; // panorama pixels; 0 where the view hides no position
    std::size_t m_traced = 0;
    Parts<ViewProjection::Column> m_columns;
    Parts<ViewProjection::Row> m_rows;
};

// The markers' work shared between this thread and helpers, which may wake late: each
// run of markers to trace, then each band of rows to draw, is taken by whichever
// thread is free, every run traced before any band is drawn. A helper that wakes once
// all is taken finds nothing to do and touches nothing but this, which it keeps alive:
// the frame's thread waits only for the work taken, not for helpers to wake.
class SharedWork {
public:
    SharedWork(std::size_t runs, int bands, std::function<void(std::size_t)> trace, std::function<void(int)> draw)
        : m_runs(runs), m_bands(bands), m_trace(std::move(trace)), m_draw(std::move(draw))
    {
    }

    // What one thread does, helper or not.
    void work() noexcept
    {
        for (std::size_t k; (k = m_nextRun.fetch_add(1)) < m_runs;) {
            attempt([&] { m_trace(k); });
            m_runsDone.fetch_add(1);
        }
        while (m_runsDone.load() < m_runs)
            std::this_thread::yield();
        for (int band; (band = m_nextBand.fetch_add(1)) < m_bands;) {
            attempt([&] { m_draw(band); });
            m_bandsDone.fetch_add(1);
        }
    }

    // Waits for the bands taken by others, once this thread has taken the last, and
    // raises what any thread raised.
    void finish()
    {
        while (m_bandsDone.load() < m_bands)
            std::this_thread::yield();
        if (m_failure)
            std::rethrow_exception(m_failure);
    }

private:
    template <class Part>
    void attempt(Part part) noexcept
    {
        if (m_failed.load())
            return;
        try {
            part();
        } catch (...) {
            const std::lock_guard lock(m_mutex);
            if (!m_failure)
                m_failure = std::current_exception();
            m_failed = true;
        }
    }

    const std::size_t m_runs;
    const int m_bands;
    // Reach into the frame's thread: called only for a run or a band taken.
    const std::function<void(std::size_t)> m_trace;
    const std::function<void(int)> m_draw;
    std::atomic<std::size_t> m_nextRun{0}, m_runsDone{0};
    std::atomic<int> m_nextBand{0}, m_bandsDone{0};
    std::atomic<bool> m_failed{false};
    std::mutex m_mutex;
    std::exception_ptr m_failure;
};

// Whether the stroke may reach a pixel of the band of rows from top to bottom.
bool mayReachRows(const Stroke& stroke, int top, int bottom)
{
    const double reach = stroke.pin ? pinReach(stroke.selected) : Border_reach;
    return std::max(stroke.p.sy, stroke.q.sy) + reach >= top && std::min(stroke.p.sy, stroke.q.sy) - reach <= bottom;
}

} // namespace

// Many markers on the screen are traced first, in runs taken by whichever thread is
// free, into strokes in the markers' order; then drawn, each band of rows by one
// thread, every stroke in that order: each pixel is painted by one thread as a single
// thread would paint it.
// twin: web/src/view_markers.js:markerShapes
std::size_t drawMarkers(Bitmap& frame, const ViewProjection& view, std::span<const Marker> markers, ThreadPool* helpers)
{
    if (frame.format() != PixelFormat::pf24bit)
        throw Error("Markers are drawn into a 24-bit bitmap");
    if (frame.width() != view.viewWidth() || frame.height() != view.viewHeight())
        throw Error("Markers are drawn into a frame of the view's size");
    const Canvas whole(frame, 0, frame.height() - 1);
    // A selected pin reaches farther beyond its point than a border beyond its edge
    // (its reach and a line's length).
    const ShownBox shown = view.shownBox(pinReach(true));
    const double firstPiece = view.showsEveryPosition() ? 0 : view.panoramaWidth() / 64;
    // Those near what the view shows, in order.
    std::vector<std::size_t> near;
    for (std::size_t k = 0; k < markers.size(); ++k)
        if (shown.meets(markers[k].bounds()))
            near.push_back(k);
    // The strokes of the markers near[from, to), and how many positions they traced.
    const auto trace = [&](std::size_t from, std::size_t to, std::vector<Stroke>& strokes,
                           std::vector<ScreenPoint>& positions) {
        std::size_t traced = 0;
        BorderTracer tracer(view, whole, strokes, firstPiece);
        for (std::size_t k = from; k < to; ++k) {
            const Marker& marker = markers[near[k]];
            const MarkerColour colour = marker.isLink ? Link_colour : Note_colour;
            if (marker.w == 0 && marker.h == 0) {
                ++traced;
                view.screenPositions(marker.x, marker.y, positions);
                for (const ScreenPoint at : positions)
                    if (!whole.beyond(at, at, pinReach(marker.selected)))
                        strokes.push_back({at, at, colour, true, marker.selected});
                continue;
            }
            tracer.border(marker, marker.selected ? Selection_colour : colour);
        }
        return traced + tracer.traced();
    };
    // Fewer markers than this on the screen are drawn sooner than the helpers wake.
    constexpr std::size_t Shared_from = 128, Run = 16;
    constexpr unsigned Most_helpers = 3;
    if (!helpers || helpers->size() == 0 || near.size() < Shared_from) {
        std::vector<Stroke> strokes;
        strokes.reserve(4 * near.size());
        std::vector<ScreenPoint> positions;
        const std::size_t traced = trace(0, near.size(), strokes, positions);
        for (const Stroke& stroke : strokes)
            draw(whole, stroke);
        return traced;
    }
    const std::size_t runs = (near.size() + Run - 1) / Run;
    std::vector<std::vector<Stroke>> strokes(runs);
    std::vector<std::size_t> traced(runs);
    // A few helpers: more would take longer to wake than they save.
    const unsigned sharing = std::min(helpers->size(), Most_helpers);
    const int bands = static_cast<int>(sharing) + 1, height = frame.height();
    const auto shared = std::make_shared<SharedWork>(
        runs, bands,
        [&](std::size_t k) {
            // Filled apart from the others, whose ends other threads move.
            std::vector<Stroke> run;
            run.reserve(4 * Run);
            std::vector<ScreenPoint> positions;
            traced[k] = trace(k * Run, std::min(near.size(), (k + 1) * Run), run, positions);
            strokes[k] = std::move(run);
        },
        [&](int band) {
            const int top = band * height / bands, bottom = (band + 1) * height / bands - 1;
            const Canvas canvas(frame, top, bottom);
            for (const std::vector<Stroke>& run : strokes)
                for (const Stroke& stroke : run)
                    if (mayReachRows(stroke, top, bottom))
                        draw(canvas, stroke);
        });
    try {
        for (unsigned k = 0; k < sharing; ++k)
            helpers->submit([shared] { shared->work(); });
    } catch (...) {
        // The work is done by those handed it.
    }
    shared->work();
    shared->finish();
    return std::accumulate(traced.begin(), traced.end(), std::size_t{0});
}

std::span<const Marker> markersAsDrawn(std::span<const Marker> markers, std::optional<std::size_t> selected,
                                       const std::optional<Marker>& drawing, std::vector<Marker>& storage)
{
    // Copied only for a frame that shows a selection or an area being drawn.
    if (!selected && !drawing)
        return markers;
    storage.assign(markers.begin(), markers.end());
    if (selected && *selected < storage.size()) {
        Marker chosen = storage[*selected];
        chosen.selected = true;
        storage.erase(storage.begin() + static_cast<std::ptrdiff_t>(*selected));
        storage.push_back(chosen);
    }
    if (drawing)
        storage.push_back(*drawing);
    return storage;
}

std::optional<PanoramaPoint> panoramaPointAt(const ViewProjection& view, ScreenPoint at, bool beyond)
{
    std::vector<float> xs(static_cast<std::size_t>(view.viewWidth())), ys(xs.size());
    view.mapRow(static_cast<int>(at.sy), xs.data(), ys.data());
    const float x = xs[static_cast<std::size_t>(at.sx)], y = ys[static_cast<std::size_t>(at.sx)];
    // A sphere's bent view marks what it does not show by a row outside every panorama.
    if (!view.bounds().contains(x, y) && !(beyond && view.projection() != Spherical))
        return std::nullopt;
    return PanoramaPoint{x, y};
}

// twin: web/src/view_markers.js:annotationAt
MarkerHit markerAt(const ViewProjection& view, std::span<const Marker> markers, ScreenPoint at, double pinReach)
{
    MarkerHit hit;
    if (markers.empty() || !(at.sx >= 0 && at.sy >= 0 && at.sx < view.viewWidth() && at.sy < view.viewHeight()))
        return hit;
    // The panorama position of the pixel as the frame paints it, for the areas.
    std::vector<float> xs(static_cast<std::size_t>(view.viewWidth())), ys(xs.size());
    view.mapRow(static_cast<int>(at.sy), xs.data(), ys.data());
    const auto column = static_cast<std::size_t>(at.sx);
    const double width = view.panoramaWidth(), x = xs[column], py = ys[column];
    const double px = view.wraps() ? x - std::floor(x / width) * width : x;
    const ShownBox shown = view.shownBox(pinReach);
    std::vector<ScreenPoint> positions;
    for (std::size_t k = markers.size(); k-- > 0;) {
        const Marker& m = markers[k];
        bool under = false;
        if (m.w == 0 && m.h == 0) {
            if (!shown.meets(m.bounds()))
                continue;
            ++hit.traced;
            view.screenPositions(m.x, m.y, positions);
            for (const ScreenPoint& p : positions)
                under = under || std::hypot(p.sx - at.sx, p.sy - at.sy) <= pinReach;
        } else {
            under = px >= m.x && px <= m.x + m.w && py >= m.y && py <= m.y + m.h;
        }
        if (under) {
            hit.index = k;
            return hit;
        }
    }
    return hit;
}

} // namespace pano
