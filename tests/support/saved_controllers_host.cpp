/*
 * Keeps saved controllers in memory and writes them to a file on each save, counting the saves so
 * that a test can tell how often one was asked for.
 */
#include "saved_controllers_host.h"

#include <QtTest>

ControllerPtr Host::get_controller_by_ip(const QString& ip_address) const
{
    for (const auto& controller : preferences.controllers)
        if (controller->ip_address == ip_address)
            return controller;
    return nullptr;
}

void Host::save_preferences()
{
    ++saves;
    QVERIFY(::save_preferences(preferences, file).isEmpty());
}

ControllerPtr Host::add_controller(const QString& address, const QString& fingerprint)
{
    auto controller = std::make_shared<OrvaneController>(address);
    controller->tls_fingerprint = fingerprint;
    // The caller and the list share one object, so changes made to it later go into the next save;
    // adding alone writes nothing.
    preferences.controllers.push_back(controller);
    return controller;
}
