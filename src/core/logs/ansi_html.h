#pragma once

#include <QHash>
#include <QRegularExpression>
#include <QString>

// The controller's system log colours its lines with ANSI escape sequences;
// the log tail window shows them as HTML spans.

// Foreground colour code (as text) to the colour put into a span's style.
// Codes not listed (resets, bold, backgrounds) map to nothing.
extern const QHash<QString, QString> ANSI_COLOR_MAP;

// ESC "[" digits, any number of ";" digits groups and at most one ASCII
// letter; or ESC "[m". Sequences of other shapes are not matched.
extern const QRegularExpression ansi_escape;

// One log line as an HTML fragment, without the line's end ("\n", "\r\n"):
// the window gives each line a paragraph of its own. Each match of `ansi_escape` becomes a span
// start tag that sets the colours of its listed codes, or "</span>" when none
// of its codes is listed; a match without a final letter keeps all its digits.
// The line's own text is escaped, so that "<b>" or "&" show as written; a tab
// becomes eight non-breaking spaces, and runs of blanks stay visible (a blank
// at the start or after another blank is a non-breaking space).
QString ansi_to_html(const QString& line);
