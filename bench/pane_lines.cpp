#include "pane_lines.h"

#include "panes/text_pane.h"

#include <QAbstractScrollArea>
#include <QTextBlock>
#include <QTextDocument>

namespace
{

// Marks a paragraph already counted. Nothing else in the panes sets a block's
// user state (no syntax highlighter), and setting it changes neither the text
// nor its layout.
constexpr int counted_mark = 0x4c4e; // "LN"

} // namespace

AppendedLines::AppendedLines(QAbstractScrollArea* pane)
    : pane(pane)
{
    if (!pane->property("appended_lines").isValid())
        document = text_pane::document(pane);
    if (document)
        // Looked at after every change, so that a bound that drops the oldest
        // paragraphs cannot drop the newest counted one unseen.
        QObject::connect(document, &QTextDocument::contentsChange, this, [this] { look(); });
    restart();
}

qint64 AppendedLines::count()
{
    if (!document)
        return pane ? pane->property("appended_lines").toLongLong() - counted : 0;
    look();
    return lines_seen() - counted;
}

void AppendedLines::restart()
{
    if (!document) {
        counted = pane ? pane->property("appended_lines").toLongLong() : 0;
        return;
    }
    look();
    counted = lines_seen();
    lost = false;
}

QString AppendedLines::source() const
{
    return document ? QStringLiteral("paragraphs") : QStringLiteral("appended_lines");
}

// A pane written line by line ends with an empty paragraph, the next line's,
// not begun yet; appendPlainText leaves none. Either way each paragraph ever
// seen is a line, but for an empty last one.
qint64 AppendedLines::lines_seen() const
{
    const QTextBlock last = document->lastBlock();
    return paragraphs - (last.isValid() && last.length() <= 1 ? 1 : 0);
}

// New paragraphs are the ones after the newest marked one: each is counted
// and marked, at a cost in proportion to what was added.
void AppendedLines::look()
{
    if (!document)
        return;
    QTextBlock block = document->lastBlock();
    qint64 fresh = 0;
    while (block.isValid() && block.userState() != counted_mark) {
        block.setUserState(counted_mark);
        ++fresh;
        block = block.previous();
    }
    if (block.isValid()) {
        paragraphs += fresh;
        return;
    }
    // No marked paragraph left: the pane was emptied (the one empty
    // paragraph left stands for the empty one it ended with), or it dropped
    // all it held since the last look.
    if (document->blockCount() == 1 && document->lastBlock().length() <= 1)
        return;
    lost = paragraphs > 0;
    paragraphs += fresh;
}

QStringList lines_held(QAbstractScrollArea* pane)
{
    QStringList lines;
    if (const QTextDocument* document = text_pane::document(pane)) {
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
            lines << block.text();
    } else {
        lines = text_pane::plain_text(pane).split(QLatin1Char('\n'));
    }
    // A pane written line by line ends with an empty line.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}
