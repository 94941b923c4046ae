/*
 * Searches one pane's text and shades the matches. A LogPaneView does its own finding, shading and
 * counting; other panes are searched here through their QTextDocument and the text_pane helpers.
 * An edit of the query or a toggle of the case box first shades and counts, then selects a match,
 * while Enter and the buttons just move the selection. The pane is held by a QPointer, so it may
 * be destroyed before the bar.
 */
#include "find_bar.h"

#include "log_pane_view.h"
#include "text_pane.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextEdit>
#include <QToolButton>

FindBar::FindBar(QAbstractScrollArea* pane, QWidget* parent)
    : QWidget(parent)
    , pane(pane)
{
    // The pane must not be null here: a pane named `log` gives the bar the name `log_find`.
    setObjectName(pane->objectName() + QStringLiteral("_find"));
    query_edit = new QLineEdit(this);
    query_edit->setObjectName(QStringLiteral("find_query"));
    query_edit->setPlaceholderText(QStringLiteral("Find"));
    query_edit->setClearButtonEnabled(true);
    previous_btn = new QPushButton(QStringLiteral("Previous"), this);
    previous_btn->setObjectName(QStringLiteral("find_previous"));
    previous_btn->setToolTip(QStringLiteral("Previous match (Shift+Enter)"));
    next_btn = new QPushButton(QStringLiteral("Next"), this);
    next_btn->setObjectName(QStringLiteral("find_next"));
    next_btn->setToolTip(QStringLiteral("Next match (Enter)"));
    match_case_chk = new QCheckBox(QStringLiteral("Match case"), this);
    match_case_chk->setObjectName(QStringLiteral("find_match_case"));
    matches_lbl = new QLabel(this);
    matches_lbl->setObjectName(QStringLiteral("find_matches"));
    close_btn = new QToolButton(this);
    close_btn->setObjectName(QStringLiteral("find_close"));
    close_btn->setText(QStringLiteral("\u00d7"));
    close_btn->setToolTip(QStringLiteral("Close (Escape)"));
    close_btn->setAutoRaise(true);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(query_edit, 1);
    layout->addWidget(previous_btn);
    layout->addWidget(next_btn);
    layout->addWidget(match_case_chk);
    layout->addWidget(matches_lbl);
    layout->addWidget(close_btn);

    // Unlike textChanged, textEdited is not sent for setText, so open() can fill in the query
    // without moving the pane's selection; it calls shade_matches() itself.
    QObject::connect(query_edit, &QLineEdit::textEdited, this, &FindBar::on_query_changed);
    QObject::connect(match_case_chk, &QCheckBox::toggled, this, &FindBar::on_query_changed);
    QObject::connect(next_btn, &QPushButton::clicked, this, &FindBar::find_next);
    QObject::connect(previous_btn, &QPushButton::clicked, this, &FindBar::find_previous);
    QObject::connect(close_btn, &QToolButton::clicked, this, &FindBar::close_bar);
    hide();
}

void FindBar::open()
{
    if (!pane)
        return;
    const QString selected = text_pane::selected_text(pane);
    if (!selected.isEmpty() && !selected.contains(QLatin1Char('\n')))
        query_edit->setText(selected);
    show();
    query_edit->setFocus(Qt::ShortcutFocusReason);
    query_edit->selectAll();
    shade_matches();
}

void FindBar::close_bar()
{
    // Comes before the test, so the bar goes away even when its pane is gone.
    hide();
    if (!pane)
        return;
    if (LogPaneView* log = log_pane())
        log->set_highlight({}, sensitivity());
    else
        text_pane::set_extra_selections(pane, {});
    shaded = 0;
    pane->setFocus(Qt::OtherFocusReason);
}

bool FindBar::find_next()
{
    return find(false);
}

bool FindBar::find_previous()
{
    return find(true);
}

QTextDocument::FindFlags FindBar::flags() const
{
    QTextDocument::FindFlags flags;
    if (match_case_chk->isChecked())
        flags |= QTextDocument::FindCaseSensitively;
    return flags;
}

Qt::CaseSensitivity FindBar::sensitivity() const
{
    return match_case_chk->isChecked() ? Qt::CaseSensitive : Qt::CaseInsensitive;
}

// Null both for another kind of pane and for one already destroyed, so after a null result `pane`
// still has to be tested.
LogPaneView* FindBar::log_pane() const
{
    return qobject_cast<LogPaneView*>(pane.data());
}

bool FindBar::find(bool backward)
{
    const QString query = query_edit->text();
    if (!pane || query.isEmpty())
        return false;
    if (LogPaneView* log = log_pane()) {
        if (log->find(query, backward, sensitivity()))
            return true;
        matches_lbl->setText(QStringLiteral("No matches"));
        return false;
    }
    QTextDocument* document = text_pane::document(pane);
    QTextDocument::FindFlags options = flags();
    if (backward)
        options |= QTextDocument::FindBackward;

    // The search goes on from the end of the selection, or from its start when backward, so
    // repeated finds move on from the current match.
    QTextCursor found = document->find(query, text_pane::cursor(pane), options);
    // Wraps around: the second search runs from the far end over the whole document, so a sole
    // match that is already selected is found again and counts as success.
    if (found.isNull()) {
        QTextCursor from(document);
        from.movePosition(backward ? QTextCursor::End : QTextCursor::Start);
        found = document->find(query, from, options);
    }
    if (found.isNull()) {
        matches_lbl->setText(QStringLiteral("No matches"));
        return false;
    }
    text_pane::set_cursor(pane, found);
    return true;
}

// Both branches collapse the selection to its start before searching: with `er` selected at 5 to
// 7, typing `err` searches from 5 and can select 5 to 8, where a search from 7 would pass it by.
void FindBar::on_query_changed()
{
    if (!pane)
        return;
    if (LogPaneView* log = log_pane()) {
        const LinePosition start = log->selection_start();
        log->set_selection(start, start);
        // Goes before find_next(), which writes the label only when it finds nothing and so leaves
        // the count standing.
        shade_matches();
        find_next();
        return;
    }
    QTextCursor start = text_pane::cursor(pane);
    start.setPosition(start.selectionStart());
    text_pane::set_cursor(pane, start);
    shade_matches();
    find_next();
}

void FindBar::shade_matches()
{
    const QString query = query_edit->text();
    if (LogPaneView* log = log_pane()) {
        // The view shades the matches in sight itself, however many there are.
        log->set_highlight(query, sensitivity());
        shaded = log->count_matches(query, sensitivity(), max_shaded);
        show_count(query);
        return;
    }
    QList<QTextEdit::ExtraSelection> selections;
    if (pane && !query.isEmpty()) {
        QTextCharFormat shade;
        shade.setBackground(QColor(218, 157, 59, 110));
        QTextDocument* document = text_pane::document(pane);
        // Each search resumes after the previous match, so matches do not overlap: `aa` in `aaaa`
        // gives two. The cap bounds the number of selections handed to the pane.
        for (QTextCursor at = document->find(query, 0, flags());
             !at.isNull() && selections.size() < max_shaded;
             at = document->find(query, at, flags()))
            selections.append({at, shade});
    }
    shaded = int(selections.size());
    if (pane)
        text_pane::set_extra_selections(pane, selections);
    show_count(query);
}

// The plus sign stands from 1000 on, since counting stops there: `1 match`, `12 matches`, `1000+
// matches`.
void FindBar::show_count(const QString& query)
{
    if (query.isEmpty())
        matches_lbl->clear();
    else if (shaded == 0)
        matches_lbl->setText(QStringLiteral("No matches"));
    else
        matches_lbl->setText(
            QStringLiteral("%1%2 %3")
                .arg(shaded)
                .arg(shaded >= max_shaded ? QStringLiteral("+") : QString())
                .arg(shaded == 1 ? QStringLiteral("match") : QStringLiteral("matches")));
}

// Gets the keys that the focused child leaves unhandled; accepting them keeps them from travelling
// on to the parent widget.
void FindBar::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (event->modifiers() & Qt::ShiftModifier)
            find_previous();
        else
            find_next();
        event->accept();
        return;
    case Qt::Key_Escape:
        close_bar();
        event->accept();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}
