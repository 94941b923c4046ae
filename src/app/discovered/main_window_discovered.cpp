#include "orvane_client.h"

// Placeholder until the Discovered tab lands.
void MainWindow::set_up_discovered() {}
void MainWindow::process_discovered(const Json&) {}
void MainWindow::delete_all_discovered() {}
