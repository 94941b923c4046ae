/*
 * Runs a simulated controller in the test process, takes a window through connecting to it, and
 * captures or builds the JSON messages involved. The order matters: the ports reach the window
 * through two environment variables read when its connection object is made, so the controller has
 * to be started before the window.
 */
#include "link_support.h"

#include "window_support.h"

#include <QTest>

std::unique_ptr<SimulatedController> start_quiet_controller(QString* error,
                                                            const QHostAddress& address)
{
    SimulatedControllerOptions options;
    options.address = address;
    // Port 0 lets the system pick a free port, as ssh_port does below; the real numbers exist only
    // after listen() and are read back from the controller.
    options.port = 0;
    options.username = sim_user;
    options.password = sim_password;
    options.timeline = false;
    // The window tails the log of every controller it connects to.
    options.ssh = true;
    options.ssh_port = 0;
    auto controller = std::make_unique<SimulatedController>(options);
    if (!controller->listen(error))
        return nullptr;
    // Read by the window's connection object when it is made.
    qputenv("ORVANE_RPC_PORT", QByteArray::number(controller->port()));
    qputenv("ORVANE_SSH_PORT", QByteArray::number(controller->ssh_port()));
    return controller;
}

void record_requests(SimulatedController& controller, QList<Json>& requests)
{
    // The slot holds a reference to the list, so `requests` must stay alive as long as the
    // controller can still emit.
    QObject::connect(&controller, &SimulatedController::request_received, &controller,
                     [&requests](const Json& request) { requests.append(request); });
}

std::unique_ptr<MainWindow> connect_and_list(std::unique_ptr<MainWindow> window,
                                             const QString& address, int wait_ms)
{
    fill(*window, address, sim_user, sim_password);
    QTest::mouseClick(window->connect_btn, Qt::LeftButton);
    const bool listed = QTest::qWaitFor(
        [&] {
            return window->state == OrvaneClientState::CONNECTED && !window->programs().empty();
        },
        wait_ms);
    // On a timeout the parameter still owns the window, so it is destroyed on return.
    return listed ? std::move(window) : nullptr;
}

QByteArray notification_text(const char* method, const Json& params)
{
    return QByteArray::fromStdString(
        Json{{"jsonrpc", "2.0"}, {"method", method}, {"params", params}}.dump());
}
