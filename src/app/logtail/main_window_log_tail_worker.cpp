#include "orvane_client.h"

#include "logs/log_tail.h"

#include <QThreadPool>

// The window's side of the log tail worker: it is started once, handed the
// controller on every connection, told to drop its link when the connection
// goes, and stopped as the window closes. The host key it accepts on first
// use is written into the saved controller here, on the GUI thread.

void MainWindow::set_up_log_tail()
{
    log_tail = std::make_unique<LogTail>(this);
    TailSignals* tail = log_tail->signals.get();
    QObject::connect(tail, &TailSignals::received, this, &MainWindow::on_log_tail,
                     Qt::QueuedConnection);
    QObject::connect(tail, &TailSignals::error, this, &MainWindow::on_log_tail_error,
                     Qt::QueuedConnection);
    QObject::connect(tail, &TailSignals::host_key, this, &MainWindow::on_log_tail_host_key,
                     Qt::QueuedConnection);
    // The worker holds its thread for the whole run: on a thread of its own
    // beside the pool's, so that it never waits for a free one (as a second
    // window's worker would on a small machine) and never keeps other work waiting.
    threadpool->reserveThread();
    threadpool->startOnReservedThread(log_tail.get());
}

void MainWindow::hand_controller_to_log_tail()
{
    if (!preferences.last_controller)
        return;
    Q_EMIT log_tail->signals->controller(*preferences.last_controller);
    log_tail_address = preferences.last_controller->ip_address;
}

void MainWindow::close_log_tail()
{
    Q_EMIT log_tail->signals->close_connection();
    log_tail_address.clear();
}

void MainWindow::stop_log_tail()
{
    if (log_tail)
        log_tail->shutdown_signal();
}

void MainWindow::wait_for_log_tail()
{
    if (!log_tail)
        return;
    log_tail->shutdown_signal();
    log_tail->wait_until_finished(-1);
    log_tail.reset();
}

void MainWindow::on_log_tail_host_key(const QString& key)
{
    if (log_tail_address.isEmpty())
        return;
    const ControllerPtr controller = get_controller_by_ip(log_tail_address);
    if (!controller || !controller->ssh_host_key.isEmpty())
        return;
    controller->ssh_host_key = key;
    save_preferences();
}
