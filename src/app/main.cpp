#include "font_warm_up.h"
#include "orvane_client.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    FontWarmUp fonts;
    QApplication application(argc, argv);
    // Ties the window to its menu entry and icon on Wayland.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.orvane.Client"));
    fonts.finish();
    MainWindow window;
    application.exec();
    return 0;
}
