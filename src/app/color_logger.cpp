#include "color_logger.h"

#include "logging.h"
#include "panes/log_pane_view.h"

#include <QColor>
#include <QCoreApplication>
#include <QDateTime>
#include <QThread>
#include <chrono>

ColorLogger::ColorLogger(LogPaneView* pane, Theme theme)
    : gui_thread(pane->thread())
    , pane(pane)
    , theme(std::move(theme))
{
    set_level(spdlog::level::debug);
}

QString ColorLogger::level_name(spdlog::level::level_enum level)
{
    // spdlog's own names ("debug", "warning", ...) in capitals are the pane's.
    const auto name = spdlog::level::to_string_view(level);
    return QString::fromUtf8(name.data(), qsizetype(name.size())).toUpper();
}

void ColorLogger::set_theme(const Theme& new_theme)
{
    theme = new_theme;
}

void ColorLogger::stop()
{
    stopped = true;
}

// Runs under the sink's mutex, on whichever thread logged.
void ColorLogger::sink_it_(const spdlog::details::log_msg& msg)
{
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(msg.time.time_since_epoch()).count();
    Record record{
        QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss,zzz")),
        level_name(msg.level),
        // Cut first: laying out a line costs the pane far more than reading it.
        QString::fromStdString(
            logging::cut_line(std::string_view(msg.payload.data(), msg.payload.size())))};

    if (QThread::currentThread() == gui_thread) {
        write(record);
        return;
    }
    // From another thread nothing of the pane is touched here: the record is
    // handed to the GUI thread, where it is written if the pane still exists.
    if (QCoreApplication* application = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(
            application,
            [self = weak_from_this(), record = std::move(record)] {
                if (const auto sink = self.lock())
                    sink->write(record);
            },
            Qt::QueuedConnection);
    }
}

// Coloured now: a theme chosen later leaves written records as they are.
void ColorLogger::write(const Record& record)
{
    if (!pane || stopped)
        return;
    pane->append({{record.time + QLatin1Char(' '), QColor(theme.log_green).rgba()},
                  {record.level.leftJustified(8), QColor(theme.level_color(record.level)).rgba()},
                  {QStringLiteral(" - ") + record.message + QLatin1Char('\n'),
                   QColor(theme.default_text_color).rgba()}});
}
