#pragma once

// What the log pane benchmarks count: lines APPENDED to a pane, dropped ones
// included. A bounded pane holds at most its bound, so the lines it holds stop
// growing once the bound is full while lines still arrive; counting those
// would show a pane that keeps up as one that stopped.
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <vector>

class QAbstractScrollArea;
class QTextDocument;

class AppendedLines : public QObject
{
public:
    // A pane with an "appended_lines" property (the log pane view) is read
    // through it; a text pane (QPlainTextEdit, QTextEdit) is followed through
    // its document: each paragraph it begins is one line.
    explicit AppendedLines(QAbstractScrollArea* pane);

    // Lines appended since the last restart() (or since made).
    qint64 count();
    void restart();
    // A text pane that dropped every paragraph it held between two looks:
    // some of the lines appended were not seen, and the count is short.
    bool lost_some() const { return lost; }
    // "appended_lines" or "paragraphs": how the count is read.
    QString source() const;

private:
    void look();
    qint64 lines_seen() const;

    QPointer<QAbstractScrollArea> pane;
    QPointer<QTextDocument> document; // null when the pane has the property
    qint64 paragraphs = 0;            // ever seen in the document
    qint64 counted = 0;               // lines seen, or the property, at restart()
    bool lost = false;
};

// The text of the lines a pane holds, oldest first: the paragraphs of a text
// pane, or what the pane's Copy All would copy (through text_pane) for another.
QStringList lines_held(QAbstractScrollArea* pane);

// Lines counted in each second and the rate over each 10 s (the last span may
// be shorter), from samples taken once a second that hold a running total in
// `count` and the time in `seconds`; the "x_each_second" and "x_each_10s"
// lists the benchmarks print.
struct RateLists {
    QStringList each_second;
    QStringList each_10s;
};

template <class Sample>
RateLists rate_lists(const std::vector<Sample>& samples, long long Sample::*count)
{
    RateLists lists;
    for (std::size_t k = 0; k + 1 < samples.size(); ++k)
        lists.each_second << QString::number(samples[k + 1].*count - samples[k].*count);
    for (std::size_t k = 0; k + 1 < samples.size(); k += 10) {
        const Sample& a = samples[k];
        const Sample& b = samples[std::min(k + 10, samples.size() - 1)];
        lists.each_10s << QString::number(std::lround((b.*count - a.*count) / (b.seconds - a.seconds)));
    }
    return lists;
}
