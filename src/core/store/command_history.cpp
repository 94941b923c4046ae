/*
 * Turns requests into history text, bounds the list that holds them, and walks it. entry_for()
 * gives an empty text for what must not be kept, and with_entry() ignores that, so the two chain
 * without a check between. CommandRecall holds only a position and the draft; the caller passes
 * the list at each step.
 */
#include "command_history.h"

#include "link/orvane_connection.h"

namespace command_history
{

namespace
{

bool is_login(const Json& request)
{
    const auto method = request.find("method");
    return method != request.end() && *method == "system_auth";
}

// The one shape of a login whose password masking finds: the second parameter.
bool password_is_masked(const Json& masked)
{
    const auto params = masked.find("params");
    return params != masked.end() && params->is_array() && params->size() == 2 &&
           (*params)[1] == "********";
}

} // namespace

QString entry_for(const Json& request)
{
    if (!request.is_object())
        return {};
    if (is_login(request)) {
        const Json masked = with_password_masked(request);
        if (!password_is_masked(masked))
            return {};
        // Bytes that are not UTF-8 become replacement characters; the default handler would throw.
        return QString::fromStdString(masked.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    return QString::fromStdString(request.dump(-1, ' ', false, Json::error_handler_t::replace));
}

qsizetype entry_bytes(const QString& entry)
{
    // For example, "é" adds 2, "€" adds 3 and an emoji 2 + 2 = 4.
    qsizetype bytes = 0;
    for (const QChar c : entry) {
        const char16_t unit = c.unicode();
        // A surrogate pair takes four bytes, two for each half.
        bytes += unit < 0x80 ? 1 : unit < 0x800 ? 2 : c.isSurrogate() ? 2 : 3;
    }
    return bytes;
}

bool fits(const QString& entry)
{
    return entry_bytes(entry) <= max_entry_bytes;
}

QStringList with_entry(QStringList entries, const QString& entry, qsizetype max,
                       qsizetype max_bytes)
{
    if (entry.isEmpty() || !fits(entry))
        return entries;
    entries.removeAll(entry);
    entries.append(entry);
    // From the newest back: the first entry that passes a bound goes, with all older.
    qsizetype kept = 0;
    qsizetype bytes = 0;
    // With max 2 and three small entries, kept is 2 at the oldest, the loop stops and one entry
    // goes from the front.
    for (auto it = entries.crbegin(); it != entries.crend(); ++it, ++kept) {
        bytes += entry_bytes(*it);
        if (kept == max || bytes > max_bytes)
            break;
    }
    entries.remove(0, entries.size() - kept);
    return entries;
}

} // namespace command_history

std::optional<QString> CommandRecall::older(const QStringList& entries, const QString& shown)
{
    // A position past the end means the list shrank during the walk, which then starts again from
    // the newest.
    if (index < 0 || index > entries.size()) {
        if (entries.isEmpty())
            return std::nullopt;
        draft = shown;
        index = entries.size();
    }
    if (index == 0)
        return std::nullopt;
    return entries.at(--index);
}

std::optional<QString> CommandRecall::newer(const QStringList& entries)
{
    if (index < 0)
        return std::nullopt;
    // The newest was showing, so the walk ends and the draft returns.
    if (index + 1 >= entries.size()) {
        index = -1;
        return draft;
    }
    return entries.at(++index);
}
