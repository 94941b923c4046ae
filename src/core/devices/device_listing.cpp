/*
 * Turns a device listing into records, skipping known and repeated ids and explaining each entry
 * it rejects. The id is read first and decides whether the other members are examined. The `known`
 * callback covers devices from before, the local set those accepted in this call.
 */
#include "device_listing.h"

#include <set>

namespace
{

std::string compact(const Json& value)
{
    // Invalid UTF-8 is replaced here, since the default dump would throw on it.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Text members are shown as text: null is empty, and anything else than a
// string is kept in its compact JSON form rather than lost.
QString text_of(const Json& value)
{
    if (value.is_null())
        return {};
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(compact(value));
}

bool flag_of(const Json& value)
{
    // Only a JSON true counts: 1 and "true" both read as false.
    return value.is_boolean() && value.get<bool>();
}

} // namespace

std::vector<DeviceEntry> new_device_entries(const Json& listing,
                                            const std::function<bool(const QString& id)>& known,
                                            std::vector<std::string>* rejected)
{
    const auto reject = [&](std::string why) {
        if (rejected)
            rejected->push_back(std::move(why));
    };
    std::vector<DeviceEntry> added;
    if (!listing.is_array()) {
        reject("the listing is not a list: " + compact(listing));
        return added;
    }
    std::set<QString> taken;
    for (const Json& entry : listing) {
        if (!entry.is_object()) {
            reject("not an object: " + compact(entry));
            continue;
        }
        // Without an id there is nothing to title, sort or find the card by.
        const auto id = entry.find("instanceId");
        // A null id is rejected, but an empty string is accepted as an id.
        if (id == entry.end() || id->is_null()) {
            reject("no \"instanceId\" in " + compact(entry));
            continue;
        }
        // Ids are compared as text, so the number 7 and the string "7" are the same device.
        const QString instance_id = text_of(*id);
        if (taken.count(instance_id) || known(instance_id))
            continue;

        const char* missing = nullptr;
        for (const char* member :
             {"driverId", "online", "mutable", "dynamic", "name", "description", "desc"}) {
            // Presence is enough: a null member passes and becomes empty text or false. The first
            // member missing in this order is the one reported.
            if (!entry.contains(member)) {
                missing = member;
                break;
            }
        }
        if (missing) {
            reject("device " + instance_id.toStdString() + " has no \"" + missing + "\"");
            continue;
        }
        // Marked as taken only now, so an incomplete entry does not block a complete one with the
        // same id later in the list.
        taken.insert(instance_id);
        added.push_back(DeviceEntry{
            instance_id,
            text_of(entry.at("driverId")),
            flag_of(entry.at("online")),
            flag_of(entry.at("mutable")),
            flag_of(entry.at("dynamic")),
            text_of(entry.at("name")),
            text_of(entry.at("description")),
            text_of(entry.at("desc")),
        });
    }
    return added;
}
