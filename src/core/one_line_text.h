#pragma once

#include "json.h"

#include <QString>
#include <string>
#include <string_view>

// How many characters of a text from the controller a one-line place shows:
// a status bar, a title, a tooltip, an entry of a list.
inline constexpr qsizetype one_line_characters = 200;

// `text` for a one-line place: each control character, line or paragraph
// break shown as a space, and when it is longer than `max_characters`, cut to
// at most that many with "…" after them. The cut never parts a character from
// its combining marks nor the halves of a surrogate pair. Only the beginning
// of `text` is looked at, so a text of megabytes costs no more than a short one.
QString one_line_text(const QString& text, qsizetype max_characters = one_line_characters);

// `text` for a label that wraps its lines at spaces: a run of more than
// `longest_run` characters without a space gets a zero-width space after
// every `longest_run` characters of it, so that it may go on in the next line
// instead of widening the label. Never inside a character with its marks or
// a surrogate pair; without those spaces, the text is `text` again.
inline constexpr qsizetype wrap_run_characters = 16;
QString wrappable_text(const QString& text, qsizetype longest_run = wrap_run_characters);

// The same for UTF-8 text, of which only the beginning is decoded.
QString one_line_utf8(std::string_view text, qsizetype max_characters = one_line_characters);

// A member of a message as such text: a string's own text, any other value as
// compact JSON; only as much of it is written out as the line shows.
QString one_line_text(const Json& value, qsizetype max_characters = one_line_characters);

// One line of compact JSON, for debug lines.
std::string one_line(const Json& value);

// The same, cut for a log line at half of logging::max_line_characters, with
// "... (N more characters)"; the rest is counted, never written out.
std::string log_text(const Json& value);
