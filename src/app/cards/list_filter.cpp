/*
 * Matches each card's texts against the typed filter, hides or shows its widget and keeps the
 * label's counts. A full pass fetches the cards afresh and recounts them; a single-card update
 * only shifts the shown count, so it relies on an earlier full pass.
 */
#include "list_filter.h"

#include "card_filter.h"
#include "cards/lazy_card.h"

#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <optional>
#include <utility>

ListFilter::ListFilter(QLineEdit* field, QLabel* count, QScrollArea* list, Cards cards)
    : QObject(field)
    , field(field)
    , count(count)
    , list(list)
    , cards(std::move(cards))
{
    QObject::connect(field, &QLineEdit::textChanged, this, &ListFilter::apply);
    count->clear();
}

bool ListFilter::active() const
{
    return field && !field->text().trimmed().isEmpty();
}

void ListFilter::apply()
{
    if (!field)
        return;
    const QString filter = field->text();
    const std::vector<Card> all = cards();
    std::vector<std::pair<QWidget*, bool>> changes; // card, hidden
    shown = 0;
    total = all.size();
    for (const Card& card : all) {
        const bool matches = filter_matches(filter, card.fields);
        shown += matches ? 1 : 0;
        // Equal means wrong: hidden though it matches, or not hidden though it does not.
        if (card.widget && card.widget->isHidden() == matches)
            changes.emplace_back(card.widget, !matches);
    }
    if (!changes.empty()) {
        // Many cards at once go in a hidden list: each card shown or hidden
        // in a shown list would lay the whole list out again.
        std::optional<CardListBatch> batch;
        // With 20 changes the list stays shown; 21 start a batch, which ends with this block.
        if (changes.size() > batch_from)
            batch.emplace(list);
        for (const auto& [widget, hidden] : changes)
            widget->setHidden(hidden);
    }
    show_count();
}

void ListFilter::apply_to(QWidget* card, const QStringList& fields)
{
    if (!active() || !card)
        return;
    const bool matches = filter_matches(field->text(), fields);
    // isHidden() reads the card's own flag, so a list in a background tab still compares
    // correctly, and the count moves only on a real flip.
    if (card->isHidden() != matches)
        return; // shown or hidden as it should be
    card->setHidden(!matches);
    matches ? ++shown : --shown;
    show_count();
}

void ListFilter::show_count()
{
    if (count)
        count->setText(active() ? QStringLiteral("%1 of %2").arg(shown).arg(total) : QString());
}
