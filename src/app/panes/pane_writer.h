#pragma once

#include <QColor>
#include <QDeadlineTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTextCharFormat>
#include <QPlainTextEdit>
#include <deque>
#include <functional>
#include <vector>

// Writes lines at the end of a pane: the monitor's coloured pieces, or lines
// of text made HTML as they are written (the log tail). A busy controller
// sends thousands of lines a second, so a line is only queued as it arrives;
// the lines of one turn of the event loop are written together, in one edit
// block, and a turn writes for `turn_budget_ms` at most before leaving the
// rest to the next one, so that a burst cannot freeze the window. Lines keep
// their order, and the pane keeps at most `max_lines` of them: the oldest go
// first, queued ones too, so nothing grows without a bound.
class PaneWriter : public QObject
{
    Q_OBJECT

public:
    struct Piece {
        QString text;
        QColor color;
    };
    using ToHtml = std::function<QString(const QString&)>;

    // Lines of coloured pieces, written as plain text, never as markup; a
    // line ends with the "\n" of its last piece. Lives as long as the pane
    // (it is the pane's child).
    PaneWriter(QPlainTextEdit* pane, int turn_budget_ms);
    // Lines of text, each made HTML by `to_html` as it is written, each its
    // own fragment in its own paragraph: a span left open ends with its line.
    PaneWriter(QPlainTextEdit* pane, int turn_budget_ms, ToHtml to_html);

    void append(std::vector<Piece> pieces);
    void append(QString line);
    // Writes everything queued, now.
    void flush();
    // Empties the pane and drops what is still queued.
    void clear();

    // On: the pane follows the newest text. Off: the user's cursor and
    // selection, and the scrolled position, stay where they were.
    void set_auto_scroll(bool on) { auto_scroll = on; }
    bool auto_scrolls() const { return auto_scroll; }

    // The most lines the pane keeps; older ones are dropped.
    void set_max_lines(int lines);

    // Lines queued and not written yet.
    qsizetype pending() const { return qsizetype(queue.size()); }

private:
    struct Line {
        std::vector<Piece> pieces; // or
        QString text;              // made HTML by to_html
    };
    void enqueue(Line line);
    void schedule_write();
    void write_for_one_turn();
    void write_until(const QDeadlineTimer& deadline);
    void insert_queued(const QDeadlineTimer& deadline);
    void drop_oldest_lines();
    void follow_or_restore(int anchor, int position, int scrolled_down, int scrolled_right);

    QPointer<QPlainTextEdit> pane;
    const int turn_budget_ms;
    const ToHtml to_html;
    std::deque<Line> queue;
    QTextCharFormat format;
    bool auto_scroll = true;
    bool write_scheduled = false;
    int max_lines = 0; // 0: no bound
};
