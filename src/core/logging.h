#pragma once

#include <memory>
#include <spdlog/logger.h>
#include <string>

namespace logging
{

// The named logger of that name, created on first use at INFO with the shared
// console sink, which writes records of INFO and above to standard error.
std::shared_ptr<spdlog::logger> named_logger(const std::string& name);

// Adds a sink to a logger once; adding the same sink again does nothing.
void add_sink(const std::shared_ptr<spdlog::logger>& logger, const spdlog::sink_ptr& sink);

// Takes a sink off a logger again, for example before the sink's widget goes away.
void remove_sink(const std::shared_ptr<spdlog::logger>& logger, const spdlog::sink_ptr& sink);

} // namespace logging
