// The panorama open in the viewer window as the window sees it, with no widget: its
// content, the View it is shown at, the projection its description gives and the one
// chosen, its notes and links and their editing, the marker selected, and the tour's
// history. It opens a panorama in a content of its own, so that the one shown stays
// whole until the new one is in, and an open started later supersedes one still
// under way (a remote open runs the event loop while it waits). The window asks the
// user (which file, which text, whether to leave unsaved notes) and paints; this says
// what is open and where.
#pragma once

#include "annotation_editing.h"
#include "annotations.h"
#include "pano_content.h"
#include "pointer_gestures.h"
#include "view_markers.h"
#include "view_projection.h"
#include "view_steps.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pano {

class HttpClient;

// The paint box's frame: its size in device pixels, and device pixels per logical one.
struct FrameGeometry {
    int width = 0, height = 0;
    double ratio = 1;
};

class OpenPanorama {
public:
    // Makes each content a panorama opens in (the window's budget and callbacks).
    using ContentMaker = std::function<std::unique_ptr<TPanoContent>()>;
    OpenPanorama(ContentMaker newContent, HttpClient* http);
    OpenPanorama(const OpenPanorama&) = delete;
    OpenPanorama& operator=(const OpenPanorama&) = delete;

    // Opening. beginOpen starts an open: the ticket that says whether a later one has
    // superseded it, the shown panorama's transfers cancelled (they would hold the
    // connections, maybe to the new description's server, for as long as they last).
    // open opens name in a new content by how, reads its notes beside it (over the
    // proxy in use then, for a remote one) and shows it at the initial view of a frame
    // as wide as frameWidth says once it is in; on a failure nothing is open and
    // failure() says why. Superseded, it changes nothing.
    enum class Outcome { Shown, Failed, Superseded };
    std::uint64_t beginOpen();
    Outcome open(std::uint64_t ticket, const QString& name, const std::function<void(TPanoContent&)>& how,
                 const std::function<ProxySettings()>& proxy, const std::function<int()>& frameWidth);
    bool isLatest(std::uint64_t ticket) const { return ticket == m_opensStarted; }
    // A panorama is open: only then are frames painted (close, as the window closes,
    // says there is none).
    bool loaded() const { return m_loaded; }
    void close() { m_loaded = false; }
    // Why the last open failed, in one line; empty after a success.
    const QString& failure() const { return m_failure; }
    const QString& name() const { return m_name; } // the open panorama's path or URL
    TPanoContent& content() { return *m_content; }
    const TPanoContent& content() const { return *m_content; }

    // The view, moved by the steps of view_steps.
    const View& view() const { return m_view; }
    void setView(const View& view) { m_view = view; }
    // The view at another scale; at the scale that shows the panorama's height across a
    // frame frameWidth pixels wide.
    View atScale(double scale) const { return {m_view.centreX, m_view.centreY, scale, m_view.kind}; }
    View atInitialScale(int frameWidth) const;
    PanoramaShape shape() const;
    // The view as the frames of width x height device pixels show it.
    ViewProjection viewProjection(int width, int height) const;
    // A frame of the view of width x height pixels, sampled as sampling says, with the
    // markers over it: the selected one ringed, drawing (an area being drawn) over all.
    // Raises what the engine raises.
    Bitmap paint(int width, int height, Sampling sampling, const std::optional<Marker>& drawing);
    // What the status line says: the zoom and the tiles loading and failed; without a
    // panorama why the last open failed.
    QString statusText() const;
    // Views to choose from: a panorama is open that every view fits.
    bool offersViews() const;
    // Shows the panorama through another view: an Error for one that does not fit it.
    void chooseView(ViewKind kind);
    // Sees it through another projection, its view brought within it; without a horizon,
    // a cylinder's where defaultHorizon puts it for the description. An Error for a
    // horizon outside the panorama.
    void chooseProjection(Projection projection, std::optional<std::int32_t> horizon);
    // The command line that opens the view: the projection with it only when it is not
    // the description's.
    QString commandLine() const;
    // What lies under a point of a frame's paint box (logical pixels): the point of the
    // frame (device pixels), none outside it or without a panorama; the marker, a pin
    // within Pin_reach logical pixels of it or an area that holds it, the last drawn
    // first; the panorama position (see panoramaPointAt).
    std::optional<ScreenPoint> framePointAt(const FrameGeometry& frame, int x, int y) const;
    std::optional<std::size_t> markerAt(const FrameGeometry& frame, int x, int y) const;
    std::optional<PanoramaPoint> pointAt(const FrameGeometry& frame, int x, int y, bool beyond) const;
    // The text of the note, or the address of the link, under the point; empty over none.
    QString textAt(const FrameGeometry& frame, int x, int y) const;
    // x within the panorama's width on the projections that wrap around.
    double wrapped(double x) const;
    // The area from the panorama point from to the one to, its corners rounded to the
    // pixels' edges, clamped inside the panorama: on one that wraps around, within the
    // turn from starts in.
    Marker areaBetween(PanoramaPoint from, PanoramaPoint to) const;

    // The notes and links, their markers, and the one selected (clicked last), which
    // follows its annotation through the steps that move it in the list and is none
    // once it is gone.
    AnnotationEditing& notes() { return m_notes; }
    const AnnotationEditing& notes() const { return m_notes; }
    const std::vector<Marker>& markers() const { return m_markers; }
    std::optional<std::size_t> selected() const { return m_selected; }
    void select(std::optional<std::size_t> index);
    // A panorama is open whose notes may change.
    bool editable() const { return m_loaded && m_notes.editable(); }
    // Adds a note or a link of text at the panorama point (x, y) (on the pixel that
    // holds it), an area of w x h from it, and selects it.
    void add(Annotation::Kind kind, const std::string& text, double x, double y, std::int64_t w, std::int64_t h);
    // A move of the marker at index, grabbed at the panorama point at (none: by its
    // point), and where the grab point goes.
    void beginMove(std::size_t index, std::optional<PanoramaPoint> at);
    void moveTo(PanoramaPoint at);
    // A step undone or done again, the selected annotation removed: none while a marker
    // moves, nor without one selected that may go; each says whether it was taken.
    bool undo();
    bool redo();
    bool removeSelected();
    // Writes the notes beside the panorama, the directions in the projection it is
    // described in. Raises what the writer raises.
    void saveNotes();
    // Back to the notes as saved.
    void discardNotes() { m_notes.undoStack().setIndex(m_notes.undoStack().cleanIndex()); }

    // What the window is to do once a step of the pointer's gestures is taken: update
    // the Edit menu, paint, follow the link clicked.
    struct Taken {
        bool menus = false, paint = false;
        std::optional<Annotation> follow;
    };
    // Takes a step that moves the view (the pointer's logical pixels ratio device pixels
    // each) or a marker, or selects; a click on a link follows it unless moveHolds (Edit
    // > Move). The steps that ask the user or show something are the window's own.
    Taken take(const GestureStep& step, double ratio, bool moveHolds);

    // The tour: the panoramas links were followed from, with their views. Opens made
    // while touring (following a link, going back) keep it; any other starts it anew.
    struct Visit {
        QString panorama;
        View view;
    };
    QString linkTarget(const Annotation& link) const;
    // The way back, kept also when the linked panorama fails to open: the one it was
    // followed from is gone then.
    void leave() { m_history.push_back({m_name, m_view}); }
    bool mayGoBack() const { return !m_history.empty(); }
    Visit goBack();
    void setTouring(bool touring) { m_touring = touring; }
    // The view a link names, its scale within the zoom limits.
    void showLinkView(const AnnotationView& view);
    // The view a visit had, its kind only where it fits.
    void returnTo(const View& view);

private:
    std::optional<AnnotationPage> readAnnotations(const QString& name, const TPanoContent& content,
                                                  const ProxySettings& proxy);
    void notesChanged();

    ContentMaker m_newContent;
    HttpClient* m_http;
    std::unique_ptr<TPanoContent> m_content;
    std::uint64_t m_opensStarted = 0;
    bool m_loaded = false;
    QString m_failure;
    QString m_name;
    View m_view;
    // The projection and horizon as the description gives them.
    Projection m_describedProjection = Planar;
    std::int32_t m_describedHorizon = 0;
    AnnotationEditing m_notes;
    std::vector<Marker> m_markers; // m_notes' markers
    std::optional<std::size_t> m_selected;
    std::string m_selectedId;  // the selected one's id, empty without one
    PanoramaPoint m_grabbedAt; // a moved marker's point less the one where it was grabbed
    std::vector<Visit> m_history;
    bool m_touring = false;
};

// The open panorama as the pointer's gestures see it, under the points of the frame
// that frame gives at each event, Edit > Move checked as moveChecked says.
class PanoramaScene final : public GestureScene {
public:
    PanoramaScene(const OpenPanorama& panorama, std::function<FrameGeometry()> frame, std::function<bool()> moveChecked)
        : m_panorama(panorama), m_frame(std::move(frame)), m_moveChecked(std::move(moveChecked))
    {
    }
    bool shown() const override { return m_panorama.loaded(); }
    bool drawsAreas() const override { return m_panorama.editable() && !m_moveChecked(); }
    // Still checked from an earlier panorama, Move does not hold for one whose notes cannot change.
    bool movesMarkers() const override { return m_moveChecked() && m_panorama.editable(); }
    bool moving() const override { return m_panorama.notes().moving(); }
    std::size_t markerCount() const override { return m_panorama.notes().page().items.size(); }
    std::optional<std::size_t> markerAt(int x, int y) const override { return m_panorama.markerAt(m_frame(), x, y); }
    std::optional<PanoramaPoint> pointAt(int x, int y, bool beyond) const override
    {
        return m_panorama.pointAt(m_frame(), x, y, beyond);
    }
    Marker areaBetween(PanoramaPoint from, PanoramaPoint to) const override { return m_panorama.areaBetween(from, to); }

private:
    const OpenPanorama& m_panorama;
    std::function<FrameGeometry()> m_frame;
    std::function<bool()> m_moveChecked;
};

} // namespace pano
