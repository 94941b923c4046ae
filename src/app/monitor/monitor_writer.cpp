#include "monitor_writer.h"

#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>

MonitorWriter::MonitorWriter(QTextEdit* pane)
    : QObject(pane)
    , pane(pane)
{
}

void MonitorWriter::append(std::vector<Piece> pieces)
{
    queue.push_back(std::move(pieces));
    if (max_lines > 0 && queue.size() > std::size_t(max_lines))
        queue.pop_front(); // it would only be written to be dropped
    schedule_write();
}

void MonitorWriter::set_max_lines(int lines)
{
    max_lines = lines;
    while (!queue.empty() && queue.size() > std::size_t(lines))
        queue.pop_front();
    // One block more: the empty one at the end that the next line fills.
    if (pane)
        pane->document()->setMaximumBlockCount(lines + 1);
}

void MonitorWriter::schedule_write()
{
    if (write_scheduled)
        return;
    write_scheduled = true;
    QMetaObject::invokeMethod(this, &MonitorWriter::write_for_one_turn, Qt::QueuedConnection);
}

void MonitorWriter::write_for_one_turn()
{
    write_scheduled = false;
    write_until(QDeadlineTimer(turn_budget_ms));
    if (!queue.empty())
        schedule_write(); // after whatever else waits, painting included
}

void MonitorWriter::flush()
{
    write_until(QDeadlineTimer(QDeadlineTimer::Forever));
}

void MonitorWriter::write_until(const QDeadlineTimer& deadline)
{
    if (queue.empty() || !pane)
        return;
    const QTextCursor users = pane->textCursor();
    const int anchor = users.anchor();
    const int position = users.position();
    const int scrolled_down = pane->verticalScrollBar()->value();
    const int scrolled_right = pane->horizontalScrollBar()->value();
    insert_queued(deadline);
    follow_or_restore(anchor, position, scrolled_down, scrolled_right);
}

// Always at the very end of the document, wherever the user's cursor is.
void MonitorWriter::insert_queued(const QDeadlineTimer& deadline)
{
    QTextCursor cursor(pane->document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    do {
        for (const Piece& piece : queue.front()) {
            format.setForeground(piece.color);
            cursor.insertText(piece.text, format);
        }
        queue.pop_front();
    } while (!queue.empty() && !deadline.hasExpired());
    cursor.endEditBlock();
}

void MonitorWriter::follow_or_restore(int anchor, int position, int scrolled_down,
                                      int scrolled_right)
{
    QTextCursor cursor = pane->textCursor();
    if (auto_scroll) {
        cursor.movePosition(QTextCursor::End);
        pane->setTextCursor(cursor);
        return;
    }
    // A cursor at the end moves along with text inserted there: put it back.
    if (cursor.anchor() == anchor && cursor.position() == position)
        return;
    cursor.setPosition(anchor);
    cursor.setPosition(position, QTextCursor::KeepAnchor);
    pane->setTextCursor(cursor);
    pane->verticalScrollBar()->setValue(scrolled_down);
    pane->horizontalScrollBar()->setValue(scrolled_right);
}

void MonitorWriter::clear()
{
    queue.clear();
    if (pane)
        pane->clear();
}
