// The cutter window, started by carvell when it is run without arguments.
#include "cutter_window.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

namespace {

// Qt's own handler of the messages while the window's platform starts.
QtMessageHandler qtMessages = nullptr;

// A display that is named but cannot be reached (a forwarding gone, a server stopped)
// ends Qt with a fatal message and an abort, leaving a core: told as no display is.
void displayUnreachable(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtFatalMsg) {
        qtMessages(type, context, message);
        return;
    }
    std::fputs("carvell: the cutter window needs a display, and the one set cannot be reached; give a picture to "
               "cut without a window (carvell --help)\n",
               stderr);
    std::_Exit(2);
}

} // namespace

int main(int argc, char** argv)
{
    qtMessages = qInstallMessageHandler(displayUnreachable);
    QApplication application(argc, argv);
    qInstallMessageHandler(qtMessages);
    QCoreApplication::setApplicationName(QStringLiteral("carvell"));
    // Lets the desktop match the window to carvell.desktop and so to its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("carvell"));
    pano::CutterWindow window;
    window.show();
    return application.exec();
}
