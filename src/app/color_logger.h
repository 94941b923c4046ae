#pragma once

#include "theme.h"

#include <QPointer>
#include <QTextEdit>
#include <memory>
#include <mutex>
#include <spdlog/sinks/base_sink.h>

class QThread;

// The debug pane: writes each record of the loggers it is attached to into a
// text edit, time-stamped and coloured by level with the theme's colours, each
// cut at logging::max_line_characters.
// Records may come from any thread; the pane is written on its own (the GUI)
// thread only, records from elsewhere reaching it through the event loop.
class ColorLogger : public spdlog::sinks::base_sink<std::mutex>,
                    public std::enable_shared_from_this<ColorLogger>
{
public:
    ColorLogger(QTextEdit* txt, Theme theme);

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
    void scroll_to_end_soon();

    QPointer<QTextEdit> txt;
    QThread* const gui_thread;
    // Touched on the GUI thread only.
    Theme theme;
    bool stopped = false;
    bool scroll_pending = false;
};
