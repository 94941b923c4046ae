/*
 * Hangs one shared sink on a set of named loggers and keeps their records as lines of text.
 * Records arrive through spdlog, tests read or clear them through the LogCapture object, and its
 * destructor takes the sink off the loggers again, since they are shared and can outlive it.
 */
#include "log_capture.h"

#include "logging.h"

#include <algorithm>
#include <mutex>

class LogCapture::Sink : public spdlog::sinks::base_sink<std::mutex>
{
public:
    QStringList lines()
    {
        // base_sink holds this same mutex while it calls sink_it_, so a record logged on another
        // thread cannot change the list during the copy.
        std::lock_guard lock(mutex_);
        return lines_;
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        const auto level = spdlog::level::to_string_view(msg.level);
        // An info record with the text "started" becomes "INFO started".
        lines_ << QString::fromUtf8(level.data(), int(level.size())).toUpper() + ' ' +
                      QString::fromUtf8(msg.payload.data(), int(msg.payload.size()));
    }
    void flush_() override {}

private:
    QStringList lines_;
};

LogCapture::LogCapture(std::initializer_list<std::string> logger_names)
    : sink_(std::make_shared<Sink>())
{
    for (const auto& name : logger_names) {
        auto logger = logging::named_logger(name);
        logging::add_sink(logger, sink_);
        loggers_.push_back(logger);
    }
}

LogCapture::~LogCapture()
{
    for (const auto& logger : loggers_) {
        auto& sinks = logger->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    }
}

QStringList LogCapture::lines() const
{
    return sink_->lines();
}
void LogCapture::clear()
{
    sink_->clear();
}
