// What tells the projections apart: which of them wrap around and which positions
// show the panorama, and where landmark pixels of a view land in each (straight
// lines, the horizon, the half-quarter turn). The bent views of a sphere: the
// directions their pixels see, worked by hand, the fisheye's outside, the little
// planet's horizon where its scale puts it, their names and the panoramas they fit.
#include "view_projection.h"

#include "errors.h"
#include "fast_sine.h"
#include "paint_forms.h"
#include "view_steps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace pano {
namespace {

TEST(ViewProjection, wrapAndBoundsOfEachProjection)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Point {
        float x, y;
        bool insideFlat, insideTurn; // shown by a planar panorama, by one that wraps around
    };
    const Point points[] = {
        {0, 0, true, true},      {639.9f, 319.9f, true, true}, {-0.01f, 10, false, true},
        {640, 10, false, true},  {-5000, 10, false, true},     {10, -0.01f, false, false},
        {10, 320, false, false}, {nan, 10, false, true},       {10, nan, false, false},
    };
    struct Case {
        Projection projection;
        bool wraps;
    };
    const Case cases[] = {{Planar, false}, {Cylindrical, true}, {Spherical, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(Projection_names[c.projection]);
        EXPECT_EQ(wrapsAround(c.projection), c.wraps);
        const PanoramaBounds bounds(c.projection, 640, 320);
        for (const Point& p : points)
            EXPECT_EQ(bounds.contains(p.x, p.y), c.wraps ? p.insideTurn : p.insideFlat) << p.x << "," << p.y;
        const ViewProjection view(c.projection, 640, 320, 100, 8, 8, 320, 160, 1);
        EXPECT_EQ(view.bounds().contains(-1, 10), c.wraps);
    }
}

// The positions of one screen pixel of a view.
struct Landing {
    float x, y;
};

Landing landing(const ViewProjection& view, int viewWidth, int column, int row)
{
    std::vector<float> xs(static_cast<std::size_t>(viewWidth)), ys(static_cast<std::size_t>(viewWidth));
    view.mapRow(row, xs.data(), ys.data());
    return {xs[static_cast<std::size_t>(column)], ys[static_cast<std::size_t>(column)]};
}

TEST(ViewProjection, landmarkPixelsLandWhereTheProjectionPutsThem)
{
    constexpr double pi = std::numbers::pi;
    struct Case {
        const char* what;
        Projection projection;
        std::int32_t width, height, horizon;
        double centreX, centreY, scale;
        int column, row; // in a view of 101 x 61 pixels, whose centre pixel is (50, 30)
        double x, y;
    };
    // A cylinder 640 wide is 640 / (2 pi) pixels from its axis: a column that far from
    // the centre looks 45 degrees aside, an eighth of the width, and its rows come
    // cos 45 degrees as close to the horizon. A sphere 320 high has that radius too,
    // and its view is a flat picture touching the sphere at the centre pixel.
    const double radius = 640 / (2 * pi), eighth = 80, shrink = std::cos(pi / 4);
    const Case cases[] = {
        {"planar centre", Planar, 640, 320, 0, 300, 100, 2, 50, 30, 300, 100},
        {"planar corner", Planar, 640, 320, 0, 300, 100, 2, 0, 60, 200, 160},
        {"cylinder centre", Cylindrical, 640, 320, 100, 300, 150, 1, 50, 30, 300, 150},
        // Fifty pixels left look atan(50 / radius) aside, and the horizon stays level.
        {"cylinder horizon row", Cylindrical, 640, 320, 100, 300, 100, 1, 0, 30, 300 - radius * std::atan(50 / radius),
         100},
        {"cylinder 45 degrees aside", Cylindrical, 640, 320, 100, 300, 100, radius / 50, 100, 40, 300 + eighth,
         100 + 10 * radius / 50 * shrink},
        {"sphere centre, looking up", Spherical, 640, 320, 0, 300, 80, 1, 50, 30, 300, 80},
        // Thirty pixels up the centre column look atan(30 / radius) higher.
        {"sphere centre column stays straight", Spherical, 640, 320, 0, 300, 80, 1, 50, 0, 300,
         80 - radius * std::atan(30 / radius)},
        {"sphere equator, 45 degrees aside", Spherical, 640, 320, 0, 300, 160, radius / 50, 100, 30, 300 + eighth, 160},
        {"sphere turned half way round", Spherical, 640, 320, 0, 10, 160, radius / 50, 0, 30, 10 - eighth, 160},
        // So high that the mapping uses the library's arc tangents.
        {"tall sphere, 45 degrees aside", Spherical, 400000, 200000, 0, 1000, 100000, 400000 / (2 * pi) / 50, 100, 30,
         1000 + 50000, 100000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ViewProjection view(c.projection, c.width, c.height, c.horizon, 101, 61, c.centreX, c.centreY, c.scale);
        const Landing at = landing(view, 101, c.column, c.row);
        // Single precision: a hundredth of a pixel near the origin, proportionally more far from it.
        const double tolerance = 0.01 + 1e-6 * std::max(std::abs(c.x), std::abs(c.y));
        EXPECT_NEAR(at.x, c.x, tolerance);
        EXPECT_NEAR(at.y, c.y, tolerance);
    }
}

TEST(ViewProjection, sphereMapsMirrorColumnsToMirrorPositions)
{
    // Looking 30 degrees up from the equator, the view is symmetric about its centre column.
    const ViewProjection view(Spherical, 640, 320, 0, 101, 61, 300, 160 - 320 / 6.0, 1.5);
    std::vector<float> xs(101), ys(101);
    for (int row : {0, 17, 30, 60}) {
        view.mapRow(row, xs.data(), ys.data());
        for (int d = 1; d <= 50; ++d) {
            EXPECT_NEAR(xs[50 + d] - 300, 300 - xs[50 - d], 1e-3) << row << " " << d;
            EXPECT_NEAR(ys[50 + d], ys[50 - d], 1e-3) << row << " " << d;
        }
    }
}

// Rows mapped in each form of row vectors.
using ViewProjectionRows = testing::EveryForm<VectorPath>;

// A column of a sphere's view, flat or bent, lands where it lands in a wider view
// around the same centre, to the last bit, whether it is worked out for itself or as
// the mirror of the column as far on the other side: in a view of even width the
// leftmost column has no mirror, in a wider one it has.
TEST_P(ViewProjectionRows, sphereColumnsLandAlikeWhateverTheWidthOfTheView)
{
    const VectorPath vectors = GetParam();
    for (const ViewKind kind : {ViewKind::Flat, ViewKind::Stereographic, ViewKind::Fisheye, ViewKind::Pannini})
        for (const int width : {1, 2, 5, 96, 97})
            for (const int wider : {width + 2, width + 10}) {
                SCOPED_TRACE(std::string(viewKindName(kind)) + ", " + std::to_string(width) + " and " +
                             std::to_string(wider) + " columns");
                const ViewProjection narrow(Spherical, 640, 320, 0, width, 41, 300, 100, 1.7, kind);
                const ViewProjection wide(Spherical, 640, 320, 0, wider, 41, 300, 100, 1.7, kind);
                const int shift = (wider - width) / 2;
                std::vector<float> xs(static_cast<std::size_t>(wider)), ys(xs), wideXs(xs), wideYs(xs);
                for (int row : {0, 20, 40}) {
                    narrow.mapRow(row, xs.data(), ys.data(), vectors);
                    wide.mapRow(row, wideXs.data(), wideYs.data(), vectors);
                    for (int c = 0; c < width; ++c) {
                        const auto at = static_cast<std::size_t>(c), wideAt = static_cast<std::size_t>(c + shift);
                        ASSERT_EQ(xs[at], wideXs[wideAt]) << "row " << row << ", column " << c;
                        ASSERT_EQ(ys[at], wideYs[wideAt]) << "row " << row << ", column " << c;
                    }
                }
            }
}

// Past a pole the centre column of a sphere's view looks half a turn round: its first
// coordinate is +0, and atan2(+0, b) is +pi for every b below 0. A sphere that is not
// twice as wide as high puts +pi and -pi at different columns, so the centre column
// must land where the formula with the library's arc tangent puts it, in every view
// (their directions along the centre column, up to a positive factor, worked here in
// double precision) and on either set of row vectors.
TEST_P(ViewProjectionRows, centreColumnPastAPoleLandsWhereTheFormulaPutsIt)
{
    const VectorPath vectors = GetParam();
    constexpr double W = 3000, H = 1700, R = H / std::numbers::pi, centreX = 100, centreY = 300, scale = 1.7;
    constexpr int viewWidth = 640, viewHeight = 480, centre = viewWidth / 2;
    const double phi0 = (centreY - H / 2) / R;
    struct Direction {
        double y, z;
    };
    // The direction of the centre column's pixel at v (screen pixels times scale / R).
    struct Case {
        ViewKind kind;
        Direction (*direction)(double v);
    };
    const Case cases[] = {
        {ViewKind::Flat, [](double v) { return Direction{v, 1}; }},
        {ViewKind::Stereographic, [](double v) { return Direction{v, 1 - v * v / 4}; }},
        {ViewKind::Fisheye, [](double v) { return Direction{std::sin(v), std::cos(v)}; }},
        {ViewKind::Pannini, [](double v) { return Direction{v, 1}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(viewKindName(c.kind));
        const ViewProjection view(Spherical, static_cast<std::int32_t>(W), static_cast<std::int32_t>(H), 0, viewWidth,
                                  viewHeight, centreX, centreY, scale, c.kind);
        std::vector<float> xs(viewWidth), ys(viewWidth);
        int pastThePole = 0;
        for (int row = 0; row < viewHeight; ++row) {
            const auto [y, z] = c.direction((row - viewHeight / 2) * scale / R);
            const double b = z * std::cos(phi0) - y * std::sin(phi0), h = z * std::sin(phi0) + y * std::cos(phi0);
            if (std::abs(b) < 1e-3)
                continue; // straight at the pole: either side is right
            pastThePole += b < 0;
            view.mapRow(row, xs.data(), ys.data(), vectors);
            const double x = std::atan2(+0.0, b) * R + centreX, yExpected = std::atan2(h, std::abs(b)) * R + H / 2;
            EXPECT_NEAR(xs[centre], x, 0.01) << "row " << row;
            EXPECT_NEAR(ys[centre], yExpected, 0.01) << "row " << row;
        }
        EXPECT_GT(pastThePole, 40) << "the view's top rows look past the pole";
    }
}

INSTANTIATE_TEST_SUITE_P(RowVectors, ViewProjectionRows, ::testing::Values(VectorPath::Portable, VectorPath::Widest),
                         testing::formNameOf<VectorPath>);

TEST(BentViews, pixelsSeeTheDirectionsWorkedByHand)
{
    // A sphere 320 high has R = 320 / pi pixels per radian: a quarter turn is 160 pixels,
    // 60 degrees 320 / 3, 45 degrees 80. The view is 401 x 401 pixels with its centre
    // pixel at (200, 200), looking at heading 300; step is u (and v) per screen pixel,
    // so the scale is step x R.
    constexpr double pi = std::numbers::pi, R = 320 / pi, level = 160, down45 = 240, straightDown = 320;
    const double tan30 = std::tan(pi / 6);
    struct Case {
        const char* what;
        ViewKind kind;
        double centreY, step;
        int du, dv;
        double x, y;
    };
    const Case cases[] = {
        {"stereographic centre", ViewKind::Stereographic, level, 0.01, 0, 0, 300, 160},
        // theta = 2 atan(rho / 2): rho 2 is 90 degrees, rho 2 tan 30 degrees is 60 degrees.
        {"stereographic 90 degrees right", ViewKind::Stereographic, level, 0.02, 100, 0, 460, 160},
        {"stereographic 90 degrees up", ViewKind::Stereographic, level, 0.02, 0, -100, 300, 0},
        {"stereographic 60 degrees left", ViewKind::Stereographic, level, 2 * tan30 / 100, -100, 0, 300 - 320 / 3.0,
         160},
        {"stereographic 60 degrees down", ViewKind::Stereographic, level, 2 * tan30 / 100, 0, 100, 300,
         160 + 320 / 3.0},
        {"stereographic looking 45 down, 90 up", ViewKind::Stereographic, down45, 0.02, 0, -100, 300, 80},
        // theta = rho.
        {"fisheye centre", ViewKind::Fisheye, down45, 0.01, 0, 0, 300, 240},
        {"fisheye 90 degrees right", ViewKind::Fisheye, level, pi / 200, 100, 0, 460, 160},
        {"fisheye 60 degrees up", ViewKind::Fisheye, level, pi / 300, 0, -100, 300, 160 - 320 / 3.0},
        {"fisheye 135 degrees left", ViewKind::Fisheye, level, 3 * pi / 400, -100, 0, 60, 160},
        // 45 degrees down and 90 more: past the nadir, 45 degrees up on the far side.
        {"fisheye looking 45 down, 90 down", ViewKind::Fisheye, down45, pi / 200, 0, 100, 620, 240},
        // 178.2 degrees down is 1.8 degrees below the horizon behind.
        {"fisheye almost the point behind", ViewKind::Fisheye, level, pi / 100, 0, 99, 620, 163.2},
        // lambda = 2 atan(u / 2), phi = atan(v (1 + cos lambda) / 2).
        {"Pannini centre", ViewKind::Pannini, level, 0.01, 0, 0, 300, 160},
        {"Pannini 60 degrees left", ViewKind::Pannini, level, 2 * tan30 / 100, -100, 0, 300 - 320 / 3.0, 160},
        {"Pannini column at 90 degrees right", ViewKind::Pannini, level, 0.02, 100, 0, 460, 160},
        {"Pannini column at 90 degrees right, below", ViewKind::Pannini, level, 0.01, 200, 100, 460,
         160 + R * std::atan(0.5)},
        {"Pannini column at 90 degrees left, above", ViewKind::Pannini, level, 0.01, -200, -200, 140, 80},
        {"Pannini centre column, above", ViewKind::Pannini, level, 0.01, 0, -100, 300, 160 - R * std::atan(1.0)},
        // Straight down: the screen's up is heading 300, its right a quarter turn on.
        {"little planet horizon, up", ViewKind::Stereographic, straightDown, 0.02, 0, -100, 300, 160},
        {"little planet horizon, right", ViewKind::Stereographic, straightDown, 0.02, 100, 0, 460, 160},
        {"little planet horizon, down", ViewKind::Stereographic, straightDown, 0.02, 0, 100, 620, 160},
        {"little planet horizon, left", ViewKind::Stereographic, straightDown, 0.02, -100, 0, 140, 160},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ViewProjection view(Spherical, 640, 320, 0, 401, 401, 300, c.centreY, c.step * R, c.kind);
        const Landing at = landing(view, 401, 200 + c.du, 200 + c.dv);
        const double tolerance = 0.01 + 1e-6 * std::max(std::abs(c.x), std::abs(c.y));
        // Half way round, heading 300 - 320 and 300 + 320 are the same column.
        EXPECT_NEAR(std::remainder(at.x - c.x, 640.0), 0, tolerance) << at.x;
        EXPECT_NEAR(at.y, c.y, tolerance);
    }
}

TEST(BentViews, tallSpheresUseTheLibrarysFunctionsAndLandAsWell)
{
    // So high that a fast arc tangent or sine would be off by more than a hundredth of a
    // pixel: 90 degrees is a quarter of the height.
    constexpr double pi = std::numbers::pi, H = 200000, R = H / pi;
    struct Case {
        ViewKind kind;
        double step;
        int du, dv;
        double x, y;
    };
    const Case cases[] = {
        {ViewKind::Stereographic, 0.02, 100, 0, 1000 + H / 2, H / 2},
        {ViewKind::Fisheye, pi / 400, 0, 100, 1000, 0.75 * H},
        {ViewKind::Fisheye, pi / 400, -100, 0, 1000 - H / 4, H / 2},
        {ViewKind::Pannini, 0.01, -200, 0, 1000 - H / 2, H / 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(viewKindName(c.kind));
        const ViewProjection view(Spherical, 400000, 200000, 0, 401, 401, 1000, H / 2, c.step * R, c.kind);
        const Landing at = landing(view, 401, 200 + c.du, 200 + c.dv);
        EXPECT_NEAR(at.x, c.x, 0.01 + 1e-6 * std::abs(c.x));
        EXPECT_NEAR(at.y, c.y, 0.01 + 1e-6 * std::abs(c.y));
    }
}

TEST(BentViews, fisheyeShowsNothingBeyondThePointBehind)
{
    // One radian per 10 pixels: theta passes pi 31.4 pixels from the centre.
    const ViewProjection view(Spherical, 640, 320, 0, 101, 101, 300, 100, 0.1 * 320 / std::numbers::pi,
                              ViewKind::Fisheye);
    const PanoramaBounds bounds = view.bounds();
    std::vector<float> xs(101), ys(101);
    for (int row = 0; row < 101; ++row) {
        view.mapRow(row, xs.data(), ys.data());
        for (int column = 0; column < 101; ++column) {
            const double rho = 0.1 * std::hypot(column - 50, row - 50);
            EXPECT_EQ(bounds.contains(xs[column], ys[column]), rho <= std::numbers::pi) << column << "," << row;
        }
    }
}

TEST(BentViews, littlePlanetScalePutsTheHorizonAtFourTenthsOfTheSmallerSide)
{
    struct Case {
        int width, height;
        int radius; // 0.4 of the smaller side
    };
    const Case cases[] = {{500, 300, 120}, {300, 500, 120}, {400, 400, 160}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
        const double scale = littlePlanetScale(320, c.width, c.height);
        const ViewProjection view(Spherical, 640, 320, 0, c.width, c.height, 300, 320, scale, ViewKind::Stereographic);
        // Along the centre row and column, the pixel at the radius sees the horizon (row 160),
        // those inside it the ground below, those outside the sky above.
        const int cx = c.width / 2, cy = c.height / 2;
        for (const auto& [dx, dy] : {std::pair{1, 0}, std::pair{-1, 0}, std::pair{0, 1}, std::pair{0, -1}}) {
            EXPECT_NEAR(landing(view, c.width, cx + dx * c.radius, cy + dy * c.radius).y, 160, 0.01);
            EXPECT_GT(landing(view, c.width, cx + dx * (c.radius - 2), cy + dy * (c.radius - 2)).y, 160);
            EXPECT_LT(landing(view, c.width, cx + dx * (c.radius + 2), cy + dy * (c.radius + 2)).y, 160);
        }
    }
}

TEST(BentViews, fastSineAndCosineStayWithinTheirError)
{
    float worst = 0;
    for (int i = 0; i <= 100000; ++i) {
        const float rho = std::min(static_cast<float>(std::numbers::pi * i / 100000), std::numbers::pi_v<float>);
        const SincCosine fast = fastSincCosine(rho * rho);
        worst = std::max(worst, static_cast<float>(std::abs(rho * fast.sinc - std::sin(double{rho}))));
        worst = std::max(worst, static_cast<float>(std::abs(fast.cosine - std::cos(double{rho}))));
    }
    EXPECT_LE(worst, Fast_sine_error);
    EXPECT_EQ(fastSincCosine(0).sinc, 1.0f);
    EXPECT_EQ(fastSincCosine(0).cosine, 1.0f);
}

TEST(BentViews, namesAndTheProjectionsEachViewFits)
{
    struct Case {
        ViewKind kind;
        const char* name;
        const char* caption;
    };
    const Case cases[] = {{ViewKind::Flat, "flat", "Flat"},
                          {ViewKind::Stereographic, "stereographic", "Stereographic"},
                          {ViewKind::Fisheye, "fisheye", "Fisheye"},
                          {ViewKind::Pannini, "pannini", "Pannini"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(viewKindName(c.kind), c.name);
        EXPECT_EQ(viewKindCaption(c.kind), c.caption);
        EXPECT_EQ(viewKindNamed(c.name), c.kind);
        const bool flat = c.kind == ViewKind::Flat;
        for (Projection projection : {Planar, Cylindrical, Spherical}) {
            const bool fits = flat || projection == Spherical;
            EXPECT_EQ(viewFits(projection, c.kind), fits) << Projection_names[projection];
            if (fits) {
                EXPECT_NO_THROW(ViewProjection(projection, 640, 320, 100, 8, 8, 320, 160, 1, c.kind));
            } else {
                try {
                    ViewProjection(projection, 640, 320, 100, 8, 8, 320, 160, 1, c.kind);
                    ADD_FAILURE() << "no error for " << Projection_names[projection];
                } catch (const Error& error) {
                    EXPECT_EQ(std::string(error.what()),
                              std::string("The view \"") + c.caption + "\" needs a spherical panorama");
                }
            }
        }
    }
    for (const char* name : {"Flat", "rectilinear", "", "fish eye"})
        EXPECT_FALSE(viewKindNamed(name)) << name;
}

} // namespace
} // namespace pano

namespace pano {
namespace {

// A view of a panorama for the tests of toScreen.
struct ViewCase {
    const char* what;
    Projection projection;
    std::int32_t width, height, horizon;
    double centreX, centreY, scale;
    ViewKind kind = ViewKind::Flat;
};

// Every pixel of each view, mapped to the panorama and back, comes back to itself:
// also where the panorama wraps around and the position is taken a turn on or back,
// and where the view's centre lies across the seam at column 0. A sphere not twice
// as wide as high shows some positions more than once: the pixel is one of them.
TEST(ToScreen, everyPixelMappedToThePanoramaComesBackToItself)
{
    constexpr int viewWidth = 120, viewHeight = 90;
    const double planet = littlePlanetScale(2000, viewWidth, viewHeight);
    std::vector<ViewCase> views = {
        {"planar", Planar, 4000, 2000, 0, 2000, 1000, 1},
        {"planar zoomed in by a corner", Planar, 4000, 2000, 0, 10, 1990, 0.5},
        {"planar zoomed out", Planar, 4000, 2000, 0, 1500, 700, 7.3},
        {"cylinder", Cylindrical, 4000, 1300, 600, 2000, 650, 1.5},
        {"cylinder across the seam", Cylindrical, 4000, 1300, 600, 5, 300, 3},
        {"cylinder wide across the seam", Cylindrical, 4000, 1300, 600, 3999.5, 650, 9},
        {"little planet", Spherical, 4000, 2000, 0, 0, 2000, planet, ViewKind::Stereographic},
        {"little planet off the seam", Spherical, 4000, 2000, 0, 1234, 2000, planet, ViewKind::Stereographic},
        {"sphere not twice as wide as high", Spherical, 3000, 1700, 0, 100, 300, 6},
    };
    for (const ViewKind kind : View_kinds) {
        views.push_back({"sphere", Spherical, 4000, 2000, 0, 2000, 1000, 2, kind});
        views.push_back({"sphere looking up across the seam", Spherical, 4000, 2000, 0, 10, 700, 3, kind});
        views.push_back({"sphere looking down past the pole", Spherical, 4000, 2000, 0, 3995, 1900, 1, kind});
        // Not quite to the fisheye's rim, where the view squeezes a turn around the point
        // behind into one pixel: there the single precision of mapRow's positions
        // leaves the pixel they came from uncertain by more than a hundredth.
        views.push_back({"sphere wide", Spherical, 4000, 2000, 0, 3000, 1200, 18, kind});
    }
    std::vector<float> xs(viewWidth), ys(viewWidth);
    for (const ViewCase& v : views) {
        SCOPED_TRACE(std::string(v.what) + ", " + std::string(viewKindName(v.kind)));
        const ViewProjection view(v.projection, v.width, v.height, v.horizon, viewWidth, viewHeight, v.centreX,
                                  v.centreY, v.scale, v.kind);
        const bool twoToOne = v.projection != Spherical || v.width == 2 * v.height;
        double worst = 0;
        int shown = 0;
        for (int row = 0; row < viewHeight; ++row) {
            view.mapRow(row, xs.data(), ys.data(), VectorPath::Portable);
            for (int column = 0; column < viewWidth; ++column) {
                const float fx = xs[static_cast<std::size_t>(column)], fy = ys[static_cast<std::size_t>(column)];
                if (!view.bounds().contains(fx, fy))
                    continue; // beyond a fisheye's rim or a planar panorama's edge
                ++shown;
                const double x = fx, y = fy;
                std::vector<double> turns = {0};
                if (wrapsAround(v.projection))
                    turns.insert(turns.end(), {-1, 1, -std::floor(x / v.width)}); // the last within [0, width)
                for (const double turn : turns) {
                    const double at = x + turn * v.width;
                    std::vector<ScreenPoint> positions;
                    view.screenPositions(at, y, positions);
                    ASSERT_FALSE(positions.empty()) << column << "," << row << " at " << at << "," << y;
                    const std::optional<ScreenPoint> nearest = view.toScreen(at, y);
                    ASSERT_TRUE(nearest);
                    EXPECT_EQ(nearest->sx, positions.front().sx);
                    EXPECT_EQ(nearest->sy, positions.front().sy);
                    if (twoToOne) {
                        ASSERT_EQ(positions.size(), 1u);
                    }
                    double closest = std::numeric_limits<double>::infinity();
                    for (const ScreenPoint p : positions)
                        closest = std::min(closest, std::hypot(p.sx - column, p.sy - row));
                    worst = std::max(worst, closest);
                }
            }
        }
        EXPECT_GT(shown, viewWidth * viewHeight / 4);
        EXPECT_LT(worst, 0.01);
    }
}

// Positions worked by hand. A panorama 640 x 320 in a view of 101 x 61 pixels, whose
// centre pixel is (50, 30). A sphere (and a cylinder) 640 wide is R = 320 / pi pixels
// from its axis: a quarter turn is 160 pixels, 45 degrees 80; at scale 1 a view plane
// point u radians lies u R pixels from the centre.
TEST(ToScreen, positionsWorkedByHand)
{
    constexpr double pi = std::numbers::pi, R = 320 / pi;
    const double tan67 = std::tan(3 * pi / 8);
    struct Case {
        const char* what;
        ViewCase view;
        double x, y;
        std::optional<ScreenPoint> expected;
    };
    const ViewCase planar{"", Planar, 640, 320, 0, 300, 100, 2};
    const ViewCase cylinder{"", Cylindrical, 640, 320, 100, 300, 150, 1};
    const ViewCase cylinderAt20{"", Cylindrical, 640, 320, 100, 20, 100, 1};
    auto sphere = [](ViewKind kind, double centreX = 300, double centreY = 160) {
        return ViewCase{"", Spherical, 640, 320, 0, centreX, centreY, 1, kind};
    };
    const auto flat = ViewKind::Flat, stereographic = ViewKind::Stereographic, fisheye = ViewKind::Fisheye,
               pannini = ViewKind::Pannini;
    const Case cases[] = {
        {"planar centre", planar, 300, 100, ScreenPoint{50, 30}},
        {"planar corner", planar, 200, 160, ScreenPoint{0, 60}},
        {"planar far beyond the view", planar, 300 + 640, 100, ScreenPoint{50 + 320, 30}},
        {"planar beyond its left end", planar, -20, 100, ScreenPoint{-110, 30}},
        {"cylinder centre", cylinder, 300, 150, ScreenPoint{50, 30}},
        // 45 degrees aside, tan 45 = 1 radius away; 10 rows below the horizon there,
        // 10 / cos 45 below it (row 100) on the screen, whose centre row shows row 150.
        {"cylinder 45 degrees aside", cylinder, 380, 110, ScreenPoint{50 + R, 30 - 50 + 10 * std::sqrt(2.0)}},
        {"cylinder a quarter turn aside", cylinder, 460, 100, std::nullopt},
        {"cylinder behind", cylinder, 620, 100, std::nullopt},
        {"cylinder 45 degrees aside across the seam", cylinderAt20, 580, 100, ScreenPoint{50 - R, 30}},
        {"cylinder the same a turn back", cylinderAt20, -60, 100, ScreenPoint{50 - R, 30}},
        {"sphere centre", sphere(flat), 300, 160, ScreenPoint{50, 30}},
        {"sphere 45 degrees right", sphere(flat), 380, 160, ScreenPoint{50 + R, 30}},
        {"sphere 45 degrees up", sphere(flat), 300, 80, ScreenPoint{50, 30 - R}},
        {"sphere a quarter turn right, flat", sphere(flat), 460, 160, std::nullopt},
        {"sphere a quarter turn right, stereographic", sphere(stereographic), 460, 160, ScreenPoint{50 + 2 * R, 30}},
        {"sphere a quarter turn right, fisheye", sphere(fisheye), 460, 160, ScreenPoint{50 + 160, 30}},
        {"sphere a quarter turn right, Pannini", sphere(pannini), 460, 160, ScreenPoint{50 + 2 * R, 30}},
        {"sphere a quarter turn up, fisheye", sphere(fisheye), 300, 0, ScreenPoint{50, 30 - 160}},
        // 135 degrees left.
        {"sphere behind, flat", sphere(flat), 60, 160, std::nullopt},
        {"sphere behind, stereographic", sphere(stereographic), 60, 160, ScreenPoint{50 - 2 * tan67 * R, 30}},
        {"sphere behind, fisheye", sphere(fisheye), 60, 160, ScreenPoint{50 - 240, 30}},
        {"sphere behind, Pannini", sphere(pannini), 60, 160, ScreenPoint{50 - 2 * tan67 * R, 30}},
        {"sphere straight behind, flat", sphere(flat), 620, 160, std::nullopt},
        {"sphere straight behind, stereographic", sphere(stereographic), 620, 160, std::nullopt},
        {"sphere straight behind, fisheye", sphere(fisheye), -20, 160, std::nullopt},
        {"sphere straight behind, Pannini", sphere(pannini), 620, 100, std::nullopt},
        {"sphere straight up, Pannini", sphere(pannini), 123, 0, std::nullopt},
        {"sphere straight up, flat looking level", sphere(flat), 123, 0, std::nullopt},
        {"sphere below its last row", sphere(fisheye), 300, 321, std::nullopt},
        // The view looks at heading 10: heading 630 is 20 pixels left of it.
        {"sphere across the seam", sphere(flat, 10), 630, 160, ScreenPoint{50 - R * std::tan(20 / R), 30}},
        {"sphere across the seam, a turn back", sphere(flat, 10), -10, 160, ScreenPoint{50 - R * std::tan(20 / R), 30}},
        {"sphere across the seam, a turn on", sphere(flat, 630), 650, 160, ScreenPoint{50 + R * std::tan(20 / R), 30}},
        // Straight down: the nadir at the centre whatever its column, the screen's up
        // heading 300 and its right a quarter turn on.
        {"little planet nadir", sphere(stereographic, 300, 320), 17, 320, ScreenPoint{50, 30}},
        {"little planet horizon, up", sphere(stereographic, 300, 320), 300, 160, ScreenPoint{50, 30 - 2 * R}},
        {"little planet horizon, right", sphere(stereographic, 300, 320), 460, 160, ScreenPoint{50 + 2 * R, 30}},
        {"little planet zenith", sphere(stereographic, 300, 320), 460, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ViewCase& v = c.view;
        const ViewProjection view(v.projection, v.width, v.height, v.horizon, 101, 61, v.centreX, v.centreY, v.scale,
                                  v.kind);
        const std::optional<ScreenPoint> at = view.toScreen(c.x, c.y);
        ASSERT_EQ(at.has_value(), c.expected.has_value()) << (at ? at->sx : 0) << "," << (at ? at->sy : 0);
        std::vector<ScreenPoint> positions = {{1, 2}}; // emptied first
        view.screenPositions(c.x, c.y, positions);
        EXPECT_EQ(positions.size(), at ? 1u : 0u);
        if (at) {
            EXPECT_NEAR(at->sx, c.expected->sx, 1e-6);
            EXPECT_NEAR(at->sy, c.expected->sy, 1e-6);
        }
    }
}

// A sphere half as wide again as high shows columns near the back twice, a turn apart
// on the panorama, on either side: toScreen gives the one nearer the centre, the other
// comes second.
TEST(ToScreen, aSphereNotTwiceAsWideAsHighShowsAColumnTwice)
{
    const ViewProjection view(Spherical, 480, 320, 0, 101, 61, 300, 160, 10, ViewKind::Fisheye);
    // Heading 300 + 200 is 200 / R = 1.96 radians right, 300 + 200 - 480 is 280 / R
    // = 2.75 radians left: the fisheye puts them 20 and 28 pixels from the centre at
    // 10 pixels of the panorama per screen pixel.
    std::vector<ScreenPoint> positions;
    view.screenPositions(500, 160, positions);
    ASSERT_EQ(positions.size(), 2u);
    EXPECT_NEAR(positions[0].sx, 50 + 20, 1e-9);
    EXPECT_NEAR(positions[1].sx, 50 - 28, 1e-9);
    const std::optional<ScreenPoint> nearest = view.toScreen(20, 160);
    ASSERT_TRUE(nearest);
    EXPECT_NEAR(nearest->sx, 70, 1e-9);
    EXPECT_NEAR(nearest->sy, 30, 1e-9);
}

} // namespace
} // namespace pano

namespace pano {
namespace {

// Every panorama position that toScreen puts within the margin of the frame lies in
// the view's shown box, whatever the projection, the view, the seam or the pole; and
// the box leaves out most of a panorama that a narrow view shows little of.
TEST(ShownBox, holdsEveryPositionShownNearTheFrameAndLittleMore)
{
    struct Case {
        const char* what;
        Projection projection;
        std::int32_t width, height;
        double centreX, centreY, scale;
        ViewKind kind;
        double mostShare; // the share of the panorama's positions the box may hold
    };
    // 101 x 61 views of panoramas 640 x 320 but where said.
    const Case cases[] = {
        {"planar", Planar, 640, 320, 300, 100, 1, ViewKind::Flat, 0.1},
        {"planar beyond its edge", Planar, 640, 320, -20, 330, 2, ViewKind::Flat, 0.1},
        {"cylinder", Cylindrical, 640, 320, 300, 160, 1, ViewKind::Flat, 0.1},
        {"cylinder across the seam", Cylindrical, 640, 320, 5, 100, 0.5, ViewKind::Flat, 0.1},
        {"cylinder zoomed out", Cylindrical, 640, 320, 320, 160, 8, ViewKind::Flat, 0.6},
        {"sphere", Spherical, 640, 320, 300, 160, 1, ViewKind::Flat, 0.1},
        {"sphere across the seam", Spherical, 640, 320, 3, 150, 1, ViewKind::Flat, 0.1},
        {"sphere towards a pole", Spherical, 640, 320, 300, 20, 1, ViewKind::Flat, 0.3},
        {"sphere at a pole", Spherical, 640, 320, 300, 320, 1, ViewKind::Flat, 0.3},
        {"sphere zoomed out", Spherical, 640, 320, 300, 160, 6, ViewKind::Flat, 1},
        {"stereographic", Spherical, 640, 320, 620, 200, 1, ViewKind::Stereographic, 0.3},
        {"little planet", Spherical, 640, 320, 300, 320, 16, ViewKind::Stereographic, 1},
        {"fisheye", Spherical, 640, 320, 630, 160, 2, ViewKind::Fisheye, 0.5},
        {"fisheye to the point behind", Spherical, 640, 320, 300, 160, 12, ViewKind::Fisheye, 1},
        {"Pannini", Spherical, 640, 320, 10, 170, 2, ViewKind::Pannini, 0.5},
        {"Pannini wider than half a turn", Spherical, 640, 320, 300, 160, 10, ViewKind::Pannini, 1},
        {"sphere not twice as wide as high", Spherical, 500, 320, 480, 160, 1.5, ViewKind::Flat, 0.3},
    };
    constexpr int Width = 101, Height = 61;
    for (const double margin : {0.0, 9.0}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", margin " + std::to_string(margin));
            const ViewProjection view(c.projection, c.width, c.height, c.height / 2, Width, Height, c.centreX,
                                      c.centreY, c.scale, c.kind);
            const ShownBox shown = view.shownBox(margin);
            int near = 0, held = 0, positions = 0;
            // Every half pixel of the panorama, and a margin beyond a plane's edges.
            const double beyond = c.projection == Planar ? 200 : 0;
            for (double y = 0; y <= c.height; y += 0.5) {
                for (double x = -beyond; x <= c.width + beyond; x += 0.5) {
                    ++positions;
                    const bool inBox = shown.meets({x, y, x, y});
                    held += inBox;
                    const auto at = view.toScreen(x, y);
                    if (!at || at->sx < -margin || at->sy < -margin || at->sx > Width - 1 + margin ||
                        at->sy > Height - 1 + margin)
                        continue;
                    ++near;
                    if (!inBox)
                        ADD_FAILURE() << x << ", " << y << " is shown at " << at->sx << ", " << at->sy;
                }
            }
            EXPECT_GT(near, 0);
            EXPECT_LE(held, c.mostShare * positions);
        }
    }
}

// A box meets the shown one in any turn of a panorama that wraps around, never across
// the edge of one that does not; rows never wrap.
TEST(ShownBox, aBoxMeetsTheShownOnesInEveryTurn)
{
    // A 101 x 61 view at scale 1: columns shown about 50 either side of the centre.
    const ViewProjection sphere(Spherical, 640, 320, 160, 101, 61, 5, 160, 1);
    const ViewProjection plane(Planar, 640, 320, 0, 101, 61, 5, 160, 1);
    const struct {
        const char* what;
        PanoramaBox box;
        bool onSphere, onPlane;
    } cases[] = {
        {"the centre", {5, 160, 5, 160}, true, true},
        {"left across the seam", {600, 150, 639, 170}, true, false},
        {"a turn to the right", {645, 150, 650, 170}, true, false},
        {"two turns to the left", {-1275, 150, -1270, 170}, true, false},
        {"half a turn away", {300, 150, 340, 170}, false, false},
        {"above the view", {0, 0, 640, 100}, false, false},
        {"a whole row of areas through it", {0, 155, 640, 165}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sphere.shownBox(0).meets(c.box), c.onSphere);
        EXPECT_EQ(plane.shownBox(0).meets(c.box), c.onPlane);
    }
}

} // namespace
} // namespace pano
