#pragma once

#include <QString>

class QStatusBar;
struct Theme;

// The outcome of what the user started, as one short line in the window's
// status bar: a success goes after `outcome_ms`; a failure stays until the
// next outcome or the next action the user starts.
class OutcomeBar
{
public:
    static constexpr int outcome_ms = 6000;

    // Failures take the red of `theme`, as it is when they are shown.
    OutcomeBar(QStatusBar& bar, const Theme& theme);

    void show_outcome(const QString& line);
    void show_failure(const QString& line);
    // Clears a failure still shown: the user has moved on.
    void action_started();

private:
    QStatusBar& bar;
    const Theme& theme;
    bool showing_failure = false;
};
