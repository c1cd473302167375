// The viewer's main window: its parts made and wired, the menus' handlers, the frames
// painted, the notes' Edit menu and context menu, the pointer's gestures carried out,
// links followed and Back.
#include "viewer_window.h"

#include "dropped_panorama.h"
#include "errors.h"
#include "frame_image.h"
#include "paint_box.h"
#include "proxy_dialog.h"
#include "qt_clock.h"
#include "qt_http_client.h"
#include "viewer_actions.h"

#include <QAbstractEventDispatcher>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QToolTip>
#include <QWheelEvent>

#include <cmath>
#include <exception>
#include <functional>
#include <utility>

namespace pano {

ViewerWindow::ViewerWindow(Seams seams, QWidget* parent)
    : QMainWindow(parent), m_http(seams.http ? std::move(seams.http) : std::make_unique<QtHttpClient>()),
      TimerRefine(seams.refineTimer ? std::move(seams.refineTimer) : std::make_unique<QtRefineTimer>()),
      m_clock(seams.clock ? std::move(seams.clock) : std::make_unique<QtClock>()),
      m_pano([this] { return newContent(); }, m_http.get()),
      m_settings(seams.settings ? std::move(seams.settings) : std::make_unique<QSettings>("vistrane", "vistrane")),
      m_openUrl(seams.openUrl ? std::move(seams.openUrl) : [](const QUrl& url) { QDesktopServices::openUrl(url); }),
      m_runModal([](QDialog& dialog) { return dialog.exec(); }),
      m_runMenu([](QMenu& menu, const QPoint& at) { return menu.exec(at); }),
      m_scene(
          m_pano, [this] { return frameGeometry(); }, [this] { return action("MoveNotes1")->isChecked(); }),
      m_gestures(m_scene)
{
    setWindowTitle("Vistrane");
    setAcceptDrops(true);
    createMenus();

    PaintBox1 = new PaintBox(this);
    PaintBox1->setObjectName("PaintBox1");
    setCentralWidget(PaintBox1);
    m_notes = std::make_unique<NotesControl>(
        m_pano, NotesControl::Window{this, PaintBox1, m_runModal, m_runMenu, m_openUrl, [this] { RenderView(0); },
                                     [this] { updateEditMenu(); }, [this] { updateViewMenu(); },
                                     [this](const QString& name) { return open(name); },
                                     [this](const std::function<void()>& step) { reportErrors(step); }});
    connect(PaintBox1, &PaintBox::resized, this, [this] { reportErrors([this] { FormResize(); }); });
    connect(PaintBox1, &PaintBox::mouseMoved, this,
            [this](Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers, int x, int y) {
                reportErrors([&] { Image1MouseMove(buttons, modifiers, x, y); });
            });
    connect(PaintBox1, &PaintBox::mousePressed, this,
            [this](Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int x, int y) {
                reportErrors([&] { Image1MouseDown(button, modifiers, x, y); });
            });
    connect(PaintBox1, &PaintBox::mouseReleased, this,
            [this](Qt::MouseButton button, int x, int y) { reportErrors([&] { Image1MouseUp(button, x, y); }); });
    connect(PaintBox1, &PaintBox::contextMenuAsked, this,
            [this](int x, int y) { reportErrors([&] { Image1ContextPopup(x, y); }); });

    TimerRefine->setTimeout([this] { reportErrors([this] { TimerRefineTimer(); }); });
    // The event loop is about to wait: nothing is left to do, the user has paused.
    connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
            [this] { ApplicationEvents1Idle(); });

    m_statusLine = new QLabel(this);
    m_statusLine->setObjectName("StatusLine");
    // It quotes descriptors and servers: never taken for rich text.
    m_statusLine->setTextFormat(Qt::PlainText);
    statusBar()->addWidget(m_statusLine, 1);

    Dlg_proxy = new ProxyDialog(this);
    Dlg_proxy->setObjectName("Dlg_proxy");

    // A paint box of the first view's size between the menu and the status line, in the middle of the screen.
    resize(Default_view_width, Default_view_height + menuBar()->sizeHint().height() + statusBar()->sizeHint().height());
    if (const QScreen* display = screen())
        move(display->availableGeometry().center() - rect().center());
}

ViewerWindow::~ViewerWindow()
{
    // The notes' undo stack says it changed as it goes: nothing of the window may answer.
    m_pano.notes().undoStack().disconnect();
    m_pano.notes().disconnect();
}

std::unique_ptr<TPanoContent> ViewerWindow::newContent()
{
    auto content = std::make_unique<TPanoContent>(m_http.get(), nullptr, m_clock.get());
    content->setTileBudget(m_tileBudget);
    // A tile that arrives may show in the refine frame, so that frame waits for the
    // tiles still coming in.
    content->setTileArrived([this] { TimerRefine->start(); });
    content->setTilesChanged([this] { updateStatusLine(); });
    return content;
}

void ViewerWindow::createMenus()
{
    m_actions = makeMenus(*menuBar(), this, viewerActions(*this),
                          [this](const std::function<void()>& handler) { reportErrors(handler); });
    m_recent = std::make_unique<RecentPanoramas>(*m_settings, *m_actions.menu("Recent1"),
                                                 [this](const QString& name) { open(name); });
    action("CopyView1")->setEnabled(false);
    followNotes(*this, m_pano.notes(), *action("Undo1"), *action("Redo1"), [this] { updateEditMenu(); });
    updateViewMenu();
    updateEditMenu();
}

void ViewerWindow::reportErrors(const std::function<void()>& handler)
{
    QString message;
    try {
        handler();
        return;
    } catch (const std::exception& error) {
        message = QString::fromUtf8(error.what());
    } catch (...) {
        message = "Unknown error";
    }
    // The box's own event loop falls idle too; a refine frame started from there would
    // most likely fail the same way and open a box inside this one, for ever.
    TimerRefine->stop();
    m_errorBoxOpen = true;
    showError(this, m_runModal, windowTitle(), message);
    m_errorBoxOpen = false;
}

void ViewerWindow::RenderView(std::uint8_t Refine)
{
    TimerRefine->stop();
    if (!m_pano.loaded())
        return;
    // Painted at the screen's own pixels: on a high-density screen a frame of the box's
    // logical size would be blown up and blurred. Converted once here, so that every
    // repaint is a plain copy.
    QImage image = toQImage(m_pano.paint(deviceSize(PaintBox1->width()), deviceSize(PaintBox1->height()),
                                         Refine != 0 ? Sampling::Bilinear : Sampling::Nearest, m_gestures.areaDrawn()));
    image.setDevicePixelRatio(PaintBox1->devicePixelRatioF());
    PaintBox1->setFrame(std::move(image));
    Refined = Refine == 1;
    updateStatusLine();
    emit framePainted(Refine);
}

QString ViewerWindow::statusText() const
{
    return m_statusLine->text();
}

void ViewerWindow::updateStatusLine()
{
    m_statusLine->setText(m_pano.statusText());
}

const QImage& ViewerWindow::frame() const
{
    return PaintBox1->frame();
}

FrameGeometry ViewerWindow::frameGeometry() const
{
    return {deviceSize(PaintBox1->width()), deviceSize(PaintBox1->height()), PaintBox1->devicePixelRatioF()};
}

int ViewerWindow::deviceSize(int logical) const
{
    return static_cast<int>(std::lround(logical * PaintBox1->devicePixelRatioF()));
}

bool ViewerWindow::openLocal(const QString& fileName)
{
    // The recent panoramas must still find it when the program starts elsewhere.
    const QString path = QFileInfo(fileName).absoluteFilePath();
    return openWith(path, [&](TPanoContent& content) { content.OpenLocal(QFile::encodeName(path).toStdString()); });
}

bool ViewerWindow::openRemote(const QString& url)
{
    m_recent->setLastUrl(url);
    return openWith(url, [&](TPanoContent& content) {
        const ProxySettings proxy = m_proxy.inUse();
        content.OpenRemote(url.toStdString(), proxy.host, proxy.port);
    });
}

bool ViewerWindow::openWith(const QString& name, const std::function<void(TPanoContent&)>& open)
{
    // The user may choose to stay with the notes not saved, and the panorama shown.
    if (!m_notes->mayBeLeft())
        return false;
    const std::uint64_t opening = m_pano.beginOpen();
    reportErrors([&] {
        const auto outcome = m_pano.open(
            opening, name, open, [this] { return m_proxy.inUse(); }, [this] { return deviceSize(PaintBox1->width()); });
        if (outcome == OpenPanorama::Outcome::Superseded)
            return;
        if (outcome == OpenPanorama::Outcome::Shown)
            m_recent->remember(name);
        action("CopyView1")->setEnabled(m_pano.loaded());
        updateEditMenu();
        updateViewMenu();
        updateStatusLine();
        RenderView(0);
    });
    return m_pano.loaded() && m_pano.isLatest(opening);
}

void ViewerWindow::setView(double centreX, double centreY, double scale)
{
    if (!m_pano.loaded())
        return;
    m_pano.setView({centreX, centreY, scale, m_pano.view().kind});
    reportErrors([this] { RenderView(0); });
}

void ViewerWindow::dragEnterEvent(QDragEnterEvent* event)
{
    if (pano::droppedPanorama(*event->mimeData()))
        event->acceptProposedAction();
}

void ViewerWindow::dropEvent(QDropEvent* event)
{
    const auto dropped = pano::droppedPanorama(*event->mimeData());
    if (!dropped)
        return;
    event->acceptProposedAction();
    open(dropped->name);
}

bool ViewerWindow::open(const QString& name)
{
    return isHttpUrl(name.toStdString()) ? openRemote(name) : openLocal(name);
}

void ViewerWindow::FormResize()
{
    if (m_pano.loaded())
        RenderView(0);
}

void ViewerWindow::FormKeyPress(QChar Key)
{
    if (Key == u'+' || Key == u'=') {
        m_pano.setView(zoomIn(m_pano.view()));
        RenderView(0);
    } else if (Key == u'-') {
        // Without a panorama nothing bounds the scale, which the next open sets afresh.
        m_pano.setView(m_pano.loaded() ? zoomOut(m_pano.view(), m_pano.shape()) : zoomOut(m_pano.view()));
        RenderView(0);
    }
}

void ViewerWindow::ArrowPan(int dx, int dy)
{
    if (!m_pano.loaded())
        return;
    m_pano.setView(pan(m_pano.view(), m_pano.shape(), PaintBox1->devicePixelRatioF(), dx, dy));
    RenderView(0);
}

void ViewerWindow::Ouvrirlocal1Click()
{
    // It offers the previous choice again.
    if (const auto chosen = askLocalPanorama(this, m_runModal, m_chosenLocal)) {
        m_chosenLocal = *chosen;
        openLocal(m_chosenLocal);
    }
}

void ViewerWindow::Ouvrirdistant1Click()
{
    if (const auto url = askRemoteUrl(this, m_runModal, m_recent->lastUrl(Default_remote_URL)))
        openRemote(*url);
}

void ViewerWindow::Proxy1Click()
{
    // What was abandoned last time is not offered again.
    Dlg_proxy->setChoice(m_proxy);
    if (m_runModal(*Dlg_proxy) != QDialog::Accepted)
        return;
    m_proxy = Dlg_proxy->choice();
}

void ViewerWindow::showView(const View& view)
{
    m_pano.setView(view);
    RenderView(0);
}

void ViewerWindow::Reload1Click()
{
    if (!m_pano.loaded())
        return;
    m_pano.content().Reload();
    RenderView(0);
}

void ViewerWindow::CopyView1Click()
{
    if (m_pano.loaded())
        QGuiApplication::clipboard()->setText(m_pano.commandLine());
}

void ViewerWindow::FullScreen1Click()
{
    // Real full screen: a maximised frameless window is still kept inside the work area
    // by the window manager, panels and all. The menu bar stays, as the way back.
    if (action("FullScreen1")->isChecked()) {
        m_normalGeometry = normalGeometry();
        showFullScreen();
    } else {
        // Full screen entered from a maximised window would return to it; the normal
        // window is the one the user had before.
        showNormal();
        setGeometry(m_normalGeometry);
    }
}

void ViewerWindow::chooseView(ViewKind kind)
{
    if (!m_pano.loaded())
        return;
    m_pano.chooseView(kind);
    updateViewMenu();
    RenderView(0);
}

void ViewerWindow::chooseProjection(Projection projection, std::optional<std::int32_t> horizon)
{
    if (!m_pano.loaded())
        return;
    try {
        m_pano.chooseProjection(projection, horizon);
    } catch (const Error&) {
        // The menu checked its choice before it was refused.
        updateViewMenu();
        throw;
    }
    updateViewMenu();
    RenderView(0);
}

void ViewerWindow::Projection1Click(QObject* Sender)
{
    if (const auto* choice = qobject_cast<QAction*>(Sender))
        chooseProjection(static_cast<Projection>(choice->data().toInt()));
}

void ViewerWindow::View1Click(QObject* Sender)
{
    if (const auto* choice = qobject_cast<QAction*>(Sender))
        chooseView(static_cast<ViewKind>(choice->data().toInt()));
}

void ViewerWindow::Littleplanet1Click()
{
    if (!m_pano.loaded())
        return;
    m_pano.setView(
        littlePlanet(m_pano.view(), m_pano.shape(), deviceSize(PaintBox1->width()), deviceSize(PaintBox1->height())));
    updateViewMenu();
    RenderView(0);
}

void ViewerWindow::ApplicationEvents1Idle()
{
    // Only a stopped timer is started: a countdown under way runs on.
    if (!TimerRefine->isActive() && !m_errorBoxOpen)
        TimerRefine->start();
}

void ViewerWindow::TimerRefineTimer()
{
    if (Refined)
        return;
    TimerRefine->stop();
    RenderView(1);
}

void ViewerWindow::keyPressEvent(QKeyEvent* event)
{
    // Each does what its menu item does (Full Screen toggles its check mark, then
    // enters or leaves full screen).
    if (QAction* item = keyAction(m_actions, event->keyCombination())) {
        item->trigger();
        return;
    }
    // With Alt, Ctrl or Meta the arrows are another command's (Alt+Left is Back), or none.
    if (const auto arrow = arrowPan(event->key());
        arrow && !(event->modifiers() & (Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier))) {
        reportErrors(
            [&] { ArrowPan(arrow->first * PaintBox1->width() / 10, arrow->second * PaintBox1->height() / 10); });
        return;
    }
    const QString typed = event->text();
    if (typed.isEmpty())
        return QMainWindow::keyPressEvent(event);
    reportErrors([&] {
        for (const QChar key : typed)
            FormKeyPress(key);
    });
}

void ViewerWindow::wheelEvent(QWheelEvent* event)
{
    m_wheel.turn(event->angleDelta().y());
    reportErrors([this] {
        while (const int notch = m_wheel.notch())
            notch < 0 ? FormMouseWheelDown() : FormMouseWheelUp();
    });
    event->ignore();
}

void ViewerWindow::closeEvent(QCloseEvent* event)
{
    if (!m_notes->mayBeLeft()) {
        event->ignore();
        return;
    }
    // No frame while the program shuts down.
    m_pano.close();
    QMainWindow::closeEvent(event);
}

void ViewerWindow::updateEditMenu()
{
    showEditState(m_actions, m_pano);
    setWindowTitle(m_pano.notes().modified() ? "Vistrane *" : "Vistrane");
}

void ViewerWindow::Image1MouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y)
{
    take(m_gestures.press(Button == Qt::LeftButton, Shift & Qt::ShiftModifier, X, Y));
}

void ViewerWindow::Image1MouseMove(Qt::MouseButtons Buttons, Qt::KeyboardModifiers, int X, int Y)
{
    take(m_gestures.move(Buttons & Qt::LeftButton, X, Y));
}

void ViewerWindow::Image1MouseUp(Qt::MouseButton Button, int X, int Y)
{
    take(m_gestures.release(Button == Qt::LeftButton, X, Y));
}

void ViewerWindow::Image1ContextPopup(int X, int Y)
{
    take(m_gestures.contextMenu(X, Y));
}

void ViewerWindow::take(const GestureStep& step)
{
    if (step.kind == GestureStep::Kind::AddArea) {
        m_notes->addArea(step.area);
    } else if (step.kind == GestureStep::Kind::Hover && !m_pano.markers().empty()) {
        if (const QString text = annotationAt(step.x, step.y); !text.isEmpty())
            QToolTip::showText(PaintBox1->mapToGlobal(QPoint(step.x, step.y)), noteTip(text), PaintBox1);
        else
            QToolTip::hideText();
    } else if (step.kind == GestureStep::Kind::OpenMenuAt) {
        m_notes->openMenuAt(step);
    } else {
        const auto taken = m_pano.take(step, PaintBox1->devicePixelRatioF(), m_scene.movesMarkers());
        if (taken.menus)
            updateEditMenu();
        if (taken.paint)
            RenderView(0);
        if (taken.follow)
            m_notes->follow(*taken.follow);
    }
}

} // namespace pano
