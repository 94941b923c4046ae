#pragma once

#include "discovered/discovered.h"
#include "json.h"
#include "link/orvane_discovery.h"

#include <QObject>
#include <memory>
#include <vector>

class ClientHost;
class ControllerSession;
class ListFilter;
class MainWindow;
struct Preferences;
namespace spdlog
{
class logger;
}

// The controllers found: those the connected controller lists on the
// Discovered tab, kept sorted by id, and those that answer this client's own
// broadcast, which join the address list once each, without credentials.
class DiscoveryArea : public QObject
{
    Q_OBJECT

public:
    // Cards go into `window`'s Discovered list, filtered by what `filter`
    // gives once the filters exist; found addresses join `preferences`,
    // saved through `host`.
    DiscoveryArea(MainWindow& window, ControllerSession& session, Preferences& preferences,
                  ClientHost& host, ListFilter* const& filter,
                  std::shared_ptr<spdlog::logger> logger);
    ~DiscoveryArea() override;

    // The Discovered tab.
    void process_discovered(const Json& list);
    void delete_all_discovered();
    // The next listing follows a gap in the link: controllers it no longer
    // lists go.
    void relist_next() { relisting = true; }
    std::vector<std::unique_ptr<Discovered>> discovered;

    // Broadcasting for controllers: started once the window is built.
    void start_discovery();
    void on_orvane_discovery(const Json& reply);
    void stop_discovery();
    // The saved controllers were cleared: discovery may add again.
    void make_room() { discovery_full = false; }
    OrvaneDiscovery* discovery() const { return orvane_discovery.get(); }

private:
    bool relisting = false;
    MainWindow& window;
    ControllerSession& session;
    Preferences& preferences;
    ClientHost& host;
    ListFilter* const& filter;
    std::shared_ptr<spdlog::logger> logger;
    std::unique_ptr<OrvaneDiscovery> orvane_discovery;
    int discovery_added = 0;     // controllers that discovery added in this run
    bool discovery_full = false; // the saved controllers never used reached their bound
};
