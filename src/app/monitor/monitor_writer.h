#pragma once

#include <QColor>
#include <QDeadlineTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTextCharFormat>
#include <QTextEdit>
#include <deque>
#include <vector>

// Writes coloured text at the end of a pane as plain text, never as markup.
// A busy controller sends thousands of lines a second, so the text is queued
// and written at the next turn of the event loop in one edit block: the pane
// lays out and repaints once per turn, not once per line. A turn writes for
// `turn_budget_ms` at most and leaves the rest to the next turn, so that a
// burst cannot freeze the window. The order is kept across writes, and the
// pane keeps at most `max_lines` lines, dropping the oldest (queued ones too).
class MonitorWriter : public QObject
{
    Q_OBJECT

public:
    struct Piece {
        QString text;
        QColor color;
    };
    static constexpr int turn_budget_ms = 20;

    // Lives as long as the pane (it is the pane's child).
    explicit MonitorWriter(QTextEdit* pane);

    // Queues the pieces of one line; they are written in the coming turns of the event loop.
    void append(std::vector<Piece> pieces);
    // Writes everything queued, now.
    void flush();
    // Empties the pane and drops what is still queued.
    void clear();

    // On: the pane's cursor goes to the end after each write, so the pane
    // follows the newest text. Off: the user's cursor and selection, and the
    // scrolled position, stay where they were.
    void set_auto_scroll(bool on) { auto_scroll = on; }
    bool auto_scrolls() const { return auto_scroll; }

    // Lines queued and not written yet.
    qsizetype pending() const { return qsizetype(queue.size()); }

    // The most lines the pane keeps; older ones are dropped.
    void set_max_lines(int lines);

private:
    void schedule_write();
    void write_for_one_turn();
    void write_until(const QDeadlineTimer& deadline);
    void insert_queued(const QDeadlineTimer& deadline);
    void follow_or_restore(int anchor, int position, int scrolled_down, int scrolled_right);

    QPointer<QTextEdit> pane;
    std::deque<std::vector<Piece>> queue;
    QTextCharFormat format;
    bool auto_scroll = true;
    bool write_scheduled = false;
    int max_lines = 0; // 0: no bound
};
