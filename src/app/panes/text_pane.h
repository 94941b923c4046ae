#pragma once

#include <QAbstractScrollArea>
#include <QList>
#include <QString>
#include <QTextCursor>
#include <QTextEdit>

class QTextDocument;

// The two kinds of text pane the window shows, QTextEdit (descriptors) and
// QPlainTextEdit (the log panes, which drop their oldest lines cheaply), have
// the same calls but no common base: these pick the right one. Any other
// widget has no text: null, empty, nothing done.
namespace text_pane
{

QTextDocument* document(const QAbstractScrollArea* pane);
QTextCursor cursor(const QAbstractScrollArea* pane);
void set_cursor(QAbstractScrollArea* pane, const QTextCursor& cursor);
void set_extra_selections(QAbstractScrollArea* pane,
                          const QList<QTextEdit::ExtraSelection>& selections);
QString plain_text(const QAbstractScrollArea* pane);
void copy(QAbstractScrollArea* pane);
void select_all(QAbstractScrollArea* pane);

} // namespace text_pane
