#pragma once

#include "theme.h"

#include <QPointer>
#include <memory>
#include <mutex>
#include <spdlog/sinks/base_sink.h>

class LogPaneView;
class QThread;

// The debug pane: appends each record of the loggers it is attached to to the
// pane's store of lines, time-stamped and coloured by level with the theme's
// colours, each cut at logging::max_line_characters. Records may come from
// any thread; the pane is written on its own (the GUI) thread only, records
// from elsewhere reaching it through the event loop.
class ColorLogger : public spdlog::sinks::base_sink<std::mutex>,
                    public std::enable_shared_from_this<ColorLogger>
{
public:
    ColorLogger(LogPaneView* pane, Theme theme);

    // "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL" (and "TRACE").
    static QString level_name(spdlog::level::level_enum level);

    // GUI thread only: new records take these colours; written ones keep theirs.
    void set_theme(const Theme& theme);
    // GUI thread only: the pane takes no more records (the window is closing).
    void stop();

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}

private:
    struct Record {
        QString time;
        QString level;
        QString message;
    };
    void write(const Record& record);

    QThread* const gui_thread;
    // Touched on the GUI thread only.
    QPointer<LogPaneView> pane;
    Theme theme;
    bool stopped = false;
};
