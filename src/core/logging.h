#pragma once

#include <memory>
#include <spdlog/logger.h>
#include <string>
#include <string_view>

namespace logging
{

// No line of a log is longer than this: a pane lays out and keeps what it is
// given, and a message of megabytes is read by nobody.
inline constexpr std::size_t max_line_characters = 4000;

// `text` (UTF-8) with at most `max_characters` characters kept whole and, when
// more followed, "... (N more characters)". Time in proportion to the text's
// length, but nothing of the rest is copied.
std::string cut_line(std::string_view text, std::size_t max_characters = max_line_characters);

// The named logger of that name, created on first use at INFO with the shared
// console sink, which writes records of INFO and above to standard error.
std::shared_ptr<spdlog::logger> named_logger(const std::string& name);

// Adds a sink to a logger once; adding the same sink again does nothing.
void add_sink(const std::shared_ptr<spdlog::logger>& logger, const spdlog::sink_ptr& sink);

// Takes a sink off a logger again, for example before the sink's widget goes away.
void remove_sink(const std::shared_ptr<spdlog::logger>& logger, const spdlog::sink_ptr& sink);

} // namespace logging
