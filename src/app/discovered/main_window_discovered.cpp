#include "cards/lazy_card.h"
#include "cards/list_filter.h"
#include "code_point_order.h"
#include "orvane_client.h"

#include <QSet>
#include <algorithm>

// The window's side of the Discovered tab: the controllers that the connected
// controller found, kept sorted by id. Cards are made once and never updated.

void MainWindow::set_up_discovered()
{
    session->router.on_reply("discovered", [this](const Json& reply, const Json&) {
        const Json& result = reply.at("result");
        if (result.is_array() && !result.empty())
            process_discovered(result);
    });
}

void MainWindow::process_discovered(const Json& list)
{
    std::vector<std::string> rejected;
    QSet<QString> known_ids;
    for (const auto& record : discovered)
        known_ids.insert(record->id);
    auto entries = new_discovered_entries(
        list, [&known_ids](const QString& id) { return known_ids.contains(id); }, &rejected);
    for (const std::string& entry : rejected)
        logger->debug("Unable to read discovered controller: {}", entry);
    for (DiscoveredEntry& entry : entries)
        discovered.push_back(std::make_unique<Discovered>(std::move(entry), client));

    std::vector<QString> ids;
    ids.reserve(discovered.size());
    for (const auto& record : discovered)
        ids.push_back(record->id);
    std::vector<std::unique_ptr<Discovered>> sorted;
    sorted.reserve(discovered.size());
    for (std::size_t position : sorted_order(ids))
        sorted.push_back(std::move(discovered[position]));
    discovered = std::move(sorted);

    // Cards go in at their index in ascending order, so the cards already
    // shown never move and each new card lands where its record is.
    for (std::size_t index = 0; index < discovered.size(); ++index) {
        Discovered* record = discovered[index].get();
        if (record->added_to_status)
            continue;
        record->add_status(this, int(index));
    }
    discovered_filter->apply();
}

void MainWindow::delete_all_discovered()
{
    // Hidden while thousands of cards go, which would each be taken out
    // of a shown list.
    const CardListBatch batch(discovered_scroll);
    discovered.clear();
}
