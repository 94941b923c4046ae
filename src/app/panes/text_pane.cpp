#include "text_pane.h"

#include <QPlainTextEdit>

namespace text_pane
{

namespace
{

// Calls `act` with the pane as the kind it is.
template <typename Pane, typename Act> auto with(Pane* pane, Act act)
{
    using Rich = std::conditional_t<std::is_const_v<Pane>, const QTextEdit, QTextEdit>;
    using Plain = std::conditional_t<std::is_const_v<Pane>, const QPlainTextEdit, QPlainTextEdit>;
    if (auto* plain = qobject_cast<Plain*>(pane))
        return act(plain);
    return act(qobject_cast<Rich*>(pane));
}

} // namespace

QTextDocument* document(const QAbstractScrollArea* pane)
{
    return with(pane, [](auto* text) -> QTextDocument* { return text ? text->document() : nullptr; });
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
    return with(pane, [](auto* text) { return text ? text->toPlainText() : QString(); });
}

void copy(QAbstractScrollArea* pane)
{
    with(pane, [](auto* text) {
        if (text)
            text->copy();
    });
}

void select_all(QAbstractScrollArea* pane)
{
    with(pane, [](auto* text) {
        if (text)
            text->selectAll();
    });
}

} // namespace text_pane
