#include "preferences_merge.h"

#include <QHash>

namespace
{

const QString& address_of(const OrvaneController& controller)
{
    return controller.ip_address;
}
const QString& address_of(const ControllerPtr& controller)
{
    return controller->ip_address;
}

bool same_record(const OrvaneController& a, const OrvaneController& b)
{
    return a.ip_address == b.ip_address && a.username == b.username && a._password == b._password &&
           a.tls_fingerprint == b.tls_fingerprint && a.ssh_host_key == b.ssh_host_key;
}

// By address, for one merge: lists of thousands are merged in one pass each.
template <typename Record> QHash<QString, Record> by_address(const std::vector<Record>& records)
{
    QHash<QString, Record> index;
    index.reserve(qsizetype(records.size()));
    for (const auto& record : records)
        index.insert(address_of(record), record);
    return index;
}

enum class OnConflict { keep_mine, keep_stored_trust };

// One field, three ways: whoever changed it since the last sync wins.
void merge_field(QString& mine, const QString* synced, const QString& stored, OnConflict rule)
{
    if (mine == stored)
        return;
    const bool changed_here = !synced || mine != *synced;
    const bool changed_there = !synced || stored != *synced;
    if (!changed_here) {
        mine = stored;
    } else if (changed_there && rule == OnConflict::keep_stored_trust && !stored.isEmpty()) {
        mine = stored;
    }
}

void merge_record(OrvaneController& mine, const OrvaneController* synced,
                  const OrvaneController& stored)
{
    merge_field(mine.username, synced ? &synced->username : nullptr, stored.username,
                OnConflict::keep_mine);
    merge_field(mine._password, synced ? &synced->_password : nullptr, stored._password,
                OnConflict::keep_mine);
    merge_field(mine.tls_fingerprint, synced ? &synced->tls_fingerprint : nullptr,
                stored.tls_fingerprint, OnConflict::keep_stored_trust);
    merge_field(mine.ssh_host_key, synced ? &synced->ssh_host_key : nullptr, stored.ssh_host_key,
                OnConflict::keep_stored_trust);
}

} // namespace

SyncedControllers synced_controllers(const Preferences& preferences)
{
    SyncedControllers copies;
    copies.records.reserve(preferences.controllers.size());
    for (const auto& controller : preferences.controllers)
        copies.records.push_back(*controller);
    copies.controllers_cleared = preferences.controllers_cleared;
    return copies;
}

void merge_stored_controllers(Preferences& mine, const SyncedControllers& synced,
                              const Preferences& theirs)
{
    const QHash<QString, OrvaneController> before = by_address(synced.records);
    const QHash<QString, ControllerPtr> stored = by_address(theirs.controllers);
    const auto synced_record = [&](const QString& address) -> const OrvaneController* {
        const auto it = before.constFind(address);
        return it == before.constEnd() ? nullptr : &*it;
    };
    // A file without a mark (written by an older client) clears nothing.
    const bool cleared_there = !theirs.controllers_cleared.isEmpty() &&
                               theirs.controllers_cleared != synced.controllers_cleared;

    // Cleared there, gone from the file and untouched here: removed.
    if (cleared_there) {
        std::erase_if(mine.controllers, [&](const ControllerPtr& controller) {
            const OrvaneController* was = synced_record(controller->ip_address);
            const bool removed_there =
                was && same_record(*controller, *was) && !stored.contains(controller->ip_address);
            if (removed_there && mine.last_controller == controller)
                mine.last_controller = nullptr;
            return removed_there;
        });
    }

    const QHash<QString, ControllerPtr> own = by_address(mine.controllers);
    for (const auto& record : theirs.controllers) {
        const OrvaneController* was = synced_record(record->ip_address);
        if (const ControllerPtr mine_too = own.value(record->ip_address))
            merge_record(*mine_too, was, *record);
        // Added there. One that was synced and is gone here was cleared here,
        // unless it is back in the file after a clear there: then another
        // client added or kept it since, which this run never saw.
        else if (!was || cleared_there)
            mine.controllers.push_back(std::make_shared<OrvaneController>(*record));
    }
    // A clear here went only to what this run knew; after one there, the
    // file's mark is what every client compares with.
    if (cleared_there)
        mine.controllers_cleared = theirs.controllers_cleared;
}
