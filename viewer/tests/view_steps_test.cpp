// The steps that move a view, a table of cases worked by hand for each: the layer a
// scale starts from, the initial scale and view of each projection, zooming in and
// out up to their limits, drags and arrow steps with their wrap-around on a cylinder
// and a sphere and their clamp at the top and the bottom, and the little planet.
// Every value is compared to the bit: the web page's twins of these functions are
// held to the same cases in web/tests/page_logic_test.cjs.
#include "view_steps.h"

#include "errors.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <stdexcept>
#include <utility>

namespace pano {

// So that a failed comparison shows the views.
void PrintTo(const View& view, std::ostream* out)
{
    *out << "{" << view.centreX << ", " << view.centreY << ", scale " << view.scale << ", " << viewKindName(view.kind)
         << "}";
}

namespace {

// The tables below count on these sizes: a turn is 4000 columns, rows run from 0 to 2000, and the
// farthest scale is 8000, twice the longer side. Changing a size here means working those rows out
// again.
constexpr PanoramaShape Plane{4000, 2000, Planar};
constexpr PanoramaShape Cylinder{4000, 2000, Cylindrical};
constexpr PanoramaShape Sphere{4000, 2000, Spherical};

// The layer is the whole part of the scale's base-two logarithm, held between 0 and layerCount -
// 1. A scale of 31.99 lies between 16 and 32 and gives layer 4; 64 would give 6, which six layers
// don't have, so it gives 5.
TEST(ViewSteps, theScaleChoosesTheLayerToStartFrom)
{
    // Infinity and the smallest denormal are here because their logarithms are infinite or far
    // below zero, so the result has to be held within the layers and not merely converted to an
    // integer.
    const struct {
        double scale;
        std::int32_t layerCount, layer;
    } cases[] = {
        {0.25, 6, 0},
        {0.5, 6, 0},
        {1, 6, 0},
        {1.99, 6, 0},
        {2, 6, 1}, // exactly at each power of two the next layer
        {3.99, 6, 1},
        {4, 6, 2},
        {8, 6, 3},
        {16, 6, 4},
        {31.99, 6, 4},
        {32, 6, 5},
        {64, 6, 5}, // beyond the last layer, the last
        {1e9, 6, 5},
        {std::numeric_limits<double>::infinity(), 6, 5},
        {std::numeric_limits<double>::denorm_min(), 6, 0},
        {1000, 1, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(startLayer(c.scale, c.layerCount), c.layer) << "scale " << c.scale << ", " << c.layerCount;
}

// The scale counts panorama pixels per screen pixel. For a plane or a cylinder it is height / view
// width, 2000 / 640 = 3.125, and for a sphere half of that. The centre is each side halved in
// whole numbers, so 4001 x 1001 gives 2000, 500 and a single pixel gives 0, 0.
TEST(ViewSteps, aNewViewShowsTheHeightAcrossTheWidthAtTheMiddlePixel)
{
    // The narrow view comes to 320 / 400 / 2 = 0.4, closer than the 0.5 where zooming in stops:
    // the initial scale is not held to the zoom limits.
    const struct {
        const char* name;
        PanoramaShape panorama;
        int viewWidth;
        View view;
    } cases[] = {
        {"planar", Plane, 640, {2000, 1000, 3.125, ViewKind::Flat}},
        {"cylindrical: the same", Cylinder, 640, {2000, 1000, 3.125, ViewKind::Flat}},
        {"spherical: half, a turn being twice the height", Sphere, 640, {2000, 1000, 1.5625, ViewKind::Flat}},
        {"odd sizes: whole pixels at the centre", {4001, 1001, Planar}, 640, {2000, 500, 1.5640625, ViewKind::Flat}},
        {"a narrow view", {640, 320, Spherical}, 400, {320, 160, 0.4, ViewKind::Flat}},
        {"one pixel", {1, 1, Cylindrical}, 1, {0, 0, 1, ViewKind::Flat}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const View view = initialView(c.panorama, c.viewWidth);
        EXPECT_EQ(view.centreX, c.view.centreX);
        EXPECT_EQ(view.centreY, c.view.centreY);
        EXPECT_EQ(view.scale, c.view.scale);
        EXPECT_EQ(view.kind, ViewKind::Flat);
        // The two functions must agree, since a caller may ask for the scale alone.
        EXPECT_EQ(initialScale(c.panorama.projection, c.panorama.height, c.viewWidth), view.scale);
    }
    // The width is the divisor: 0 has no quotient and a negative width would turn the scale
    // negative, so both functions refuse it with an exception.
    for (const int width : {0, -640}) {
        EXPECT_THROW(initialScale(Planar, 2000, width), std::invalid_argument) << width;
        EXPECT_THROW(initialView(Sphere, width), std::invalid_argument) << width;
    }
}

// One step in divides the scale by the square root of two, so two steps double the magnification.
// The result never goes below 0.5, where a panorama pixel covers two screen pixels: 0.6 would
// become about 0.424 and is held at 0.5.
TEST(ViewSteps, zoomingInStopsAtTwiceFullResolution)
{
    const struct {
        double scale, zoomed;
    } cases[] = {
        {4, 2.82842712474619},
        {16384, 11585.237502960394},
        {1, 0.7071067811865475},
        {0.7071067811865475, 0.5}, // 0.49999999999999994 held at the limit
        {0.6, 0.5},
        {0.5, 0.5},
    };
    for (const auto& c : cases) {
        // The off-centre position and the Pannini kind are there so that a step which reset either
        // of them would fail.
        const View zoomed = zoomIn({12.5, 7, c.scale, ViewKind::Pannini});
        EXPECT_EQ(zoomed.scale, c.zoomed) << c.scale;
        EXPECT_EQ(zoomed, (View{12.5, 7, zoomed.scale, ViewKind::Pannini})) << "only the scale moves";
    }
    EXPECT_EQ(zoomIn({0, 0, 0.6, ViewKind::Flat}).scale, Zoom_in_limit);
}

// One step out multiplies the scale by the square root of two, up to twice the longer side of the
// panorama. From 6000 the step would reach about 8485 and is held at 8000; for the 2000 x 4000
// panorama it is the height that sets the same limit.
TEST(ViewSteps, zoomingOutStopsWhereThePanoramaIsTwoPixels)
{
    // A step in and a step out are not exact inverses in floating point: 0.5 steps out to
    // 0.7071067811865476, while 1 steps in to 0.7071067811865475.
    const struct {
        const char* name;
        PanoramaShape panorama;
        double scale, zoomed;
    } cases[] = {
        {"a step out", Plane, 1, 1.4142135623730951},
        {"from the closest", Sphere, 0.5, 0.7071067811865476},
        {"short of the limit", Cylinder, 5000, 7071.067811865476},
        {"held at twice the width", Plane, 6000, 8000},
        {"at the limit stays there", Sphere, 8000, 8000},
        {"held at twice the height", {2000, 4000, Planar}, 7000, 8000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const View zoomed = zoomOut({12.5, 7, c.scale, ViewKind::Fisheye}, c.panorama);
        EXPECT_EQ(zoomed.scale, c.zoomed);
        EXPECT_EQ(zoomed, (View{12.5, 7, zoomed.scale, ViewKind::Fisheye})) << "only the scale moves";
    }
    // Step by step from full resolution the limit is met exactly, and one step in from
    // it is one step in.
    View view{256, 128, 1, ViewKind::Flat};
    // Twenty steps are enough to go from 1 to 1024, twice the width of 512. The rest check that
    // the limit holds: unbounded, 2100 steps would multiply the scale by about 2 to the 1050th,
    // which overflows a double to infinity.
    for (int step = 0; step < 2100; ++step)
        view = zoomOut(view, {512, 256, Planar});
    EXPECT_EQ(view.scale, 1024);
    EXPECT_EQ(zoomIn(view).scale, 724.0773439350246);

    // With no panorama to bound it, a step out is only the step.
    EXPECT_EQ(zoomOut({0, 0, 8000, ViewKind::Flat}).scale, 11313.70849898476);
    EXPECT_EQ(zoomOut({0, 0, 1e300, ViewKind::Flat}).scale, 1.4142135623730952e300);
}

TEST(ViewSteps, aScaleFromOutsideIsHeldWithinTheZoomLimits)
{
    // The extremes of double are included since a scale from outside may be any positive number;
    // they must land on a limit like the milder values.
    const struct {
        const char* name;
        PanoramaShape panorama;
        double scale, held;
    } cases[] = {
        {"within the limits", Plane, 3.25, 3.25},
        {"at the closest", Sphere, 0.5, 0.5},
        {"closer than twice full resolution", Sphere, 0.4, 0.5},
        {"the smallest normal double", Sphere, 2.2250738585072014e-308, 0.5},
        {"the smallest double above 0", Cylinder, 4.9406564584124654e-324, 0.5},
        {"at the farthest", Plane, 8000, 8000},
        {"the largest double", Plane, 1.7976931348623157e308, 8000},
        {"beyond twice the height", {2000, 4000, Planar}, 1e300, 8000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(clampScale(c.scale, c.panorama), c.held);
    }
    // The limits are the zoom steps' own.
    EXPECT_EQ(clampScale(1e-9, Plane), zoomIn({0, 0, 0.6, ViewKind::Flat}).scale);
    // Both sides overshoot, 7000 stepping to about 9899, so they are equal only if clamping and
    // zooming out share one limit.
    EXPECT_EQ(clampScale(1e9, Plane), zoomOut({0, 0, 7000, ViewKind::Flat}, Plane).scale);
}

// One row for either kind of move. The expected view takes its scale and kind from the starting
// view, so a row also checks that the move leaves those two alone.
struct Move {
    const char* name;
    PanoramaShape panorama;
    View view;
    double ratio; // screen pixels per logical pixel
    double fromX, fromY, toX, toY;
    // The expected centre, in panorama pixels.
    double centreX, centreY;
};

// The centre moves against the pointer by distance x ratio x scale: 10 logical pixels to the left
// at ratio 2 and scale 1.5 move it 30 columns to the right, from 1000 to 1030. A column below 0 or
// above the width is brought back by one turn, so 100 - 200 = -100 becomes 3900, while exactly
// 4000 stays 4000. Rows are held from 0 to the height, on a plane as well.
TEST(ViewSteps, aDragMovesThePanoramaWithThePointerWrapsOnceAndStopsAtTheTopAndBottom)
{
    const Move cases[] = {
        {"a cylinder wraps past column 0", Cylinder, {100, 1000, 1}, 1, 300, 190, 500, 190, 3900, 1000},
        {"a sphere wraps past its last column", Sphere, {3900, 1000, 1}, 1, 500, 190, 300, 190, 100, 1000},
        {"a plane neither wraps nor stops", Plane, {100, 1000, 1}, 1, 300, 190, 500, 190, -100, 1000},
        {"the last column is still in the turn", Sphere, {3990, 1000, 1}, 1, 0, 0, -10, 0, 4000, 1000},
        {"column 0 too", Cylinder, {10, 1000, 1}, 1, 0, 0, 10, 0, 0, 1000},
        {"rows stop at the top", Cylinder, {2000, 100, 1}, 1, 300, 100, 300, 400, 2000, 0},
        {"rows stop at the bottom", Plane, {2000, 1900, 1}, 1, 300, 300, 300, 0, 2000, 2000},
        {"the scale and screen pixels count", Plane, {1000, 1000, 1.5}, 2, 10, 10, 0, 20, 1030, 970},
        {"a bent view drags alike", Sphere, {10, 20, 0.5, ViewKind::Stereographic}, 1, 0, 0, 40, -10, 3990, 25},
    };
    for (const Move& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(drag(c.view, c.panorama, c.ratio, c.fromX, c.fromY, c.toX, c.toY),
                  (View{c.centreX, c.centreY, c.view.scale, c.view.kind}));
    }
}

// Here the centre moves with the step, the opposite sign to a drag, and the column is reduced by
// as many turns as needed: 3000 + 64 x 100 = 9400 becomes 1400. The range excludes the width, so
// 3900 + 100 = 4000 becomes 0, where a drag would leave 4000.
TEST(ViewSteps, anArrowStepWrapsHoweverManyTurnsItSpansAndStopsAtTheTopAndBottom)
{
    // At scale 8000 a step of 64 is 512000 columns, exactly 128 turns, so the centre returns to
    // 2000.
    const Move cases[] = {
        // from is the step; to is unused
        {"several turns to the right", Cylinder, {3000, 100, 100}, 1, 64, -10, 0, 0, 1400, 0},
        {"several turns to the left", Sphere, {100, 1000, 100}, 1, -64, 0, 0, 0, 1700, 1000},
        {"as far out as the view goes", Cylinder, {2000, 1000, 8000}, 1, -64, 0, 0, 0, 2000, 1000},
        {"a whole turn is column 0", Sphere, {3900, 1000, 1}, 1, 100, 0, 0, 0, 0, 1000},
        {"a plane neither wraps, and stops at the bottom", Plane, {100, 1000, 100}, 1, -64, 38, 0, 0, -6300, 2000},
        {"the scale and screen pixels count", Plane, {1000, 1000, 0.5}, 2, 64, 38, 0, 0, 1064, 1038},
        {"a bent view steps alike", Sphere, {10, 20, 1, ViewKind::Fisheye}, 1, -64, 38, 0, 0, 3946, 58},
    };
    for (const Move& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pan(c.view, c.panorama, c.ratio, c.fromX, c.fromY),
                  (View{c.centreX, c.centreY, c.view.scale, c.view.kind}));
    }
}

// Columns wrap on a cylinder or a sphere by whole turns, 9000 becoming 1000 after two, and are
// left alone on a plane. Rows are held within the height. Stereographic and fisheye views fall
// back to flat when the panorama is not a sphere, and the scale stays as it was.
TEST(ViewSteps, aViewSeenThroughAnotherProjectionIsBroughtWithinItsPanorama)
{
    const struct {
        const char* name;
        View view;
        PanoramaShape panorama;
        View fitted;
    } cases[] = {
        {"a plane's centre beyond its width, now a sphere: into the turn",
         {9000, 500, 3, ViewKind::Flat},
         Sphere,
         {1000, 500, 3, ViewKind::Flat}},
        {"left of it, now a cylinder", {-500, 500, 3, ViewKind::Flat}, Cylinder, {3500, 500, 3, ViewKind::Flat}},
        {"a plane's centre beyond its width stays",
         {9000, 500, 3, ViewKind::Flat},
         Plane,
         {9000, 500, 3, ViewKind::Flat}},
        {"rows beyond the bottom stop there", {100, 2500, 3, ViewKind::Flat}, Plane, {100, 2000, 3, ViewKind::Flat}},
        {"a stereographic view of a sphere, now a plane: flat",
         {100, 2000, 7, ViewKind::Stereographic},
         Plane,
         {100, 2000, 7, ViewKind::Flat}},
        {"a fisheye, now a cylinder: flat", {100, 100, 7, ViewKind::Fisheye}, Cylinder, {100, 100, 7, ViewKind::Flat}},
        {"a Pannini view of a sphere stays",
         {100, 100, 7, ViewKind::Pannini},
         Sphere,
         {100, 100, 7, ViewKind::Pannini}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fitView(c.view, c.panorama), c.fitted) << c.name;
}

// For a cylinder the given row is returned even when it is 0, which is a real row and not a sign
// that none was given. The other projections take half the height, rounded down: 1001 gives 500
// and 1 gives 0.
TEST(ViewSteps, aHorizonNotGivenIsTheDescriptionsOwnForACylinderElseTheMiddleRow)
{
    EXPECT_EQ(defaultHorizon(Cylindrical, 300, 1001), 300);
    EXPECT_EQ(defaultHorizon(Cylindrical, 0, 1001), 0);
    EXPECT_EQ(defaultHorizon(Planar, 0, 1001), 500);
    EXPECT_EQ(defaultHorizon(Spherical, 0, 1000), 500);
    EXPECT_EQ(defaultHorizon(Planar, 0, 1), 0);
}

// A stereographic view looking straight down puts the horizon 2R from the centre in panorama
// pixels. Divided by the scale 5R / side, that is 0.4 of the side whatever the height: 96 screen
// pixels for a smaller side of 240.
TEST(ViewSteps, aLittlePlanetLooksStraightDownASphereWithItsHorizonAtFourTenthsOfTheSmallerSide)
{
    const struct {
        std::int32_t height;
        int viewWidth, viewHeight;
        double scale; // 5 R / the smaller side, R = height / pi
    } cases[] = {
        {600, 320, 240, 3.9788735772973833},
        {2000, 800, 1200, 3.978873577297384},
        {1000, 500, 500, 3.183098861837907},
        {2000, 800, 600, 5.305164769729845},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.height << " in " << c.viewWidth << "x" << c.viewHeight);
        EXPECT_EQ(littlePlanetScale(c.height, c.viewWidth, c.viewHeight), c.scale);
        // The starting row, scale and kind all differ from the result, so each must be replaced;
        // the column 123 has to survive. The expected row is the height itself, the bottom edge,
        // where the sphere's lowest point lies.
        const View planet =
            littlePlanet({123, 456, 1, ViewKind::Fisheye}, {4000, c.height, Spherical}, c.viewWidth, c.viewHeight);
        EXPECT_EQ(planet, (View{123, static_cast<double>(c.height), planet.scale, ViewKind::Stereographic}));
        EXPECT_EQ(planet.scale, c.scale);
    }
    for (const PanoramaShape& flat : {Plane, Cylinder}) {
        // The catch is spelled out because the message is checked too, not just the type. Without
        // the ADD_FAILURE a call that returned normally would pass unnoticed.
        try {
            littlePlanet({1, 1, 1, ViewKind::Flat}, flat, 800, 600);
            ADD_FAILURE() << Projection_names[flat.projection] << " looked down on";
        } catch (const Error& error) {
            EXPECT_STREQ(error.what(), "The view \"Stereographic\" needs a spherical panorama");
        }
    }
    // Each pair makes the smaller side, the divisor, zero or negative. The panorama is a sphere
    // here, so the exception comes from the size and not from the projection.
    for (const auto& [width, height] : {std::pair{0, 10}, std::pair{10, 0}, std::pair{-5, 10}}) {
        EXPECT_THROW(littlePlanetScale(320, width, height), std::invalid_argument) << width << "x" << height;
        EXPECT_THROW(littlePlanet({1, 1, 1, ViewKind::Flat}, Sphere, width, height), std::invalid_argument);
    }
}

} // namespace
} // namespace pano
