// The pointer's gestures as tables of event sequences over a scene of pins, each with
// the steps it gives: drags that pan, Shift drags that draw areas, marker moves, clicks
// that select, the context menu's point, and what an undo or a redo between two events
// (a marker gone or back, a move ended beneath the drag) does to the next one.
#include "pointer_gestures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace pano {
namespace {

// Pins at screen points; the panorama point under (x, y) is (2x, 2y). Left of x = 0
// lies past the panorama's edge, found only beyond it; above y = 0 past a fisheye's
// rim, never found.
class Scene final : public GestureScene {
public:
    // play() overwrites moveChecked from the case and flips movingNow as steps come back, while
    // open and editable keep what the test set before the call. The defaults are a panorama that
    // is open and whose notes may change.
    bool open = true, editable = true, moveChecked = false, movingNow = false;
    // A pin's index is the marker number in the expected steps. The two pins lie 40 apart and
    // markerAt reaches 3, so a point can hit only one of them.
    std::vector<std::pair<int, int>> pins = {{10, 10}, {50, 10}};

    bool shown() const override { return open; }
    // Never true together with movesMarkers, since the two need opposite values of moveChecked.
    // That is why a Shift press on a pin moves it when Move is checked and starts an area
    // otherwise.
    bool drawsAreas() const override { return editable && !moveChecked; }
    bool movesMarkers() const override { return open && editable && moveChecked; }
    // Whether a move is under way is the scene's to say, so it can turn false between two events
    // without the gestures having ended it.
    bool moving() const override { return movingNow; }
    std::size_t markerCount() const override { return pins.size(); }
    // Finds the pin within 3 of the point on both axes, borders included: (11,9) hits pin 0 at
    // (10,10). A closed scene has no marker anywhere.
    std::optional<std::size_t> markerAt(int x, int y) const override
    {
        // Runs from the last pin to the first, so that of two overlapping pins the later one wins.
        // The test comes before the decrement, which keeps the unsigned k from wrapping on an
        // empty list and makes it a valid index in the body.
        for (std::size_t k = pins.size(); open && k-- > 0;)
            if (std::abs(pins[k].first - x) <= 3 && std::abs(pins[k].second - y) <= 3)
                return k;
        return std::nullopt;
    }
    // With beyond, (-4,10) gives (-8,20); without it, nothing. A negative y such as (10,-5) gives
    // nothing either way.
    std::optional<PanoramaPoint> pointAt(int x, int y, bool beyond) const override
    {
        if (!open || y < 0 || (x < 0 && !beyond))
            return std::nullopt;
        // Doubling keeps the two coordinate systems apart in the expected text: a pan shows screen
        // positions, while markers and areas show panorama points.
        return PanoramaPoint{2.0 * x, 2.0 * y};
    }
    // The corners may come in any order; the size is never negative. Screen (10,30) to (30,40)
    // becomes 20,60 40x20. A drag back to a line still gives an area here, 0 wide, so it is the
    // gestures that must refuse it as a note.
    Marker areaBetween(PanoramaPoint from, PanoramaPoint to) const override
    {
        return {std::min(from.x, to.x), std::min(from.y, to.y), std::abs(to.x - from.x), std::abs(to.y - from.y)};
    }
};

// Writes a step as one line, so that a whole gesture compares as a list of strings and a failure
// can be read. Only the fields written for a kind are checked by these tests.
std::string shown(const GestureStep& step)
{
    using Kind = GestureStep::Kind;
    std::ostringstream out;
    // An absent marker is written as a word, so that a click on no pin cannot pass for one on pin
    // 0.
    const auto marker = [&] { out << ' ' << (step.marker ? std::to_string(*step.marker) : "none"); };
    const auto point = [&] {
        if (step.point)
            out << " at " << step.point->x << ',' << step.point->y;
        else
            out << " at none";
    };
    const auto area = [&] {
        if (step.area)
            out << ' ' << step.area->x << ',' << step.area->y << ' ' << step.area->w << 'x' << step.area->h;
        else
            out << " none";
    };
    switch (step.kind) {
    case Kind::None: out << "none"; break;
    case Kind::Pan: out << "pan " << step.fromX << ',' << step.fromY << '>' << step.x << ',' << step.y; break;
    case Kind::DrawArea:
        out << "draw area";
        area();
        break;
    case Kind::BeginMove:
        out << "begin move";
        marker();
        point();
        break;
    // The marker is left out here: the expected text names it when the move begins and when it
    // ends.
    case Kind::MoveMarker:
        out << "move marker";
        point();
        break;
    case Kind::EndMove:
        out << "end move";
        marker();
        break;
    case Kind::AddArea:
        out << "add area";
        area();
        break;
    case Kind::Select:
        out << "select";
        marker();
        break;
    case Kind::Hover: out << "hover " << step.x << ',' << step.y; break;
    case Kind::OpenMenuAt:
        out << "menu " << step.x << ',' << step.y;
        marker();
        point();
        break;
    }
    return out.str();
}

// Events: "press X,Y" (the left button), "shift X,Y" (pressed with Shift), "right X,Y",
// "drag X,Y" (moved, the left button held), "hover X,Y", "release X,Y", "menu X,Y";
// and what the notes do meanwhile: "undo" takes the last pin away (an added note
// undone), "redo" puts a pin back at 30,30, "end" ends a move under way (the notes
// back as saved). A move begins and ends as the window carries out the steps.
struct Case {
    const char* what;
    bool moveChecked;
    std::vector<std::string> events;
    // "undo", "redo" and "end" add no entry, so this list is shorter than events by their number.
    std::vector<std::string> steps; // one for each pointer event
};

// Feeds the events to one PointerGestures and carries out the begin and end of a move as the
// window would. It changes the scene it is given, so each case needs a fresh one.
void play(const Case& c, Scene& scene)
{
    scene.moveChecked = c.moveChecked;
    PointerGestures gestures(scene);
    std::vector<std::string> steps;
    for (const std::string& event : c.events) {
        std::istringstream in(event);
        std::string what;
        // "drag 105,102" reads as the word, 105, the comma and 102. A bare word such as "undo"
        // leaves the numbers unread, and its branch does not use them.
        int x = 0, y = 0;
        char comma = 0;
        in >> what >> x >> comma >> y;
        GestureStep step;
        if (what == "undo") {
            // Takes the highest index, so the markers before it keep their numbers. The list must
            // not be empty.
            scene.pins.pop_back();
            continue;
        } else if (what == "redo") {
            scene.pins.push_back({30, 30});
            continue;
        } else if (what == "end") {
            // Changed behind the gestures' back: they can learn of it only by asking the scene at
            // the next event.
            scene.movingNow = false;
            continue;
        } else if (what == "press" || what == "shift" || what == "right") {
            step = gestures.press(what != "right", what == "shift", x, y);
        } else if (what == "drag" || what == "hover") {
            step = gestures.move(what == "drag", x, y);
        } else if (what == "release") {
            step = gestures.release(true, x, y);
        } else if (what == "menu") {
            step = gestures.contextMenu(x, y);
        } else {
            // Ends this case alone; the caller's loop goes on with the next one.
            FAIL() << "no such event: " << event;
        }
        // Set only after the press has returned, so the events that follow find the move under
        // way.
        if (step.kind == GestureStep::Kind::BeginMove)
            scene.movingNow = true;
        if (step.kind == GestureStep::Kind::EndMove)
            scene.movingNow = false;
        steps.push_back(shown(step));
    }
    EXPECT_EQ(steps, c.steps);
}

// A press on a pin with Move checked begins the move at once, so even a plain click gives a begin
// and an end. The begin step carries the pointer's point, not the pin's: pin 1 at (50,10) pressed
// at (51,11) gives 102,22.
TEST(PointerGestures, dragsPanClicksSelectAndMovesMoveTheMarkerGrabbed)
{
    const Case cases[] = {
        {"a drag pans from each position to the next",
         false,
         {"press 100,100", "drag 105,102", "drag 120,90", "release 120,90"},
         {"none", "pan 100,100>105,102", "pan 105,102>120,90", "none"}},
        {"a click on a pin selects it", false, {"press 11,9", "release 11,9"}, {"none", "select 0"}},
        {"the last pin drawn is the one clicked", false, {"press 50,10", "release 50,10"}, {"none", "select 1"}},
        {"a click on no pin selects none", false, {"press 80,80", "release 80,80"}, {"none", "select none"}},
        {"a drag back to where it started is no click",
         false,
         {"press 10,10", "drag 20,10", "drag 10,10", "release 10,10"},
         {"none", "pan 10,10>20,10", "pan 20,10>10,10", "none"}},
        {"with Move a drag on a pin moves it, held where it was grabbed",
         true,
         {"press 51,11", "drag 60,11", "drag 70,20", "release 70,20"},
         {"begin move 1 at 102,22", "move marker at 120,22", "move marker at 140,40", "end move 1"}},
        {"with Move a click on a pin is a move of none",
         true,
         {"press 10,10", "release 10,10"},
         {"begin move 0 at 20,20", "end move 0"}},
        {"with Move a drag on no pin pans",
         true,
         {"press 80,80", "drag 90,80", "release 90,80"},
         {"none", "pan 80,80>90,80", "none"}},
        {"a pin moved past a fisheye's rim waits there",
         true,
         {"press 10,10", "drag 10,-5", "release 10,-5"},
         {"begin move 0 at 20,20", "move marker at none", "end move 0"}},
        {"a pin moved beyond a plane's edge goes on",
         true,
         {"press 10,10", "drag -4,10", "release -4,10"},
         {"begin move 0 at 20,20", "move marker at -8,20", "end move 0"}},
        {"the right button makes no gesture", false, {"right 10,10", "hover 20,20"}, {"none", "hover 20,20"}},
    };
    for (const Case& c : cases) {
        // Names the case in the failure message, since all cases share the same comparison in
        // play().
        SCOPED_TRACE(c.what);
        Scene scene;
        play(c, scene);
    }
}

// Where the pointer has no panorama point, the last area stands: after (30,40), a move to (40,-2)
// repeats 20,60 40x20. A press without a point, as at (-5,30), never starts an area and pans
// instead.
TEST(PointerGestures, aShiftDragDrawsAnAreaFromWhereItStarted)
{
    const Case cases[] = {
        {"an area from the press to the release",
         false,
         {"shift 10,30", "drag 30,40", "release 30,40"},
         {"none", "draw area 20,60 40x20", "add area 20,60 40x20"}},
        {"over a pin too",
         false,
         {"shift 10,10", "drag 20,25", "release 20,25"},
         {"none", "draw area 20,20 20x30", "add area 20,20 20x30"}},
        {"an area drawn back to a line is no note",
         false,
         {"shift 10,30", "drag 30,40", "drag 10,40", "release 10,40"},
         {"none", "draw area 20,60 40x20", "draw area 20,60 0x20", "add area none"}},
        {"past a fisheye's rim the outline stays",
         false,
         {"shift 10,30", "drag 30,40", "drag 40,-2", "release 40,-2"},
         {"none", "draw area 20,60 40x20", "draw area 20,60 40x20", "add area 20,60 40x20"}},
        {"a press past the panorama's edge pans",
         false,
         {"shift -5,30", "drag 10,30", "release 10,30"},
         {"none", "pan -5,30>10,30", "none"}},
        {"with Move, Shift moves the pin",
         true,
         {"shift 10,10", "drag 20,10", "release 20,10"},
         {"begin move 0 at 20,20", "move marker at 40,20", "end move 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        play(c, scene);
    }
    Scene readOnly;
    // Turns off drawsAreas, so the very events that draw an area in the first case above pan here.
    readOnly.editable = false;
    play({"notes that cannot change draw no area",
          false,
          {"shift 10,30", "drag 30,40", "release 30,40"},
          {"none", "pan 10,30>30,40", "none"}},
         readOnly);
}

// The click's target is settled at the press and must still exist at the release: with pin 1
// pressed, an undo leaves one pin and no click, while a pin put under a press on none is not
// selected. After a move ends early, the pan starts from the last position seen, 60,10, not from
// the press.
TEST(PointerGestures, stepsOfTheNotesBetweenEventsAreSeenByTheNextOne)
{
    const Case cases[] = {
        {"an undo takes the pin pressed on: no click",
         false,
         {"press 50,10", "undo", "release 50,10"},
         {"none", "none"}},
        {"an undo takes another pin: the click holds",
         false,
         {"press 10,10", "undo", "release 10,10"},
         {"none", "select 0"}},
        {"a redo puts a pin under a press on none: it selects none",
         false,
         {"press 30,30", "redo", "release 30,30"},
         {"none", "select none"}},
        {"a pin put back is clicked like any", false, {"redo", "press 30,30", "release 30,30"}, {"none", "select 2"}},
        {"a move ended beneath the drag: the rest pans, the release clicks nothing",
         true,
         {"press 50,10", "drag 60,10", "end", "drag 70,10", "release 70,10"},
         {"begin move 1 at 100,20", "move marker at 120,20", "pan 60,10>70,10", "none"}},
        {"a move ended before any drag: the release clicks the pin",
         true,
         {"press 50,10", "end", "release 50,10"},
         {"begin move 1 at 100,20", "select 1"}},
        {"a move ended on a pin undone since: no click",
         true,
         {"press 50,10", "end", "undo", "release 50,10"},
         {"begin move 1 at 100,20", "none"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        play(c, scene);
    }
}

// The menu's point is looked up without going beyond the edge, so (-3,80) gives none, although a
// pin being moved may go there.
TEST(PointerGestures, theContextMenuIsAskedWhereThePointerIs)
{
    const Case cases[] = {
        {"over a pin", false, {"menu 50,11"}, {"menu 50,11 1 at 100,22"}},
        {"over no pin", false, {"menu 80,80"}, {"menu 80,80 none at 160,160"}},
        {"past the panorama's edge", false, {"menu -3,80"}, {"menu -3,80 none at none"}},
        {"none while a pin moves",
         true,
         {"press 10,10", "menu 10,10", "release 10,10", "menu 10,10"},
         {"begin move 0 at 20,20", "none", "end move 0", "menu 10,10 0 at 20,20"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        play(c, scene);
    }
    Scene closed;
    // With no marker and no point to be found, the drag comes back as a hover, and the release
    // still selects none.
    closed.open = false;
    play({"none without a panorama, and no drag",
          false,
          {"menu 10,10", "press 10,10", "drag 20,10", "release 20,10"},
          {"none", "none", "hover 20,10", "select none"}},
         closed);
}

} // namespace
} // namespace pano
