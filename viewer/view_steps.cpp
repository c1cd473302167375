// The steps that move a view, each the twin of the web page's function of its name:
// the same operations in the same order, so that both give the same views to the bit.
#include "view_steps.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace pano {

// twin: web/src/view_steps.js:startLayer
std::int32_t startLayer(double scale, std::int32_t layerCount)
{
    // log2 is exact at the powers of two, where the choice changes. Held within the
    // layers before it becomes an integer, so that no scale is out of its range.
    const double layer = std::min(std::max(std::trunc(std::log2(scale)), 0.0), layerCount - 1.0);
    return static_cast<std::int32_t>(layer);
}

// twin: web/src/view_steps.js:initialScale
double initialScale(Projection projection, std::int32_t panoramaHeight, int viewWidth)
{
    if (viewWidth <= 0)
        throw std::invalid_argument("The view has no width");
    const double scale = static_cast<double>(panoramaHeight) / viewWidth;
    return projection == Spherical ? scale / 2 : scale;
}

// twin: web/src/view_steps.js:initialView
View initialView(const PanoramaShape& panorama, int viewWidth)
{
    // The middle pixel in whole pixels.
    return {static_cast<double>(panorama.width / 2), static_cast<double>(panorama.height / 2),
            initialScale(panorama.projection, panorama.height, viewWidth), ViewKind::Flat};
}

// twin: web/src/view_steps.js:littlePlanetScale
double littlePlanetScale(std::int32_t panoramaHeight, int viewWidth, int viewHeight)
{
    if (viewWidth <= 0 || viewHeight <= 0)
        throw std::invalid_argument("The view has no width or no height");
    // The horizon lies 90 degrees from the axis, where the stereographic rho is 2:
    // 2 R / scale screen pixels from the centre.
    const double R = panoramaHeight / std::numbers::pi;
    return 5 * R / std::min(viewWidth, viewHeight);
}

// twin: web/src/view_steps.js:littlePlanet
View littlePlanet(const View& view, const PanoramaShape& panorama, int viewWidth, int viewHeight)
{
    requireViewFits(panorama.projection, ViewKind::Stereographic);
    return {view.centreX, static_cast<double>(panorama.height),
            littlePlanetScale(panorama.height, viewWidth, viewHeight), ViewKind::Stereographic};
}

// twin: web/src/view_steps.js:zoomIn
View zoomIn(const View& view)
{
    View next = view;
    next.scale = std::max(view.scale / std::numbers::sqrt2, Zoom_in_limit);
    return next;
}

View zoomOut(const View& view)
{
    View next = view;
    next.scale = view.scale * std::numbers::sqrt2;
    return next;
}

// twin: web/src/view_steps.js:zoomOut
View zoomOut(const View& view, const PanoramaShape& panorama)
{
    // Beyond twice the scale at which the whole panorama fits in one screen pixel
    // there is nothing more to see, and the scale would in the end overflow.
    View next = zoomOut(view);
    next.scale = std::min(next.scale, 2.0 * std::max(panorama.width, panorama.height));
    return next;
}

// twin: web/src/view_steps.js:clampScale
double clampScale(double scale, const PanoramaShape& panorama)
{
    return std::min(std::max(scale, Zoom_in_limit), 2.0 * std::max(panorama.width, panorama.height));
}

// twin: web/src/view_steps.js:drag
View drag(const View& view, const PanoramaShape& panorama, double ratio, double lastX, double lastY, double x, double y)
{
    View next = view;
    next.centreX = view.centreX + view.scale * ratio * (lastX - x);
    next.centreY = view.centreY + view.scale * ratio * (lastY - y);
    // Once each way per move: one step never spans more than a turn.
    if (wrapsAround(panorama.projection)) {
        if (next.centreX < 0)
            next.centreX = next.centreX + panorama.width;
        if (next.centreX > panorama.width)
            next.centreX = next.centreX - panorama.width;
    }
    if (next.centreY < 0)
        next.centreY = 0;
    if (next.centreY > panorama.height)
        next.centreY = panorama.height;
    return next;
}

// twin: web/src/view_steps.js:pan
View pan(const View& view, const PanoramaShape& panorama, double ratio, double dx, double dy)
{
    View next = view;
    next.centreX = view.centreX + view.scale * ratio * dx;
    next.centreY = std::clamp(view.centreY + view.scale * ratio * dy, 0.0, static_cast<double>(panorama.height));
    // A step of a zoomed-out view can span more than a turn.
    if (wrapsAround(panorama.projection)) {
        next.centreX = std::fmod(next.centreX, static_cast<double>(panorama.width));
        if (next.centreX < 0)
            next.centreX = next.centreX + panorama.width;
    }
    return next;
}

View fitView(const View& view, const PanoramaShape& panorama)
{
    // No step at all: pan's clamp and wrap-around alone.
    View next = pan(view, panorama, 1, 0, 0);
    if (!viewFits(panorama.projection, next.kind))
        next.kind = ViewKind::Flat;
    return next;
}

std::int32_t defaultHorizon(Projection described, std::int32_t describedHorizon, std::int32_t height)
{
    return described == Cylindrical ? describedHorizon : height / 2;
}

} // namespace pano
