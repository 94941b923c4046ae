#pragma once

#include "json.h"

#include <QString>
#include <QStringList>
#include <QStringView>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// What the program log monitor shows of a controller's log lines, and how it
// colours them. Pure: the window maps each colour to its theme and writes.

// The monitor's colours, by the theme's names for them; `Text` is the panes'
// default text colour.
enum class LogColor { Green, Blue, Yellow, Orange, Red, Text };

struct LogPiece {
    QString text;
    LogColor color = LogColor::Text;

    bool operator==(const LogPiece&) const = default;
};

using LogPieces = std::vector<LogPiece>;

// Decides which lines the monitor shows at one level.
class MonitorFilter
{
public:
    // `log_levels` lists the levels from the most to the least verbose, the
    // first being "all output"; a level that is not listed shows everything.
    MonitorFilter(const QStringList& log_levels, const QString& monitor_level);

    // True at "all output", else when any word of the level or of a more
    // severe one occurs in the line, as it is written (case-sensitive).
    bool shows(const QString& line) const;
    // The same for a line whose level words are `levels` (see level_bits).
    bool shows(std::uint8_t levels) const { return show_all || (levels & mask) != 0; }

    // The upper-cased words looked for; empty when every line is shown.
    const QStringList& search_words() const { return words; }

private:
    bool show_all = false;
    QStringList words;
    std::uint8_t mask = 0; // the bits of `words`
};

// The level words of `log_levels` (each upper-cased, as the filter looks for
// them) that occur in `line`: bit i for entry i. A line's bits are found once,
// when it comes, so that a change of level shows the kept lines again without
// reading their text. Only the first eight entries have a bit.
inline constexpr int max_level_words = 8;
std::uint8_t level_bits(const QStringList& log_levels, QStringView line);

// A controller's log line longer than this is shown cut, with a note of what
// was left out: one line of megabytes would hold the window while it is laid
// out, and nobody reads it in a pane.
inline constexpr std::size_t max_monitor_line_characters = 10000;

// A controller's log text (UTF-8) as the monitor keeps it: cut at
// max_monitor_line_characters, a line end it had kept after the cut, so that
// the next text starts a line of its own.
QString monitor_line_text(std::string_view log);

// The time stamp in front of each line: local wall-clock time to the
// microsecond, HH:MM:SS.ffffff.
QString monitor_time_stamp(std::chrono::system_clock::time_point when);

// The pieces one shown line is written as: the time stamp, the program's id
// when program names are shown, then the line split around its level marker.
// Empty pieces are left out; nothing is added after the line.
LogPieces monitor_pieces(const QString& time_stamp, const QString& line,
                         const std::optional<QString>& program_id);

// What a controller's "log" notification carries: its text and the program's
// id as sent ("" when missing or null, compact JSON for a value that is not
// text). None when its params hold no text "log".
struct LogNotification {
    QString program_id;
    std::string_view text; // inside the message
};
std::optional<LogNotification> read_log_notification(const Json& message);
