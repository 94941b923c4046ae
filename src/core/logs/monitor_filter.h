#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>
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

    // The upper-cased words looked for; empty when every line is shown.
    const QStringList& search_words() const { return words; }

private:
    bool show_all = false;
    QStringList words;
};

// A controller's log line longer than this is shown cut, with a note of what
// was left out: one line of megabytes would hold the window while it is laid
// out, and nobody reads it in a pane.
inline constexpr std::size_t max_monitor_line_characters = 10000;

// The time stamp in front of each line: local wall-clock time to the
// microsecond, HH:MM:SS.ffffff.
QString monitor_time_stamp(std::chrono::system_clock::time_point when);

// The pieces one shown line is written as: the time stamp, the program's id
// when program names are shown, then the line split around its level marker.
// Empty pieces are left out; nothing is added after the line.
LogPieces monitor_pieces(const QString& time_stamp, const QString& line,
                         const std::optional<QString>& program_id);
