/*
 * Reads a folder's id first and packs the folder only if that id allows an upload; unreadable
 * ignore rules only cost the rules, not the upload.
 */
#include "prepared_upload.h"

#include "programs/folder_access.h"
#include "programs/ignore_rules.h"
#include "task_control.h"

QString read_upload_ignore(const QString& folder, spdlog::logger& logger)
{
    const FileRead read =
        read_folder_file(folder, QStringLiteral(".uploadignore"), upload_ignore_limit);
    if (read.missing) {
        logger.debug(".uploadignore file not found, proceeding without ignore rules");
        return {};
    }
    if (!read.error.isEmpty()) {
        logger.warn("Error reading .uploadignore file: {}", read.error.toStdString());
        logger.debug("Proceeding without ignore rules");
        return {};
    }
    // An empty text gives IgnoreRules no patterns, so after either early return above nothing is
    // ignored.
    return QString::fromUtf8(read.bytes);
}

PreparedUpload prepare_upload(const QString& folder, const std::shared_ptr<spdlog::logger>& logger,
                              TaskControl* control)
{
    PreparedUpload prepared;
    prepared.id = read_program_id(folder);
    // A missing id is ruled out before it is dereferenced.
    prepared.id_usable = prepared.id.id && is_usable_program_id(*prepared.id.id);
    if (!prepared.id_usable)
        return prepared;
    const IgnoreRules rules(read_upload_ignore(folder, *logger));
    prepared.archive = build_upload_archive(folder, rules, logger, control);
    return prepared;
}
