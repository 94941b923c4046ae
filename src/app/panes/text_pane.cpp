#include "text_pane.h"

#include "log_pane_view.h"

#include <QPlainTextEdit>
#include <QTextDocumentFragment>

namespace text_pane
{

namespace
{

// Calls `act` with the pane as the kind of text edit it is (null for a LogPaneView).
template <typename Pane, typename Act> auto with(Pane* pane, Act act)
{
    using Rich = std::conditional_t<std::is_const_v<Pane>, const QTextEdit, QTextEdit>;
    using Plain = std::conditional_t<std::is_const_v<Pane>, const QPlainTextEdit, QPlainTextEdit>;
    if (auto* plain = qobject_cast<Plain*>(pane))
        return act(plain);
    return act(qobject_cast<Rich*>(pane));
}

const LogPaneView* log_pane(const QAbstractScrollArea* pane)
{
    return qobject_cast<const LogPaneView*>(pane);
}

} // namespace

QTextDocument* document(const QAbstractScrollArea* pane)
{
    return with(pane,
                [](auto* text) -> QTextDocument* { return text ? text->document() : nullptr; });
}

QTextCursor cursor(const QAbstractScrollArea* pane)
{
    return with(pane, [](auto* text) { return text ? text->textCursor() : QTextCursor(); });
}

void set_cursor(QAbstractScrollArea* pane, const QTextCursor& cursor)
{
    with(pane, [&](auto* text) {
        if (text)
            text->setTextCursor(cursor);
    });
}

void set_extra_selections(QAbstractScrollArea* pane,
                          const QList<QTextEdit::ExtraSelection>& selections)
{
    with(pane, [&](auto* text) {
        if (text)
            text->setExtraSelections(selections);
    });
}

QString plain_text(const QAbstractScrollArea* pane)
{
    if (const LogPaneView* log = log_pane(pane)) {
        // As the lines came: a last line that ended keeps its line end, so
        // that a saved log ends as a text file does.
        const LineFilter& rows = log->rows();
        const int last = rows.row_count() - 1;
        const bool ended = last >= 0 && log->store().ended(rows.line_at(last));
        return ended ? log->plain_text() + QLatin1Char('\n') : log->plain_text();
    }
    return with(pane, [](auto* text) { return text ? text->toPlainText() : QString(); });
}

bool has_selection(const QAbstractScrollArea* pane)
{
    if (const LogPaneView* log = log_pane(pane))
        return log->has_selection();
    return cursor(pane).hasSelection();
}

QString selected_text(const QAbstractScrollArea* pane)
{
    if (const LogPaneView* log = log_pane(pane))
        return log->selected_text();
    // A text cursor ends its paragraphs with U+2029; the clipboard has "\n".
    return cursor(pane).selection().toPlainText();
}

void copy(QAbstractScrollArea* pane)
{
    if (const LogPaneView* log = log_pane(pane))
        return log->copy();
    with(pane, [](auto* text) {
        if (text)
            text->copy();
    });
}

void select_all(QAbstractScrollArea* pane)
{
    if (auto* log = qobject_cast<LogPaneView*>(pane))
        return log->select_all();
    with(pane, [](auto* text) {
        if (text)
            text->selectAll();
    });
}

} // namespace text_pane
