// The yardstick: the least a Qt Widgets program does to show a window.
#include "startup_probe.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QWidget window;
    window.resize(996, 795);
    window.show();
    quit_when_painted(&window);
    application.exec();
    return 0;
}
