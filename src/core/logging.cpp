#include "logging.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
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

namespace
{

// Characters of UTF-8 text: its bytes less the continuation bytes (10xxxxxx),
// counted eight bytes at a time, as a log line may be a hundred megabytes.
std::size_t count_characters(std::string_view text)
{
    std::size_t continuation = 0;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        // Bit 7 of each byte set, bit 6 (shifted up onto bit 7) clear.
        continuation += std::size_t(std::popcount(word & ~(word << 1) & 0x8080808080808080ull));
    }
    for (; i < text.size(); ++i)
        continuation += (text[i] & 0xC0) == 0x80;
    return text.size() - continuation;
}

} // namespace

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
    const std::size_t more = count_characters(text.substr(end));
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
