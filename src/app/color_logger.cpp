#include "color_logger.h"

#include "logging.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QThread>
#include <QTimer>
#include <chrono>

ColorLogger::ColorLogger(QTextEdit* txt, Theme theme)
    : txt(txt)
    , gui_thread(txt->thread())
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

void ColorLogger::write(const Record& record)
{
    if (!txt || stopped)
        return;
    // One edit block per record: the pane lays the record out once, not once per piece.
    QTextCursor cursor(txt->document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    QTextCharFormat format;
    format.setForeground(QColor(theme.log_green));
    cursor.insertText(record.time + QLatin1Char(' '), format);
    format.setForeground(QColor(theme.level_color(record.level)));
    cursor.insertText(record.level.leftJustified(8), format);
    format.setForeground(QColor(theme.default_text_color));
    cursor.insertText(QStringLiteral(" - ") + record.message, format);
    cursor.insertBlock();
    cursor.endEditBlock();
    scroll_to_end_soon();
}

// Moving the widget's cursor to the end scrolls the pane to the newest record.
// It is done once per turn of the event loop, after every record of that turn,
// since nothing is drawn in between and scrolling for each record of a busy
// link would cost more than writing it.
void ColorLogger::scroll_to_end_soon()
{
    if (scroll_pending)
        return;
    scroll_pending = true;
    QTimer::singleShot(0, txt, [self = weak_from_this()] {
        const auto sink = self.lock();
        if (!sink || !sink->txt)
            return;
        sink->scroll_pending = false;
        QTextCursor cursor = sink->txt->textCursor();
        cursor.movePosition(QTextCursor::End);
        sink->txt->setTextCursor(cursor);
    });
}
