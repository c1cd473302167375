// The cutter window, started by carvell when it is run without arguments.
#include "cutter_window.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("carvell"));
    // Lets the desktop match the window to carvell.desktop and so to its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("carvell"));
    pano::CutterWindow window;
    window.show();
    return application.exec();
}
