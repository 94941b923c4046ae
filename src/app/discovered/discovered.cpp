#include "discovered.h"

#include "cards/retire_card.h"
#include "one_line_text.h"
#include "orvane_client.h"
#include "widgets/shown_as_typed.h"

#include <QLayout>

DiscoveredWidget::DiscoveredWidget(QWidget* parent)
    : QWidget(parent)
{
    setupUi(this);
}

Discovered::Discovered(DiscoveredEntry entry, OrvaneClient* client)
    : DiscoveredEntry(std::move(entry))
    , client(client)
{
}

Discovered::~Discovered()
{
    retire_card(window);
}

void Discovered::add_status(MainWindow* parent, int index)
{
    this->parent = parent;
    window = new DiscoveredWidget;
    window->discovered_box->setTitle(shown_as_typed(one_line_text(id)));
    // What another controller reports is shown as it is, never as markup.
    for (QLabel* label : {window->ip_txt, window->name_txt, window->location_txt})
        label->setTextFormat(Qt::PlainText);
    window->ip_txt->setText(one_line_text(ip_address));
    window->name_txt->setText(one_line_text(name));
    window->location_txt->setText(one_line_text(location));
    parent->discovered_area->insertWidget(index, window);
    added_to_status = true;
}
