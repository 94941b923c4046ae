#pragma once

#include <QPointer>
#include <QTextEdit>
#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>

class MainWindow;

// The debug pane: writes each record of the loggers it is attached to into a
// text edit, time-stamped and coloured by level with the window's theme colours.
class ColorLogger : public spdlog::sinks::base_sink<spdlog::details::null_mutex>
{
public:
    ColorLogger(MainWindow* parent, QTextEdit* txt);

    // "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL" (and "TRACE").
    static QString level_name(spdlog::level::level_enum level);

    MainWindow* parent;
    QPointer<QTextEdit> txt;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}

private:
    void write(const QString& time, const QString& level, const QString& message);
    void scroll_to_end_soon();

    bool scroll_pending = false;
};
