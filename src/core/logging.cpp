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
