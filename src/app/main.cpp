#include "orvane_client.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    // Ties the window to its menu entry and icon on Wayland.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.orvane.Client"));
    MainWindow window;
    application.exec();
    return 0;
}
