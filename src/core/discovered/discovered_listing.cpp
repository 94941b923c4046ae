/*
 * Turns a list of discovered controllers into records, keeping the first complete entry for each
 * new id. Completeness is tested before the id is compared, so an incomplete entry is reported
 * even when its id is already known.
 */
#include "discovered_listing.h"

#include <set>

namespace
{

// complete() requires each of these; a member read below has to be listed here.
constexpr const char* members[] = {"id", "realIP", "name", "location"};

// Text is shown as text; any other value in its compact JSON form, null as
// nothing.
QString text_member(const Json& entry, const char* key)
{
    // at() throws on a missing key, so complete() must have accepted the entry first.
    const Json& value = entry.at(key);
    if (value.is_null())
        return {};
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

bool complete(const Json& entry)
{
    if (!entry.is_object())
        return false;
    for (const char* member : members) {
        if (!entry.contains(member))
            return false;
    }
    return true;
}

} // namespace

std::vector<DiscoveredEntry>
new_discovered_entries(const Json& list, const std::function<bool(const QString& id)>& known,
                       std::vector<std::string>* rejected)
{
    std::vector<DiscoveredEntry> added;
    if (!list.is_array()) {
        // The whole list is reported as one rejected item when it is not an array.
        if (rejected)
            rejected->push_back(list.dump(-1, ' ', false, Json::error_handler_t::replace));
        return added;
    }
    std::set<QString> taken;
    for (const Json& entry : list) {
        if (!complete(entry)) {
            if (rejected)
                rejected->push_back(entry.dump(-1, ' ', false, Json::error_handler_t::replace));
            continue;
        }
        DiscoveredEntry discovered{text_member(entry, "id"), text_member(entry, "realIP"),
                                   text_member(entry, "name"), text_member(entry, "location")};
        // Duplicates are dropped without a report. Ids are compared as text, so 5 and "5" are
        // equal.
        if (taken.count(discovered.id) || known(discovered.id))
            continue;
        taken.insert(discovered.id);
        added.push_back(std::move(discovered));
    }
    return added;
}
