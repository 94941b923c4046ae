#pragma once

#include "json.h"

#include <QString>
#include <functional>
#include <string>
#include <vector>

// One controller as another controller lists it among those it discovered.
struct DiscoveredEntry {
    QString id;
    QString ip_address; // `realIP`
    QString name;
    QString location;
};

// The entries of a `discovered` list that become new records, in list order:
// an id that is known already (or came earlier in the same list) is taken once.
// An entry that is not an object or lacks one of `id`, `realIP`, `name` and
// `location` is left out and described in `rejected`.
std::vector<DiscoveredEntry>
new_discovered_entries(const Json& list, const std::function<bool(const QString& id)>& known,
                       std::vector<std::string>* rejected = nullptr);
