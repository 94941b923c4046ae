#pragma once

// What the log pane benchmarks count: lines APPENDED to a pane, dropped ones
// included. A bounded pane holds at most its bound, so the lines it holds stop
// growing once the bound is full while lines still arrive; counting those
// would show a pane that keeps up as one that stopped.
#include <QObject>
#include <QPointer>
#include <QStringList>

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
