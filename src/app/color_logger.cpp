#include "color_logger.h"

#include "orvane_client.h"

#include <QDateTime>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QThread>
#include <QTimer>
#include <chrono>

ColorLogger::ColorLogger(MainWindow* parent, QTextEdit* txt)
    : parent(parent)
    , txt(txt)
{
    set_level(spdlog::level::debug);
}

QString ColorLogger::level_name(spdlog::level::level_enum level)
{
    // spdlog's own names ("debug", "warning", ...) in capitals are the pane's.
    const auto name = spdlog::level::to_string_view(level);
    return QString::fromUtf8(name.data(), qsizetype(name.size())).toUpper();
}

void ColorLogger::sink_it_(const spdlog::details::log_msg& msg)
{
    if (!txt || parent->shutdown_in_progress)
        return;
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(msg.time.time_since_epoch()).count();
    const QString time =
        QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss,zzz"));
    const QString level = level_name(msg.level);
    const QString message = QString::fromUtf8(msg.payload.data(), qsizetype(msg.payload.size()));

    if (QThread::currentThread() == txt->thread()) {
        write(time, level, message);
    } else {
        // Widgets belong to the GUI thread: a record from elsewhere is written there.
        QMetaObject::invokeMethod(
            txt, [this, time, level, message] { write(time, level, message); },
            Qt::QueuedConnection);
    }
}

void ColorLogger::write(const QString& time, const QString& level, const QString& message)
{
    if (!txt || parent->shutdown_in_progress)
        return;
    // One edit block per record: the pane lays the record out once, not once per piece.
    QTextCursor cursor(txt->document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    QTextCharFormat format;
    format.setForeground(QColor(parent->log_green));
    cursor.insertText(time + QLatin1Char(' '), format);
    format.setForeground(QColor(parent->log_level_color.value(level, parent->default_text_color)));
    cursor.insertText(level.leftJustified(8), format);
    format.setForeground(QColor(parent->default_text_color));
    cursor.insertText(QStringLiteral(" - ") + message, format);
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
    QTimer::singleShot(0, txt, [this] {
        scroll_pending = false;
        QTextCursor cursor = txt->textCursor();
        cursor.movePosition(QTextCursor::End);
        txt->setTextCursor(cursor);
    });
}
