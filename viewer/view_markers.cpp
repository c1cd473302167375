// Pins and borders drawn through the view's toScreen: a border is traced along the
// area's edges in panorama space, in pieces short enough on the screen to draw as
// straight lines, so that it bends as the projection bends the picture.
#include "view_markers.h"

#include "errors.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace pano {

namespace {

// The frame's pixels, each drawn only where it lies within the frame.
class Canvas {
public:
    explicit Canvas(Bitmap& frame) : m_frame(frame) {}

    // The pixels whose centres lie within the box, left to right and top to bottom.
    // The box may reach far beyond the frame (a point near the edge of a view's reach
    // lands millions of pixels away), or be no box at all.
    template <class F>
    void forEachPixel(double left, double top, double right, double bottom, F f)
    {
        if (!(left <= right && top <= bottom))
            return;
        const double width = m_frame.width(), height = m_frame.height();
        const int c0 = static_cast<int>(std::ceil(std::clamp(left, 0.0, width)));
        const int r0 = static_cast<int>(std::ceil(std::clamp(top, 0.0, height)));
        const int c1 = static_cast<int>(std::floor(std::clamp(right, -1.0, width - 1)));
        const int r1 = static_cast<int>(std::floor(std::clamp(bottom, -1.0, height - 1)));
        for (int r = r0; r <= r1; ++r)
            for (int c = c0; c <= c1; ++c)
                f(c, r);
    }

    bool has(int column, int row, MarkerColour colour) const
    {
        const std::uint8_t* pixel = m_frame.row(row) + 3 * static_cast<std::size_t>(column);
        return pixel[0] == colour.blue && pixel[1] == colour.green && pixel[2] == colour.red;
    }

    void paint(int column, int row, MarkerColour colour)
    {
        std::uint8_t* pixel = m_frame.row(row) + 3 * static_cast<std::size_t>(column);
        pixel[0] = colour.blue;
        pixel[1] = colour.green;
        pixel[2] = colour.red;
    }

    // Whether a pin or a piece of a border this far beyond the frame's pixel centres
    // could still reach one.
    bool beyond(ScreenPoint p, ScreenPoint q, double margin) const
    {
        const double right = m_frame.width() - 1 + margin, bottom = m_frame.height() - 1 + margin;
        return (p.sx < -margin && q.sx < -margin) || (p.sy < -margin && q.sy < -margin) ||
               (p.sx > right && q.sx > right) || (p.sy > bottom && q.sy > bottom);
    }

private:
    Bitmap& m_frame;
};

// The screen pixels a pin reaches from its point.
double pinReach(bool selected)
{
    return Pin_radius + 1 + (selected ? Selection_ring : 0);
}

void drawPin(Canvas& canvas, ScreenPoint at, MarkerColour colour, bool selected)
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

void drawLine(Canvas& canvas, ScreenPoint p, ScreenPoint q, MarkerColour colour)
{
    const double dx = q.sx - p.sx, dy = q.sy - p.sy, lengthSquared = dx * dx + dy * dy;
    canvas.forEachPixel(std::min(p.sx, q.sx) - Border_reach, std::min(p.sy, q.sy) - Border_reach,
                        std::max(p.sx, q.sx) + Border_reach, std::max(p.sy, q.sy) + Border_reach, [&](int c, int r) {
                            // A pixel of the border's colour already, as the pieces before
                            // this one of the same border leave most, stays as it is.
                            if (canvas.has(c, r, colour))
                                return;
                            // The nearest point of the line to the pixel's centre.
                            const double along =
                                lengthSquared > 0
                                    ? std::clamp(((c - p.sx) * dx + (r - p.sy) * dy) / lengthSquared, 0.0, 1.0)
                                    : 0.0;
                            if (withinBorderReach(c - (p.sx + along * dx), r - (p.sy + along * dy)))
                                canvas.paint(c, r, colour);
                        });
}

struct PanoramaPoint {
    double x, y;
};

// Traces an area's border: each edge in pieces, halved until a piece spans a few
// screen pixels. A piece with a hidden end is halved down to where the view stops
// showing the edge; a piece both of whose ends are hidden is taken as hidden, the
// first pieces being short enough (a 64th of an edge) for that.
// twin: web/vistrane.js:borderLines
class BorderTracer {
public:
    BorderTracer(const ViewProjection& view, Canvas& canvas, MarkerColour colour)
        : m_view(view), m_canvas(canvas), m_colour(colour)
    {
    }

    void edge(PanoramaPoint from, PanoramaPoint to)
    {
        PanoramaPoint p = from;
        std::optional<ScreenPoint> atP = toScreen(p);
        for (int i = 1; i <= First_pieces; ++i) {
            const double t = static_cast<double>(i) / First_pieces;
            const PanoramaPoint q{from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t};
            const std::optional<ScreenPoint> atQ = toScreen(q);
            piece(p, atP, q, atQ, 0);
            p = q;
            atP = atQ;
        }
    }

    std::size_t traced() const { return m_traced; }

private:
    static constexpr int First_pieces = 64;
    static constexpr int Deepest = 24;
    static constexpr double Longest_line = 2; // screen pixels

    std::optional<ScreenPoint> toScreen(PanoramaPoint p)
    {
        ++m_traced;
        return m_view.toScreen(p.x, p.y);
    }

    void piece(PanoramaPoint p, std::optional<ScreenPoint> atP, PanoramaPoint q, std::optional<ScreenPoint> atQ,
               int depth)
    {
        if (!atP && !atQ)
            return;
        if (atP && atQ) {
            const double chord = std::hypot(atQ->sx - atP->sx, atQ->sy - atP->sy);
            // A short piece bends no further from its chord than the chord is long.
            if (m_canvas.beyond(*atP, *atQ, chord + Border_reach))
                return;
            if (chord <= Longest_line) {
                drawLine(m_canvas, *atP, *atQ, m_colour);
                return;
            }
        }
        // At the deepest, a piece still long on the screen jumps across where the view
        // stops showing the edge (the seam behind a Pannini view): it is left out.
        if (depth == Deepest)
            return;
        const PanoramaPoint middle{(p.x + q.x) / 2, (p.y + q.y) / 2};
        const std::optional<ScreenPoint> atMiddle = toScreen(middle);
        piece(p, atP, middle, atMiddle, depth + 1);
        piece(middle, atMiddle, q, atQ, depth + 1);
    }

    const ViewProjection& m_view;
    Canvas& m_canvas;
    MarkerColour m_colour;
    std::size_t m_traced = 0;
};

} // namespace

// twin: web/vistrane.js:markerShapes
std::size_t drawMarkers(Bitmap& frame, const ViewProjection& view, std::span<const Marker> markers)
{
    if (frame.format() != PixelFormat::pf24bit)
        throw Error("Markers are drawn into a 24-bit bitmap");
    if (frame.width() != view.viewWidth() || frame.height() != view.viewHeight())
        throw Error("Markers are drawn into a frame of the view's size");
    Canvas canvas(frame);
    // A selected pin reaches farther beyond its point than a border beyond its edge
    // (its reach and a line's length).
    const ShownBox shown = view.shownBox(pinReach(true));
    std::size_t traced = 0;
    for (const Marker& marker : markers) {
        if (!shown.meets(marker.bounds()))
            continue;
        const MarkerColour colour = marker.isLink ? Link_colour : Note_colour;
        if (marker.w == 0 && marker.h == 0) {
            ++traced;
            for (const ScreenPoint at : view.screenPositions(marker.x, marker.y))
                if (!canvas.beyond(at, at, pinReach(marker.selected)))
                    drawPin(canvas, at, colour, marker.selected);
            continue;
        }
        BorderTracer tracer(view, canvas, marker.selected ? Selection_colour : colour);
        const PanoramaPoint corners[] = {{marker.x, marker.y},
                                         {marker.x + marker.w, marker.y},
                                         {marker.x + marker.w, marker.y + marker.h},
                                         {marker.x, marker.y + marker.h}};
        for (int i = 0; i < 4; ++i)
            tracer.edge(corners[i], corners[(i + 1) % 4]);
        traced += tracer.traced();
    }
    return traced;
}

} // namespace pano
