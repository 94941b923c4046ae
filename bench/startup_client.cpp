// The client's own start, as main() does it, ending at the first paint.
#include "font_warm_up.h"
#include "orvane_client.h"
#include "startup_probe.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    FontWarmUp fonts;
    QApplication application(argc, argv);
    fonts.finish();
    MainWindow window;
    quit_when_painted(&window);
    application.exec();
    return 0;
}
