#pragma once

#include "devices/descriptor.h"
#include "devices/device.h"
#include "json.h"

#include <QObject>
#include <memory>
#include <vector>

class ControllerSession;
class ListFilter;
class MainWindow;
class OutcomeBar;
struct Theme;
namespace spdlog
{
class logger;
}

// The Devices tab: one record with its card per device the controller lists,
// kept sorted by instance id and brought up to date by the controller's
// device events, and the descriptor windows the cards open.
class DevicesArea : public QObject
{
    Q_OBJECT

public:
    // Cards go into `window`'s device list, filtered by what `filter` gives
    // once the filters exist; descriptor windows open in the theme `theme`
    // is when they open, centred on `window`.
    DevicesArea(MainWindow& window, ControllerSession& session, ListFilter* const& filter,
                const Theme& theme, OutcomeBar& outcomes, std::shared_ptr<spdlog::logger> logger);
    ~DevicesArea() override;

    void process_devices(const Json& list);
    void process_device_event(const Json& message);
    void on_describe(const Json& reply, const Json& request);
    void delete_all_devices();
    // The next listing follows a gap in the link: it also brings the records
    // kept through the gap up to date.
    void relist_next() { relisting = true; }
    // The descriptor windows go with the main window.
    void release_descriptor_windows();

    std::vector<std::unique_ptr<Device>> devices;
    // They have no parent and live until the main window closes (closing one
    // only hides it).
    std::vector<std::unique_ptr<DescriptorWidget>> descriptor_window_dialogs;

private:
    bool relisting = false;
    MainWindow& window;
    ControllerSession& session;
    ListFilter* const& filter;
    const Theme& theme;
    OutcomeBar& outcomes;
    std::shared_ptr<spdlog::logger> logger;
};
