// The pointer's gestures over the viewer's frame.
#include "pointer_gestures.h"

#include <utility>

namespace pano {

GestureStep PointerGestures::press(bool left, bool shift, int x, int y)
{
    if (!left)
        return {};
    m_pressedX = x;
    m_pressedY = y;
    m_lastX = x;
    m_lastY = y;
    m_dragged = false;
    m_areaDrawn.reset();
    // With Shift a drag from a point of the panorama draws an area, over a marker too.
    m_areaFrom.reset();
    if (shift && m_scene.shown() && m_scene.drawsAreas())
        m_areaFrom = m_scene.pointAt(x, y, false);
    m_pressedOn = m_areaFrom ? std::nullopt : m_scene.markerAt(x, y);
    if (!m_pressedOn || !m_scene.movesMarkers())
        return {};
    GestureStep step;
    step.kind = GestureStep::Kind::BeginMove;
    step.marker = m_pressedOn;
    // A pin grabbed past a fisheye's rim is held by its point itself.
    step.point = m_scene.pointAt(x, y, true);
    return step;
}

GestureStep PointerGestures::move(bool leftHeld, int x, int y)
{
    GestureStep step;
    if (leftHeld && m_scene.shown()) {
        m_dragged = m_dragged || x != m_pressedX || y != m_pressedY;
        if (m_scene.moving()) {
            // Past a fisheye's rim the marker waits.
            step.kind = GestureStep::Kind::MoveMarker;
            step.point = m_scene.pointAt(x, y, true);
        } else if (m_areaFrom) {
            step.kind = GestureStep::Kind::DrawArea;
            // No outline until there is an area: one of no size would be drawn as a pin.
            if (const auto at = m_scene.pointAt(x, y, true)) {
                const Marker area = m_scene.areaBetween(*m_areaFrom, *at);
                m_areaDrawn = area.w > 0 || area.h > 0 ? std::optional(area) : std::nullopt;
            }
            step.area = m_areaDrawn;
        } else {
            step.kind = GestureStep::Kind::Pan;
            step.fromX = m_lastX;
            step.fromY = m_lastY;
        }
    } else {
        step.kind = GestureStep::Kind::Hover;
    }
    step.x = x;
    step.y = y;
    m_lastX = x;
    m_lastY = y;
    return step;
}

GestureStep PointerGestures::release(bool left, int x, int y)
{
    if (!left)
        return {};
    GestureStep step;
    step.x = x;
    step.y = y;
    const auto pressedOn = std::exchange(m_pressedOn, std::nullopt);
    if (std::exchange(m_areaFrom, std::nullopt)) {
        step.kind = GestureStep::Kind::AddArea;
        // Still shown while its text is asked, until the step is done.
        const std::optional<Marker> area = std::exchange(m_areaDrawn, std::nullopt);
        if (area && area->w > 0 && area->h > 0)
            step.area = area;
        return step;
    }
    if (m_scene.moving()) {
        step.kind = GestureStep::Kind::EndMove;
        step.marker = pressedOn;
        return step;
    }
    if (m_dragged)
        return {};
    // Pressed on one that is gone since (an undo went down meanwhile), it is no click.
    if (pressedOn && *pressedOn >= m_scene.markerCount())
        return {};
    step.kind = GestureStep::Kind::Select;
    step.marker = pressedOn;
    return step;
}

GestureStep PointerGestures::contextMenu(int x, int y) const
{
    if (!m_scene.shown() || m_scene.moving())
        return {};
    GestureStep step;
    step.kind = GestureStep::Kind::OpenMenuAt;
    step.x = x;
    step.y = y;
    step.marker = m_scene.markerAt(x, y);
    step.point = m_scene.pointAt(x, y, false);
    return step;
}

} // namespace pano
