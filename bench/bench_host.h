#pragma once

#include "link/orvane_connection.h"

#include <vector>

// What a connection object asks of its owner, for benchmarks without the
// window: one saved controller at 127.0.0.1, no debug pane, nothing saved.
class BenchHost : public ClientHost
{
public:
    BenchHost() { controllers.push_back(std::make_shared<OrvaneController>("127.0.0.1")); }
    spdlog::sink_ptr color_logger() const override { return nullptr; }
    ControllerPtr get_controller_by_ip(const QString& ip) const override
    {
        return ip == controllers.front()->ip_address ? controllers.front() : nullptr;
    }
    void save_preferences() override {}
    std::vector<ControllerPtr> controllers;
};
