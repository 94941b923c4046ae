#pragma once

#include "json.h"

#include <QString>
#include <QStringList>
#include <cstdint>

class TaskControl;

// What a downloaded archive may cost at most. Bytes are counted as they are
// inflated, never taken from the sizes the archive declares.
struct ExtractionLimits {
    std::uint64_t max_total_bytes = std::uint64_t(1) << 30;   // all entries together
    std::uint64_t max_entry_bytes = std::uint64_t(512) << 20; // any one entry
    std::uint64_t max_entries = 100'000;
    std::uint64_t max_manifest_bytes = std::uint64_t(16) << 20; // program.json, read in memory
    std::size_t max_folder_depth = 64; // an entry below more folders is skipped
};

struct DownloadOutcome {
    enum class Result {
        written,         // every entry extracted; `notes` names those skipped or renamed
        nothing_written, // refused before the program's folder was created
        not_json,        // program.json could not be parsed; nothing written
        too_large,       // a limit was exceeded; what was extracted before stays
        failed, // stopped by a damaged entry or a write error; what was extracted before stays
        cancelled, // stopped on request; what was extracted before stays
    };
    Result result = Result::nothing_written;
    QString folder;    // the program's new folder, once it was created
    QString detail;    // why, for anything but `written`
    QStringList notes; // entries skipped or stored differently from the archive
};

// Unpacks the `result` of a `download` request, a ZIP archive in Base64,
// into a new folder below `target_parent` named after the program's id.
// An existing folder of that name is never touched, nothing is ever written
// outside the new folder, no symbolic link is ever created, and no entry
// replaces a file an earlier one wrote.
// Meant for a worker thread: with a `control`, it stops before the next entry
// once cancelled and gives the share of entries done.
DownloadOutcome extract_downloaded_program(const Json& result, const QString& target_parent,
                                           const ExtractionLimits& limits = {},
                                           TaskControl* control = nullptr);
