#include "orvane_client.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    MainWindow window;
    application.exec();
    return 0;
}
