#pragma once

#include "code_point_order.h"
#include "json.h"

#include <QString>
#include <functional>
#include <vector>

// One program as the controller lists it.
struct ProgramEntry {
    QString id;
    QString state;
    bool attached = false;
    QString name;
    QString description;
    bool disabled = false;
    Json envvars = Json::object();
    QString provider;
    QString script;
    QString scope;
};

// The entries of a `programs` listing that become new records, in listing
// order: Node-RED programs are left out while they are hidden, and an id that
// is known already (or came earlier in the same listing) is taken once.
// An entry that is not an object or has no `id` or `name` is left out and
// described in `rejected`; any other member that is missing takes its default.
std::vector<ProgramEntry> new_program_entries(const Json& listing, bool hide_node_red,
                                              const std::function<bool(const QString& id)>& known,
                                              std::vector<std::string>* rejected = nullptr);
