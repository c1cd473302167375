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
using ViewProjectionRows = testing::EveryForm<RowVectors>;

// A column of a sphere's view, flat or bent, lands where it lands in a wider view
// around the same centre, to the last bit, whether it is worked out for itself or as
// the mirror of the column as far on the other side: in a view of even width the
// leftmost column has no mirror, in a wider one it has.
TEST_P(ViewProjectionRows, sphereColumnsLandAlikeWhateverTheWidthOfTheView)
{
    const RowVectors vectors = GetParam();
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
    const RowVectors vectors = GetParam();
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

INSTANTIATE_TEST_SUITE_P(RowVectors, ViewProjectionRows, ::testing::Values(RowVectors::Portable, RowVectors::Widest),
                         testing::formNameOf<RowVectors>);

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
