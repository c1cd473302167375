// The steps that move a view: where a new view starts, zooming in and out within
// their limits, a drag and an arrow's pan with their wrap-around and clamp, the little
// planet, and the layer a scale starts painting from. Each takes a view and what it
// needs of the panorama and gives the next view; the window, vistrane --render and
// the web page all take these same steps, the page in twins of these functions.
#pragma once

#include "pano_common.h"
#include "view_projection.h"

#include <cstdint>

namespace pano {

// Where a view looks: the panorama point at its centre (layer-0 pixels), how many
// layer-0 pixels one screen pixel covers, and how it bends a sphere.
struct View {
    double centreX = 0;
    double centreY = 0;
    double scale = 0;
    ViewKind kind = ViewKind::Flat;

    bool operator==(const View&) const = default;
};

// What the steps need to know of the panorama in view.
struct PanoramaShape {
    std::int32_t width = 0;
    std::int32_t height = 0;
    Projection projection = Planar;
};

// The first view's frame in pixels: the window's paint box as it opens, and the frame
// --render paints unless told otherwise.
inline constexpr int Default_view_width = 640;
inline constexpr int Default_view_height = 380;

// The closest a view zooms in: twice full resolution.
inline constexpr double Zoom_in_limit = 0.5; // twin: web/src/view_steps.js:ZoomInLimit

// The layer a frame at scale starts painting from: layer k serves 2^k <= scale <
// 2^(k+1), layer 0 every scale below 2, the last layer every scale beyond it. scale
// is greater than 0.
std::int32_t startLayer(double scale, std::int32_t layerCount);

// Layer-0 pixels per screen pixel that show the panorama's height across a view of
// viewWidth pixels (halved for a sphere, whose full turn is twice its height). Raises
// std::invalid_argument for a view without width.
double initialScale(Projection projection, std::int32_t panoramaHeight, int viewWidth);

// The view a newly opened panorama starts with: flat, at the initial scale, its
// centre the panorama's middle pixel in whole pixels.
View initialView(const PanoramaShape& panorama, int viewWidth);

// The scale at which a stereographic view straight down a sphere shows its horizon as
// a circle whose radius is 0.4 of the view's smaller side. Raises
// std::invalid_argument for a view without width or height.
double littlePlanetScale(std::int32_t panoramaHeight, int viewWidth, int viewHeight);

// Straight down a sphere, stereographically, at the little planet's scale; the
// heading stays. Raises an Error for a panorama that is not a sphere.
View littlePlanet(const View& view, const PanoramaShape& panorama, int viewWidth, int viewHeight);

// A step in: the scale divided by the square root of 2, down to Zoom_in_limit.
View zoomIn(const View& view);
// A step out: the scale multiplied by the square root of 2, up to twice the scale at
// which the whole panorama fits in one screen pixel.
View zoomOut(const View& view, const PanoramaShape& panorama);
// A step out with no panorama to bound it.
View zoomOut(const View& view);

// A scale from outside (a link's view, the command line) held within the zoom steps'
// limits: Zoom_in_limit up to twice the scale at which the whole panorama fits in one
// screen pixel. Any other scale paints one flat colour or nothing at all.
double clampScale(double scale, const PanoramaShape& panorama);

// The pointer moved from (lastX, lastY) to (x, y) with the button held, in logical
// pixels, ratio screen pixels to one logical pixel: the panorama follows the pointer.
// A panorama that wraps around is brought back into its turn once each way, as one
// move never spans a turn; rows stop at the top and the bottom.
View drag(const View& view, const PanoramaShape& panorama, double ratio, double lastX, double lastY, double x,
          double y);

// A step of (dx, dy) logical pixels, as an arrow key takes: rows stop at the top and
// the bottom, and the centre of a panorama that wraps around is brought into its
// turn however many turns the step spans.
View pan(const View& view, const PanoramaShape& panorama, double ratio, double dx, double dy);

// The two below have no twin: the page sees a panorama only through its description's
// projection.

// The view brought within a panorama now seen through another projection: its
// centre's row within the panorama, its column within the turn of one that wraps
// around, its scale kept, and flat when its view no longer fits.
View fitView(const View& view, const PanoramaShape& panorama);

// The row a cylinder's horizon lies on when a panorama is seen through another
// projection than its description's and no row is given: the description's own where
// it tells one (a cylinder's), else the middle row.
std::int32_t defaultHorizon(Projection described, std::int32_t describedHorizon, std::int32_t height);

} // namespace pano
