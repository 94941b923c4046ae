#pragma once

#include <QStringList>
#include <memory>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

// Collects the records of the loggers it is attached to, as "LEVEL message".
class LogCapture
{
public:
    explicit LogCapture(std::initializer_list<std::string> logger_names);
    ~LogCapture();

    QStringList lines() const;
    int count(const QString& line) const { return lines().count(line); }
    void clear();

private:
    class Sink;
    std::shared_ptr<Sink> sink_;
    std::vector<std::shared_ptr<spdlog::logger>> loggers_;
};
