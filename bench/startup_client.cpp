// The client's own start, as main() does it, ending at the first paint.
#include "orvane_client.h"
#include "startup_probe.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    MainWindow window;
    quit_when_painted(&window);
    application.exec();
    return 0;
}
