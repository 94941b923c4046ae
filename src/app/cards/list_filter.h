#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <vector>

class QLabel;
class QLineEdit;
class QScrollArea;
class QWidget;

// The filter field above a card list: cards that do not match are hidden,
// never destroyed, so events still reach them; the label beside the field
// counts what is shown ("12 of 340") while a filter is typed.
class ListFilter : public QObject
{
public:
    struct Card {
        QWidget* widget;
        QStringList fields; // the texts the filter looks in
    };
    using Cards = std::function<std::vector<Card>()>;

    ListFilter(QLineEdit* field, QLabel* count, QScrollArea* list, Cards cards);

    // Hides or shows every card of the list as the filter says; after a
    // listing, a change of the filter, or a card taken out.
    void apply();
    // The same for one card whose texts changed (an event), without going
    // through the whole list.
    void apply_to(QWidget* card, const QStringList& fields);
    bool active() const;

private:
    // More changed cards than this are changed with the list hidden.
    static constexpr std::size_t batch_from = 20;

    QPointer<QLineEdit> field;
    QPointer<QLabel> count;
    void show_count();

    QScrollArea* list;
    Cards cards;
    // As the last pass over the whole list found, then kept up by apply_to.
    std::size_t shown = 0;
    std::size_t total = 0;
};
