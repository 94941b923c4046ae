/*
 * Unlinks a card from its parent's layout before deferring deletion; null is ignored.
 */
#include "retire_card.h"

#include <QLayout>
#include <QWidget>

void retire_card(QWidget* card)
{
    if (!card)
        return;
    if (QWidget* holder = card->parentWidget(); holder && holder->layout())
        holder->layout()->removeWidget(card);
    card->hide();
    card->deleteLater();
}
