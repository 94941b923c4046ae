#include "orvane_client.h"

// Placeholder until controller discovery lands.
void MainWindow::set_up_discovery() {}
void MainWindow::on_orvane_discovery(const Json&) {}
void MainWindow::stop_discovery() {}
