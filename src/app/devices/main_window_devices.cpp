/*
 * Gives the window's device methods empty bodies, so calling them has no effect.
 */
#include "orvane_client.h"

// Placeholder until the Devices tab lands.
void MainWindow::set_up_devices() {}
void MainWindow::process_devices(const Json&) {}
void MainWindow::process_device_event(const Json&) {}
void MainWindow::on_describe(const Json&, const Json&) {}
void MainWindow::delete_all_devices() {}
void MainWindow::release_descriptor_windows() {}
