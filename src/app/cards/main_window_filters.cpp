// The window's side of the list filters: what each list's filter looks in,
// and a shortcut to the filter of the tab in front.
#include "cards/list_filter.h"
#include "devices/device.h"
#include "discovered/discovered.h"
#include "orvane_client.h"
#include "programs/program.h"

#include <QShortcut>

void MainWindow::set_up_filters()
{
    programs_filter =
        new ListFilter(programs_filter_txt, programs_filter_count_lbl, programs_scroll, [this] {
            std::vector<ListFilter::Card> cards;
            cards.reserve(programs.size());
            for (const auto& program : programs)
                cards.push_back({program->window,
                                 {program->name, program->id, program->provider, program->state}});
            return cards;
        });
    devices_filter =
        new ListFilter(devices_filter_txt, devices_filter_count_lbl, devices_scroll, [this] {
            std::vector<ListFilter::Card> cards;
            cards.reserve(devices.size());
            for (const auto& device : devices)
                cards.push_back(
                    {device->window,
                     {device->instance_id, device->name, device->driver_id,
                      device->online ? QStringLiteral("online") : QStringLiteral("offline")}});
            return cards;
        });
    discovered_filter = new ListFilter(
        discovered_filter_txt, discovered_filter_count_lbl, discovered_scroll, [this] {
            std::vector<ListFilter::Card> cards;
            cards.reserve(discovered.size());
            for (const auto& record : discovered)
                cards.push_back({record->window,
                                 {record->id, record->name, record->ip_address, record->location}});
            return cards;
        });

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
