/*
 * Keeps the device records, their cards and the descriptor windows in step with what the
 * controller sends. The constructor routes listing replies, describe replies and device
 * notifications to the handlers here. A listing first refreshes the records already held, if
 * relist_next() was called, then adds records for ids not yet known, and cards last. An event goes
 * through apply_event with a callback that requests a new listing, whose reply arrives at
 * process_devices again.
 */
#include "devices/devices_area.h"

#include "cards/card_listing.h"
#include "cards/lazy_card.h"
#include "cards/list_filter.h"
#include "devices/descriptor_payload.h"
#include "one_line_text.h"
#include "orvane_client.h"
#include "outcomes/outcome_bar.h"
#include "panes/text_pane_tools.h"
#include "session/controller_session.h"
#include "tools/side_window_look.h"
#include "widgets/screen_fit.h"

#include <algorithm>

namespace
{

// The first parameter of a request as a title shows it: for a card's
// request, the instance id.
QString first_param(const Json& request)
{
    // All three checks come before front(), which is undefined on an empty array; a request
    // without usable params gives a null string, so the title is empty.
    const auto params = request.find("params");
    if (params == request.end() || !params->is_array() || params->empty())
        return {};
    return one_line_text(params->front());
}

} // namespace

DevicesArea::DevicesArea(MainWindow& window, ControllerSession& session, ListFilter* const& filter,
                         const Theme& theme, OutcomeBar& outcomes,
                         std::shared_ptr<spdlog::logger> logger)
    : QObject(&window)
    , window(window)
    , session(session)
    , filter(filter)
    , theme(theme)
    , outcomes(outcomes)
    , logger(std::move(logger))
{
    // The callbacks registered here capture this, so the router must not call them once this
    // object is gone. A reply for which devices_listing gives null is ignored.
    session.router.on_reply("devices", [this](const Json& reply, const Json&) {
        if (const Json* listing = ControllerSession::devices_listing(reply))
            process_devices(*listing);
    });
    session.router.on_reply("describe", [this](const Json& reply, const Json& request) {
        on_describe(reply, request);
    });
    session.router.on_notification("onDeviceEvent",
                                   [this](const Json& message) { process_device_event(message); });
}

DevicesArea::~DevicesArea() = default;

void DevicesArea::process_devices(const Json& list)
{
    if (relisting) {
        // Cleared at once: one relist_next() call covers one listing, and later ones only add.
        relisting = false;
        const CardListBatch batch(window.devices_scroll);
        // The predicate calls no id known, so entries for devices that already have a record are
        // read too; the refresh needs them. Errors are not collected here, as the pass below
        // collects and logs them.
        const auto listed = new_device_entries(list, [](const QString&) { return false; });
        refresh_records(devices, listed, &DeviceEntry::instance_id,
                        [](Device* device) { device->set_status(); });
    }
    std::vector<std::string> rejected;
    auto entries = new_device_entries(list, known_ids(devices, &Device::instance_id), &rejected);
    for (const std::string& error : rejected)
        logger->critical("Unable to create a device: {}", error);
    // Records go in before add_cards, which works on the devices list and so must find the new
    // ones there.
    add_records(devices, std::move(entries), &session.link(), &Device::instance_id);
    add_cards(&window, devices, window.devices_scroll, filter,
              [](Device* device, std::size_t) { device->set_status(); });
}

void DevicesArea::process_device_event(const Json& message)
{
    apply_event(devices, &Device::instance_id, message, filter,
                [this] { session.send(ControllerSession::devices_request()); });
}

void DevicesArea::on_describe(const Json& reply, const Json& request)
{
    logger->critical("In on_describe");
    const QString title = first_param(request);
    const DescriptorText descriptor = descriptor_from_reply(reply);
    const QString why = descriptor.failure;
    if (!why.isEmpty()) {
        logger->critical("Unable to show the descriptor of {}: {}", title.toStdString(),
                         why.toStdString());
        outcomes.show_failure(QStringLiteral("Unable to show the descriptor of %1: %2")
                                  .arg(title, one_line_text(why)));
        return;
    }

    // Until the push_back at the end this pointer owns the parentless window; after that move it
    // is null, so every use of it comes before.
    auto dialog = std::make_unique<DescriptorWidget>();
    // The theme shown now; later changes of theme do not reach it.
    apply_theme(dialog.get(), theme);
    dialog->setWindowTitle(title);
    // A descriptor is data, never markup.
    dialog->descriptor_area->setPlainText(descriptor.text);
    TextPaneTools::install(dialog->descriptor_area, logger, descriptor_file_name(title));
    // Placed before show(), so the window does not first appear elsewhere and then jump.
    place_inside_screen(dialog.get(), centred_on(*dialog, window), &window);
    dialog->show();
    dialog->setWindowIcon(application_icon());
    descriptor_window_dialogs.push_back(std::move(dialog));
}

void DevicesArea::delete_all_devices()
{
    // Hidden while thousands of cards go, which would each be taken out
    // of a shown list.
    const CardListBatch batch(window.devices_scroll);
    // This loop only logs: it stops at the first record without a card, and the clear below still
    // drops every record.
    for (const auto& device : devices) {
        if (!device->window) {
            logger->critical("Error deleting devices: device {} has no card",
                             device->instance_id.toStdString());
            break;
        }
    }
    // Each record takes its card out of the list and deletes it as it goes.
    devices.clear();
}

void DevicesArea::release_descriptor_windows()
{
    // The vector is the sole owner, so clearing it destroys the windows, open or hidden.
    descriptor_window_dialogs.clear();
}
