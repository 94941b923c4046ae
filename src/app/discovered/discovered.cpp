/*
 * Builds a discovered controller's card in one go from the record's fields, with the whole form
 * set up in the widget's constructor.
 */
#include "discovered.h"

#include "one_line_text.h"
#include "orvane_client.h"
#include "widgets/shown_as_typed.h"

#include <QLayout>

DiscoveredWidget::DiscoveredWidget(QWidget* parent)
    : QWidget(parent)
{
    setupUi(this);
}

void Discovered::add_status(MainWindow* parent, int index)
{
    // Has no parent yet; place_card takes it at the end, once its texts are set.
    window = new DiscoveredWidget;
    window->discovered_box->setTitle(shown_as_typed(one_line_text(id)));
    // What another controller reports is shown as it is, never as markup.
    for (QLabel* label : {window->ip_txt, window->name_txt, window->location_txt})
        label->setTextFormat(Qt::PlainText);
    window->ip_txt->setText(one_line_text(ip_address));
    window->name_txt->setText(one_line_text(name));
    window->location_txt->setText(one_line_text(location));
    place_card(parent, parent->discovered_area, index, window);
}
