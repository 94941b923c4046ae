/*
 * Finds the id in a program folder's manifest and decides whether an upload may use it. The folder
 * is opened first and the file read through that handle, then the bytes are checked, parsed and
 * searched. Each step that fails ends the reading with an error text and no id. The id is passed
 * on as found, so its usability must be tested separately.
 */
#include "program_id.h"

#include "link/json_frame.h"
#include "programs/folder_access.h"

#include <QDir>

namespace
{

ProgramIdReading failure(const QString& error)
{
    return {std::nullopt, error};
}

} // namespace

ProgramIdReading read_program_id(const QString& folder)
{
    QString error;
    const std::optional<HeldFolder> held = HeldFolder::open(folder, error);
    if (!held)
        return failure(error);
    const QString name = QStringLiteral("program.json");
    const FileRead read = held->read_file(name, program_json_limit);
    if (!read.error.isEmpty())
        return failure(QStringLiteral("%1: %2").arg(QDir(folder).filePath(name), read.error));
    const QByteArray& bytes = read.bytes;
    // The JSON parser would skip a byte-order mark; a plain UTF-8 reading does not.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return failure(QStringLiteral("Unexpected UTF-8 BOM (decode using utf-8-sig)"));

    Json document;
    try {
        document = json_frame::parse_message(bytes);
    } catch (const std::exception& error) {
        return failure(QString::fromStdString(error.what()));
    }
    if (!document.is_object())
        return failure(QStringLiteral("program.json holds no JSON object"));
    // Presence decides, not content: with {"id": null, ".metadata": {"id": "a"}} the result is
    // null, and `is_usable_program_id` then refuses it.
    if (const auto id = document.find("id"); id != document.end())
        return {*id, {}};
    const auto metadata = document.find(".metadata");
    if (metadata != document.end() && metadata->is_object()) {
        if (const auto id = metadata->find("id"); id != metadata->end())
            return {*id, {}};
    }
    return failure(QStringLiteral("program.json names no id"));
}

bool is_usable_program_id(const Json& id)
{
    if (id.is_null())
        return false;
    if (id.is_boolean())
        return id.get<bool>();
    if (id.is_number())
        return id != 0;
    // The text itself is asked, because `empty()` on a JSON value is false for every string.
    if (id.is_string())
        return !id.get_ref<const std::string&>().empty();
    if (id.is_array() || id.is_object())
        return !id.empty();
    return true;
}
