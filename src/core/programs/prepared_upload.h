#pragma once

#include "programs/program_id.h"
#include "programs/upload_archive.h"

#include <QString>
#include <memory>
#include <spdlog/logger.h>

class TaskControl;

// A pattern file is a few hundred lines; a bigger ".uploadignore" counts as
// unreadable rather than being held in memory whole.
inline constexpr qint64 upload_ignore_limit = 1 << 20;

// The text of the folder's ".uploadignore", read as the upload reads the
// folder's files; "" when there is none (said at debug level on `logger`) or
// when it cannot be read (a warning that says why, then that the upload goes
// on without rules). Meant for a worker thread.
QString read_upload_ignore(const QString& folder, spdlog::logger& logger);

// A program folder made ready to upload, on a worker thread: its id, and when
// that id allows an upload, the folder packed under its ".uploadignore".
struct PreparedUpload {
    ProgramIdReading id;
    bool id_usable = false;
    UploadArchive archive; // empty when the id allows no upload
};
PreparedUpload prepare_upload(const QString& folder, const std::shared_ptr<spdlog::logger>& logger,
                              TaskControl* control = nullptr);
