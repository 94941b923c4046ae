#include "link_support.h"

std::unique_ptr<SimulatedController> start_quiet_controller(QString* error,
                                                            const QHostAddress& address)
{
    SimulatedControllerOptions options;
    options.address = address;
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
    QObject::connect(&controller, &SimulatedController::request_received, &controller,
                     [&requests](const Json& request) { requests.append(request); });
}
