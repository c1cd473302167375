// The open panorama without a window: opens that show, fail or are superseded by a
// later one, the tour's history, the notes' selection through their steps, the steps
// of the pointer's gestures taken, what lies under a point of the frame, areas drawn,
// the command line of a view and the status text, each as a table of cases.
#include "open_panorama.h"

#include "description.h"
#include "fake_http_client.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace pano {
namespace {

using testing::FakeHttpClient;
using testing::okBody;
using testing::TempDir;
using testing::writeFile;

constexpr const char* Notes = R"({"type": "AnnotationPage", "items": [
  {"id": "#1", "type": "Annotation", "motivation": "commenting", "body": {"type": "TextualBody", "value": "A"},
   "target": {"source": "pano.txt", "selector": {"type": "FragmentSelector", "value": "xywh=256,128,0,0"}}},
  {"id": "#2", "type": "Annotation", "motivation": "linking", "body": {"id": "other/pano.txt"},
   "target": {"source": "pano.txt", "selector": {"type": "FragmentSelector", "value": "xywh=300,128,0,0"}}}]})";

// A panorama of 512 x 256 in a folder of its own, with the notes beside it.
struct Folder {
    explicit Folder(std::uint8_t projection, std::int32_t horizon = 0, bool notes = true)
    {
        writeFile(dir.root() + "pano.txt", descriptionText(512, 256, 8, projection, horizon));
        if (notes)
            writeFile(dir.root() + "annotations.json", Notes);
    }
    QString pano() const { return QString::fromStdString(dir.root() + "pano.txt"); }
    TempDir dir;
};

ProxySettings noProxy()
{
    return {};
}

struct Panorama {
    FakeHttpClient http;
    OpenPanorama open{[this] { return std::make_unique<TPanoContent>(&http, nullptr, nullptr); }, &http};

    OpenPanorama::Outcome openLocal(const QString& name, int frameWidth = 800)
    {
        return open.open(
            open.beginOpen(), name, [&](TPanoContent& c) { c.OpenLocal(name.toStdString()); }, noProxy,
            [frameWidth] { return frameWidth; });
    }
    OpenPanorama::Outcome openRemote(const std::string& url)
    {
        return open.open(
            open.beginOpen(), QString::fromStdString(url), [&](TPanoContent& c) { c.OpenRemote(url, "", ""); }, noProxy,
            [] { return 800; });
    }
};

TEST(OpenPanorama, anOpenShowsThePanoramaOrSaysWhyNot)
{
    Folder planar(Planar), sphere(Spherical);
    struct Case {
        const char* what;
        QString name;
        OpenPanorama::Outcome outcome;
        bool editable;
        std::size_t notes;
        QString failure; // how it starts
    };
    const Case cases[] = {
        {"a local panorama, its notes editable", planar.pano(), OpenPanorama::Outcome::Shown, true, 2, ""},
        {"a sphere", sphere.pano(), OpenPanorama::Outcome::Shown, true, 2, ""},
        {"a missing file", planar.pano() + ".gone", OpenPanorama::Outcome::Failed, false, 0,
         "Cannot open " + planar.pano() + ".gone: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Panorama p;
        EXPECT_EQ(p.openLocal(c.name), c.outcome);
        EXPECT_EQ(p.open.loaded(), c.outcome == OpenPanorama::Outcome::Shown);
        EXPECT_EQ(p.open.editable(), c.editable);
        EXPECT_EQ(p.open.notes().page().items.size(), c.notes);
        EXPECT_EQ(p.open.markers().size(), c.notes);
        EXPECT_EQ(p.open.failure().left(c.failure.size()), c.failure) << p.open.failure().toStdString();
        EXPECT_EQ(p.open.failure().isEmpty(), c.failure.isEmpty());
        EXPECT_EQ(p.open.name(), c.outcome == OpenPanorama::Outcome::Shown ? c.name : QString());
        if (c.outcome == OpenPanorama::Outcome::Shown) {
            EXPECT_EQ(p.open.view(), initialView(p.open.shape(), 800));
        }
    }
}

TEST(OpenPanorama, aRemotePanoramasNotesAreReadOnly)
{
    Panorama p;
    const std::string base = "http://example.com/p/";
    p.http.descriptions[base + "pano.txt"] = okBody(descriptionText(512, 256, 8, Planar, 0));
    p.http.descriptions[base + "annotations.json"] = okBody(Notes);
    ASSERT_EQ(p.openRemote(base + "pano.txt"), OpenPanorama::Outcome::Shown);
    EXPECT_EQ(p.open.notes().page().items.size(), 2U);
    EXPECT_FALSE(p.open.editable());
}

// An open started while another awaits its description wins; the first changes nothing
// whether it would have succeeded or failed.
TEST(OpenPanorama, aLaterOpenSupersedesOneUnderWay)
{
    Folder first(Planar), second(Spherical);
    for (const bool firstFails : {false, true}) {
        SCOPED_TRACE(firstFails ? "the first fails" : "the first succeeds");
        Panorama p;
        const std::uint64_t ticket = p.open.beginOpen();
        const auto outcome = p.open.open(
            ticket, first.pano(),
            [&](TPanoContent& c) {
                EXPECT_EQ(p.openLocal(second.pano()), OpenPanorama::Outcome::Shown);
                c.OpenLocal(firstFails ? "/nowhere/pano.txt" : first.pano().toStdString());
            },
            noProxy, [] { return 800; });
        EXPECT_EQ(outcome, OpenPanorama::Outcome::Superseded);
        EXPECT_FALSE(p.open.isLatest(ticket));
        EXPECT_EQ(p.open.name(), second.pano());
        EXPECT_EQ(p.open.content().Projection(), Spherical);
        EXPECT_TRUE(p.open.failure().isEmpty());
    }
}

// Following a link keeps the way back, also when the linked panorama fails to open;
// an open of the user's own starts a new tour.
TEST(OpenPanorama, theToursHistoryKeepsTheWayBack)
{
    Folder a(Planar), b(Spherical);
    struct Case {
        const char* what;
        bool touring;
        bool linkFails;
        bool mayGoBack;
    };
    const Case cases[] = {
        {"a link followed", true, false, true},
        {"a link that fails to open", true, true, true},
        {"an open of the user's own", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Panorama p;
        p.openLocal(a.pano());
        View moved = p.open.view();
        moved.centreX = 100;
        p.open.setView(moved);
        if (c.touring)
            p.open.leave();
        p.open.setTouring(c.touring);
        p.openLocal(c.linkFails ? b.pano() + ".gone" : b.pano());
        p.open.setTouring(false);
        ASSERT_EQ(p.open.mayGoBack(), c.mayGoBack);
        if (!c.mayGoBack)
            continue;
        const OpenPanorama::Visit back = p.open.goBack();
        EXPECT_EQ(back.panorama, a.pano());
        EXPECT_EQ(back.view, moved);
        EXPECT_FALSE(p.open.mayGoBack());
    }
}

// The view a visit had, its kind only where the panorama shows it; a link's scale
// within the zoom limits.
TEST(OpenPanorama, aVisitsViewAndALinksViewAreShownAsTheyFit)
{
    Folder planar(Planar), sphere(Spherical);
    struct Case {
        const char* what;
        QString panorama;
        ViewKind kind, shown;
    };
    const Case cases[] = {
        {"a fisheye on a sphere", sphere.pano(), ViewKind::Fisheye, ViewKind::Fisheye},
        {"a fisheye on a plane", planar.pano(), ViewKind::Fisheye, ViewKind::Flat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Panorama p;
        p.openLocal(c.panorama);
        p.open.returnTo({10, 20, 0.5, c.kind});
        EXPECT_EQ(p.open.view(), (View{10, 20, 0.5, c.shown}));
    }
    Panorama p;
    p.openLocal(planar.pano());
    p.open.showLinkView({30, 40, 1e9});
    EXPECT_EQ(p.open.view().scale, clampScale(1e9, p.open.shape()));
    EXPECT_EQ(p.open.view().centreX, 30);
}

// The selection follows its annotation through the steps that move it in the list, and
// is none once it is gone or another panorama opens.
TEST(OpenPanorama, theSelectionFollowsItsAnnotation)
{
    Folder folder(Planar);
    Panorama p;
    p.openLocal(folder.pano());
    p.open.select(1);
    p.open.add(Annotation::Kind::Note, "C", 10, 10, 0, 0);
    EXPECT_EQ(p.open.selected(), std::optional<std::size_t>(2)) << "the one added";
    p.open.select(1);
    p.open.notes().remove(0);
    EXPECT_EQ(p.open.selected(), std::optional<std::size_t>(0)) << "one before it deleted";
    ASSERT_TRUE(p.open.undo());
    EXPECT_EQ(p.open.selected(), std::optional<std::size_t>(1)) << "the delete undone";
    ASSERT_TRUE(p.open.removeSelected());
    EXPECT_EQ(p.open.selected(), std::nullopt);
    EXPECT_FALSE(p.open.removeSelected()) << "none selected";
    ASSERT_TRUE(p.open.undo());
    EXPECT_EQ(p.open.selected(), std::nullopt) << "a removed one comes back unselected";
    p.open.select(0);
    p.openLocal(folder.pano());
    EXPECT_EQ(p.open.selected(), std::nullopt) << "another open";
}

// A step of the pointer's gestures taken: what it changes and what the window is to do.
TEST(OpenPanorama, theGesturesStepsAreTaken)
{
    Folder folder(Cylindrical, 128);
    using Kind = GestureStep::Kind;
    const auto step = [](Kind kind, std::optional<std::size_t> marker = std::nullopt) {
        GestureStep s;
        s.kind = kind;
        s.marker = marker;
        return s;
    };
    struct Case {
        const char* what;
        std::optional<std::size_t> selected;
        GestureStep step;
        bool moveHolds;
        bool menus, paint, follows;
        std::optional<std::size_t> selectedAfter;
    };
    const Case cases[] = {
        {"a click on a note selects it", std::nullopt, step(Kind::Select, 0), false, true, true, false, 0},
        {"a click on a link follows it", std::nullopt, step(Kind::Select, 1), false, true, true, true, 1},
        {"with Move a click on a link only selects it", std::nullopt, step(Kind::Select, 1), true, true, true, false,
         1},
        {"a click on none unselects", 0, step(Kind::Select), false, true, true, false, std::nullopt},
        {"a click on none with none selected does nothing", std::nullopt, step(Kind::Select), false, false, false,
         false, std::nullopt},
        {"an area drawn paints", std::nullopt, step(Kind::DrawArea), false, false, true, false, std::nullopt},
        {"the end of a move selects the marker moved", std::nullopt, step(Kind::EndMove, 1), true, true, true, false,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Panorama p;
        p.openLocal(folder.pano());
        p.open.select(c.selected);
        const OpenPanorama::Taken taken = p.open.take(c.step, 1, c.moveHolds);
        EXPECT_EQ(taken.menus, c.menus);
        EXPECT_EQ(taken.paint, c.paint);
        EXPECT_EQ(taken.follow.has_value(), c.follows);
        EXPECT_EQ(p.open.selected(), c.selectedAfter);
    }

    // A marker moved across a cylinder's seam, held where it was grabbed.
    Panorama p;
    p.openLocal(folder.pano());
    GestureStep begin = step(Kind::BeginMove, 0);
    begin.point = PanoramaPoint{250, 130}; // 6 to the left, 2 below its point
    EXPECT_TRUE(p.open.take(begin, 1, true).menus);
    EXPECT_TRUE(p.open.notes().moving());
    GestureStep move = step(Kind::MoveMarker);
    move.point = PanoramaPoint{512 + 2, 100};
    EXPECT_TRUE(p.open.take(move, 1, true).paint);
    EXPECT_FALSE(p.open.undo()) << "no undo while a marker moves";
    p.open.take(step(Kind::EndMove, 0), 1, true);
    EXPECT_EQ(p.open.notes().page().items[0].x, 8);
    EXPECT_EQ(p.open.notes().page().items[0].y, 98);
    ASSERT_TRUE(p.open.undo());
    EXPECT_EQ(p.open.notes().page().items[0].x, 256);

    // A drag pans the view as view_steps' drag does.
    const View before = p.open.view();
    GestureStep pan = step(Kind::Pan);
    pan.fromX = 10;
    pan.fromY = 10;
    pan.x = 30;
    pan.y = 15;
    EXPECT_TRUE(p.open.take(pan, 2, false).paint);
    EXPECT_EQ(p.open.view(), drag(before, p.open.shape(), 2, 10, 10, 30, 15));
}

// What lies under a point of the paint box: its frame's point at the screen's own
// pixels, none outside the frame; the marker and the panorama position there.
TEST(OpenPanorama, whatLiesUnderAPointOfTheFrame)
{
    Folder folder(Planar);
    Panorama p;
    p.openLocal(folder.pano());
    p.open.setView({256, 128, 1, ViewKind::Flat});
    struct Case {
        const char* what;
        FrameGeometry frame;
        int x, y;
        std::optional<std::size_t> marker;
        std::optional<PanoramaPoint> point;
    };
    const Case cases[] = {
        {"a pin at the centre", {200, 100, 1}, 100, 50, 0, PanoramaPoint{256, 128}},
        {"within reach of the pin", {200, 100, 1}, 106, 55, 0, PanoramaPoint{262, 133}},
        {"the link 44 pixels right", {200, 100, 1}, 144, 50, 1, PanoramaPoint{300, 128}},
        {"nothing there", {200, 100, 1}, 120, 50, std::nullopt, PanoramaPoint{276, 128}},
        {"at twice the pixels, the pin", {400, 200, 2}, 100, 50, 0, PanoramaPoint{256, 128}},
        {"at twice the pixels, the link 22 logical pixels right", {400, 200, 2}, 122, 50, 1, PanoramaPoint{300, 128}},
        {"outside the frame", {200, 100, 1}, 200, 50, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(p.open.markerAt(c.frame, c.x, c.y), c.marker);
        EXPECT_EQ(p.open.pointAt(c.frame, c.x, c.y, false), c.point);
    }
    p.open.close();
    EXPECT_EQ(p.open.framePointAt({200, 100, 1}, 100, 50), std::nullopt) << "no panorama";
}

TEST(OpenPanorama, anAreaIsClampedInsideThePanoramaWithinItsTurn)
{
    Folder planar(Planar), cylinder(Cylindrical, 128);
    struct Case {
        const char* what;
        QString panorama;
        PanoramaPoint from, to;
        Marker area;
    };
    const Case cases[] = {
        {"corners rounded to the pixels' edges", planar.pano(), {10.4, 20.6}, {30.5, 5.2}, {10, 5, 21, 16}},
        {"clamped inside a plane", planar.pano(), {-20, 250}, {40, 300}, {0, 250, 40, 6}},
        {"on a cylinder, within the turn it starts in", cylinder.pano(), {520, 10}, {530, 20}, {8, 10, 10, 10}},
        {"across the seam, up to the edge", cylinder.pano(), {500, 10}, {530, 20}, {500, 10, 12, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Panorama p;
        p.openLocal(c.panorama);
        const Marker area = p.open.areaBetween(c.from, c.to);
        EXPECT_EQ((std::vector<double>{area.x, area.y, area.w, area.h}),
                  (std::vector<double>{c.area.x, c.area.y, c.area.w, c.area.h}));
    }
}

// The projection goes with a view's command line only when it is not the description's,
// a cylinder's horizon only when it is not the one the description gives.
TEST(OpenPanorama, aViewsCommandLineNamesOnlyWhatDiffersFromTheDescription)
{
    Folder planar(Planar), cylinder(Cylindrical, 128);
    struct Case {
        const char* what;
        QString panorama;
        std::optional<Projection> projection;
        std::optional<std::int32_t> horizon;
        bool namesProjection, namesHorizon;
    };
    const Case cases[] = {
        {"as described", planar.pano(), std::nullopt, std::nullopt, false, false},
        {"a plane seen as a sphere", planar.pano(), Spherical, std::nullopt, true, false},
        {"a cylinder at its own horizon", cylinder.pano(), Cylindrical, std::nullopt, false, false},
        {"a cylinder at another horizon", cylinder.pano(), Cylindrical, 100, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Panorama p;
        p.openLocal(c.panorama);
        if (c.projection)
            p.open.chooseProjection(*c.projection, c.horizon);
        const QString line = p.open.commandLine();
        EXPECT_EQ(line.contains("--projection"), c.namesProjection) << line.toStdString();
        EXPECT_EQ(line.contains("--horizon"), c.namesHorizon) << line.toStdString();
    }
}

// The zoom, whole from 10 % up, to two digits below; the tiles that failed (none of this
// folder's tiles is there); without a panorama why the last open failed.
TEST(OpenPanorama, theStatusTextTellsTheZoomTheTilesAndAFailedOpen)
{
    Folder folder(Planar);
    struct Case {
        double scale;
        const char* text;
    };
    const Case cases[] = {{1, "Zoom 100 %"}, {0.25, "Zoom 400 %"}, {16, "Zoom 6.3 %"}, {32, "Zoom 3.1 %"}};
    for (const Case& c : cases) {
        Panorama p;
        p.openLocal(folder.pano());
        p.open.setView({256, 128, c.scale, ViewKind::Flat});
        EXPECT_EQ(p.open.statusText().toStdString(), std::string(c.text) + ", 1 tile failed (F5 reloads)");
    }
    Panorama p;
    p.openLocal(folder.pano() + ".gone");
    EXPECT_EQ(p.open.statusText(), p.open.failure());
    EXPECT_FALSE(p.open.statusText().isEmpty());
}

} // namespace
} // namespace pano
