/*
 * Picks which controller log lines the monitor shows and splits a shown line into coloured pieces.
 * A level can be matched in two ways: by searching the line for the filter's upper-cased words, or
 * by testing bits found earlier by level_bits() against the filter's mask. Both count bit i as
 * entry i, so the same level list must be given to the filter and to level_bits(). Colouring is
 * separate: it needs a word in square brackets, while the filter accepts the bare word.
 */
#include "monitor_filter.h"

#include "one_line_text.h"

#include "logging.h"

#include <QDateTime>
#include <algorithm>
#include <array>

namespace
{

const QString all_output = QStringLiteral("all output");

struct Marker {
    QString word;
    LogColor color;
};

// Tried in this order: the first one found anywhere in the line is its marker,
// wherever the others stand.
const std::array<Marker, 3>& markers()
{
    static const std::array<Marker, 3> list{{{QStringLiteral("INFO"), LogColor::Yellow},
                                             {QStringLiteral("WARN"), LogColor::Orange},
                                             {QStringLiteral("ERROR"), LogColor::Red}}};
    return list;
}

// Text that may be empty goes through here; pieces that always hold something are pushed directly.
void add(LogPieces& pieces, const QString& text, LogColor color)
{
    if (!text.isEmpty())
        pieces.push_back({text, color});
}

} // namespace

MonitorFilter::MonitorFilter(const QStringList& log_levels, const QString& monitor_level)
{
    const qsizetype from = log_levels.indexOf(monitor_level);
    // indexOf() gives -1 for a level that is not listed, so an unknown level hides nothing.
    show_all = monitor_level == all_output || from < 0;
    if (show_all)
        return;
    // With the list "all output", "info", "warn", "error" and the level "warn", `from` is 2: the
    // words are WARN and ERROR, and the mask is 4 | 8 = 12.
    for (qsizetype i = from; i < log_levels.size(); ++i) {
        words << log_levels[i].toUpper();
        if (i < max_level_words)
            mask |= std::uint8_t(1u << i);
    }
}

std::uint8_t level_bits(const QStringList& log_levels, QStringView line)
{
    std::uint8_t bits = 0;
    const qsizetype count = std::min<qsizetype>(log_levels.size(), max_level_words);
    for (qsizetype i = 0; i < count; ++i) {
        if (line.contains(log_levels[i].toUpper(), Qt::CaseSensitive))
            bits |= std::uint8_t(1u << i);
    }
    return bits;
}

QString monitor_line_text(std::string_view log)
{
    std::string_view end;
    // "\r\n" is tested first, or its "\r" would stay in the body and count towards the length.
    if (log.ends_with("\r\n"))
        end = log.substr(log.size() - 2);
    else if (log.ends_with('\n'))
        end = log.substr(log.size() - 1);
    const std::string_view body = log.substr(0, log.size() - end.size());
    std::string kept = logging::cut_line(body, max_monitor_line_characters);
    if (kept.size() == body.size())
        return QString::fromUtf8(log.data(), qsizetype(log.size())); // whole: nothing cut
    kept += end;
    return QString::fromStdString(kept);
}

bool MonitorFilter::shows(const QString& line) const
{
    if (show_all)
        return true;
    for (const QString& word : words) {
        // A plain substring search: the word INFO also matches a line that holds "INFORMATION".
        if (line.contains(word, Qt::CaseSensitive))
            return true;
    }
    return false;
}

QString monitor_time_stamp(std::chrono::system_clock::time_point when)
{
    using namespace std::chrono;
    const auto since_epoch = duration_cast<microseconds>(when.time_since_epoch());
    // Whole milliseconds through Qt's local time, the rest to the microsecond.
    const auto ms = floor<milliseconds>(since_epoch);
    // Rounding down keeps this remainder from 0 to 999 even before 1970. For 12.345678 s, `ms` is
    // 12345 and `micro` 678; a remainder of 5 is written "005".
    const qint64 micro = (since_epoch - duration_cast<microseconds>(ms)).count();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms.count());
    return local.toString(QStringLiteral("HH:mm:ss.zzz")) +
           QStringLiteral("%1").arg(micro, 3, 10, QLatin1Char('0'));
}

LogPieces monitor_pieces(const QString& time_stamp, const QString& line,
                         const std::optional<QString>& program_id)
{
    LogPieces pieces;
    // Seven at most: stamp, id, text before the marker, "[", the word, "]" and the rest.
    pieces.reserve(7);
    pieces.push_back({time_stamp + QStringLiteral("  "), LogColor::Green});
    // Text before a marker takes the colour of the piece in front of it.
    LogColor lead = LogColor::Green;
    if (program_id) {
        pieces.push_back(
            {QStringLiteral("- ") + *program_id + QStringLiteral(" - "), LogColor::Blue});
        lead = LogColor::Blue;
    }

    for (const Marker& marker : markers()) {
        const QString bracketed = QLatin1Char('[') + marker.word + QLatin1Char(']');
        const qsizetype at = line.indexOf(bracketed);
        if (at < 0)
            continue;
        // For "boot [WARN] low", `at` is 5: "boot " goes first, the closing bracket is padded to 2
        // characters, and the rest starts at 5 + 6 = 11 with " low".
        add(pieces, line.left(at), lead);
        pieces.push_back({QStringLiteral("["), LogColor::Yellow});
        pieces.push_back({marker.word, marker.color});
        // The level column is as wide for every level: "INFO] ", "ERROR]".
        pieces.push_back(
            {QStringLiteral("]").leftJustified(6 - marker.word.size()), LogColor::Yellow});
        add(pieces, line.mid(at + bracketed.size()), LogColor::Text);
        return pieces;
    }
    add(pieces, line, LogColor::Text);
    return pieces;
}

std::optional<LogNotification> read_log_notification(const Json& message)
{
    // A message that is not an object yields end(), so the next test turns it away as well.
    const auto params = message.is_object() ? message.find("params") : message.end();
    if (params == message.end() || !params->is_object())
        return std::nullopt;
    const auto log = params->find("log");
    if (log == params->end() || !log->is_string())
        return std::nullopt;
    // The view points into the string held by `message`, which must outlive the notification
    // unchanged.
    LogNotification notification{{}, log->get_ref<const std::string&>()};
    const auto id = params->find("programId");
    if (id != params->end() && !id->is_null())
        notification.program_id =
            QString::fromStdString(id->is_string() ? id->get<std::string>() : one_line(*id));
    return notification;
}
