// The viewer's main window: it owns the panorama content, keeps the view (the zoom
// scale and the panorama point at the centre), turns menu commands, keys, left-button
// drags and wheel notches into new frames painted by the engine, and paints the view
// once more with bilinear sampling when the user pauses. It also holds the proxy
// choice for the life of the program. A status line at the bottom tells the zoom, the
// tiles loading and failed, and why the last open failed.
//
// The notes and links beside the open panorama are drawn over its frames. Those of a
// local panorama are edited through the Edit menu (annotation_editing keeps them and
// their undo steps) and the paint box's context menu. Every place on the panorama is
// found through the view's own mapping of screen pixels to panorama positions, so it
// is the point under the pointer in every projection and view. Edit > "Add note" and
// "Add link" put a new one at the panorama point at the view's centre, asking for its
// text or address; the context menu's "Add note here" and "Add link here" put it at the
// point under the pointer (offered only where the view shows the panorama), and over a
// marker it offers "Edit" and "Delete" of that marker, and "Open link" of a link. A
// drag with Shift held draws an area from the point where it started to the one under
// the pointer, clamped inside the panorama, and adds it as a note when it ends, asking
// for the text. A click (a press and a release without moving) on a marker selects it,
// drawn ringed, and "Edit" and "Delete" act on the one selected; a click on no marker
// selects none, and nothing stays selected once its annotation is gone or another
// panorama opens. While Edit > "Move" is checked, a drag that starts on a marker takes
// it along under the pointer, held where it was grabbed (one undo step per drag, and
// the other edits, Undo and Redo off until it ends; on a panorama that wraps around it
// goes across the seam), and a click on a link only selects it. Otherwise a click on
// a link follows it: another panorama opens in the window (at the link's view when it
// has one), and Display > "Back" returns to the panorama before and to its view; a
// web page opens in the browser once the user agrees. "Save notes" writes them beside
// the panorama; until then the title says they are unsaved, and closing the window or
// opening another panorama first asks whether to save them. A remote panorama's notes
// are shown, never changed: its context menu offers only "Open link".
#pragma once

#include "action_table.h"
#include "annotations.h"
#include "open_panorama.h"
#include "pano_content.h"
#include "pointer_gestures.h"
#include "proxy_choice.h"
#include "refine_timer.h"
#include "view_projection.h"
#include "view_steps.h"

#include <QMainWindow>
#include <QSettings>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QDialog;
class QLabel;
class QMenu;
class QMimeData;

namespace pano {

class HttpClient;
class PaintBox;
class ProxyDialog;

// What the remote open offers until a URL has been opened: an example of the form an
// address takes, to be edited.
inline constexpr const char* Default_remote_URL = "http://example.com/grande/oiseaux/pano.txt";

// How many panoramas File > "Recent panoramas" remembers.
inline constexpr int Recent_panorama_count = 8;

// What the window shows, as far as its frames depend on it.
struct ViewState {
    double scale = 0;   // layer-0 pixels per window pixel
    double centreX = 0; // the panorama point at the window centre
    double centreY = 0;
    bool loaded = false;  // a panorama is open: frames are painted and drags accepted
    bool refined = false; // the last frame painted was bilinear
    ViewKind kind = ViewKind::Flat;
};

class ViewerWindow : public QMainWindow {
    Q_OBJECT

public:
    // What the window reaches outside itself; anything left empty gets the real one
    // (an HTTP client over Qt Network, the refine countdown on a Qt timer, the user's
    // settings of the program, where the recent panoramas and the last URL are kept).
    struct Seams {
        std::unique_ptr<HttpClient> http;
        std::unique_ptr<RefineTimer> refineTimer;
        std::unique_ptr<Clock> clock; // times the further tries of failed tiles
        std::unique_ptr<QSettings> settings;
        // Opens a web page in the user's browser.
        std::function<void(const QUrl&)> openUrl;
    };

    explicit ViewerWindow(Seams seams = {}, QWidget* parent = nullptr);
    ~ViewerWindow() override;

    // Runs a modal dialog and returns its result code. Every dialog the window shows
    // (the open dialog, the URL box, the proxy dialog, the error box) goes through
    // it, so that a test can play the user's part.
    using ModalRunner = std::function<int(QDialog&)>;
    void setModalRunner(ModalRunner runner) { m_runModal = std::move(runner); }
    // Shows a context menu at a point of the screen and returns the action the user
    // chose, none when the menu was closed. The paint box's menu goes through it, so
    // that a test can play the user's part.
    using MenuRunner = std::function<QAction*(QMenu&, const QPoint&)>;
    void setMenuRunner(MenuRunner runner) { m_runMenu = std::move(runner); }

    ViewState view() const;
    // The frame painted last, which every repaint shows again.
    const QImage& frame() const;
    const ProxyChoice& proxy() const { return m_proxy; }
    // Bytes of decoded tiles to keep at most.
    void setTileBudget(std::size_t bytes)
    {
        m_tileBudget = bytes;
        m_pano.content().setTileBudget(bytes);
    }
    // What the status line says.
    QString statusText() const;

    // Opens a panorama as the menu does once the user has named it, and says whether
    // it is the one shown now. A failure shows no message: no panorama is open
    // afterwards, and the reason goes to stderr. A remote open runs the event loop
    // while its description is awaited; an open started meanwhile (a menu, a drop)
    // supersedes it, and it is dropped silently.
    bool openLocal(const QString& fileName);
    bool openRemote(const QString& url);
    // Moves the open panorama's view, as the command line's --centre and --scale do.
    void setView(double centreX, double centreY, double scale);
    // What a drop of mime opens: a local file (a folder stands for its pano.txt) or an
    // http(s) URL, as a link or as text. Nothing for anything else.
    struct Dropped {
        QString name;
        bool remote = false;
    };
    static std::optional<Dropped> droppedPanorama(const QMimeData& mime);
    // Shows the open panorama through another view, as the menu does, and paints it.
    // Raises an Error for a view that does not fit the panorama; without a panorama
    // it does nothing.
    void chooseView(ViewKind kind);
    // Sees the open panorama through another projection, as Display > Projection does,
    // its view brought within it, and paints it. Without a horizon, a cylinder's lies
    // where defaultHorizon puts it for the panorama's description. Raises an Error for a
    // horizon outside the panorama; without a panorama it does nothing.
    void chooseProjection(Projection projection, std::optional<std::int32_t> horizon = std::nullopt);

    // Paints one frame of the view: Refine 0 nearest, 1 bilinear, with the markers of
    // the panorama's notes and links over it. Raises what the engine raises.
    void RenderView(std::uint8_t Refine);
    // The notes and links of the open panorama as read beside it (its annotations.json,
    // on disk or from its server) and edited since; none when there is no such file or
    // it was refused (the reason on stderr).
    const AnnotationPage& annotations() const;
    // The notes and links were changed since they were read or saved.
    bool notesModified() const;
    // The text of the note, or the address of the link, under a point of the paint box
    // (logical pixels): a pin within 8 screen pixels of it, or an area that holds it,
    // the last drawn first; empty over none. What the mouse shows as a tooltip.
    QString annotationAt(int x, int y) const;

    // Handlers. Those that paint may raise what RenderView raises; the window's
    // event entry points show it in an error box.
    void FormResize();
    void FormKeyPress(QChar Key);
    void Image1MouseMove(Qt::MouseButtons Buttons, Qt::KeyboardModifiers Shift, int X, int Y);
    void Image1MouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
    void Image1MouseUp(Qt::MouseButton Button, int X, int Y);
    // The context menu asked for at a point of the paint box (logical pixels): shown
    // through the menu runner, what it offers there, and the choice carried out. No
    // menu where it would offer nothing.
    void Image1ContextPopup(int X, int Y);
    // Moves the view by dx, dy logical screen pixels, as the arrow keys do.
    void ArrowPan(int dx, int dy);
    void FormMouseWheelDown();
    void FormMouseWheelUp();
    void Ouvrirlocal1Click();
    void Ouvrirdistant1Click();
    void Proxy1Click();
    void Quitter1Click();
    void Zoom1Click(QObject* Sender);
    void Zoom1001Click();
    void Zoominitial1Click();
    // Gives the tiles that could not be loaded another chance, and paints.
    void Reload1Click();
    // Puts the command line that opens the current view on the clipboard.
    void CopyView1Click();
    // The action has toggled its own check mark before this runs.
    void FullScreen1Click();
    // One of the views of Display > View, the sender, was chosen.
    void View1Click(QObject* Sender);
    // One of the projections of Display > Projection, the sender, was chosen.
    void Projection1Click(QObject* Sender);
    // A stereographic view straight down, the horizon a circle in the middle.
    void Littleplanet1Click();
    // The Edit menu.
    void AddNote1Click();
    void AddLink1Click();
    void EditNote1Click();
    void DeleteNote1Click();
    void Undo1Click();
    void Redo1Click();
    void SaveNotes1Click();
    // Returns to the panorama a link was followed from, at the view it had.
    void Back1Click();
    void ApplicationEvents1Idle();
    void TimerRefineTimer();

signals:
    // After every frame painted, with its Refine.
    void framePainted(int refine);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    class Scene;
    // The scale that shows the panorama's height across the paint box's width.
    void InitialScale();
    std::unique_ptr<TPanoContent> newContent();
    // The menus, made from the window's table of actions.
    void createMenus();
    QAction* action(const char* name) const { return m_actions.action(name); }
    // Both open by the steps every open shares (openWith); openPanorama opens a panorama
    // by its path or URL as a tour's step, the way back kept.
    bool openWith(const QString& name, const std::function<void(TPanoContent&)>& open);
    bool openPanorama(const QString& name);
    // The recent panoramas, newest first, as the settings keep them.
    QStringList recentPanoramas() const;
    void rememberPanorama(const QString& name);
    void fillRecentMenu();
    // Enables the views that fit the open panorama and checks the one shown; checks
    // the projection it is seen through, offered while a panorama is open.
    void updateViewMenu();
    // Enables what the open panorama's notes allow, and shows in the title whether
    // they are saved.
    void updateEditMenu();
    // Runs one handler as the event loop's entry point: an error it raises goes to
    // an error box instead of through Qt's event dispatch.
    void reportErrors(const std::function<void()>& handler);
    void updateStatusLine();
    // The size of the frames, in device pixels; a length of the paint box's logical
    // pixels as the screen's own.
    int frameWidth() const;
    int frameHeight() const;
    int deviceSize(int logical) const;
    // The point of the frame (device pixels) under a point of the paint box (logical
    // pixels); none outside the frame, or without a panorama.
    std::optional<ScreenPoint> framePointAt(int x, int y) const;
    // The annotation under a point of the paint box, as annotationAt finds it.
    std::optional<std::size_t> annotationIndexAt(int x, int y) const;
    // The panorama position under a point of the paint box (see panoramaPointAt).
    std::optional<PanoramaPoint> panoramaPointAt(int x, int y, bool beyond = false) const;
    // The tooltip that shows a note's text or a link's address: its characters as they
    // are, its lines as lines, markup as the characters it is made of; only what would
    // not show (controls, the marks that reorder text) as its escape.
    static QString noteTip(const QString& text);
    // Asks for a note's text or a link's address, offering text; nothing when the user
    // cancels. Raises an Error for a text refused.
    std::optional<std::string> askAnnotationText(Annotation::Kind kind, const QString& text);
    // Adds a note or a link at the panorama point (x, y), an area of w x h from it, as
    // the user names it; says whether one was added.
    bool addAnnotation(Annotation::Kind kind, double x, double y, std::int64_t w = 0, std::int64_t h = 0);
    // Writes the notes beside the panorama; says whether they were written, an error
    // box saying why not.
    bool saveNotes();
    // Before the panorama is left: whether to go on, the notes saved or discarded as the
    // user says when they are unsaved.
    bool notesMayBeLeft();
    void followLink(const Annotation& link);
    // Edit > Move holds: a drag on a marker moves it, a click on a link only selects it.
    bool movingNotes() const;
    // Carries out what a gesture of the pointer gives.
    void take(const GestureStep& step);
    // The paint box's context menu where the step says: what it offers there, and the
    // choice carried out.
    void openMenuAt(const GestureStep& step);

    // Declared before the panorama, whose content uses them until it is gone: the
    // client for its last completion, the timer for the tile arrivals that restart it.
    std::unique_ptr<HttpClient> m_http;
    std::unique_ptr<RefineTimer> TimerRefine;
    std::unique_ptr<Clock> m_clock;
    std::size_t m_tileBudget = TileStore::Default_budget; // of every content made
    OpenPanorama m_pano;
    std::unique_ptr<QSettings> m_settings;
    std::function<void(const QUrl&)> m_openUrl;
    ModalRunner m_runModal;
    MenuRunner m_runMenu;
    std::unique_ptr<Scene> m_scene;
    PointerGestures m_gestures;
    ActionTable m_actions;
    PaintBox* PaintBox1;
    ProxyDialog* Dlg_proxy;
    QLabel* m_statusLine;
    ProxyChoice m_proxy;
    QString m_chosenLocal; // the file last chosen in the open dialog, offered again
    bool Refined = false;  // the last frame painted was bilinear
    int m_wheelAngle = 0;  // eighths of a degree not yet making a whole notch
    bool m_errorBoxOpen = false;
    QRect m_normalGeometry; // where full screen returns to
};

// TForm1 names the main form in the scheme of its handlers and controls (Ouvrirlocal1Click, PaintBox1);
// it lives in the window's own namespace so that it never meets the cutter's.
namespace viewer_window {
using TForm1 = ViewerWindow;
} // namespace viewer_window

} // namespace pano
