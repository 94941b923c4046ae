#include "orvane_client.h"

#include <algorithm>

// Controllers found by broadcast join the address list, once each, without
// credentials: choosing one still asks the user to log in.

namespace
{

// A flood of answers naming ever new hosts must not fill the address list
// and the preferences file: beyond this many in one run they are ignored...
constexpr int max_discovered_per_run = 256;
// ... and over all runs, once this many saved controllers were never used
// (four runs of a flood; at most about half a MiB of the file). Those that
// were used, and addresses the user typed, do not count.
constexpr int max_unused_saved = 1024;
// The longest host name there is; a longer "host" names no controller.
constexpr qsizetype max_host_length = 253;

// Found by discovery or typed, and neither logged into nor pinned.
bool never_used(const OrvaneController& controller)
{
    return controller.username.isEmpty() && controller.tls_fingerprint.isEmpty() &&
           controller.ssh_host_key.isEmpty();
}

} // namespace

void MainWindow::set_up_discovery()
{
    orvane_discovery = std::make_unique<OrvaneDiscovery>();
    QObject::connect(&orvane_discovery->signals, &WorkerSignals::received, this,
                     &MainWindow::on_orvane_discovery);
    if (discovery_enabled())
        orvane_discovery->start();
}

void MainWindow::on_orvane_discovery(const Json& reply)
{
    const auto host_member = reply.find("host");
    if (host_member == reply.end() || !host_member->is_string())
        return;
    const QString host = QString::fromStdString(host_member->get<std::string>());
    if (host.size() > max_host_length || get_controller_by_ip(host) ||
        discovery_added >= max_discovered_per_run || discovery_full)
        return;
    const auto unused =
        std::count_if(preferences.controllers.begin(), preferences.controllers.end(),
                      [](const ControllerPtr& saved) { return never_used(*saved); });
    if (unused >= max_unused_saved) {
        discovery_full = true;
        logger->warn("Discovery adds no more controllers: {} saved ones were never used; clearing "
                     "the history makes room",
                     unused);
        return;
    }
    preferences.controllers.push_back(std::make_shared<OrvaneController>(host));
    // Into an empty list the address becomes the current entry, which the
    // window takes as the user's choice.
    ip_history->addItem(host);
    save_preferences();
    if (++discovery_added == max_discovered_per_run)
        logger->warn("Discovery added {} controllers in this run; it adds no more",
                     max_discovered_per_run);
}

void MainWindow::stop_discovery()
{
    if (orvane_discovery)
        orvane_discovery->shutdown_signal();
}
