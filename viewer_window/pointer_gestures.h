// What the pointer does over the viewer's frame, without Qt: a press, a drag that pans
// the view, a drag with Shift that draws an area, a drag that moves a marker while
// Edit > Move holds, a click that selects (and may follow a link), the pointer resting
// over a marker, and the point the context menu is asked at. It is fed the pointer's
// positions (the paint box's logical pixels), whether the left button is concerned and
// whether Shift is held, and gives back the step each event makes; what lies under the
// pointer it asks of its scene, at the moment of the event, so that an undo or a redo
// between two events (a marker gone, a move ended) is seen by the next one.
#pragma once

#include "view_markers.h"

#include <cstddef>
#include <optional>

namespace pano {

// What the gestures ask of the window's open panorama, as it is at each event.
class GestureScene {
public:
    virtual ~GestureScene() = default;
    // A panorama is open: only then do drags do anything.
    virtual bool shown() const = 0;
    // A drag with Shift draws an area: the notes may change and Edit > Move is off.
    virtual bool drawsAreas() const = 0;
    // Edit > Move holds: a drag on a marker moves it, a click on a link only selects it.
    virtual bool movesMarkers() const = 0;
    // A marker's move is under way (a step of the notes may have ended it).
    virtual bool moving() const = 0;
    virtual std::size_t markerCount() const = 0;
    // The marker under the pointer at (x, y), as the tooltip finds it.
    virtual std::optional<std::size_t> markerAt(int x, int y) const = 0;
    // The panorama point under the pointer at (x, y), beyond what the view shows too
    // when beyond (see panoramaPointAt).
    virtual std::optional<PanoramaPoint> pointAt(int x, int y, bool beyond) const = 0;
    // The area from one panorama point to another, clamped inside the panorama.
    virtual Marker areaBetween(PanoramaPoint from, PanoramaPoint to) const = 0;
};

struct GestureStep {
    enum class Kind {
        None,
        Pan,        // the view dragged from (fromX, fromY) to (x, y); a frame
        DrawArea,   // the area drawn so far changed, maybe to none (areaDrawn); a frame
        BeginMove,  // marker starts to move, grabbed at point (none past a fisheye's rim)
        MoveMarker, // the grab point goes to point; none past a fisheye's rim: a frame only
        EndMove,    // the move ends, marker (the one pressed on) selected; a frame
        AddArea,    // a Shift drag ended: area, when it has one, becomes a note; a frame
        Select,     // a click on marker, or on none: selected, a link followed unless Move holds
        Hover,      // the pointer rests at (x, y), no button down: a marker's tooltip there
        OpenMenuAt, // the context menu at (x, y), over marker and at point when there are
    };
    Kind kind = Kind::None;
    int fromX = 0, fromY = 0, x = 0, y = 0;
    std::optional<std::size_t> marker;
    std::optional<PanoramaPoint> point;
    std::optional<Marker> area;
    bool operator==(const GestureStep&) const = default;
};

// A wheel's turns, in eighths of a degree, as whole notches of 120: finer wheels add
// up to notches, each given once.
class WheelNotches {
public:
    void turn(int eighths) { m_eighths += eighths; }
    // -1 for a notch towards the user, 1 for one away from them, 0 when none is whole.
    int notch()
    {
        const int whole = m_eighths <= -120 ? -1 : m_eighths >= 120 ? 1 : 0;
        m_eighths -= whole * 120;
        return whole;
    }

private:
    int m_eighths = 0;
};

class PointerGestures {
public:
    explicit PointerGestures(const GestureScene& scene) : m_scene(scene) {}

    // A button goes down at (x, y); left says it is the left one, the only one that
    // makes gestures.
    GestureStep press(bool left, bool shift, int x, int y);
    // The pointer moves to (x, y), leftHeld saying whether the left button is down.
    GestureStep move(bool leftHeld, int x, int y);
    GestureStep release(bool left, int x, int y);
    // The context menu is asked for at (x, y): nothing while a marker moves, whose edits
    // would end the move, nor without a panorama.
    GestureStep contextMenu(int x, int y) const;

    // The area a Shift drag has drawn so far, shown as its outline.
    const std::optional<Marker>& areaDrawn() const { return m_areaDrawn; }

private:
    const GestureScene& m_scene;
    std::optional<std::size_t> m_pressedOn; // the marker under the left button's press
    int m_pressedX = 0, m_pressedY = 0;
    int m_lastX = 0, m_lastY = 0;            // the pointer at the previous event
    bool m_dragged = false;                  // the pointer moved since the press
    std::optional<PanoramaPoint> m_areaFrom; // a Shift drag's panorama point where it started
    std::optional<Marker> m_areaDrawn;
};

} // namespace pano
