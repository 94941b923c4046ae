#include "logging.h"

#include <algorithm>
#include <mutex>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace logging
{

namespace
{

spdlog::sink_ptr console_sink()
{
    static const spdlog::sink_ptr sink = [] {
        auto s = std::make_shared<spdlog::sinks::stderr_sink_mt>();
        s->set_level(spdlog::level::info);
        s->set_pattern("%Y-%m-%d %H:%M:%S,%e %n %^%l%$ %v");
        return s;
    }();
    return sink;
}

std::mutex registry_mutex;

} // namespace

std::shared_ptr<spdlog::logger> named_logger(const std::string& name)
{
    std::lock_guard lock(registry_mutex);
    if (auto existing = spdlog::get(name))
        return existing;
    auto logger = std::make_shared<spdlog::logger>(name, console_sink());
    logger->set_level(spdlog::level::info);
    logger->flush_on(spdlog::level::warn);
    spdlog::register_logger(logger);
    return logger;
}

std::string cut_line(std::string_view text, std::size_t max_characters)
{
    // A character begins at every byte that is not a UTF-8 continuation byte.
    const auto starts_character = [](char byte) { return (byte & 0xC0) != 0x80; };
    std::size_t characters = 0;
    std::size_t end = 0;
    for (; end < text.size(); ++end) {
        if (starts_character(text[end]) && characters++ == max_characters)
            break;
    }
    if (end == text.size())
        return std::string(text);
    const std::size_t more =
        std::count_if(text.begin() + std::ptrdiff_t(end), text.end(), starts_character);
    std::string kept(text.substr(0, end));
    kept += "... (" + std::to_string(more) + " more characters)";
    return kept;
}

void add_sink(const std::shared_ptr<spdlog::logger>& logger, const spdlog::sink_ptr& sink)
{
    if (!sink)
        return;
    auto& sinks = logger->sinks();
    if (std::find(sinks.begin(), sinks.end(), sink) == sinks.end())
        sinks.push_back(sink);
}

void remove_sink(const std::shared_ptr<spdlog::logger>& logger, const spdlog::sink_ptr& sink)
{
    auto& sinks = logger->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
}

} // namespace logging
