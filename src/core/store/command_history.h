#pragma once

#include "json.h"

#include <QString>
#include <QStringList>
#include <optional>

// The requests sent by hand from the API tool, kept in the preferences as
// compact JSON text, oldest first, so that they can be recalled later.
namespace command_history
{

inline constexpr qsizetype max_entries = 100;
// A request larger than this is sent but not kept: the history stays small
// beside the saved controllers in the preferences file.
inline constexpr qsizetype max_entry_bytes = 64 * 1024;
// The whole history keeps at most this much; the oldest entries go first.
inline constexpr qsizetype max_total_bytes = 1024 * 1024;

// What `entry` takes in the history: its size as UTF-8.
qsizetype entry_bytes(const QString& entry);
// Whether `entry` is small enough to be kept.
bool fits(const QString& entry);

// The text kept for `request`. A login keeps its password masked as in the
// traffic lines; a login of any other shape, which could hold a password
// where masking would miss it, is not kept: the result is then empty.
QString entry_for(const Json& request);

// `entries` with `entry` as the newest. An entry sent before moves to the
// end instead of appearing twice; beyond `max` entries or `max_bytes` in all
// the oldest are dropped. An empty entry, or one that does not fit, changes
// nothing.
QStringList with_entry(QStringList entries, const QString& entry, qsizetype max = max_entries,
                       qsizetype max_bytes = max_total_bytes);

} // namespace command_history

// Walks the history with Up (older) and Down (newer) as a shell does: the
// first Up shows the newest entry, Down past the newest gives back the text
// that was there before the walk began.
class CommandRecall
{
public:
    // The next older() starts again from the newest entry.
    void restart() { index = -1; }

    // The entry before the one shown; none at the oldest (or with no entries).
    // `shown` is the field's text, kept when the walk begins.
    std::optional<QString> older(const QStringList& entries, const QString& shown);
    // The entry after the one shown, or the text kept when the walk began;
    // none when no walk is going on.
    std::optional<QString> newer(const QStringList& entries);

private:
    qsizetype index = -1; // the entry shown; -1 when not walking
    QString draft;
};
