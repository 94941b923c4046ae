#include "pane_writer.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

PaneWriter::PaneWriter(QPlainTextEdit* pane, int turn_budget_ms)
    : PaneWriter(pane, turn_budget_ms, {})
{
}

PaneWriter::PaneWriter(QPlainTextEdit* pane, int turn_budget_ms, ToHtml to_html)
    : QObject(pane)
    , pane(pane)
    , turn_budget_ms(turn_budget_ms)
    , to_html(std::move(to_html))
{
    // The text is never edited, and undo steps would keep a copy of every line.
    pane->document()->setUndoRedoEnabled(false);
}

void PaneWriter::append(std::vector<Piece> pieces)
{
    enqueue({std::move(pieces), {}});
}

void PaneWriter::append(QString line)
{
    enqueue({{}, std::move(line)});
}

void PaneWriter::enqueue(Line line)
{
    queue.push_back(std::move(line));
    if (max_lines > 0 && queue.size() > std::size_t(max_lines))
        queue.pop_front(); // it would only be written to be dropped
    schedule_write();
}

void PaneWriter::set_max_lines(int lines)
{
    max_lines = lines;
    while (!queue.empty() && queue.size() > std::size_t(lines))
        queue.pop_front();
    if (pane)
        drop_oldest_lines();
}

// In one cut of its own: the document's own maximum block count lays out
// every block it drops, one at a time, and a cut in the same edit as the
// lines written would make the whole pane one change to lay out again.
void PaneWriter::drop_oldest_lines()
{
    QTextDocument* document = pane->document();
    // One block more: the empty one at the end that the next line fills.
    const int excess = document->blockCount() - (max_lines + 1);
    if (max_lines <= 0 || excess <= 0)
        return;
    QTextCursor oldest(document);
    oldest.beginEditBlock(); // so that moving the cursor lays nothing out
    oldest.setPosition(document->findBlockByNumber(excess).position(), QTextCursor::KeepAnchor);
    oldest.removeSelectedText();
    oldest.endEditBlock();
}

void PaneWriter::schedule_write()
{
    if (write_scheduled)
        return;
    write_scheduled = true;
    QMetaObject::invokeMethod(this, &PaneWriter::write_for_one_turn, Qt::QueuedConnection);
}

void PaneWriter::write_for_one_turn()
{
    write_scheduled = false;
    write_until(QDeadlineTimer(turn_budget_ms));
    if (!queue.empty())
        schedule_write(); // after whatever else waits, painting included
}

void PaneWriter::flush()
{
    write_until(QDeadlineTimer(QDeadlineTimer::Forever));
}

void PaneWriter::write_until(const QDeadlineTimer& deadline)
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

// Always at the very end of the document, wherever the user's cursor is. For
// lines made HTML the document ends in an empty paragraph that the next line
// fills, as if each line were followed by a line break.
void PaneWriter::insert_queued(const QDeadlineTimer& deadline)
{
    QTextCursor cursor(pane->document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    do {
        const Line& line = queue.front();
        if (to_html) {
            cursor.insertHtml(to_html(line.text));
            cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
        } else {
            for (const Piece& piece : line.pieces) {
                format.setForeground(piece.color);
                cursor.insertText(piece.text, format);
            }
        }
        queue.pop_front();
    } while (!queue.empty() && !deadline.hasExpired());
    cursor.endEditBlock();
    drop_oldest_lines();
}

void PaneWriter::follow_or_restore(int anchor, int position, int scrolled_down, int scrolled_right)
{
    QTextCursor cursor = pane->textCursor();
    if (auto_scroll) {
        cursor.movePosition(QTextCursor::End);
        pane->setTextCursor(cursor);
        pane->ensureCursorVisible();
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

void PaneWriter::clear()
{
    queue.clear();
    if (pane)
        pane->clear();
}
