#include "cards/card_listing.h"
#include "cards/lazy_card.h"
#include "cards/list_filter.h"
#include "orvane_client.h"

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
    auto entries = new_discovered_entries(list, known_ids(discovered, &Discovered::id), &rejected);
    for (const std::string& entry : rejected)
        logger->debug("Unable to read discovered controller: {}", entry);
    add_records(discovered, std::move(entries), client, &Discovered::id);
    add_cards(this, discovered, discovered_scroll, discovered_filter);
}

void MainWindow::delete_all_discovered()
{
    // Hidden while thousands of cards go, which would each be taken out
    // of a shown list.
    const CardListBatch batch(discovered_scroll);
    discovered.clear();
}
