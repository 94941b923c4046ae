#pragma once

#include "json.h"

#include <QString>
#include <optional>

// What a program folder's "program.json" says the program is called.
struct ProgramIdReading {
    std::optional<Json> id; // as written: any JSON value
    QString error;          // why there is none
};

// A manifest is a few lines; a bigger "program.json" is refused unread
// rather than held in memory whole.
inline constexpr qint64 program_json_limit = 1 << 20;

// Reads "program.json" in `folder` as UTF-8 JSON: its member `id`, else the
// `id` of its member `.metadata`. A byte-order mark makes the file unreadable.
// Read as the upload reads the folder's files: only a regular file, or a link
// to one inside the folder, up to `program_json_limit` bytes; a pipe, a device
// or a folder of that name is refused at once. Meant for a worker thread.
ProgramIdReading read_program_id(const QString& folder);

// Whether an upload may go ahead under this id: not null, false, zero or empty.
bool is_usable_program_id(const Json& id);
