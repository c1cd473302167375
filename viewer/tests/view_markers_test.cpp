// Markers drawn over a frame: a pin where each projection and view shows its point,
// nothing for a point the view does not show, an area's border through the pixels
// its edges land on and never inside it.
#include "view_markers.h"

#include "errors.h"
#include "thread_pool.h"
#include "view_steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pano {
namespace {

constexpr int View_width = 101, View_height = 61; // centre pixel (50, 30)
constexpr std::uint8_t Background = 128;

Bitmap greyFrame()
{
    Bitmap frame(View_width, View_height, PixelFormat::pf24bit);
    std::memset(frame.data(), Background, frame.stride() * View_height);
    return frame;
}

MarkerColour pixelAt(const Bitmap& frame, int column, int row)
{
    const std::uint8_t* pixel = frame.row(row) + 3 * column;
    return {pixel[2], pixel[1], pixel[0]};
}

bool untouched(const Bitmap& frame, int column, int row)
{
    const MarkerColour colour = pixelAt(frame, column, row);
    return colour.red == Background && colour.green == Background && colour.blue == Background;
}

bool coloured(const Bitmap& frame, int column, int row, MarkerColour expected)
{
    const MarkerColour colour = pixelAt(frame, column, row);
    return colour.red == expected.red && colour.green == expected.green && colour.blue == expected.blue;
}

int touchedPixels(const Bitmap& frame)
{
    int touched = 0;
    for (int row = 0; row < View_height; ++row)
        for (int column = 0; column < View_width; ++column)
            touched += !untouched(frame, column, row);
    return touched;
}

// How far the point (x, y) lies from the segment from p to q.
double distanceToSegment(double x, double y, ScreenPoint p, ScreenPoint q)
{
    const double dx = q.sx - p.sx, dy = q.sy - p.sy, lengthSquared = dx * dx + dy * dy;
    const double t = lengthSquared > 0 ? std::clamp(((x - p.sx) * dx + (y - p.sy) * dy) / lengthSquared, 0.0, 1.0) : 0;
    return std::hypot(x - (p.sx + t * dx), y - (p.sy + t * dy));
}

// A pin in the projection's colour at the pixel each view shows its point, its rim
// around it, and nothing 10 pixels away; a point the view does not show draws nothing.
TEST(Markers, pinLandsWhereTheViewShowsItsPoint)
{
    struct Case {
        const char* what;
        Projection projection;
        double centreX, centreY, scale;
        ViewKind kind;
        Marker marker;
        int column, row; // the pin's centre pixel, or -1 for none
    };
    // A panorama 640 x 320, horizon at row 160: R = 320 / pi pixels per radian.
    const Case cases[] = {
        {"planar", Planar, 300, 100, 2, ViewKind::Flat, {320, 90, 0, 0, false}, 60, 25},
        {"cylinder", Cylindrical, 300, 160, 1, ViewKind::Flat, {300, 140, 0, 0, true}, 50, 10},
        {"cylinder across the seam", Cylindrical, 630, 160, 1, ViewKind::Flat, {0, 160, 0, 0, true}, 60, 30},
        {"sphere", Spherical, 300, 160, 1, ViewKind::Flat, {300, 180, 0, 0, false}, 50, 50},
        {"sphere across the seam", Spherical, 5, 160, 1, ViewKind::Flat, {635, 160, 0, 0, false}, 40, 30},
        {"fisheye", Spherical, 300, 160, 4, ViewKind::Fisheye, {380, 160, 0, 0, true}, 70, 30},
        {"little planet nadir", Spherical, 300, 320, 16, ViewKind::Stereographic, {17, 320, 0, 0, true}, 50, 30},
        {"behind a flat view", Spherical, 300, 160, 1, ViewKind::Flat, {620, 160, 0, 0, true}, -1, -1},
        {"behind a cylinder's view", Cylindrical, 300, 160, 1, ViewKind::Flat, {600, 160, 0, 0, true}, -1, -1},
        {"beyond the view's edge", Planar, 300, 100, 1, ViewKind::Flat, {300 + 58, 100, 0, 0, true}, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ViewProjection view(c.projection, 640, 320, 160, View_width, View_height, c.centreX, c.centreY, c.scale,
                                  c.kind);
        Bitmap frame = greyFrame();
        drawMarkers(frame, view, {&c.marker, 1});
        if (c.column < 0) {
            EXPECT_EQ(touchedPixels(frame), 0);
            continue;
        }
        const MarkerColour colour = c.marker.isLink ? Link_colour : Note_colour;
        // The point may lie up to half a pixel from the pixel's centre.
        EXPECT_TRUE(coloured(frame, c.column, c.row, colour));
        EXPECT_TRUE(coloured(frame, c.column + 5, c.row, colour));
        EXPECT_TRUE(coloured(frame, c.column, c.row - 5, colour));
        EXPECT_TRUE(coloured(frame, c.column, c.row - 7, Pin_rim_colour) ||
                    coloured(frame, c.column, c.row - 6, Pin_rim_colour));
        EXPECT_TRUE(untouched(frame, c.column + 10, c.row));
        EXPECT_TRUE(untouched(frame, c.column, c.row + 10));
        EXPECT_TRUE(untouched(frame, c.column - 5, c.row - 5)) << "a disc, not a square";
    }
}

// A planar area 40 x 20 at scale 1 from (290, 95), the view centred on (300, 100):
// its border runs along columns 40 and 80 and rows 25 and 45, its inside untouched.
// Half of it beyond the view's left edge draws the rest; an area behind a sphere's
// view draws nothing; on a sphere its top edge, a row of the panorama, bends.
TEST(Markers, areaBorderFollowsItsEdges)
{
    {
        const ViewProjection view(Planar, 640, 320, 0, View_width, View_height, 300, 100, 1);
        const Marker area{290, 95, 40, 20, false};
        Bitmap frame = greyFrame();
        drawMarkers(frame, view, {&area, 1});
        for (int column = 40; column <= 80; ++column) {
            EXPECT_TRUE(coloured(frame, column, 25, Note_colour)) << column;
            EXPECT_TRUE(coloured(frame, column, 45, Note_colour)) << column;
            EXPECT_TRUE(untouched(frame, column, 24)) << column;
            EXPECT_TRUE(untouched(frame, column, 46)) << column;
        }
        for (int row = 25; row <= 45; ++row) {
            EXPECT_TRUE(coloured(frame, 40, row, Note_colour)) << row;
            EXPECT_TRUE(coloured(frame, 80, row, Note_colour)) << row;
        }
        for (int row = 26; row <= 44; ++row)
            for (int column = 41; column <= 79; ++column)
                ASSERT_TRUE(untouched(frame, column, row)) << column << "," << row;
        EXPECT_EQ(touchedPixels(frame), 2 * 41 + 2 * 19);
    }
    {
        const ViewProjection view(Planar, 640, 320, 0, View_width, View_height, 300, 100, 1);
        const Marker area{240, 95, 40, 20, true};
        Bitmap frame = greyFrame();
        drawMarkers(frame, view, {&area, 1});
        EXPECT_TRUE(coloured(frame, 0, 25, Link_colour));
        EXPECT_TRUE(coloured(frame, 30, 35, Link_colour));
        EXPECT_TRUE(untouched(frame, 31, 35));
        EXPECT_EQ(touchedPixels(frame), 2 * 31 + 19);
    }
    {
        const ViewProjection view(Spherical, 640, 320, 0, View_width, View_height, 300, 160, 1);
        const Marker behind{580, 100, 80, 100, false};
        Bitmap frame = greyFrame();
        drawMarkers(frame, view, {&behind, 1});
        EXPECT_EQ(touchedPixels(frame), 0);
    }
    {
        // Looking level at a sphere, the flat view shows a row of the panorama above
        // the horizon as a curve rising towards the sides: the top edge of an area
        // 0.49 radians either way crosses the centre column some 2 pixels below the
        // chord between its corners, and is drawn there, not along the chord.
        const ViewProjection view(Spherical, 640, 320, 0, View_width, View_height, 300, 160, 2);
        const Marker area{250, 130, 100, 60, false};
        Bitmap frame = greyFrame();
        drawMarkers(frame, view, {&area, 1});
        const auto middle = view.toScreen(300, 130), left = view.toScreen(250, 130), right = view.toScreen(350, 130);
        ASSERT_TRUE(middle && left && right);
        const int curveRow = static_cast<int>(std::lround(middle->sy));
        const int chordRow = static_cast<int>(std::lround((left->sy + right->sy) / 2));
        EXPECT_GE(curveRow - chordRow, 2);
        EXPECT_TRUE(coloured(frame, 50, curveRow, Note_colour));
        EXPECT_TRUE(untouched(frame, 50, chordRow));
        EXPECT_TRUE(untouched(frame, 50, curveRow + 2)) << "inside";
        EXPECT_TRUE(coloured(frame, static_cast<int>(std::lround(left->sx)), 30, Note_colour)) << "left edge";
    }
}

// A full turn of rows 200 to 300 seen as a little planet: its top and bottom edges
// are circles round the nadir, the band between them untouched. The view puts rho 2
// (the horizon) 0.4 x 61 pixels from the centre; row y lies pi / 2 - (y - 160) / R
// from the nadir, at rho = 2 tan of half that.
TEST(Markers, aTurnOfRowsIsARingOnALittlePlanet)
{
    const double R = 320 / std::numbers::pi, pixelsPerRho = 0.4 * View_height / 2;
    auto radius = [&](double row) { return pixelsPerRho * 2 * std::tan((std::numbers::pi / 2 - (row - 160) / R) / 2); };
    const double outer = radius(200), inner = radius(300); // 16.3 and 2.4 pixels
    const ViewProjection view(Spherical, 640, 320, 0, View_width, View_height, 300, 320,
                              littlePlanetScale(320, View_width, View_height), ViewKind::Stereographic);
    const Marker ring{0, 200, 640, 100, true};
    Bitmap frame = greyFrame();
    drawMarkers(frame, view, {&ring, 1});
    // Right, up and left of the centre: away from the seam, which runs straight down.
    for (const auto& [dx, dy] : {std::pair{1, 0}, std::pair{0, -1}, std::pair{-1, 0}}) {
        SCOPED_TRACE(::testing::Message() << dx << "," << dy);
        auto at = [&](double r) {
            return std::pair{50 + static_cast<int>(std::lround(dx * r)), 30 + static_cast<int>(std::lround(dy * r))};
        };
        EXPECT_TRUE(coloured(frame, at(outer).first, at(outer).second, Link_colour));
        EXPECT_TRUE(coloured(frame, at(inner).first, at(inner).second, Link_colour));
        const double between = (outer + inner) / 2;
        EXPECT_TRUE(untouched(frame, at(between).first, at(between).second));
        EXPECT_TRUE(untouched(frame, at(outer + 2).first, at(outer + 2).second));
    }
}

// The selected pin has a white ring just beyond its rim and the other pin none; the
// selected area's border is white where the unselected one's is the note's colour;
// with no marker selected the frame is the one drawn without selection at all.
TEST(Markers, theSelectedMarkerStandsOut)
{
    const ViewProjection view(Planar, 640, 320, 0, View_width, View_height, 300, 100, 1);
    // Pins at columns 20 and 80 of row 30, areas from (270, 75) and (320, 75) to row 80.
    Marker markers[] = {
        {270, 100, 0, 0, false}, {330, 100, 0, 0, true}, {275, 75, 10, 5, false}, {315, 75, 10, 5, false}};
    Bitmap plain = greyFrame();
    drawMarkers(plain, view, markers);
    markers[1].selected = true;
    markers[3].selected = true;
    Bitmap selected = greyFrame();
    drawMarkers(selected, view, markers);
    for (const auto& [dx, dy] : {std::pair{8, 0}, std::pair{-8, 0}, std::pair{0, 8}, std::pair{0, -8}}) {
        SCOPED_TRACE(::testing::Message() << dx << "," << dy);
        EXPECT_TRUE(coloured(selected, 80 + dx, 30 + dy, Selection_colour));
        EXPECT_TRUE(untouched(selected, 20 + dx, 30 + dy));
        EXPECT_TRUE(untouched(plain, 80 + dx, 30 + dy));
    }
    EXPECT_TRUE(untouched(selected, 80 + 10, 30)) << "a ring two pixels wide";
    EXPECT_TRUE(coloured(selected, 80, 30, Link_colour));
    EXPECT_TRUE(coloured(selected, 80, 30 - 7, Pin_rim_colour));
    for (int column = 25; column <= 35; ++column) {
        EXPECT_TRUE(coloured(selected, column, 5, Note_colour)) << column;
        EXPECT_TRUE(coloured(selected, column + 40, 5, Selection_colour)) << column;
        EXPECT_TRUE(coloured(plain, column + 40, 5, Note_colour)) << column;
    }
    for (int column = 0; column < 60; ++column)
        for (int row = 0; row < View_height; ++row)
            ASSERT_TRUE(std::memcmp(plain.row(row) + 3 * column, selected.row(row) + 3 * column, 3) == 0)
                << "the unselected left half: " << column << "," << row;
}

// An area reaching beyond the frame, across the seam of a panorama that wraps around,
// over a pole or behind a fisheye's viewer is drawn wherever its edges are shown: each
// pixel that a point of its edges lands on is of its colour, and no pixel lies farther
// from the edges as shown than Border_reach and the few hundredths of a pixel by which
// the lines drawn may cut a bend (never a line across where the view stops showing them).
TEST(Markers, areasAcrossTheFramesEdgeOrTheSeamAreDrawnWhereTheirEdgesShow)
{
    struct Case {
        const char* what;
        Projection projection;
        double centreX, centreY, scale;
        ViewKind kind;
        Marker area;
    };
    // A panorama 640 x 320, horizon at row 160, seen in 101 x 61 views.
    const Case cases[] = {
        {"planar, across the left edge", Planar, 300, 100, 1, ViewKind::Flat, {200, 90, 130, 20}},
        {"planar, through the frame top to bottom", Planar, 300, 100, 1, ViewKind::Flat, {280, 40, 30, 130}},
        {"cylinder, left across the seam", Cylindrical, 10, 160, 1, ViewKind::Flat, {590, 150, 49, 20}},
        {"sphere, left across the seam", Spherical, 3, 160, 1, ViewKind::Flat, {600, 140, 39, 40}},
        {"sphere, right across the seam", Spherical, 630, 160, 1, ViewKind::Flat, {0, 150, 30, 20}},
        {"sphere, around a pole", Spherical, 300, 5, 1, ViewKind::Flat, {0, 0, 640, 12}},
        {"fisheye, behind the viewer", Spherical, 300, 160, 6, ViewKind::Fisheye, {600, 120, 30, 80}},
        {"Pannini, across the seam", Spherical, 5, 160, 2, ViewKind::Pannini, {560, 130, 79, 60}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bitmap frame = greyFrame();
        const ViewProjection view(c.projection, 640, 320, 160, View_width, View_height, c.centreX, c.centreY, c.scale,
                                  c.kind);
        const Marker markers[] = {c.area};
        drawMarkers(frame, view, markers);
        const Marker& a = c.area;
        int landed = 0;
        const double corners[][2] = {{a.x, a.y}, {a.x + a.w, a.y}, {a.x + a.w, a.y + a.h}, {a.x, a.y + a.h}};
        // The edges as shown, through points a fraction of a pixel apart where they are.
        std::vector<std::pair<ScreenPoint, ScreenPoint>> shownPieces;
        for (int edge = 0; edge < 4; ++edge) {
            const double* from = corners[edge];
            const double* to = corners[(edge + 1) % 4];
            std::optional<ScreenPoint> before;
            for (int k = 0; k <= 2000; ++k) {
                const double t = k / 2000.0;
                const auto at = view.toScreen(from[0] + (to[0] - from[0]) * t, from[1] + (to[1] - from[1]) * t);
                if (before && at && std::hypot(at->sx - before->sx, at->sy - before->sy) < 0.5)
                    shownPieces.emplace_back(*before, *at);
                before = at;
                if (!at)
                    continue;
                const int column = static_cast<int>(std::lround(at->sx)), row = static_cast<int>(std::lround(at->sy));
                // Where the projection bends the edge sharply (at the fisheye's rim), its
                // pieces may cut a corner by a fraction of a pixel: the inner pixels only.
                if (column < 1 || row < 1 || column >= View_width - 1 || row >= View_height - 1)
                    continue;
                ++landed;
                EXPECT_TRUE(coloured(frame, column, row, Note_colour)) << "edge " << edge << " at " << t;
            }
        }
        EXPECT_GT(landed, 50);
        for (int row = 0; row < View_height; ++row)
            for (int column = 0; column < View_width; ++column) {
                if (untouched(frame, column, row))
                    continue;
                double nearest = std::numeric_limits<double>::infinity();
                for (const auto& [p, q] : shownPieces)
                    nearest = std::min(nearest, distanceToSegment(column, row, p, q));
                EXPECT_LE(nearest, Border_reach + 0.05) << column << "," << row;
            }
    }
}

// Areas far from what the view shows are not traced through it at all: among 5,400
// over the panorama, the positions traced are those the areas near the view need, and
// the frame is theirs.
TEST(Markers, areasFarFromTheViewAreNotTraced)
{
    struct Case {
        const char* what;
        Projection projection;
        double centreX, centreY, scale;
        ViewKind kind;
    };
    const Case cases[] = {
        {"planar", Planar, 3000, 1000, 1, ViewKind::Flat},
        {"cylinder across the seam", Cylindrical, 20, 1500, 1, ViewKind::Flat},
        {"sphere", Spherical, 3000, 1000, 1, ViewKind::Flat},
        {"sphere across the seam", Spherical, 6390, 1600, 1, ViewKind::Flat},
        {"sphere's fisheye", Spherical, 100, 1600, 2, ViewKind::Fisheye},
    };
    constexpr std::int32_t Width = 6400, Height = 3200;
    constexpr int Columns = 90, Rows = 60;
    std::vector<Marker> areas;
    for (int k = 0; k < Columns * Rows; ++k) {
        const double cellX = static_cast<double>(Width) / Columns, cellY = static_cast<double>(Height) / Rows;
        areas.push_back(
            {(k % Columns + 0.2) * cellX, (k / Columns + 0.2) * cellY, 0.6 * cellX, 0.6 * cellY, k % 3 == 0});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ViewProjection view(c.projection, Width, Height, Height / 2, View_width, View_height, c.centreX,
                                  c.centreY, c.scale, c.kind);
        // Those within 200 panorama pixels of the view's centre, across the seam too.
        std::vector<Marker> near;
        const auto gap = [](double from, double to, double at) { return std::max({from - at, at - to, 0.0}); };
        for (const Marker& a : areas) {
            double dx = gap(a.x, a.x + a.w, c.centreX);
            if (c.projection != Planar)
                for (const double turn : {-1.0, 1.0})
                    dx = std::min(dx, gap(a.x + turn * Width, a.x + a.w + turn * Width, c.centreX));
            const double dy = std::max({a.y - c.centreY, c.centreY - (a.y + a.h), 0.0});
            if (dx <= 200 && dy <= 200)
                near.push_back(a);
        }
        ASSERT_GT(near.size(), 0U);
        ASSERT_LT(near.size(), 100U);
        Bitmap all = greyFrame(), nearOnly = greyFrame();
        const std::size_t traced = drawMarkers(all, view, areas);
        EXPECT_EQ(traced, drawMarkers(nearOnly, view, near));
        EXPECT_GT(traced, 0U);
        EXPECT_GT(touchedPixels(all), 0);
        EXPECT_EQ(std::memcmp(all.data(), nearOnly.data(), all.stride() * View_height), 0);
    }
}

// An area's border is traced in as many pieces as its edges' length and bends on the
// screen need: a planar area's straight edges one piece each (its corners and their
// middles), a small area on a sphere hardly more, a large one bent by the view more, each
// far fewer than the 64 pieces an edge took whatever its size (260 positions an area);
// the border is drawn all the same (an edge's middle lands on its colour).
TEST(Markers, anAreaIsTracedInAsManyPiecesAsItsLengthOnTheScreenNeeds)
{
    struct Case {
        const char* what;
        Projection projection;
        double centreX, centreY, scale;
        ViewKind kind;
        Marker area;
        std::size_t fewest, most; // positions traced
    };
    const Case cases[] = {
        {"planar, straight edges", Planar, 300, 100, 1, ViewKind::Flat, {290, 95, 40, 20}, 8, 8},
        // Its top and bottom edges beyond the frame, not halved at all.
        {"planar, an area wider than the frame", Planar, 300, 100, 0.25, ViewKind::Flat, {250, 90, 100, 20}, 6, 6},
        {"sphere, a small area", Spherical, 300, 150, 1, ViewKind::Flat, {295, 145, 12, 8}, 8, 12},
        {"sphere, a large area bent by the view", Spherical, 300, 160, 2, ViewKind::Flat, {250, 130, 100, 60}, 13, 80},
        {"fisheye, a small area aside", Spherical, 300, 160, 4, ViewKind::Fisheye, {360, 150, 16, 16}, 8, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ViewProjection view(c.projection, 640, 320, 160, View_width, View_height, c.centreX, c.centreY, c.scale,
                                  c.kind);
        Bitmap frame = greyFrame();
        const std::size_t traced = drawMarkers(frame, view, {&c.area, 1});
        EXPECT_GE(traced, c.fewest);
        EXPECT_LE(traced, c.most);
        const Marker& a = c.area;
        for (const auto& [x, y] : {std::pair{a.x + a.w / 2, a.y}, std::pair{a.x, a.y + a.h / 2}}) {
            const auto at = view.toScreen(x, y);
            ASSERT_TRUE(at);
            const int column = static_cast<int>(std::lround(at->sx)), row = static_cast<int>(std::lround(at->sy));
            if (column >= 0 && row >= 0 && column < View_width && row < View_height) {
                EXPECT_TRUE(coloured(frame, column, row, Note_colour)) << x << "," << y;
            }
        }
    }
}

// Many markers on the screen are traced and drawn on helpers too: the frame is the one
// a single thread draws, byte for byte, the later markers over the earlier ones and
// the selected one over all, and so is the count of positions traced.
TEST(Markers, manyMarkersDrawnOnHelpersAreThoseOneThreadDraws)
{
    constexpr std::int32_t Width = 6400, Height = 3200;
    std::vector<Marker> markers;
    for (int k = 0; k < 90 * 60; ++k) {
        const double x = (k % 90 + 0.2) * Width / 90, y = (k / 90 + 0.2) * Height / 60;
        // Areas of every other cell, pins in the others, and an area across each row
        // of cells that the areas after it are drawn over.
        markers.push_back(k % 2 == 0 ? Marker{x, y, 0.6 * Width / 90, 0.6 * Height / 60, k % 3 == 0}
                                     : Marker{x, y, 0, 0, k % 5 == 0});
        if (k % 90 == 0)
            markers.push_back({0, y, Width - 1.0, Height / 120.0, true});
    }
    markers[1000].selected = true;
    struct Case {
        const char* what;
        Projection projection;
        double centreX, centreY, scale;
        ViewKind kind;
    };
    const Case cases[] = {
        {"planar", Planar, 3200, 1600, 40, ViewKind::Flat},
        {"sphere", Spherical, 100, 1600, 30, ViewKind::Flat},
        {"sphere's fisheye", Spherical, 3000, 1600, 60, ViewKind::Fisheye},
    };
    ThreadPool helpers(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ViewProjection view(c.projection, Width, Height, Height / 2, View_width, View_height, c.centreX,
                                  c.centreY, c.scale, c.kind);
        Bitmap alone = greyFrame(), shared = greyFrame();
        const std::size_t traced = drawMarkers(alone, view, markers);
        EXPECT_EQ(drawMarkers(shared, view, markers, &helpers), traced);
        EXPECT_GT(traced, 1000U) << "many on the screen";
        EXPECT_GT(touchedPixels(alone), 1000);
        EXPECT_EQ(std::memcmp(alone.data(), shared.data(), alone.stride() * View_height), 0);
    }
}

// The marker under a pixel: the last pin whose point is shown within the reach, or the
// last area that holds the position the pixel shows. Among 5,400 pins and areas over the
// panorama only the pins near what the view shows are traced, and the marker found is
// the one every marker tried in turn finds.
TEST(Markers, theMarkerUnderAPixelIsFoundTracingOnlyThoseNearTheView)
{
    constexpr std::int32_t Width = 6400, Height = 3200;
    constexpr int Columns = 90, Rows = 60;
    std::vector<Marker> markers;
    for (int k = 0; k < Columns * Rows; ++k) {
        const double cellX = static_cast<double>(Width) / Columns, cellY = static_cast<double>(Height) / Rows;
        const double x = (k % Columns + 0.2) * cellX, y = (k / Columns + 0.2) * cellY;
        if (k % 2 == 0)
            markers.push_back({x, y, 0, 0, true});
        else
            markers.push_back({x, y, 0.6 * cellX, 0.6 * cellY, false});
    }
    // An area over the others near the seam, which the last marker wins.
    markers.push_back({6300, 1500, 100, 100, true});
    struct Case {
        const char* what;
        Projection projection;
        double centreX, centreY, scale;
        ViewKind kind;
    };
    const Case cases[] = {
        {"planar", Planar, 3000, 1000, 1, ViewKind::Flat},
        {"sphere", Spherical, 3000, 1000, 1, ViewKind::Flat},
        {"sphere across the seam", Spherical, 6390, 1550, 1, ViewKind::Flat},
        {"sphere's fisheye", Spherical, 100, 1600, 2, ViewKind::Fisheye},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ViewProjection view(c.projection, Width, Height, Height / 2, View_width, View_height, c.centreX,
                                  c.centreY, c.scale, c.kind);
        std::vector<float> xs(View_width), ys(View_width);
        int found = 0;
        for (int row = 0; row < View_height; row += 3) {
            view.mapRow(row, xs.data(), ys.data());
            for (int column = 0; column < View_width; column += 3) {
                const ScreenPoint at{static_cast<double>(column), static_cast<double>(row)};
                // Every marker tried in turn, the last first.
                double px = xs[column];
                if (c.projection != Planar)
                    px -= std::floor(px / Width) * Width;
                const double py = ys[column];
                std::optional<std::size_t> expected;
                std::vector<ScreenPoint> positions;
                for (std::size_t k = markers.size(); k-- > 0 && !expected;) {
                    const Marker& m = markers[k];
                    if (m.w == 0 && m.h == 0) {
                        view.screenPositions(m.x, m.y, positions);
                        for (const ScreenPoint& p : positions)
                            if (std::hypot(p.sx - at.sx, p.sy - at.sy) <= 8)
                                expected = k;
                    } else if (px >= m.x && px <= m.x + m.w && py >= m.y && py <= m.y + m.h) {
                        expected = k;
                    }
                }
                const MarkerHit hit = markerAt(view, markers, at, 8);
                ASSERT_EQ(hit.index, expected) << column << "," << row;
                found += expected.has_value();
                EXPECT_LT(hit.traced, 100U) << column << "," << row;
            }
        }
        EXPECT_GT(found, 0);
    }
    const ViewProjection view(Planar, Width, Height, 0, View_width, View_height, 3000, 1000, 1);
    EXPECT_FALSE(markerAt(view, markers, {-1, 10}, 8).index) << "beyond the frame";
    EXPECT_FALSE(markerAt(view, markers, {10, View_height}, 8).index) << "beyond the frame";
}

// A frame draws the selected marker last, ringed, and the area being drawn over all;
// without either it draws the markers as they are, without a copy.
TEST(Markers, theSelectedOneAndTheAreaBeingDrawnAreDrawnLast)
{
    const std::vector<Marker> markers = {{1, 1, 0, 0, false}, {2, 2, 0, 0, true}, {3, 3, 4, 4, false}};
    const Marker drawing{9, 9, 5, 5, false};
    struct Case {
        const char* what;
        std::optional<std::size_t> selected;
        std::optional<Marker> drawing;
        std::vector<double> xs; // the markers' x in the order drawn
        std::optional<std::size_t> ringed;
    };
    const Case cases[] = {
        {"neither", std::nullopt, std::nullopt, {1, 2, 3}, std::nullopt},
        {"the first selected", 0, std::nullopt, {2, 3, 1}, 2},
        {"the last selected", 2, std::nullopt, {1, 2, 3}, 2},
        {"an area being drawn", std::nullopt, drawing, {1, 2, 3, 9}, std::nullopt},
        {"both", 1, drawing, {1, 3, 2, 9}, 2},
        {"a selection gone since", 3, std::nullopt, {1, 2, 3}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Marker> storage;
        const std::span<const Marker> drawn = markersAsDrawn(markers, c.selected, c.drawing, storage);
        std::vector<double> xs;
        std::optional<std::size_t> ringed;
        for (std::size_t k = 0; k < drawn.size(); ++k) {
            xs.push_back(drawn[k].x);
            if (drawn[k].selected)
                ringed = k;
        }
        EXPECT_EQ(xs, c.xs);
        EXPECT_EQ(ringed, c.ringed);
        EXPECT_EQ(drawn.data() == markers.data(), !c.selected && !c.drawing);
    }
}

// The panorama position under a pixel is the one the frame paints there; beyond what
// the view shows only when asked, and never where a sphere's view shows no direction.
TEST(Markers, thePanoramaPositionUnderAPixelIsTheOneThePixelShows)
{
    struct Case {
        const char* what;
        Projection projection;
        double centreX, centreY, scale;
        ViewKind kind;
        ScreenPoint at;
        bool shown, beyond; // found without beyond, and with it
    };
    const Case cases[] = {
        {"inside a plane", Planar, 300, 100, 1, ViewKind::Flat, {50, 30}, true, true},
        {"past a plane's left edge", Planar, 20, 100, 1, ViewKind::Flat, {5, 30}, false, true},
        {"past a cylinder's bottom", Cylindrical, 300, 310, 1, ViewKind::Flat, {50, 55}, false, true},
        {"across a cylinder's seam", Cylindrical, 5, 100, 1, ViewKind::Flat, {5, 30}, true, true},
        {"past a fisheye's rim", Spherical, 320, 160, 8, ViewKind::Fisheye, {0, 0}, false, false},
        {"inside a fisheye", Spherical, 320, 160, 8, ViewKind::Fisheye, {50, 30}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ViewProjection view(c.projection, 640, 320, 160, View_width, View_height, c.centreX, c.centreY, c.scale,
                                  c.kind);
        std::vector<float> xs(View_width), ys(View_width);
        view.mapRow(static_cast<int>(c.at.sy), xs.data(), ys.data());
        const PanoramaPoint painted{xs[static_cast<std::size_t>(c.at.sx)], ys[static_cast<std::size_t>(c.at.sx)]};
        const auto shown = panoramaPointAt(view, c.at, false), beyond = panoramaPointAt(view, c.at, true);
        EXPECT_EQ(shown.has_value(), c.shown);
        EXPECT_EQ(beyond.has_value(), c.beyond);
        if (beyond) {
            EXPECT_EQ(*beyond, painted);
        }
    }
}

TEST(Markers, refuseAFrameThatIsNotTheViews)
{
    const ViewProjection view(Planar, 640, 320, 0, View_width, View_height, 300, 100, 1);
    const Marker pin{300, 100, 0, 0, false};
    Bitmap grey(View_width, View_height, PixelFormat::pf8bit);
    EXPECT_THROW(drawMarkers(grey, view, {&pin, 1}), Error);
    Bitmap smaller(View_width - 1, View_height, PixelFormat::pf24bit);
    EXPECT_THROW(drawMarkers(smaller, view, {&pin, 1}), Error);
}

} // namespace
} // namespace pano
