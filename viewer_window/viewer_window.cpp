// The viewer's main window.
#include "viewer_window.h"

#include "annotation_editing.h"
#include "bitmap.h"
#include "errors.h"
#include "frame_image.h"
#include "outside_text.h"
#include "paint_box.h"
#include "proxy_dialog.h"
#include "qt_clock.h"
#include "qt_http_client.h"
#include "view_command.h"

#include <QAbstractEventDispatcher>
#include <QActionGroup>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <span>
#include <utility>

namespace pano {

namespace {

// Where the settings keep the recent panoramas (newest first) and the last URL opened.
const QString Recent_key = "recentPanoramas";
const QString Last_url_key = "lastUrl";

} // namespace

ViewerWindow::ViewerWindow(Seams seams, QWidget* parent)
    : QMainWindow(parent), m_http(seams.http ? std::move(seams.http) : std::make_unique<QtHttpClient>()),
      TimerRefine(seams.refineTimer ? std::move(seams.refineTimer) : std::make_unique<QtRefineTimer>()),
      m_clock(seams.clock ? std::move(seams.clock) : std::make_unique<QtClock>()), Content(newContent()),
      m_settings(seams.settings ? std::move(seams.settings) : std::make_unique<QSettings>("vistrane", "vistrane")),
      m_notes(new AnnotationEditing(this)),
      m_openUrl(seams.openUrl ? std::move(seams.openUrl) : [](const QUrl& url) { QDesktopServices::openUrl(url); }),
      m_runModal([](QDialog& dialog) { return dialog.exec(); }),
      m_runMenu([](QMenu& menu, const QPoint& at) { return menu.exec(at); })
{
    setWindowTitle("Vistrane");
    setAcceptDrops(true);
    createMenus();

    PaintBox1 = new PaintBox(this);
    PaintBox1->setObjectName("PaintBox1");
    setCentralWidget(PaintBox1);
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
    // The notes outlive this part of the window (a child goes with its QWidget base), and
    // their undo stack says it changed as it goes: nothing of the window may answer.
    m_notes->undoStack().disconnect();
    m_notes->disconnect();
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
    auto item = [this](QMenu* menu, const char* name, const char* caption, void (ViewerWindow::*handler)()) {
        QAction* action = menu->addAction(caption);
        action->setObjectName(name);
        connect(action, &QAction::triggered, this,
                [this, handler] { reportErrors([this, handler] { (this->*handler)(); }); });
        return action;
    };
    auto separator = [](QMenu* menu, const char* name) { menu->addSeparator()->setObjectName(name); };

    Fichier1 = menuBar()->addMenu("File");
    Fichier1->setObjectName("Fichier1");
    Ouvrirlocal1 = item(Fichier1, "Ouvrirlocal1", "Local picture ...", &ViewerWindow::Ouvrirlocal1Click);
    Ouvrirdistant1 = item(Fichier1, "Ouvrirdistant1", "Remote picture ...", &ViewerWindow::Ouvrirdistant1Click);
    Recent1 = Fichier1->addMenu("Recent panoramas");
    Recent1->setObjectName("Recent1");
    fillRecentMenu();
    separator(Fichier1, "N1");
    Proxy1 = item(Fichier1, "Proxy1", "Proxy ...", &ViewerWindow::Proxy1Click);
    separator(Fichier1, "N3");
    Quitter1 = item(Fichier1, "Quitter1", "Quit", &ViewerWindow::Quitter1Click);

    Edit1 = menuBar()->addMenu("Edit");
    Edit1->setObjectName("Edit1");
    AddNote1 = item(Edit1, "AddNote1", "Add note", &ViewerWindow::AddNote1Click);
    AddLink1 = item(Edit1, "AddLink1", "Add link", &ViewerWindow::AddLink1Click);
    EditNote1 = item(Edit1, "EditNote1", "Edit", &ViewerWindow::EditNote1Click);
    MoveNotes1 = Edit1->addAction("Move");
    MoveNotes1->setObjectName("MoveNotes1");
    MoveNotes1->setCheckable(true);
    DeleteNote1 = item(Edit1, "DeleteNote1", "Delete", &ViewerWindow::DeleteNote1Click);
    separator(Edit1, "N6");
    QUndoStack& steps = m_notes->undoStack();
    Undo1 = item(Edit1, "Undo1", "Undo", &ViewerWindow::Undo1Click);
    Redo1 = item(Edit1, "Redo1", "Redo", &ViewerWindow::Redo1Click);
    // Off while a drag is under way, as updateEditMenu says.
    connect(&steps, &QUndoStack::canUndoChanged, this, [this] { updateEditMenu(); });
    connect(&steps, &QUndoStack::canRedoChanged, this, [this] { updateEditMenu(); });
    // Each names the step it would take back or do again.
    connect(&steps, &QUndoStack::undoTextChanged, Undo1,
            [this](const QString& step) { Undo1->setText(step.isEmpty() ? "Undo" : "Undo " + step.toLower()); });
    connect(&steps, &QUndoStack::redoTextChanged, Redo1,
            [this](const QString& step) { Redo1->setText(step.isEmpty() ? "Redo" : "Redo " + step.toLower()); });
    separator(Edit1, "N7");
    SaveNotes1 = item(Edit1, "SaveNotes1", "Save notes", &ViewerWindow::SaveNotes1Click);
    connect(m_notes, &AnnotationEditing::changed, this, [this] {
        const std::vector<Annotation>& items = m_notes->page().items;
        m_markers = markersOf(m_notes->page());
        if (m_selected && !m_selectedId.empty()) {
            const auto found =
                std::find_if(items.begin(), items.end(), [this](const Annotation& a) { return a.id == m_selectedId; });
            select(found == items.end() ? std::nullopt
                                        : std::optional(static_cast<std::size_t>(found - items.begin())));
        } else if (m_selected && *m_selected >= items.size()) {
            select(std::nullopt);
        }
        updateEditMenu();
    });
    connect(&steps, &QUndoStack::cleanChanged, this, [this] { updateEditMenu(); });

    Display1 = menuBar()->addMenu("Display");
    Display1->setObjectName("Display1");
    Zoom1 = Display1->addAction("Zoom +");
    Zoom1->setObjectName("Zoom1");
    Zoom2 = Display1->addAction("Zoom -");
    Zoom2->setObjectName("Zoom2");
    for (QAction* zoom : {Zoom1, Zoom2})
        connect(zoom, &QAction::triggered, this, [this, zoom] { reportErrors([this, zoom] { Zoom1Click(zoom); }); });
    Zoom1001 = item(Display1, "Zoom1001", "Zoom 100%", &ViewerWindow::Zoom1001Click);
    Zoominitial1 = item(Display1, "Zoominitial1", "Zoom initial", &ViewerWindow::Zoominitial1Click);
    Reload1 = item(Display1, "Reload1", "Reload", &ViewerWindow::Reload1Click);
    Reload1->setShortcut(Qt::Key_F5);
    separator(Display1, "N2");
    CopyView1 = item(Display1, "CopyView1", "Copy view", &ViewerWindow::CopyView1Click);
    CopyView1->setEnabled(false);
    FullScreen1 = item(Display1, "FullScreen1", "Full Screen", &ViewerWindow::FullScreen1Click);
    FullScreen1->setCheckable(true);
    FullScreen1->setShortcut(Qt::Key_F11);
    // The keys desktop programs use for these; the menus show them.
    Ouvrirlocal1->setShortcut(QKeySequence::Open);
    Ouvrirdistant1->setShortcut(Qt::CTRL | Qt::Key_L);
    Quitter1->setShortcut(Qt::CTRL | Qt::Key_Q);
    Zoom1->setShortcut(Qt::Key_PageUp);
    Zoom2->setShortcut(Qt::Key_PageDown);
    Zoominitial1->setShortcut(Qt::Key_Home);
    CopyView1->setShortcut(QKeySequence::Copy);

    // A checkable choice of an exclusive group, named for its caption, holding its value.
    auto choice = [this](QMenu* menu, QActionGroup* group, std::string_view caption, int value,
                         void (ViewerWindow::*handler)(QObject*)) {
        QAction* action = menu->addAction(QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())));
        action->setObjectName(action->text() + "1");
        action->setCheckable(true);
        action->setData(value);
        group->addAction(action);
        connect(action, &QAction::triggered, this,
                [this, action, handler] { reportErrors([this, action, handler] { (this->*handler)(action); }); });
    };
    separator(Display1, "N4");
    Projection1 = Display1->addMenu("Projection");
    Projection1->setObjectName("Projection1");
    ProjectionChoices1 = new QActionGroup(this);
    ProjectionChoices1->setExclusive(true);
    for (std::size_t i = 0; i < Projection_names.size(); ++i)
        choice(Projection1, ProjectionChoices1, Projection_names[i], static_cast<int>(i),
               &ViewerWindow::Projection1Click);
    View1 = Display1->addMenu("View");
    View1->setObjectName("View1");
    ViewChoices1 = new QActionGroup(this);
    ViewChoices1->setExclusive(true);
    for (ViewKind kind : View_kinds)
        choice(View1, ViewChoices1, viewKindCaption(kind), static_cast<int>(kind), &ViewerWindow::View1Click);
    separator(View1, "N5");
    Littleplanet1 = item(View1, "Littleplanet1", "Little planet", &ViewerWindow::Littleplanet1Click);
    updateViewMenu();
    separator(Display1, "N8");
    Back1 = item(Display1, "Back1", "Back", &ViewerWindow::Back1Click);

    // And those they use for editing and going back.
    Back1->setShortcut(Qt::ALT | Qt::Key_Left);
    AddNote1->setShortcut(Qt::CTRL | Qt::Key_N);
    DeleteNote1->setShortcut(QKeySequence::Delete);
    Undo1->setShortcuts(QKeySequence::Undo);
    Redo1->setShortcuts(QKeySequence::Redo);
    SaveNotes1->setShortcut(QKeySequence::Save);
    updateEditMenu();
}

void ViewerWindow::updateViewMenu()
{
    // Offered only where there is a choice: a panorama that every view fits.
    const bool offered = PanoLoaded && std::all_of(View_kinds.begin(), View_kinds.end(), [this](ViewKind kind) {
                             return viewFits(Content->Projection(), kind);
                         });
    View1->menuAction()->setEnabled(offered);
    for (QAction* choice : ViewChoices1->actions()) {
        choice->setEnabled(offered);
        choice->setChecked(static_cast<ViewKind>(choice->data().toInt()) == m_view.kind);
    }
    Littleplanet1->setEnabled(offered);
    Projection1->menuAction()->setEnabled(PanoLoaded);
    for (QAction* choice : ProjectionChoices1->actions()) {
        choice->setEnabled(PanoLoaded);
        choice->setChecked(PanoLoaded && static_cast<Projection>(choice->data().toInt()) == Content->Projection());
    }
}

QStringList ViewerWindow::recentPanoramas() const
{
    QStringList names = m_settings->value(Recent_key).toStringList();
    names.removeAll(QString());
    names.removeDuplicates();
    return names.mid(0, Recent_panorama_count);
}

void ViewerWindow::rememberPanorama(const QString& name)
{
    QStringList names = recentPanoramas();
    names.removeAll(name);
    names.prepend(name);
    m_settings->setValue(Recent_key, names.mid(0, Recent_panorama_count));
    fillRecentMenu();
}

void ViewerWindow::fillRecentMenu()
{
    Recent1->clear();
    const QStringList names = recentPanoramas();
    for (const QString& name : names) {
        // A name is the file system's: an & in it is no key of the menu's, a control no
        // character to show.
        QAction* entry =
            Recent1->addAction(QString::fromStdString(escapeOutsideText(name.toStdString())).replace('&', "&&"));
        connect(entry, &QAction::triggered, this, [this, name] {
            if (isHttpUrl(name.toStdString()))
                openRemote(name);
            else
                openLocal(name);
        });
    }
    Recent1->setEnabled(!names.isEmpty());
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
    QMessageBox box(QMessageBox::Critical, windowTitle(), message, QMessageBox::Ok, this);
    // The message may quote a file or a server, whose text is never markup.
    box.setTextFormat(Qt::PlainText);
    // The box's own event loop falls idle too; a refine frame started from there would
    // most likely fail the same way and open a box inside this one, for ever.
    TimerRefine->stop();
    m_errorBoxOpen = true;
    m_runModal(box);
    m_errorBoxOpen = false;
}

void ViewerWindow::RenderView(std::uint8_t Refine)
{
    TimerRefine->stop();
    if (!PanoLoaded)
        return;
    // Painted at the screen's own pixels: on a high-density screen a frame of the box's
    // logical size would be blown up and blurred.
    const double ratio = PaintBox1->devicePixelRatioF();
    Bitmap frame(deviceSize(PaintBox1->width()), deviceSize(PaintBox1->height()), PixelFormat::pf24bit);
    Content->Render(frame, Refine != 0 ? Sampling::Bilinear : Sampling::Nearest, m_view.centreX, m_view.centreY,
                    m_view.scale, m_view.kind);
    // The markers are copied only for a frame that shows a selection or an area being drawn.
    std::span<const Marker> markers = m_markers;
    std::vector<Marker> marked;
    if (m_selected || m_areaDrawn) {
        marked = m_markers;
        // The selected one is drawn last, over any that would cover its ring.
        if (m_selected && *m_selected < marked.size()) {
            Marker chosen = marked[*m_selected];
            chosen.selected = true;
            marked.erase(marked.begin() + static_cast<std::ptrdiff_t>(*m_selected));
            marked.push_back(chosen);
        }
        if (m_areaDrawn)
            marked.push_back(*m_areaDrawn);
        markers = marked;
    }
    if (!markers.empty())
        drawMarkers(frame, viewProjection(frame.width(), frame.height()), markers, Content->renderer().helpers());
    // Converted once here, so that every repaint is a plain copy.
    QImage image = toQImage(frame);
    image.setDevicePixelRatio(ratio);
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
    if (!PanoLoaded) {
        m_statusLine->setText(m_openFailure);
        return;
    }
    // 100 % shows one layer-0 pixel per screen pixel.
    const double zoom = 100 / m_view.scale;
    QStringList parts = {"Zoom " + (zoom >= 10 ? QString::number(std::lround(zoom)) : QString::number(zoom, 'g', 2)) +
                         " %"};
    const auto tiles = [](std::int64_t count) { return QString::number(count) + (count == 1 ? " tile" : " tiles"); };
    if (const std::int64_t loading = Content->tilesLoading(); loading > 0)
        parts << tiles(loading) + " loading";
    if (const std::int64_t failed = Content->tilesFailed(); failed > 0)
        parts << tiles(failed) + " failed (F5 reloads)";
    m_statusLine->setText(parts.join(", "));
}

ViewState ViewerWindow::view() const
{
    return {m_view.scale, m_view.centreX, m_view.centreY, PanoLoaded, Refined, m_view.kind};
}

const QImage& ViewerWindow::frame() const
{
    return PaintBox1->frame();
}

void ViewerWindow::InitialScale()
{
    m_view.scale = initialScale(Content->Projection(), Content->Height(), deviceSize(PaintBox1->width()));
}

PanoramaShape ViewerWindow::shape() const
{
    return {Content->Width(), Content->Height(), Content->Projection()};
}

int ViewerWindow::deviceSize(int logical) const
{
    return static_cast<int>(std::lround(logical * PaintBox1->devicePixelRatioF()));
}

int ViewerWindow::frameWidth() const
{
    return deviceSize(PaintBox1->width());
}

int ViewerWindow::frameHeight() const
{
    return deviceSize(PaintBox1->height());
}

ViewProjection ViewerWindow::viewProjection(int width, int height) const
{
    return ViewProjection(Content->Projection(), Content->Width(), Content->Height(), Content->Horizon(), width,
                          height, m_view.centreX, m_view.centreY, m_view.scale, m_view.kind);
}

bool ViewerWindow::openLocal(const QString& fileName)
{
    // The recent panoramas must still find it when the program starts elsewhere.
    const QString path = QFileInfo(fileName).absoluteFilePath();
    return openWith(path, [&](TPanoContent& content) { content.OpenLocal(QFile::encodeName(path).toStdString()); });
}

bool ViewerWindow::openRemote(const QString& url)
{
    m_settings->setValue(Last_url_key, url);
    return openWith(url, [&](TPanoContent& content) {
        const ProxySettings proxy = m_proxy.inUse();
        content.OpenRemote(url.toStdString(), proxy.host, proxy.port);
    });
}

bool ViewerWindow::openWith(const QString& name, const std::function<void(TPanoContent&)>& open)
{
    // While a remote description is awaited the event loop runs, and the user may
    // open another panorama: the open started last wins. The panorama shown stays
    // whole meanwhile, since the new one opens in a content of its own.
    // The user may choose to stay with the notes not saved, and the panorama shown.
    if (!notesMayBeLeft())
        return false;
    const std::uint64_t opening = ++m_opensStarted;
    const auto superseded = [&] { return opening != m_opensStarted; };
    // The shown panorama's transfers would hold the connections, maybe to the server
    // of the new description, for as long as they last.
    Content->cancelTransfers();
    reportErrors([&] {
        try {
            std::unique_ptr<TPanoContent> opened = newContent();
            open(*opened);
            if (superseded())
                return;
            // A remote panorama's notes are asked of its server, the event loop running.
            std::optional<AnnotationPage> notes = readAnnotations(name, *opened);
            if (superseded())
                return;
            Content = std::move(opened);
            m_view = initialView(shape(), deviceSize(PaintBox1->width()));
            PanoLoaded = true;
            m_openFailure.clear();
            m_panorama = name;
            m_describedProjection = Content->Projection();
            m_describedHorizon = Content->Horizon();
            rememberPanorama(name);
            // A remote page, and a file that was refused, are never written.
            m_notes->reset(notes.value_or(AnnotationPage{}), notes && !isHttpUrl(name.toStdString()), Content->Width(),
                           Content->Height());
        } catch (const std::exception& error) {
            if (superseded())
                return;
            // No box: the failure shows as no panorama in the window, and the status
            // line and the terminal the program was started from say why.
            PanoLoaded = false;
            m_panorama.clear();
            m_notes->reset({}, false, 0, 0);
            // The engine's message quotes what it read escaped already; the name is the user's.
            const std::string shownName = escapeOutsideText(name.toStdString());
            m_openFailure =
                QString("Cannot open %1: %2").arg(QString::fromStdString(shownName), QString::fromUtf8(error.what()));
            m_openFailure = m_openFailure.simplified();
            qWarning("Cannot open %s: %s", shownName.c_str(), error.what());
        }
        CopyView1->setEnabled(PanoLoaded);
        select(std::nullopt);
        // An open of the user's own starts a new tour.
        if (!m_touring)
            m_history.clear();
        updateEditMenu();
        // Every panorama starts flat, the one view they all have.
        m_view.kind = ViewKind::Flat;
        updateViewMenu();
        updateStatusLine();
        RenderView(0);
    });
    return PanoLoaded && !superseded();
}

void ViewerWindow::setView(double centreX, double centreY, double scale)
{
    if (!PanoLoaded)
        return;
    m_view.centreX = centreX;
    m_view.centreY = centreY;
    m_view.scale = scale;
    reportErrors([this] { RenderView(0); });
}

std::optional<ViewerWindow::Dropped> ViewerWindow::droppedPanorama(const QMimeData& mime)
{
    for (const QUrl& url : mime.urls()) {
        if (url.isLocalFile()) {
            const QFileInfo file(url.toLocalFile());
            if (!file.isDir())
                return Dropped{file.absoluteFilePath(), false};
            // A folder opens by the description it holds: a pano.txt, else a web
            // pyramid's descriptor (the one a Deep Zoom folder holds is beside it).
            const QDir folder(file.absoluteFilePath());
            for (const char* name : {"pano.txt", "info.json", "ImageProperties.xml"})
                if (folder.exists(name))
                    return Dropped{folder.filePath(name), false};
            return Dropped{folder.filePath("pano.txt"), false};
        }
        if (isHttpUrl(url.toString().toStdString()))
            return Dropped{url.toString(), true};
    }
    if (mime.hasText()) {
        const QString text = mime.text().trimmed();
        if (!text.contains(QRegularExpression(R"(\s)")) && isHttpUrl(text.toStdString()))
            return Dropped{text, true};
    }
    return std::nullopt;
}

void ViewerWindow::dragEnterEvent(QDragEnterEvent* event)
{
    if (droppedPanorama(*event->mimeData()))
        event->acceptProposedAction();
}

void ViewerWindow::dropEvent(QDropEvent* event)
{
    const auto dropped = droppedPanorama(*event->mimeData());
    if (!dropped)
        return;
    event->acceptProposedAction();
    if (dropped->remote)
        openRemote(dropped->name);
    else
        openLocal(dropped->name);
}

void ViewerWindow::FormResize()
{
    if (PanoLoaded)
        RenderView(0);
}

void ViewerWindow::FormKeyPress(QChar Key)
{
    if (Key == u'+' || Key == u'=') {
        m_view = zoomIn(m_view);
        RenderView(0);
    } else if (Key == u'-') {
        // Without a panorama nothing bounds the scale, which the next open sets afresh.
        m_view = PanoLoaded ? zoomOut(m_view, shape()) : zoomOut(m_view);
        RenderView(0);
    }
}

void ViewerWindow::Image1MouseMove(Qt::MouseButtons Buttons, Qt::KeyboardModifiers, int X, int Y)
{
    if ((Buttons & Qt::LeftButton) && PanoLoaded) {
        m_draggedSincePress = m_draggedSincePress || QPoint(X, Y) != m_pressedAt;
        if (m_notes->moving()) {
            // Where it was grabbed follows the pointer; past a fisheye's rim it waits.
            if (const auto at = panoramaPointAt(X, Y, true))
                m_notes->moveTo(std::llround(wrapped(std::round(at->x() + m_grabbedAt.x()))),
                                std::llround(at->y() + m_grabbedAt.y()));
        } else if (m_areaFrom) {
            // No outline until there is an area: one of no size would be drawn as a pin.
            if (const auto at = panoramaPointAt(X, Y, true)) {
                const Marker area = areaBetween(*m_areaFrom, *at);
                m_areaDrawn = area.w > 0 || area.h > 0 ? std::optional(area) : std::nullopt;
            }
        } else {
            // The scale counts panorama pixels per screen pixel; the pointer moves in logical ones.
            m_view = drag(m_view, shape(), PaintBox1->devicePixelRatioF(), LastMouseX, LastMouseY, X, Y);
        }
        RenderView(0);
    } else if (!m_markers.empty()) {
        if (const QString text = annotationAt(X, Y); !text.isEmpty())
            QToolTip::showText(PaintBox1->mapToGlobal(QPoint(X, Y)), noteTip(text), PaintBox1);
        else
            QToolTip::hideText();
    }
    LastMouseX = X;
    LastMouseY = Y;
}

void ViewerWindow::ArrowPan(int dx, int dy)
{
    if (!PanoLoaded)
        return;
    m_view = pan(m_view, shape(), PaintBox1->devicePixelRatioF(), dx, dy);
    RenderView(0);
}

void ViewerWindow::FormMouseWheelDown()
{
    FormKeyPress(u'+');
}

void ViewerWindow::FormMouseWheelUp()
{
    FormKeyPress(u'-');
}

void ViewerWindow::Ouvrirlocal1Click()
{
    // A dialog of its own for each open, gone once closed: a dialog kept keeps its name
    // box's completer watching the folder typed, whose list pops up over the window when
    // that folder changes and swallows the next click.
    QFileDialog dialog(this);
    dialog.setObjectName("OpenDialogLocal");
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    // The caption names the usual file, but a description may have any name ending in
    // .txt, and the web's pyramids open by their info.json, .dzi or
    // ImageProperties.xml: the dialog reads the patterns from the last parenthesised
    // group and, with the details hidden, shows only the caption.
    dialog.setNameFilter("Pano description (pano.txt) (*.txt *.json *.dzi *.xml)");
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setDefaultSuffix("txt");
    // It offers the previous choice again.
    dialog.selectFile(m_chosenLocal.isEmpty() ? QString("pano.txt") : m_chosenLocal);
    if (m_runModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    m_chosenLocal = dialog.selectedFiles().front();
    openLocal(m_chosenLocal);
}

void ViewerWindow::Ouvrirdistant1Click()
{
    QInputDialog box(this);
    box.setInputMode(QInputDialog::TextInput);
    box.setWindowTitle("Remote URL");
    box.setLabelText("Enter the URL of remote panorama");
    box.setTextValue(m_settings->value(Last_url_key, QString(Default_remote_URL)).toString());
    // Wide enough for an address; the box's layout would fit it to its prompt.
    if (auto* line = box.findChild<QLineEdit*>())
        line->setMinimumWidth(line->fontMetrics().horizontalAdvance(QString(Default_remote_URL)) * 3 / 2);
    if (m_runModal(box) != QDialog::Accepted)
        return;
    openRemote(box.textValue());
}

void ViewerWindow::Proxy1Click()
{
    // What was abandoned last time is not offered again.
    Dlg_proxy->setChoice(m_proxy);
    if (m_runModal(*Dlg_proxy) != QDialog::Accepted)
        return;
    m_proxy = Dlg_proxy->choice();
}

void ViewerWindow::Quitter1Click()
{
    close();
}

void ViewerWindow::Zoom1Click(QObject* Sender)
{
    FormKeyPress(Sender == Zoom1 ? u'+' : u'-');
}

void ViewerWindow::Zoom1001Click()
{
    m_view.scale = 1.0;
    RenderView(0);
}

void ViewerWindow::Zoominitial1Click()
{
    InitialScale();
    RenderView(0);
}

void ViewerWindow::Reload1Click()
{
    if (!PanoLoaded)
        return;
    Content->Reload();
    RenderView(0);
}

void ViewerWindow::CopyView1Click()
{
    if (!PanoLoaded)
        return;
    // The projection goes with the view only when it is not the description's.
    const Projection seen = Content->Projection();
    const bool ownHorizon =
        seen == Cylindrical &&
        Content->Horizon() != defaultHorizon(m_describedProjection, m_describedHorizon, Content->Height());
    const bool ownProjection = seen != m_describedProjection || ownHorizon;
    QGuiApplication::clipboard()->setText(
        viewCommandLine(m_panorama, m_view.centreX, m_view.centreY, m_view.scale, m_view.kind,
                        ownProjection ? std::optional(seen) : std::nullopt,
                        ownHorizon ? std::optional(Content->Horizon()) : std::nullopt));
}

void ViewerWindow::FullScreen1Click()
{
    // Real full screen: a maximised frameless window is still kept inside the work area
    // by the window manager, panels and all. The menu bar stays, as the way back.
    if (FullScreen1->isChecked()) {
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
    if (!PanoLoaded)
        return;
    requireViewFits(Content->Projection(), kind);
    m_view.kind = kind;
    updateViewMenu();
    RenderView(0);
}

void ViewerWindow::chooseProjection(Projection projection, std::optional<std::int32_t> horizon)
{
    if (!PanoLoaded)
        return;
    try {
        Content->setProjection(
            projection, horizon.value_or(defaultHorizon(m_describedProjection, m_describedHorizon, Content->Height())));
    } catch (const Error&) {
        // The menu checked its choice before it was refused.
        updateViewMenu();
        throw;
    }
    m_view = fitView(m_view, shape());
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
    if (!PanoLoaded)
        return;
    m_view = littlePlanet(m_view, shape(), deviceSize(PaintBox1->width()), deviceSize(PaintBox1->height()));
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
    // The menus' keys reach here when their shortcuts did not take them (no active
    // window); each does what its menu item does.
    const QKeySequence pressed(event->keyCombination());
    for (QAction* action : {AddNote1, DeleteNote1, Undo1, Redo1, SaveNotes1, Back1})
        if (action->isEnabled() && action->shortcuts().contains(pressed)) {
            action->trigger();
            return;
        }
    if (event->key() == Qt::Key_F11 || (event->key() == Qt::Key_Escape && FullScreen1->isChecked())) {
        FullScreen1->trigger(); // toggles the check mark, then enters or leaves full screen
        return;
    }
    const std::map<int, QAction*> menuKeys = {
        {Qt::Key_PageUp, Zoom1}, {Qt::Key_PageDown, Zoom2}, {Qt::Key_Home, Zoominitial1}, {Qt::Key_F5, Reload1}};
    if (const auto found = menuKeys.find(event->key());
        found != menuKeys.end() && event->modifiers() == Qt::NoModifier) {
        found->second->trigger();
        return;
    }
    // The arrows pan by a tenth of the view; with Alt, Ctrl or Meta they are another
    // command's (Alt+Left is Back), or none.
    const std::map<int, std::pair<int, int>> arrows = {
        {Qt::Key_Left, {-1, 0}}, {Qt::Key_Right, {1, 0}}, {Qt::Key_Up, {0, -1}}, {Qt::Key_Down, {0, 1}}};
    if (const auto arrow = arrows.find(event->key());
        arrow != arrows.end() &&
        !(event->modifiers() & (Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier))) {
        reportErrors([&] {
            ArrowPan(arrow->second.first * PaintBox1->width() / 10, arrow->second.second * PaintBox1->height() / 10);
        });
        return;
    }
    const QString typed = event->text();
    if (typed.isEmpty()) {
        QMainWindow::keyPressEvent(event);
        return;
    }
    reportErrors([&] {
        for (const QChar key : typed)
            FormKeyPress(key);
    });
}

void ViewerWindow::wheelEvent(QWheelEvent* event)
{
    // A notch is 120 eighths of a degree; finer wheels add up to whole notches.
    m_wheelAngle += event->angleDelta().y();
    reportErrors([this] {
        while (m_wheelAngle <= -120) {
            m_wheelAngle += 120;
            FormMouseWheelDown();
        }
        while (m_wheelAngle >= 120) {
            m_wheelAngle -= 120;
            FormMouseWheelUp();
        }
    });
    event->ignore();
}

void ViewerWindow::closeEvent(QCloseEvent* event)
{
    if (!notesMayBeLeft()) {
        event->ignore();
        return;
    }
    // No frame while the program shuts down.
    PanoLoaded = false;
    QMainWindow::closeEvent(event);
}

} // namespace pano
