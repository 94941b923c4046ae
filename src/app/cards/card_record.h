#pragma once

#include <QMetaObject>
#include <QPointer>
#include <utility>
#include <vector>

class MainWindow;
class OrvaneClient;
class QBoxLayout;
class QWidget;

// What every record of a card list holds beside its entry, whatever its card.
class CardRecordBase
{
public:
    OrvaneClient* client = nullptr;
    bool added_to_status = false;
    MainWindow* parent = nullptr;

protected:
    explicit CardRecordBase(OrvaneClient* client)
        : client(client)
    {
    }
    ~CardRecordBase() = default;

    // Makes `card` the record's card at `index` of `area`, one of `parent`'s lists.
    void place_card(MainWindow* parent, QBoxLayout* area, int index, QWidget* card);
    // Cuts every tie from `card` back to the record and takes the card off its
    // list: a card still waiting for its form never fills it in.
    void release_card(QWidget* card);

    // The card's connections to the record's own functions.
    std::vector<QMetaObject::Connection> connections;
};

// One entry of a controller's listing together with its card. The record owns
// the card's life: destroying the record takes the card off the window.
template <typename Entry, typename Card> class CardRecord : public Entry, public CardRecordBase
{
public:
    CardRecord(Entry entry, OrvaneClient* client)
        : Entry(std::move(entry))
        , CardRecordBase(client)
    {
    }
    ~CardRecord() { release_card(window); }
    CardRecord(const CardRecord&) = delete;
    CardRecord& operator=(const CardRecord&) = delete;

    QPointer<Card> window;
};
