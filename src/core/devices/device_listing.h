#pragma once

#include "code_point_order.h"
#include "json.h"

#include <QString>
#include <functional>
#include <string>
#include <vector>

// One device as the controller lists it.
struct DeviceEntry {
    QString instance_id;
    QString driver_id;
    bool online = false;
    // `mutable` itself is a C++ keyword.
    bool is_mutable = false;
    bool dynamic = false;
    QString name;
    QString description;
    QString desc;
};

// The entries of a `devices` listing that become new records, in listing
// order. An entry whose id is known already (or was taken earlier from the
// same listing) is skipped before anything else is read of it. Every one of
// the eight members must be there: an entry that lacks one, or is not an
// object, is left out and described in `rejected`, naming what is missing.
std::vector<DeviceEntry> new_device_entries(const Json& listing,
                                            const std::function<bool(const QString& id)>& known,
                                            std::vector<std::string>* rejected = nullptr);
