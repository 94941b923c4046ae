#pragma once

#include <QAbstractScrollArea>
#include <QList>
#include <QString>
#include <QTextCursor>
#include <QTextEdit>

class QTextDocument;

// The kinds of text pane the window shows, QTextEdit (descriptors),
// QPlainTextEdit and LogPaneView (the log panes), have the same calls but no
// common base: these pick the right one. The document calls have nothing to
// give for a LogPaneView (it keeps its lines in a store, not a document): null,
// nothing done. Any other widget has no text: null, empty, nothing done.
namespace text_pane
{

QTextDocument* document(const QAbstractScrollArea* pane);
QTextCursor cursor(const QAbstractScrollArea* pane);
void set_cursor(QAbstractScrollArea* pane, const QTextCursor& cursor);
void set_extra_selections(QAbstractScrollArea* pane,
                          const QList<QTextEdit::ExtraSelection>& selections);
// All the pane's text, as Copy All and Save As write it.
QString plain_text(const QAbstractScrollArea* pane);
// The selection as Copy puts it on the clipboard (line ends as "\n").
bool has_selection(const QAbstractScrollArea* pane);
QString selected_text(const QAbstractScrollArea* pane);
void copy(QAbstractScrollArea* pane);
void select_all(QAbstractScrollArea* pane);

} // namespace text_pane
