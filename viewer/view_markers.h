// Hot spots drawn over a painted frame: each marker where the view shows it, a point
// as a pin, an area as its border bent by the projection; the one the user selected
// stands out. Also the order they are drawn in and what lies under a pixel of the
// frame: the marker, and the panorama position.
#pragma once

#include "bitmap.h"
#include "view_projection.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace pano {

class ThreadPool;

// A note on the panorama: the point (x, y) when w and h are 0, else the area of w x h
// from (x, y), all in layer-0 pixels. A link leads elsewhere; it is drawn in its own
// colour. A selected one (the window's, never a render's) is drawn so that it stands
// out from the others.
struct Marker {
    double x = 0, y = 0, w = 0, h = 0;
    bool isLink = false;
    bool selected = false;

    // The panorama positions it covers: its point, or its area with its edges.
    PanoramaBox bounds() const { return {x, y, x + w, y + h}; }
};

struct MarkerColour {
    std::uint8_t red, green, blue;
};

// A link's pins and borders are blue, a note's amber, both bright against most
// pictures; a pin's rim is near black so that it stands out on light ones too.
// twin: web/src/view_markers.js:LinkColour, web/src/view_markers.js:NoteColour and web/src/view_markers.js:PinRimColour
inline constexpr MarkerColour Link_colour = {30, 144, 255};
inline constexpr MarkerColour Note_colour = {255, 176, 0};
inline constexpr MarkerColour Pin_rim_colour = {24, 24, 24};
// A pin is a disc of this radius in screen pixels, with a rim one pixel wide around it.
// twin: web/src/view_markers.js:PinRadius and web/src/view_markers.js:BorderReach
inline constexpr double Pin_radius = 6;
// A selected pin has a white ring this many screen pixels wide around its rim; a
// selected area's border is white. White is neither kind's colour nor the rim's.
inline constexpr MarkerColour Selection_colour = {255, 255, 255};
inline constexpr double Selection_ring = 2;
// An area's border covers the pixels whose centres lie within this many screen
// pixels of it: one or two pixels across, never a gap.
inline constexpr double Border_reach = 0.75;

// Draws the markers over the frame the view painted (a 24-bit bitmap of the view's
// size, else an Error): each pin wherever the view shows its point, each area's
// border wherever the view shows it, its hidden parts left out, its inside untouched.
// Later markers are drawn over earlier ones. Frames without a selected marker are
// those drawn before there was a selection, pixel for pixel. A marker whose bounds lie
// beyond what the view shows near the frame is left out before it is traced, so that
// the markers cost what is on the screen. Gives how many panorama positions it traced
// through the view. With helpers (the renderer's workers, idle between frames), many
// markers are traced and drawn on them too, into the same pixels.
std::size_t drawMarkers(Bitmap& frame, const ViewProjection& view, std::span<const Marker> markers,
                        ThreadPool* helpers = nullptr);

// The marker under the screen point at of the view, if any, and how many panorama
// positions were traced through the view to find it.
struct MarkerHit {
    std::optional<std::size_t> index;
    std::size_t traced = 0;
};

// The markers as a frame draws them: the selected one (marked so) last, over any that
// would cover its ring, then the area being drawn. The markers themselves when there is
// neither, else a copy made in storage.
std::span<const Marker> markersAsDrawn(std::span<const Marker> markers, std::optional<std::size_t> selected,
                                       const std::optional<Marker>& drawing, std::vector<Marker>& storage);

// How near its point a pin is under the pointer, in the screen's logical pixels.
inline constexpr double Pin_reach = 8;

// A position on the panorama, in layer-0 pixels.
struct PanoramaPoint {
    double x = 0, y = 0;
    bool operator==(const PanoramaPoint&) const = default;
};

// The panorama position the view maps the pixel at (sx, sy) of its frame to, as the
// frame paints it (on a panorama that wraps around, maybe beyond 0..width). None where
// the view shows no panorama unless beyond: then also where a plane's or a cylinder's
// mapping goes on past the panorama's edges, but never past a fisheye's rim, where it
// shows no direction.
std::optional<PanoramaPoint> panoramaPointAt(const ViewProjection& view, ScreenPoint at, bool beyond);

// The last of the markers under the pixel at (sx, sy) of the view's frame: a pin whose
// point the view shows within pinReach screen pixels of it, an area that holds the
// panorama position the pixel shows (the point of a panorama that wraps around taken
// within its width). Only the pins whose points lie within what the view shows near its
// frame are traced, so that a pointer over many markers costs what is on the screen.
MarkerHit markerAt(const ViewProjection& view, std::span<const Marker> markers, ScreenPoint at, double pinReach);

} // namespace pano
