#pragma once

#include <QHash>
#include <QRegularExpression>
#include <QString>
#include <vector>

#include "line_store.h"

// The controller's system log colours its lines with ANSI escape sequences;
// the log tail window shows them as coloured pieces of plain text (or, before
// the panes were built on a store of lines, as HTML spans).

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

// The colour (0xAARRGGBB, opaque) of a colour name of ANSI_COLOR_MAP;
// pane_text_color for a name not there.
LineColor ansi_color_value(const QString& name);

// One log line as pieces of plain text, without the line's end ("\n",
// "\r\n"; the caller ends the line in the store). What ansi_to_html marks up
// it colours instead: each match of `ansi_escape` is taken out; one with a
// listed code begins a colour (its last listed code's, as in a span whose
// style lists several), nested in the colour before it; one without ends the
// innermost colour begun (none: nothing). Text outside every colour is
// pane_text_color. A tab becomes eight spaces.
std::vector<LinePiece> ansi_to_pieces(const QString& line);
