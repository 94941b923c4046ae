/*
 * Inserts a record's card into its layout, and later severs its callbacks before retiring it.
 */
#include "card_record.h"

#include "cards/lazy_card.h"
#include "cards/retire_card.h"

#include <QBoxLayout>
#include <QObject>

void CardRecordBase::place_card(MainWindow* parent, QBoxLayout* area, int index, QWidget* card)
{
    this->parent = parent;
    area->insertWidget(index, card);
    added_to_status = true;
}

void CardRecordBase::release_card(QWidget* card)
{
    for (const auto& connection : connections)
        QObject::disconnect(connection);
    // A null card also yields null here, so an already destroyed card passes through.
    if (auto* lazy = dynamic_cast<LazyCard*>(card))
        lazy->on_form_built = nullptr;
    retire_card(card);
}
