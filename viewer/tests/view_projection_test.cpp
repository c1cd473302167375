// What tells the projections apart: which of them wrap around and which positions
// show the panorama, the scale a new view starts at, and where landmark pixels of a
// view land in each (straight lines, the horizon, the half-quarter turn).
#include "view_projection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace pano {
namespace {

TEST(ViewProjection, wrapBoundsAndInitialScaleOfEachProjection)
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
        double initialScale; // of a 640 x 320 panorama in a view 400 pixels wide
    };
    const Case cases[] = {
        {Planar, false, 0.8}, {Cylindrical, true, 0.8}, {Spherical, true, 0.4}, // a full turn is twice the height
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Projection_names[c.projection]);
        EXPECT_EQ(wrapsAround(c.projection), c.wraps);
        EXPECT_DOUBLE_EQ(initialScale(c.projection, 320, 400), c.initialScale);
        EXPECT_THROW(initialScale(c.projection, 320, 0), std::invalid_argument);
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

} // namespace
} // namespace pano
