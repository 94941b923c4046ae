#pragma once

#include <QDeadlineTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTextEdit>
#include <deque>
#include <functional>

// Appends lines to a pane, each made HTML by `to_html`, and keeps the newest
// in view. A busy controller logs thousands of lines a second, so a line is
// only queued as it arrives; the lines of one turn of the event loop are
// converted and inserted together, in one edit block with one scroll at the
// end, and a turn writes for `turn_budget_ms` at most before leaving the rest
// to the next one. Lines are kept in order, at most `max_lines` of them (the
// oldest go first, queued ones too), each its own fragment in its own
// paragraph: a span left open ends with its line.
class HtmlLineWriter : public QObject
{
    Q_OBJECT

public:
    static constexpr int turn_budget_ms = 10;

    // Lives as long as the pane (it is the pane's child).
    HtmlLineWriter(QTextEdit* pane, std::function<QString(const QString&)> to_html);

    void append(QString line);
    // Writes everything queued, now.
    void flush();
    // Empties the pane and drops what is still queued.
    void clear();

    // Lines queued and not written yet.
    qsizetype pending() const { return qsizetype(queue.size()); }

    // The most lines the pane keeps; older ones are dropped.
    void set_max_lines(int lines);

private:
    void write_for_one_turn();
    void write_until(const QDeadlineTimer& deadline);

    QPointer<QTextEdit> pane;
    std::function<QString(const QString&)> to_html;
    std::deque<QString> queue;
    bool write_scheduled = false;
    int max_lines = 0; // 0: no bound
};
