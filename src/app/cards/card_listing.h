#pragma once

#include "cards/lazy_card.h"
#include "cards/list_filter.h"
#include "code_point_order.h"
#include "json.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <algorithm>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

class MainWindow;
class OrvaneClient;
class QScrollArea;

// A listing as the Programs, Devices and Discovered tabs take it: the
// controller lists every entry each time, the window keeps one record per id,
// sorted by one of the record's texts, and only an entry it does not know yet
// becomes a record with a card. In order: known_ids for the listing's reader,
// then add_records with the new entries, then add_cards.

template <typename Record> using Records = std::vector<std::unique_ptr<Record>>;

// Tells whether a listed id is the `id` of one of `records` already.
template <typename Record>
std::function<bool(const QString&)> known_ids(const Records<Record>& records,
                                              std::type_identity_t<QString Record::*> id)
{
    QSet<QString> ids;
    ids.reserve(qsizetype(records.size()));
    for (const auto& record : records)
        ids.insert((*record).*id);
    return [ids = std::move(ids)](const QString& listed) { return ids.contains(listed); };
}

// Makes a record of each of `entries`, the new entries of a listing, and sorts
// `records` again by their `order` text (records of the same text keep their
// order).
template <typename Record, typename Entry>
void add_records(Records<Record>& records, std::vector<Entry> entries, OrvaneClient* client,
                 std::type_identity_t<QString Record::*> order)
{
    for (Entry& entry : entries)
        records.push_back(std::make_unique<Record>(std::move(entry), client));
    std::vector<QString> keys;
    keys.reserve(records.size());
    for (const auto& record : records)
        keys.push_back((*record).*order);
    Records<Record> sorted;
    sorted.reserve(records.size());
    for (std::size_t position : sorted_order(keys))
        sorted.push_back(std::move(records[position]));
    records = std::move(sorted);
}

// Gives each record without a card its card in `parent`'s `list`, then calls
// `shown` with the record and its index; `shown` may drop that record. Cards
// go in at their index in ascending order, so the cards already shown never
// move and each new card lands where its record is; all in one batch of the
// list, with `filter` applied before the list is shown again.
template <typename Record>
void add_cards(MainWindow* parent, Records<Record>& records, QScrollArea* list, ListFilter* filter,
               std::type_identity_t<std::function<void(Record*, std::size_t)>> shown = {})
{
    const CardListBatch batch(list);
    for (std::size_t index = 0; index < records.size();) {
        Record* const record = records[index].get();
        if (!record->added_to_status) {
            record->add_status(parent, int(index));
            if (shown)
                shown(record, index);
        }
        if (index < records.size() && records[index].get() == record)
            ++index;
    }
    filter->apply();
}

// Applies the event of a program or device event notification (its `params`
// give the `id` and the `event` word) to the record of that id, which may drop
// itself; then the filter looks at its card again, or counts the list again
// when the record went. An id without a record calls `unknown`, which asks
// for the listing again.
template <typename Record>
void apply_event(Records<Record>& records, std::type_identity_t<QString Record::*> id,
                 const Json& message, ListFilter* filter, const std::function<void()>& unknown)
{
    const Json& params = message.at("params");
    const QString listed_id = QString::fromStdString(params.at("id").get<std::string>());
    const QString event = QString::fromStdString(params.at("event").get<std::string>());
    const auto found = std::find_if(records.begin(), records.end(), [&](const auto& record) {
        return (*record).*id == listed_id;
    });
    if (found == records.end()) {
        unknown();
        return;
    }
    Record* const record = found->get();
    const std::size_t listed = records.size();
    record->process_event(event); // may drop the record
    if (records.size() < listed) {
        if (filter->active())
            filter->apply(); // counted again
    } else
        filter->apply_to(record->window, record->filter_fields());
}

// The listing after a gap in the link, before its new entries are added: the
// records it no longer lists go, with their cards, and those it still lists
// take their listed entry again and are shown anew by `shown_again` (which
// may drop that record). `listed` holds every entry of the listing.
template <typename Record, typename Entry>
void refresh_records(Records<Record>& records, const std::vector<Entry>& listed,
                     std::type_identity_t<QString Entry::*> id,
                     std::type_identity_t<std::function<void(Record*)>> shown_again = {})
{
    QHash<QString, const Entry*> by_id;
    for (const Entry& entry : listed)
        by_id.insert(entry.*id, &entry);
    std::erase_if(records, [&](const auto& record) { return !by_id.contains((*record).*id); });
    for (std::size_t index = 0; index < records.size();) {
        Record* const record = records[index].get();
        static_cast<Entry&>(*record) = *by_id.value((*record).*id);
        if (shown_again)
            shown_again(record);
        if (index < records.size() && records[index].get() == record)
            ++index;
    }
}
