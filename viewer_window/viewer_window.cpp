// The viewer's main window.
#include "viewer_window.h"

#include "bitmap.h"
#include "frame_image.h"
#include "paint_box.h"
#include "proxy_dialog.h"
#include "qt_clock.h"
#include "qt_http_client.h"
#include "view_settings.h"

#include <QAbstractEventDispatcher>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QStatusBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <numbers>
#include <utility>

namespace pano {

ViewerWindow::ViewerWindow(Seams seams, QWidget* parent)
    : QMainWindow(parent), m_http(seams.http ? std::move(seams.http) : std::make_unique<QtHttpClient>()),
      TimerRefine(seams.refineTimer ? std::move(seams.refineTimer) : std::make_unique<QtRefineTimer>()),
      m_clock(seams.clock ? std::move(seams.clock) : std::make_unique<QtClock>()),
      Content(std::make_unique<TPanoContent>(m_http.get(), nullptr, m_clock.get())),
      m_runModal([](QDialog& dialog) { return dialog.exec(); })
{
    setWindowTitle("Vistrane");
    createMenus();

    PaintBox1 = new PaintBox(this);
    PaintBox1->setObjectName("PaintBox1");
    setCentralWidget(PaintBox1);
    connect(PaintBox1, &PaintBox::resized, this, [this] { reportErrors([this] { FormResize(); }); });
    connect(PaintBox1, &PaintBox::mouseMoved, this,
            [this](Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers, int x, int y) {
                reportErrors([&] { Image1MouseMove(buttons, modifiers, x, y); });
            });

    OpenDialogLocal = new QFileDialog(this);
    OpenDialogLocal->setObjectName("OpenDialogLocal");
    OpenDialogLocal->setAcceptMode(QFileDialog::AcceptOpen);
    OpenDialogLocal->setFileMode(QFileDialog::ExistingFile);
    // The caption names the usual file, but a description may have any name ending in
    // .txt: the dialog reads the pattern from the last parenthesised group and, with
    // the details hidden, shows only the caption.
    OpenDialogLocal->setNameFilter("Pano description (pano.txt) (*.txt)");
    OpenDialogLocal->setOption(QFileDialog::HideNameFilterDetails);
    OpenDialogLocal->setDefaultSuffix("txt");
    OpenDialogLocal->selectFile("pano.txt");

    TimerRefine->setTimeout([this] { reportErrors([this] { TimerRefineTimer(); }); });
    // The event loop is about to wait: nothing is left to do, the user has paused.
    connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
            [this] { ApplicationEvents1Idle(); });
    // A tile that arrives may show in the refine frame, so that frame waits for the
    // tiles still coming in.
    Content->setTileArrived([this] { TimerRefine->start(); });
    Content->setTilesChanged([this] { updateStatusLine(); });

    m_statusLine = new QLabel(this);
    m_statusLine->setObjectName("StatusLine");
    statusBar()->addWidget(m_statusLine, 1);

    Dlg_proxy = new ProxyDialog(this);
    Dlg_proxy->setObjectName("Dlg_proxy");

    // A paint box of 640 x 380 between the menu and the status line, in the middle of the screen.
    resize(640, 380 + menuBar()->sizeHint().height() + statusBar()->sizeHint().height());
    if (const QScreen* display = screen())
        move(display->availableGeometry().center() - rect().center());
}

ViewerWindow::~ViewerWindow() = default;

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
    separator(Fichier1, "N1");
    Proxy1 = item(Fichier1, "Proxy1", "Proxy ...", &ViewerWindow::Proxy1Click);
    separator(Fichier1, "N3");
    Quitter1 = item(Fichier1, "Quitter1", "Quit", &ViewerWindow::Quitter1Click);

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
    Content->Render(frame, Refine != 0 ? Sampling::Bilinear : Sampling::Nearest, CentreX, CentreY, Scale);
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
    const double zoom = 100 / Scale;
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
    return {Scale, CentreX, CentreY, PanoLoaded, Refined};
}

const QImage& ViewerWindow::frame() const
{
    return PaintBox1->frame();
}

void ViewerWindow::InitialScale()
{
    Scale = pano::InitialScale(*Content, deviceSize(PaintBox1->width()));
}

int ViewerWindow::deviceSize(int logical) const
{
    return static_cast<int>(std::lround(logical * PaintBox1->devicePixelRatioF()));
}

void ViewerWindow::openLocal(const QString& fileName)
{
    openWith(fileName, [&] { Content->OpenLocal(QFile::encodeName(fileName).toStdString()); });
}

void ViewerWindow::openRemote(const QString& url)
{
    openWith(url, [&] {
        const ProxySettings proxy = m_proxy.inUse();
        Content->OpenRemote(url.toStdString(), proxy.host, proxy.port);
    });
}

void ViewerWindow::openWith(const QString& name, const std::function<void()>& open)
{
    reportErrors([&] {
        try {
            open();
            InitialScale();
            CentreX = InitialCentreX(*Content);
            CentreY = InitialCentreY(*Content);
            PanoLoaded = true;
            m_openFailure.clear();
        } catch (const std::exception& error) {
            // No box: the failure shows as no panorama in the window, and the status
            // line and the terminal the program was started from say why.
            PanoLoaded = false;
            m_openFailure = QString("Cannot open %1: %2").arg(name, QString::fromUtf8(error.what())).simplified();
            qWarning("Cannot open %s: %s", qUtf8Printable(name), error.what());
        }
        updateStatusLine();
        RenderView(0);
    });
}

void ViewerWindow::FormResize()
{
    if (PanoLoaded)
        RenderView(0);
}

void ViewerWindow::FormKeyPress(QChar Key)
{
    if (Key == u'+' || Key == u'=') {
        Scale = Scale / std::numbers::sqrt2;
        if (Scale < 0.5)
            Scale = 0.5;
        RenderView(0);
    } else if (Key == u'-') {
        // Beyond twice the scale at which the whole panorama fits in one screen pixel
        // there is nothing more to see, and the scale would in the end overflow.
        Scale = Scale * std::numbers::sqrt2;
        if (PanoLoaded)
            Scale = std::min(Scale, 2.0 * std::max(Content->Width(), Content->Height()));
        RenderView(0);
    }
}

void ViewerWindow::Image1MouseMove(Qt::MouseButtons Buttons, Qt::KeyboardModifiers, int X, int Y)
{
    if ((Buttons & Qt::LeftButton) && PanoLoaded) {
        // Scale counts panorama pixels per screen pixel; the pointer moves in logical ones.
        const double ratio = PaintBox1->devicePixelRatioF();
        CentreX = CentreX + Scale * ratio * (LastMouseX - X);
        CentreY = CentreY + Scale * ratio * (LastMouseY - Y);
        // Once each way per move: one step never spans more than a turn.
        if (wrapsAround(Content->Projection())) {
            if (CentreX < 0)
                CentreX = CentreX + Content->Width();
            if (CentreX > Content->Width())
                CentreX = CentreX - Content->Width();
        }
        if (CentreY < 0)
            CentreY = 0;
        if (CentreY > Content->Height())
            CentreY = Content->Height();
        RenderView(0);
    }
    LastMouseX = X;
    LastMouseY = Y;
}

void ViewerWindow::ArrowPan(int dx, int dy)
{
    if (!PanoLoaded)
        return;
    const double ratio = PaintBox1->devicePixelRatioF();
    CentreX = CentreX + Scale * ratio * dx;
    CentreY = std::clamp(CentreY + Scale * ratio * dy, 0.0, static_cast<double>(Content->Height()));
    // A step of a zoomed-out view can span more than a turn.
    if (wrapsAround(Content->Projection())) {
        CentreX = std::fmod(CentreX, static_cast<double>(Content->Width()));
        if (CentreX < 0)
            CentreX = CentreX + Content->Width();
    }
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
    if (m_runModal(*OpenDialogLocal) != QDialog::Accepted)
        return;
    const QStringList chosen = OpenDialogLocal->selectedFiles();
    if (!chosen.isEmpty())
        openLocal(chosen.front());
}

void ViewerWindow::Ouvrirdistant1Click()
{
    QInputDialog box(this);
    box.setInputMode(QInputDialog::TextInput);
    box.setWindowTitle("Remote URL");
    box.setLabelText("Enter the URL of remote panorama");
    box.setTextValue(Default_remote_URL);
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
    Scale = 1.0;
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
    // The arrows pan by a tenth of the view.
    const std::map<int, std::pair<int, int>> arrows = {
        {Qt::Key_Left, {-1, 0}}, {Qt::Key_Right, {1, 0}}, {Qt::Key_Up, {0, -1}}, {Qt::Key_Down, {0, 1}}};
    if (const auto arrow = arrows.find(event->key()); arrow != arrows.end()) {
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
    // No frame while the program shuts down.
    PanoLoaded = false;
    QMainWindow::closeEvent(event);
}

} // namespace pano
