#include "html_line_writer.h"

#include <QTextCursor>
#include <QTextDocument>

HtmlLineWriter::HtmlLineWriter(QTextEdit* pane, std::function<QString(const QString&)> to_html)
    : QObject(pane)
    , pane(pane)
    , to_html(std::move(to_html))
{
    // The text is never edited, and undo steps would keep a copy of every line.
    pane->document()->setUndoRedoEnabled(false);
}

void HtmlLineWriter::set_max_lines(int lines)
{
    max_lines = lines;
    while (!queue.empty() && queue.size() > std::size_t(lines))
        queue.pop_front();
    // One block more: the empty one at the end that the next line fills.
    if (pane)
        pane->document()->setMaximumBlockCount(lines + 1);
}

void HtmlLineWriter::append(QString line)
{
    queue.push_back(std::move(line));
    if (max_lines > 0 && queue.size() > std::size_t(max_lines))
        queue.pop_front(); // it would only be written to be dropped
    if (write_scheduled)
        return;
    write_scheduled = true;
    QMetaObject::invokeMethod(this, &HtmlLineWriter::write_for_one_turn, Qt::QueuedConnection);
}

void HtmlLineWriter::write_for_one_turn()
{
    write_scheduled = false;
    write_until(QDeadlineTimer(turn_budget_ms));
    if (!queue.empty() && !write_scheduled) {
        write_scheduled = true; // after whatever else waits, painting included
        QMetaObject::invokeMethod(this, &HtmlLineWriter::write_for_one_turn, Qt::QueuedConnection);
    }
}

void HtmlLineWriter::flush()
{
    write_until(QDeadlineTimer(QDeadlineTimer::Forever));
}

void HtmlLineWriter::write_until(const QDeadlineTimer& deadline)
{
    if (queue.empty() || !pane)
        return;
    // The document always ends in an empty paragraph that the next line fills,
    // as if each line were followed by a line break.
    QTextCursor cursor(pane->document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    do {
        cursor.insertHtml(to_html(queue.front()));
        cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
        queue.pop_front();
    } while (!queue.empty() && !deadline.hasExpired());
    cursor.endEditBlock();

    pane->setTextCursor(cursor);
    pane->ensureCursorVisible();
}

void HtmlLineWriter::clear()
{
    queue.clear();
    if (pane)
        pane->clear();
}
