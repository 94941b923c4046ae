#pragma once

#include "json.h"

#include <QString>
#include <optional>
#include <string>
#include <vector>

struct DemoProgram {
    std::string id;
    std::string name;
    std::string state;
    bool attached = false;
    bool disabled = false;
    std::string description;
    Json envvars = Json::object();
    std::string provider;
    std::string scope;
    std::string script;
};

struct DemoDevice {
    std::string instance_id;
    std::string driver_id;
    bool online = false;
    bool is_mutable = false;
    bool dynamic = false;
    std::string name;
    std::string description;
    std::string desc;
    Json descriptor = Json::object(); // extra detail for `describe`, not listed
};

struct DemoDiscovered {
    std::string id;
    std::string real_ip;
    std::string name;
    std::string location;
};

struct DemoData {
    std::vector<DemoProgram> programs;
    std::vector<DemoDevice> devices;
    std::vector<DemoDiscovered> discovered;
};

bool is_program_state(const std::string& state);
bool is_program_provider(const std::string& provider);

// The data set in `path` (a file or a Qt resource); nullopt with the reason in
// `error` when it cannot be read or does not have the expected shape.
std::optional<DemoData> load_demo_data(const QString& path, QString* error);
DemoData parse_demo_data(const Json& document); // throws std::runtime_error

// The objects that the controller's list methods send.
Json to_json(const DemoProgram& program);
Json to_json(const DemoDevice& device);
Json to_json(const DemoDiscovered& discovered);
