// The viewer's main window, thin over its parts: the open panorama (open_panorama), the
// pointer's gestures (pointer_gestures), the work on notes and links (notes_control),
// the menus made from one table of actions (viewer_actions), the dialogs and the recent
// panoramas. It turns menu commands, keys, the pointer and wheel notches into their
// steps and paints the frames the engine gives, the markers over them, once more with
// bilinear sampling when the user pauses. It holds the proxy choice for the life of the
// program; a status line tells the zoom, the tiles loading and failed, and why the last
// open failed.
#pragma once

#include "action_table.h"
#include "annotations.h"
#include "notes_control.h"
#include "open_panorama.h"
#include "pano_content.h"
#include "pointer_gestures.h"
#include "proxy_choice.h"
#include "recent_panoramas.h"
#include "refine_timer.h"
#include "view_projection.h"
#include "view_steps.h"
#include "viewer_actions.h"
#include "viewer_dialogs.h"

#include <QMainWindow>
#include <QSettings>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QDialog;
class QLabel;
class QMenu;

namespace pano {

class HttpClient;
class PaintBox;
class ProxyDialog;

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
    using ModalRunner = pano::ModalRunner;
    void setModalRunner(ModalRunner runner) { m_runModal = std::move(runner); }
    // Shows a context menu at a point of the screen and returns the action the user
    // chose, none when the menu was closed. The paint box's menu goes through it, so
    // that a test can play the user's part.
    using MenuRunner = pano::MenuRunner;
    void setMenuRunner(MenuRunner runner) { m_runMenu = std::move(runner); }

    ViewState view() const
    {
        return {m_pano.view().scale, m_pano.view().centreX, m_pano.view().centreY, m_pano.loaded(), Refined,
                m_pano.view().kind};
    }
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
    // The notes and links as read beside the panorama and edited since; none without
    // an annotations.json or when it was refused (the reason on stderr).
    const AnnotationPage& annotations() const { return m_pano.notes().page(); }
    // The notes and links were changed since they were read or saved.
    bool notesModified() const { return m_pano.notes().modified(); }
    // The text of the note, or the address of the link, under a point of the paint box
    // (logical pixels): a pin within 8 screen pixels of it, or an area that holds it,
    // the last drawn first; empty over none. What the mouse shows as a tooltip.
    QString annotationAt(int x, int y) const { return m_pano.textAt(frameGeometry(), x, y); }

    // Handlers. Those that paint may raise what RenderView raises; the window's
    // event entry points show it in an error box.
    void FormResize();
    void FormKeyPress(QChar Key);
    // The pointer over the paint box, given to its gestures.
    void Image1MouseMove(Qt::MouseButtons Buttons, Qt::KeyboardModifiers Shift, int X, int Y);
    void Image1MouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
    void Image1MouseUp(Qt::MouseButton Button, int X, int Y);
    // The context menu asked for at a point of the paint box (logical pixels).
    void Image1ContextPopup(int X, int Y);
    // Moves the view by dx, dy logical screen pixels, as the arrow keys do.
    void ArrowPan(int dx, int dy);
    void FormMouseWheelDown() { FormKeyPress(u'+'); }
    void FormMouseWheelUp() { FormKeyPress(u'-'); }
    void Ouvrirlocal1Click();
    void Ouvrirdistant1Click();
    void Proxy1Click();
    void Quitter1Click() { close(); }
    void Zoom1Click(QObject* Sender) { FormKeyPress(Sender == action("Zoom1") ? u'+' : u'-'); }
    void Zoom1001Click() { showView(m_pano.atScale(1.0)); }
    void Zoominitial1Click() { showView(m_pano.atInitialScale(frameGeometry().width)); }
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
    // The Edit menu: a note or a link added at the view's centre.
    void AddNote1Click() { m_notes->add(Annotation::Kind::Note, m_pano.view().centreX, m_pano.view().centreY); }
    void AddLink1Click() { m_notes->add(Annotation::Kind::Link, m_pano.view().centreX, m_pano.view().centreY); }
    void EditNote1Click() { m_notes->editSelected(); }
    void DeleteNote1Click() { m_notes->removeSelected(); }
    void Undo1Click() { m_notes->undo(); }
    void Redo1Click() { m_notes->redo(); }
    void SaveNotes1Click() { m_notes->save(); }
    // Returns to the panorama a link was followed from, at the view it had.
    void Back1Click() { m_notes->back(); }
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
    std::unique_ptr<TPanoContent> newContent();
    // The menus, made from the window's table of actions.
    void createMenus();
    QAction* action(const char* name) const { return m_actions.action(name); }
    // Both open by the steps every open shares; open opens a path or a URL.
    bool openWith(const QString& name, const std::function<void(TPanoContent&)>& open);
    bool open(const QString& name);
    // The menus as the open panorama allows (the title says whether its notes are saved).
    void updateViewMenu() { showViewState(m_actions, m_pano); }
    void updateEditMenu();
    // Runs one handler as the event loop's entry point: an error it raises goes to
    // an error box instead of through Qt's event dispatch.
    void reportErrors(const std::function<void()>& handler);
    void updateStatusLine();
    // The paint box's frame; a length of its logical pixels as the screen's own.
    FrameGeometry frameGeometry() const;
    int deviceSize(int logical) const;
    // Carries out what a gesture of the pointer gives.
    void take(const GestureStep& step);
    // Shows the panorama at view, painted.
    void showView(const View& view);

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
    PanoramaScene m_scene;
    PointerGestures m_gestures;
    ActionTable m_actions;
    std::unique_ptr<RecentPanoramas> m_recent;
    std::unique_ptr<NotesControl> m_notes;
    PaintBox* PaintBox1;
    ProxyDialog* Dlg_proxy;
    QLabel* m_statusLine;
    ProxyChoice m_proxy;
    QString m_chosenLocal; // the file last chosen in the open dialog, offered again
    bool Refined = false;  // the last frame painted was bilinear
    WheelNotches m_wheel;
    bool m_errorBoxOpen = false;
    QRect m_normalGeometry; // where full screen returns to
};

// TForm1 names the main form in the scheme of its handlers and controls (Ouvrirlocal1Click, PaintBox1);
// it lives in the window's own namespace so that it never meets the cutter's.
namespace viewer_window {
using TForm1 = ViewerWindow;
} // namespace viewer_window

} // namespace pano
