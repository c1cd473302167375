// The projections' mappings of screen pixels to panorama positions, and what else
// tells them apart; the views of a sphere.
#include "view_projection.h"

#include "errors.h"
#include "fast_atan.h"
#include "fast_sine.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

namespace pano {

namespace {

struct ViewKindNames {
    ViewKind kind;
    std::string_view name, caption;
};

// twin: web/src/view_projection.js:ViewKinds
constexpr ViewKindNames View_kind_names[] = {
    {ViewKind::Flat, "flat", "Flat"},
    {ViewKind::Stereographic, "stereographic", "Stereographic"},
    {ViewKind::Fisheye, "fisheye", "Fisheye"},
    {ViewKind::Pannini, "pannini", "Pannini"},
};

const ViewKindNames& namesOf(ViewKind kind)
{
    return *std::find_if(std::begin(View_kind_names), std::end(View_kind_names),
                         [kind](const ViewKindNames& names) { return names.kind == kind; });
}

// A row of a sphere's view in which column centre + d and column centre - d have
// opposite first coordinates, so opposite headings (the fast arc tangent takes its
// sign from its first argument) and the same height: each pair is worked out once,
// from the right half. column(c) gives the heading and the row of column c. The
// centre column, whose first coordinate is +0, is its own: past a pole its heading is
// +pi, which its mirror -pi would put at another column of a sphere not twice as wide
// as high.
template <class Column>
[[gnu::always_inline]] inline void mapMirroredRow(int n, int centre, float r, float centreX, float* xs, float* ys,
                                                  Column column)
{
    const int mirrored = std::min(centre, n - 1 - centre); // pairs besides the centre
    if (centre < n) {
        const auto [heading, y] = column(centre);
        xs[centre] = heading * r + centreX;
        ys[centre] = y;
    }
    for (int d = 1; d <= mirrored; ++d) {
        const auto [heading, y] = column(centre + d);
        xs[centre + d] = heading * r + centreX;
        ys[centre + d] = y;
        xs[centre - d] = -heading * r + centreX;
        ys[centre - d] = y;
    }
    // The columns beyond the shorter half.
    auto alone = [&](int c) {
        const auto [heading, y] = column(c);
        xs[c] = heading * r + centreX;
        ys[c] = y;
    };
    for (int c = 0; c < centre - mirrored; ++c)
        alone(c);
    for (int c = centre + mirrored + 1; c < n; ++c)
        alone(c);
}

struct HeadingAndRow {
    float heading, y;
};

// One row of a bent view of a sphere. The pixel at (u, v), in radians of the view's
// plane, sees a direction in the view's own frame (x to the right, y down, z along the
// axis); each view gives that direction up to a positive factor, which changes none of
// its angles. Turned by the pitch, the direction gives the heading and the height
// exactly as the flat view's does. fast: the approximations, which move no position
// by more than a hundredth of a pixel.
// twin: web/src/shaders.js:fragmentShader.bentPosition and web/src/view_projection.js:bentDirection (in double precision)
template <ViewKind kind, bool fast>
[[gnu::always_inline]] inline HeadingAndRow bentColumn(float u, float v, float cosPhi0, float sinPhi0, float r,
                                                       float halfH)
{
    constexpr float piSquared = static_cast<float>(std::numbers::pi * std::numbers::pi);
    float X = u, Y = v, Z = 1;
    bool outside = false;
    if constexpr (kind == ViewKind::Stereographic) {
        // theta = 2 atan(rho / 2): (sin theta u / rho, sin theta v / rho, cos theta)
        // is (u, v, 1 - rho^2 / 4) over 1 + rho^2 / 4.
        Z = 1.0f - 0.25f * (u * u + v * v);
    } else if constexpr (kind == ViewKind::Pannini) {
        // lambda = 2 atan(u / 2), tan phi = v (1 + cos lambda) / 2: the direction is
        // (u, v, 1 - u^2 / 4) over (1 + u^2 / 4) / cos phi.
        Z = 1.0f - 0.25f * (u * u);
    } else {
        // theta = rho, up to the point behind the view.
        const float rhoSquared = u * u + v * v;
        SincCosine rho;
        if constexpr (fast) {
            rho = fastSincCosine(rhoSquared);
        } else {
            const float length = std::sqrt(rhoSquared);
            rho = {length > 0 ? std::sin(length) / length : 1.0f, std::cos(length)};
        }
        X = u * rho.sinc;
        Y = v * rho.sinc;
        Z = rho.cosine;
        outside = rhoSquared > piSquared;
    }
    const float a = X, b = Z * cosPhi0 - Y * sinPhi0, h = Z * sinPhi0 + Y * cosPhi0;
    float heading, height;
    if constexpr (fast) {
        heading = fastAtan2(a, b);
        height = fastAtan2(h, std::sqrt(a * a + b * b));
    } else {
        heading = std::atan2(a, b);
        height = std::atan2(h, std::sqrt(a * a + b * b));
    }
    return {heading, outside ? -1.0f : height * r + halfH}; // row -1 lies outside every panorama
}

// One row of a bent view of a sphere. The pixel at (u, v), in radians of the view's
// plane, sees a direction in the view's own frame (x to the right, y down, z along the
// axis); each view gives that direction up to a positive factor, which changes none of
// its angles. Turned by the pitch, the direction gives the heading and the height
// exactly as the flat view's does. fast: the approximations, which move no position
// by more than a hundredth of a pixel. Columns as far left as right of the centre
// have opposite u, which each view maps to opposite x and the same y and z.
template <ViewKind kind, bool fast>
void mapBentRowOf(const float* us, int n, int centre, float v, float cosPhi0, float sinPhi0, float r, float centreX,
                  float halfH, float* xs, float* ys)
{
    auto column = [&](int c) { return bentColumn<kind, fast>(us[c], v, cosPhi0, sinPhi0, r, halfH); };
    if constexpr (fast) {
        mapMirroredRow(n, centre, r, centreX, xs, ys, column);
    } else {
        for (int c = 0; c < n; ++c) {
            const auto [heading, y] = column(c);
            xs[c] = heading * r + centreX;
            ys[c] = y;
        }
    }
}

// The point of a view's plane, in radians (u right, v down), whose pixel sees the
// direction (X, Y, Z) of the view's own frame (x right, y down, z along the axis; a
// unit vector): each view's mapping in bentColumn, undone. nullopt where the view
// shows the direction at no finite point, or within a millionth of a radian of one,
// which rounding cannot tell apart from it.
// twin: web/src/view_projection.js:viewPlanePoint
std::optional<ScreenPoint> viewPlanePoint(ViewKind kind, double X, double Y, double Z)
{
    constexpr double nearly = 1e-12; // of 1 + cos, the rounding's own scale being 1e-16
    switch (kind) {
    case ViewKind::Flat:
        if (!(Z > nearly))
            return std::nullopt;
        return ScreenPoint{X / Z, Y / Z};
    case ViewKind::Stereographic: {
        // rho = 2 tan(theta / 2) = 2 sin theta / (1 + cos theta), along (X, Y) / sin theta.
        const double onePlusZ = 1 + Z;
        if (!(onePlusZ > nearly))
            return std::nullopt;
        return ScreenPoint{2 * X / onePlusZ, 2 * Y / onePlusZ};
    }
    case ViewKind::Fisheye: {
        const double sine = std::hypot(X, Y);
        if (Z < 0 && !(sine > 1e-6)) // straight behind: the whole rim
            return std::nullopt;
        if (sine == 0)
            return ScreenPoint{0, 0};
        const double rho = std::atan2(sine, Z);
        return ScreenPoint{X * rho / sine, Y * rho / sine};
    }
    case ViewKind::Pannini: {
        // u = 2 tan(lambda / 2) = 2 X / (|(X, Z)| + Z), v = tan phi (1 + u^2 / 4).
        const double across = std::hypot(X, Z);
        if (!(across + Z > nearly))
            return std::nullopt;
        const double u = 2 * X / (across + Z);
        return ScreenPoint{u, Y / across * (1 + u * u / 4)};
    }
    }
    return std::nullopt;
}

} // namespace

std::string_view viewKindName(ViewKind kind)
{
    return namesOf(kind).name;
}

std::optional<ViewKind> viewKindNamed(std::string_view name)
{
    for (const ViewKindNames& names : View_kind_names)
        if (names.name == name)
            return names.kind;
    return std::nullopt;
}

std::string_view viewKindCaption(ViewKind kind)
{
    return namesOf(kind).caption;
}

// twin: web/src/view_projection.js:viewFits
bool viewFits(Projection projection, ViewKind kind)
{
    return kind == ViewKind::Flat || projection == Spherical;
}

// twin: web/src/view_projection.js:viewRefusal
void requireViewFits(Projection projection, ViewKind kind)
{
    if (!viewFits(projection, kind))
        throw Error("The view \"" + std::string(viewKindCaption(kind)) + "\" needs a spherical panorama");
}

// twin: web/src/view_projection.js:wrapsAround
bool wrapsAround(Projection projection)
{
    return projection != Planar;
}

ViewProjection::ViewProjection(Projection projection, std::int32_t panoramaWidth, std::int32_t panoramaHeight,
                               std::int32_t horizon, int viewWidth, int viewHeight, double centreX, double centreY,
                               double scale, ViewKind kind)
    : m_projection(projection), m_kind(kind), m_bounds(projection, panoramaWidth, panoramaHeight), m_width(viewWidth),
      m_viewHeight(viewHeight), m_sx0(viewWidth / 2), m_sy0(viewHeight / 2), m_scale(static_cast<float>(scale)),
      m_centreX(static_cast<float>(centreX)), m_centreY(static_cast<float>(centreY)),
      m_H(static_cast<float>(panoramaHeight)), m_horizon(static_cast<float>(horizon)),
      m_column(static_cast<std::size_t>(viewWidth)), m_columnCosine(static_cast<std::size_t>(viewWidth)),
      m_panoramaWidth(panoramaWidth), m_panoramaHeight(panoramaHeight), m_horizonExact(horizon),
      m_centreXExact(centreX), m_centreYExact(centreY), m_scaleExact(scale)
{
    requireViewFits(projection, kind);
    constexpr double pi = std::numbers::pi;
    const double R = panoramaHeight / pi;
    const double phi0 = (centreY - panoramaHeight / 2.0) / R;
    m_r = static_cast<float>(R);
    // The fast arc tangent keeps a mapped position within a hundredth of a pixel of
    // the library's; past some 60000 pixels of height only the library's does.
    m_fastAtan = m_r * Fast_atan_error < 0.01f;
    // The fisheye's direction may be off by the sine's error in each of two components.
    m_fastFisheye = m_r * (Fast_atan_error + 2 * Fast_sine_error) < 0.01f;
    m_unitsPerPixel = scale / R;
    m_R = R;
    m_cosPhi0Exact = std::cos(phi0);
    m_sinPhi0Exact = std::sin(phi0);
    m_cosPhi0 = static_cast<float>(m_cosPhi0Exact);
    m_sinPhi0 = static_cast<float>(m_sinPhi0Exact);
    // How far aside of the centre column the view reaches: a quarter turn on a
    // cylinder, half a turn of headings, R pi = the height, on a sphere. The ends are
    // taken in with the rounding of single-precision positions, which mapRow gives a
    // sphere's back as far as the ends: heading +pi when the centre column looks past
    // a pole. On a sphere twice as wide as high, or as some number of turns, heading
    // +pi is -pi: its occurrence is left out.
    m_reach = projection == Cylindrical ? m_panoramaWidth / 4 : m_panoramaHeight;
    m_rounding = 1e-6 * (std::abs(m_centreXExact) + m_panoramaWidth + m_panoramaHeight);
    m_backRepeats = projection == Spherical && std::abs(std::remainder(2 * m_reach, m_panoramaWidth)) <= 2 * m_rounding;
    m_turns = std::floor((2 * m_reach + 2 * m_rounding) / m_panoramaWidth) + 1;
    const float W = static_cast<float>(panoramaWidth), twoPi = static_cast<float>(2 * pi);
    for (int c = 0; c < viewWidth; ++c) {
        const double angle = std::atan2((c - m_sx0) * scale * 2 * pi / panoramaWidth, 1.0);
        const float columnAngle = static_cast<float>(angle);
        m_columnCosine[c] = static_cast<float>(std::cos(angle));
        const float du = static_cast<float>(c - m_sx0);
        switch (m_projection) {
        case Cylindrical: m_column[c] = W * columnAngle / twoPi + m_centreX; break;
        case Spherical: m_column[c] = du * m_scale; break; // a
        case Planar: m_column[c] = du * m_scale + m_centreX; break;
        }
        if (m_kind != ViewKind::Flat)
            m_column[c] = static_cast<float>((c - m_sx0) * m_unitsPerPixel); // u
    }
}

void ViewProjection::mapBentRow(int row, float* xs, float* ys) const
{
    const float v = static_cast<float>((row - m_sy0) * m_unitsPerPixel);
    const float* us = m_column.data();
    const float halfH = m_H * 0.5f;
    auto map = [&](auto mapper) { mapper(us, m_width, m_sx0, v, m_cosPhi0, m_sinPhi0, m_r, m_centreX, halfH, xs, ys); };
    switch (m_kind) {
    case ViewKind::Stereographic:
        m_fastAtan ? map(mapBentRowOf<ViewKind::Stereographic, true>)
                   : map(mapBentRowOf<ViewKind::Stereographic, false>);
        break;
    case ViewKind::Fisheye:
        m_fastFisheye ? map(mapBentRowOf<ViewKind::Fisheye, true>) : map(mapBentRowOf<ViewKind::Fisheye, false>);
        break;
    case ViewKind::Pannini:
        m_fastAtan ? map(mapBentRowOf<ViewKind::Pannini, true>) : map(mapBentRowOf<ViewKind::Pannini, false>);
        break;
    case ViewKind::Flat: break; // mapped by mapRow
    }
}

void ViewProjection::mapRow(int row, float* xs, float* ys, [[maybe_unused]] VectorPath vectors) const
{
#if defined(__x86_64__) && !defined(PANO_PORTABLE_ONLY)
    if (vectors != VectorPath::Portable && __builtin_cpu_supports("avx2"))
        return mapRowAvx2(row, xs, ys);
#endif
    mapRowPortable(row, xs, ys);
}

void ViewProjection::mapRowPortable(int row, float* xs, float* ys) const
{
    mapRowBody(row, xs, ys);
}

#if defined(__x86_64__) && !defined(PANO_PORTABLE_ONLY)
// The same loops on eight floats at a time. No fused multiply-add (a separate feature):
// every lane computes exactly what the portable code computes.
__attribute__((target("avx2"))) void ViewProjection::mapRowAvx2(int row, float* xs, float* ys) const
{
    mapRowBody(row, xs, ys);
}
#else
void ViewProjection::mapRowAvx2(int row, float* xs, float* ys) const
{
    mapRowBody(row, xs, ys);
}
#endif

// Inlined into each of the above, and compiled for each one's processor.
// twin: web/src/shaders.js:fragmentShader.main and web/src/view_projection.js:mapper (in double precision)
inline __attribute__((always_inline)) void ViewProjection::mapRowBody(int row, float* xs, float* ys) const
{
    if (m_kind != ViewKind::Flat) {
        mapBentRow(row, xs, ys);
        return;
    }
    const float dv = static_cast<float>(row - m_sy0);
    const float* column = m_column.data();
    const int n = m_width;
    switch (m_projection) {
    case Cylindrical: {
        const float y1 = dv * m_scale + m_centreY;
        const float* cosine = m_columnCosine.data();
        for (int c = 0; c < n; ++c) {
            xs[c] = column[c];
            ys[c] = (y1 - m_horizon) * cosine[c] + m_horizon;
        }
        break;
    }
    case Spherical: {
        const float b = m_r * m_cosPhi0 - dv * m_scale * m_sinPhi0;
        const float h = m_r * m_sinPhi0 + dv * m_scale * m_cosPhi0;
        // Locals, so that the stores to xs and ys cannot be taken to change them.
        const float halfH = m_H * 0.5f, r = m_r, centreX = m_centreX;
        if (m_fastAtan) {
            mapMirroredRow(n, m_sx0, r, centreX, xs, ys, [&](int c) {
                const float a = column[c];
                return HeadingAndRow{fastAtan2(a, b), fastAtan2(h, std::sqrt(a * a + b * b)) * r + halfH};
            });
        } else {
            for (int c = 0; c < n; ++c) {
                const float a = column[c];
                xs[c] = std::atan2(a, b) * r + centreX;
                ys[c] = std::atan2(h, std::sqrt(a * a + b * b)) * r + halfH;
            }
        }
        break;
    }
    case Planar: {
        const float y = dv * m_scale + m_centreY;
        for (int c = 0; c < n; ++c) {
            xs[c] = column[c];
            ys[c] = y;
        }
        break;
    }
    }
}

// What toScreen works out from the unwrapped column alone: a plane's screen column; a
// cylinder's, and the cosine of the column's angle; the sine and cosine of a sphere's
// heading. A column the view hides on every row is not shown.
// twin: web/src/view_projection.js:screenPositions
ViewProjection::Column::Turn ViewProjection::columnTurn(double unwrapped) const
{
    constexpr double pi = std::numbers::pi;
    const double dx = unwrapped - m_centreXExact;
    switch (m_projection) {
    case Planar: return {true, m_sx0 + dx / m_scaleExact, 0};
    case Cylindrical: {
        const double angle = dx * 2 * pi / m_panoramaWidth, cosine = std::cos(angle);
        if (!(std::abs(angle) < pi / 2) || !(cosine > 1e-12))
            return {false, 0, 0};
        return {true, m_sx0 + std::tan(angle) * m_panoramaWidth / (2 * pi * m_scaleExact), cosine};
    }
    case Spherical: {
        const double heading = dx / m_R;
        return {true, std::sin(heading), std::cos(heading)};
    }
    }
    return {false, 0, 0};
}

// What toScreen works out from the row alone: a plane's screen row; a cylinder's row
// as it is; the sine and cosine of a sphere's height. A row that is not finite, or
// beyond a sphere's poles, is not shown.
ViewProjection::Row ViewProjection::rowOf(double y) const
{
    constexpr double pi = std::numbers::pi;
    Row row;
    row.m_y = y;
    row.m_shown = std::isfinite(y);
    switch (m_projection) {
    case Planar: row.m_first = m_sy0 + (y - m_centreYExact) / m_scaleExact; break;
    case Cylindrical: row.m_first = y; break;
    case Spherical: {
        const double height = (y - m_panoramaHeight / 2) / m_R;
        row.m_shown = std::abs(height) <= pi / 2;
        row.m_first = std::sin(height);
        row.m_second = std::cos(height);
        break;
    }
    }
    return row;
}

std::optional<ScreenPoint> ViewProjection::toScreenOf(const Column::Turn& turn, const Row& row) const
{
    if (!turn.shown || !row.m_shown)
        return std::nullopt;
    switch (m_projection) {
    case Planar: return ScreenPoint{turn.first, row.m_first};
    case Cylindrical: {
        const double y1 = (row.m_first - m_horizonExact) / turn.second + m_horizonExact;
        return ScreenPoint{turn.first, m_sy0 + (y1 - m_centreYExact) / m_scaleExact};
    }
    case Spherical: {
        // The direction's heading and height, as mapRow's a, b and h, turned back by the pitch.
        const double a = row.m_second * turn.first, b = row.m_second * turn.second, h = row.m_first;
        const auto plane =
            viewPlanePoint(m_kind, a, h * m_cosPhi0Exact - b * m_sinPhi0Exact, b * m_cosPhi0Exact + h * m_sinPhi0Exact);
        if (!plane)
            return std::nullopt;
        return ScreenPoint{m_sx0 + plane->sx / m_unitsPerPixel, m_sy0 + plane->sy / m_unitsPerPixel};
    }
    }
    return std::nullopt;
}

template <class F>
void ViewProjection::forEachTurn(double x, F f) const
{
    if (!std::isfinite(x))
        return;
    if (!wrapsAround(m_projection))
        return f(x);
    const double reach = m_reach, rounding = m_rounding, W = m_panoramaWidth;
    const bool backRepeats = m_backRepeats;
    const double first = std::ceil((m_centreXExact - reach - rounding - x) / W);
    for (double turn = 0; turn <= m_turns; ++turn) {
        const double unwrapped = x + (first + turn) * W, dx = unwrapped - m_centreXExact;
        if (dx >= -reach - rounding && dx <= reach + rounding && !(backRepeats && dx > reach - rounding))
            f(unwrapped);
    }
}

template <class F>
void ViewProjection::forEachScreenPosition(double x, double y, F f) const
{
    if (!std::isfinite(y))
        return;
    forEachTurn(x, [&](double unwrapped) {
        if (const auto at = toScreenUnwrapped(unwrapped, y))
            f(*at);
    });
}

template <class Visit>
std::optional<ScreenPoint> ViewProjection::nearestOf(Visit visit) const
{
    std::optional<ScreenPoint> nearest;
    double nearestDistance = -1; // measured once a second occurrence is met
    auto distance = [&](ScreenPoint at) { return std::hypot(at.sx - m_sx0, at.sy - m_sy0); };
    visit([&](ScreenPoint at) {
        if (!nearest) {
            nearest = at;
            return;
        }
        if (nearestDistance < 0)
            nearestDistance = distance(*nearest);
        if (const double d = distance(at); d < nearestDistance) {
            nearest = at;
            nearestDistance = d;
        }
    });
    return nearest;
}

// twin: web/src/view_projection.js:toScreen
std::optional<ScreenPoint> ViewProjection::toScreen(double x, double y) const
{
    return nearestOf([&](auto f) { forEachScreenPosition(x, y, f); });
}

ViewProjection::Column ViewProjection::column(double x) const
{
    Column column;
    column.m_x = x;
    forEachTurn(x, [&](double unwrapped) {
        if (column.m_turns >= 0 && column.m_turns < Column::Held)
            column.m_turn[column.m_turns++] = columnTurn(unwrapped);
        else
            column.m_turns = -1;
    });
    return column;
}

ViewProjection::Row ViewProjection::row(double y) const
{
    return rowOf(y);
}

std::optional<ScreenPoint> ViewProjection::toScreen(const Column& column, const Row& row) const
{
    if (column.m_turns < 0)
        return toScreen(column.m_x, row.m_y);
    return nearestOf([&](auto f) {
        for (int k = 0; k < column.m_turns; ++k)
            if (const auto at = toScreenOf(column.m_turn[k], row))
                f(*at);
    });
}

// twin: web/src/view_projection.js:screenPositions
void ViewProjection::screenPositions(double x, double y, std::vector<ScreenPoint>& positions) const
{
    positions.clear();
    forEachScreenPosition(x, y, [&](ScreenPoint at) { positions.push_back(at); });
    auto distance = [&](ScreenPoint at) { return std::hypot(at.sx - m_sx0, at.sy - m_sy0); };
    std::sort(positions.begin(), positions.end(),
              [&](ScreenPoint p, ScreenPoint q) { return distance(p) < distance(q); });
}

// twin: web/src/view_projection.js:boxMeets
bool ShownBox::meets(const PanoramaBox& box) const
{
    if (box.bottom < m_box.top || box.top > m_box.bottom)
        return false;
    if (m_turn == 0)
        return !(box.right < m_box.left || box.left > m_box.right);
    if (m_box.right - m_box.left >= m_turn || !(box.right < m_box.left || box.left > m_box.right))
        return true;
    // Some whole number of turns moves the box's columns onto the shown ones.
    return std::ceil((m_box.left - box.right) / m_turn) <= std::floor((m_box.right - box.left) / m_turn);
}

namespace {

struct Direction {
    double a, b, h; // the panorama's frame: right and ahead of heading 0, towards row Height
};

Direction operator-(Direction p, Direction q)
{
    return {p.a - q.a, p.b - q.b, p.h - q.h};
}

double dot(Direction p, Direction q)
{
    return p.a * q.a + p.b * q.b + p.h * q.h;
}

Direction cross(Direction p, Direction q)
{
    return {p.b * q.h - p.h * q.b, p.h * q.a - p.a * q.h, p.a * q.b - p.b * q.a};
}

Direction unit(Direction p)
{
    const double length = std::sqrt(dot(p, p));
    return {p.a / length, p.b / length, p.h / length};
}

// The largest height towards the pole (0, 0, pole) of the directions within the
// spherical quadrilateral of the corners (in order around it), the pole not within it:
// a corner's, or that of the point of an edge's great circle nearest the pole.
double highestTowards(const Direction (&corners)[4], double pole)
{
    const Direction up{0, 0, pole};
    double highest = -1;
    for (int k = 0; k < 4; ++k) {
        const Direction from = corners[k], to = corners[(k + 1) % 4];
        highest = std::max(highest, from.h * pole);
        const Direction normal = cross(from, to);
        if (dot(normal, normal) < 1e-30)
            continue;
        const Direction n = unit(normal);
        const double along = dot(up, n);
        const Direction foot = up - Direction{along * n.a, along * n.b, along * n.h};
        if (dot(foot, foot) < 1e-30)
            continue;
        const Direction nearest = unit(foot);
        if (dot(cross(from, nearest), n) >= 0 && dot(cross(nearest, to), n) >= 0)
            highest = std::max(highest, nearest.h * pole);
    }
    return std::asin(std::min(highest, 1.0));
}

} // namespace

// twin: web/src/view_projection.js:flatSphereBox
PanoramaBox ViewProjection::flatSphereBox(double u0, double u1, double v0, double v1) const
{
    constexpr double pi = std::numbers::pi, slack = 1e-9;
    const double H = m_panoramaHeight, cx = m_centreXExact;
    // The rays through the frame's corners, turned by the pitch as toScreen turns them back.
    const double planeU[] = {u0, u1, u1, u0}, planeV[] = {v0, v0, v1, v1};
    Direction corners[4];
    for (int k = 0; k < 4; ++k)
        corners[k] =
            unit({planeU[k], m_cosPhi0Exact - planeV[k] * m_sinPhi0Exact, m_sinPhi0Exact + planeV[k] * m_cosPhi0Exact});
    // The pole the view faces shows at the plane's point (0, cot phi0), in front of it.
    const double poleV = m_cosPhi0Exact / m_sinPhi0Exact;
    const bool poleShown = u0 <= 0 && u1 >= 0 && m_sinPhi0Exact != 0 && poleV >= v0 && poleV <= v1;
    const double pole = m_sinPhi0Exact > 0 ? 1 : -1;
    // Headings grow along each edge of the frame, so the corners hold their extremes.
    double left = -H, right = H;
    if (!poleShown) {
        left = right = std::atan2(corners[0].a, corners[0].b);
        for (const Direction& corner : corners) {
            left = std::min(left, std::atan2(corner.a, corner.b));
            right = std::max(right, std::atan2(corner.a, corner.b));
        }
        left = std::max((left - slack) * m_R, -H);
        right = std::min((right + slack) * m_R, H);
    }
    const double lowest = poleShown && pole < 0 ? -pi / 2 : -highestTowards(corners, -1);
    const double highest = poleShown && pole > 0 ? pi / 2 : highestTowards(corners, 1);
    return {cx + left, std::max(H / 2 + (lowest - slack) * m_R, 0.0), cx + right,
            std::min(H / 2 + (highest + slack) * m_R, H)};
}

// twin: web/src/view_projection.js:shownBox
ShownBox ViewProjection::shownBox(double margin) const
{
    constexpr double pi = std::numbers::pi;
    const double reach = margin + 1;
    // The screen's reach from the centre pixel, left, right, up and down.
    const double du0 = -reach - m_sx0, du1 = m_width - 1 + reach - m_sx0;
    const double dv0 = -reach - m_sy0, dv1 = m_viewHeight - 1 + reach - m_sy0;
    const double W = m_panoramaWidth, H = m_panoramaHeight, s = m_scaleExact;
    const double cx = m_centreXExact, cy = m_centreYExact;
    // toScreen's own allowance for the rounding of columns.
    const double rounding = 1e-6 * (std::abs(cx) + W + H);
    ShownBox shown;
    shown.m_turn = wrapsAround(m_projection) ? W : 0;
    switch (m_projection) {
    case Planar: shown.m_box = {cx + du0 * s, cy + dv0 * s, cx + du1 * s, cy + dv1 * s}; break;
    case Cylindrical: {
        // A column's angle from the centre's grows with its screen column; rows are
        // stretched by 1 / cos of that angle, which lies between its ends' and 1.
        const double k = 2 * pi * s / W;
        const double a0 = std::atan(du0 * k), a1 = std::atan(du1 * k);
        const double lowest = std::min(std::cos(a0), std::cos(a1));
        const double t0 = dv0 * s + cy - m_horizonExact, t1 = dv1 * s + cy - m_horizonExact;
        shown.m_box = {cx + a0 * W / (2 * pi) - rounding, m_horizonExact + std::min(t0, t0 * lowest) - rounding,
                       cx + a1 * W / (2 * pi) + rounding, m_horizonExact + std::max(t1, t1 * lowest) + rounding};
        break;
    }
    case Spherical: {
        if (m_kind == ViewKind::Flat) {
            shown.m_box = flatSphereBox(du0 * m_unitsPerPixel, du1 * m_unitsPerPixel, dv0 * m_unitsPerPixel,
                                        dv1 * m_unitsPerPixel);
            shown.m_box.left -= rounding;
            shown.m_box.right += rounding;
            shown.m_box.top -= rounding;
            shown.m_box.bottom += rounding;
            break;
        }
        // Every view of a sphere sees no farther from its axis than at the frame's
        // farthest corner: the box around that cap of the sphere.
        const double u = std::max(-du0, du1) * m_unitsPerPixel, v = std::max(-dv0, dv1) * m_unitsPerPixel;
        const double rho = std::hypot(u, v);
        double angle = pi;
        switch (m_kind) {
        case ViewKind::Flat: angle = std::atan(rho); break;
        case ViewKind::Stereographic: angle = 2 * std::atan(rho / 2); break;
        case ViewKind::Fisheye: angle = std::min(rho, pi); break;
        case ViewKind::Pannini:
            // The direction (u, v, 1 - u^2 / 4), in front of the viewer while u < 2.
            if (u < 2)
                angle = std::acos((1 - u * u / 4) / std::hypot(1 + u * u / 4, v));
            break;
        }
        angle += 1e-9;
        const double phi0 = (cy - H / 2) / m_R;
        const double top = std::max(H / 2 + (phi0 - angle) * m_R, 0.0);
        const double bottom = std::min(H / 2 + (phi0 + angle) * m_R, H);
        // A cap holding a pole holds every heading, as far as toScreen looks aside.
        double aside = H;
        if (std::abs(phi0) + angle < pi / 2)
            aside = std::min(std::asin(std::min(std::sin(angle) / std::cos(phi0), 1.0)) * m_R, H);
        shown.m_box = {cx - aside - rounding, top - rounding, cx + aside + rounding, bottom + rounding};
        break;
    }
    }
    return shown;
}

} // namespace pano
