// The viewer's main window: it owns the panorama content, keeps the view (the zoom
// scale and the panorama point at the centre), turns menu commands, keys, left-button
// drags and wheel notches into new frames painted by the engine, and paints the view
// once more with bilinear sampling when the user pauses. It also holds the proxy
// settings for the life of the program.
#pragma once

#include "pano_content.h"

#include <QMainWindow>

#include <cstdint>
#include <functional>
#include <memory>

class QAction;
class QDialog;
class QFileDialog;
class QMenu;
class QTimer;

namespace pano {

class HttpClient;
class PaintBox;
class TDlg_proxy;

// What the remote open offers every time: a web server on this machine.
inline constexpr const char* Default_remote_URL = "http://localhost/grande/oiseaux/pano.txt";

class TForm1 : public QMainWindow {
    Q_OBJECT

    // Declared before Content, which uses it until its last completion.
    std::unique_ptr<HttpClient> m_http;

public:
    // http fetches remote panoramas; null for one over Qt Network.
    explicit TForm1(std::unique_ptr<HttpClient> http = nullptr, QWidget* parent = nullptr);
    ~TForm1() override;

    // Runs a modal dialog and returns its result code. Every dialog the window shows
    // (the open dialog, the URL box, the proxy dialog, the error box) goes through
    // it, so that a test can play the user's part.
    using ModalRunner = std::function<int(QDialog&)>;
    void setModalRunner(ModalRunner runner) { m_runModal = std::move(runner); }

    // Opens a panorama as the menu does once the user has named it. A failure shows
    // no message: no panorama is open afterwards, and the reason goes to stderr.
    void openLocal(const QString& fileName);
    void openRemote(const QString& url);

    // Paints one frame of the view: Refine 0 nearest, 1 bilinear. Raises what the
    // engine raises.
    void RenderView(std::uint8_t Refine);
    // The scale that shows the panorama's height across the paint box's width.
    void InitialScale();

    // Handlers. Those that paint may raise what RenderView raises; the window's
    // event entry points show it in an error box.
    void FormResize();
    void FormKeyPress(QChar Key);
    void Image1MouseMove(Qt::MouseButtons Buttons, Qt::KeyboardModifiers Shift, int X, int Y);
    void FormMouseWheelDown();
    void FormMouseWheelUp();
    void Ouvrirlocal1Click();
    void Ouvrirdistant1Click();
    void Proxy1Click();
    void Quitter1Click();
    void Zoom1Click(QObject* Sender);
    void Zoom1001Click();
    void Zoominitial1Click();
    // The action has toggled its own check mark before this runs.
    void FullScreen1Click();
    void ApplicationEvents1Idle();
    void TimerRefineTimer();

    QMenu* Fichier1;
    QAction* Ouvrirlocal1;
    QAction* Ouvrirdistant1;
    QAction* N1;
    QAction* Proxy1;
    QAction* N3;
    QAction* Quitter1;
    QMenu* Display1;
    QAction* Zoom1;
    QAction* Zoom2;
    QAction* Zoom1001;
    QAction* Zoominitial1;
    QAction* N2;
    QAction* FullScreen1;
    PaintBox* PaintBox1;
    // One dialog for every open, so that it offers the previous choice again.
    QFileDialog* OpenDialogLocal;
    QTimer* TimerRefine;
    TDlg_proxy* Dlg_proxy;

    double Scale = 0;        // layer-0 pixels per window pixel
    bool PanoLoaded = false; // only then are frames painted and drags accepted
    double CentreX = 0;      // the panorama point at the window centre
    double CentreY = 0;
    int LastMouseX = 0; // pointer position of the previous move over the paint box
    int LastMouseY = 0;
    std::unique_ptr<TPanoContent> Content;
    bool Refined = false; // the last frame painted was bilinear
    bool UseProxy = false;
    QString ProxyServer;
    QString ProxyServerPort = "80";

signals:
    // After every frame painted, with its Refine.
    void framePainted(int refine);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // The steps every open shares once the content has been asked to open.
    void openWith(const QString& name, const std::function<void()>& open);
    void createMenus();
    // Runs one handler as the event loop's entry point: an error it raises goes to
    // an error box instead of through Qt's event dispatch.
    void reportErrors(const std::function<void()>& handler);

    ModalRunner m_runModal;
    int m_wheelAngle = 0;   // eighths of a degree not yet making a whole notch
    QRect m_normalGeometry; // where full screen returns to
};

} // namespace pano
