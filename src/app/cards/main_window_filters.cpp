// The window's side of the list filters: what each list's filter looks in,
// and a shortcut to the filter of the tab in front.
#include "cards/card_list_width.h"
#include "cards/list_filter.h"
#include "devices/device.h"
#include "discovered/discovery_area.h"
#include "orvane_client.h"
#include "programs/program.h"

#include <QShortcut>

namespace
{

// Each record of `records` with its card and the texts the filter looks in.
template <typename Records> ListFilter::Cards cards_of(const Records& records)
{
    return [&records] {
        std::vector<ListFilter::Card> cards;
        cards.reserve(records.size());
        for (const auto& record : records)
            cards.push_back({record->window, record->filter_fields()});
        return cards;
    };
}

} // namespace

void MainWindow::set_up_filters()
{
    programs_filter = new ListFilter(programs_filter_txt, programs_filter_count_lbl,
                                     programs_scroll, cards_of(program_cards->programs));
    devices_filter = new ListFilter(devices_filter_txt, devices_filter_count_lbl, devices_scroll,
                                    cards_of(device_cards->devices));
    discovered_filter = new ListFilter(discovered_filter_txt, discovered_filter_count_lbl,
                                       discovered_scroll, cards_of(discovery_area->discovered));
    for (QScrollArea* list : {programs_scroll, devices_scroll, discovered_scroll})
        keep_as_wide_as_cards(list);

    auto* to_filter = new QShortcut(filter_shortcut, this);
    QObject::connect(to_filter, &QShortcut::activated, this, [this] {
        QWidget* tab = tab_selector->currentWidget();
        for (QLineEdit* field : {programs_filter_txt, devices_filter_txt, discovered_filter_txt}) {
            if (tab->isAncestorOf(field)) {
                field->setFocus(Qt::ShortcutFocusReason);
                field->selectAll();
            }
        }
    });
}

void MainWindow::show_filter_clear_buttons()
{
    for (QLineEdit* field : {programs_filter_txt, devices_filter_txt, discovered_filter_txt})
        field->setClearButtonEnabled(true);
}
