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
        return QString::fromStdString(masked.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    return QString::fromStdString(request.dump(-1, ' ', false, Json::error_handler_t::replace));
}

QStringList with_entry(QStringList entries, const QString& entry, qsizetype max)
{
    if (entry.isEmpty())
        return entries;
    entries.removeAll(entry);
    entries.append(entry);
    if (entries.size() > max)
        entries.remove(0, entries.size() - max);
    return entries;
}

} // namespace command_history

std::optional<QString> CommandRecall::older(const QStringList& entries, const QString& shown)
{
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
    if (index + 1 >= entries.size()) {
        index = -1;
        return draft;
    }
    return entries.at(++index);
}
