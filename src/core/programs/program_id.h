#pragma once

#include "json.h"

#include <QString>
#include <optional>

// What a program folder's "program.json" says the program is called.
struct ProgramIdReading {
    std::optional<Json> id; // as written: any JSON value
    QString error;          // why there is none
};

// Reads "program.json" in `folder` as UTF-8 JSON: its member `id`, else the
// `id` of its member `.metadata`. A byte-order mark makes the file unreadable.
ProgramIdReading read_program_id(const QString& folder);

// Whether an upload may go ahead under this id: not null, false, zero or empty.
bool is_usable_program_id(const Json& id);
