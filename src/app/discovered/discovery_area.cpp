#include "discovered/discovery_area.h"

#include "cards/card_listing.h"
#include "cards/lazy_card.h"
#include "cards/list_filter.h"
#include "orvane_client.h"
#include "session/controller_session.h"

#include <algorithm>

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

DiscoveryArea::DiscoveryArea(MainWindow& window, ControllerSession& session,
                             Preferences& preferences, ClientHost& host, ListFilter* const& filter,
                             std::shared_ptr<spdlog::logger> logger)
    : QObject(&window)
    , window(window)
    , session(session)
    , preferences(preferences)
    , host(host)
    , filter(filter)
    , logger(std::move(logger))
{
    session.router.on_reply("discovered", [this](const Json& reply, const Json&) {
        if (const Json* listing = ControllerSession::discovered_listing(reply))
            process_discovered(*listing);
    });
}

DiscoveryArea::~DiscoveryArea() = default;

void DiscoveryArea::process_discovered(const Json& list)
{
    if (relisting) {
        relisting = false;
        const CardListBatch batch(window.discovered_scroll);
        refresh_records(discovered, new_discovered_entries(list, [](const QString&) { return false; }),
                        &DiscoveredEntry::id);
    }
    if (list.empty())
        return;
    std::vector<std::string> rejected;
    auto entries = new_discovered_entries(list, known_ids(discovered, &Discovered::id), &rejected);
    for (const std::string& entry : rejected)
        logger->debug("Unable to read discovered controller: {}", entry);
    add_records(discovered, std::move(entries), &session.link(), &Discovered::id);
    add_cards(&window, discovered, window.discovered_scroll, filter);
}

void DiscoveryArea::delete_all_discovered()
{
    // Hidden while thousands of cards go, which would each be taken out
    // of a shown list.
    const CardListBatch batch(window.discovered_scroll);
    discovered.clear();
}

void DiscoveryArea::start_discovery()
{
    orvane_discovery = std::make_unique<OrvaneDiscovery>();
    QObject::connect(&orvane_discovery->signals, &WorkerSignals::received, this,
                     &DiscoveryArea::on_orvane_discovery);
    if (discovery_enabled())
        orvane_discovery->start();
}

void DiscoveryArea::on_orvane_discovery(const Json& reply)
{
    const auto host_member = reply.find("host");
    if (host_member == reply.end() || !host_member->is_string())
        return;
    const QString host = QString::fromStdString(host_member->get<std::string>());
    if (host.size() > max_host_length || this->host.get_controller_by_ip(host) ||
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
    window.ip_history->addItem(host);
    this->host.save_preferences();
    if (++discovery_added == max_discovered_per_run)
        logger->warn("Discovery added {} controllers in this run; it adds no more",
                     max_discovered_per_run);
}

void DiscoveryArea::stop_discovery()
{
    if (orvane_discovery)
        orvane_discovery->shutdown_signal();
}
