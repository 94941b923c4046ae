#include "outcomes/outcome_bar.h"

#include "one_line_text.h"
#include "theme.h"

#include <QStatusBar>

namespace
{

// A line may name a program and quote the controller's reason, each already
// cut on its own; whatever else reaches the status bar is cut here.
constexpr qsizetype status_line_characters = 3 * one_line_characters;

} // namespace

OutcomeBar::OutcomeBar(QStatusBar& bar, const Theme& theme)
    : bar(bar)
    , theme(theme)
{
}

void OutcomeBar::show_outcome(const QString& line)
{
    showing_failure = false;
    bar.setStyleSheet(QString());
    bar.showMessage(one_line_text(line, status_line_characters), outcome_ms);
}

void OutcomeBar::show_failure(const QString& line)
{
    showing_failure = true;
    bar.setStyleSheet(QStringLiteral("color: %1").arg(theme.log_red));
    bar.showMessage(one_line_text(line, status_line_characters));
}

void OutcomeBar::action_started()
{
    if (!showing_failure)
        return;
    showing_failure = false;
    bar.setStyleSheet(QString());
    bar.clearMessage();
}
