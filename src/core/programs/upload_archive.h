#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <spdlog/logger.h>
#include <vector>

class IgnoreRules;
class TaskControl;

// A program folder packed for upload, or why it could not be.
struct UploadArchive {
    QByteArray bytes;
    QString error; // names the file or folder that stopped it
    int files = 0; // files packed (folders not counted)
};

// Packs `folder` into a ZIP archive in memory, top down and depth first: a
// directory entry for each folder the rules keep ("./" for the folder itself),
// then its files, DEFLATE-compressed, with their modification times (times
// before 1980, which ZIP cannot hold, become 1980-01-01). Folders and files are
// tested by their relative paths, as Git would; an ignored folder is not
// entered. Only regular files and folders of `folder` itself go in: pipes,
// devices and sockets are left out, and so is a link unless it leads to a
// regular file inside `folder` that the rules keep, which is then stored under
// the link's name; links to folders are never followed. The lines "Skipping
// dir", "Skipping file", "Skipping special file", "Skipping link" and "Adding"
// go to `logger` at debug level.
// Every folder and file is reached from the folder above it by its descriptor
// and checked to be the entry the listing saw, so that an entry swapped for a
// link meanwhile stops the walk ("changed while the folder was being packed")
// instead of leading outside; a link's target is reached the same way from
// `folder` down.
// Meant for a worker thread: with a `control`, it stops soon after a cancel
// (the error is then "cancelled") and gives the share compressed so far.
// `before_open`, when given, hears the relative path of each folder, file and
// link target just before it is opened, after the listing saw it.
using UploadWalkHook = std::function<void(const QString& relative_path)>;
UploadArchive build_upload_archive(const QString& folder, const IgnoreRules& rules,
                                   const std::shared_ptr<spdlog::logger>& logger,
                                   TaskControl* control = nullptr,
                                   const UploadWalkHook& before_open = {});

// What an upload of a folder would hold and what it leaves out, found by
// the same walk that packs it, without reading a file.
struct UploadContents {
    struct File {
        QString path; // relative, "lib/a.js"
        qint64 size = 0;
    };
    struct LeftOut {
        QString path; // a folder ends with "/"
        QString why;  // ".uploadignore line 3: build/", or what kind of entry it is
    };
    std::vector<File> files;
    std::vector<LeftOut> left_out;
    qint64 total_bytes = 0;
    QString error; // as for the archive: the entry that stopped the walk
};
UploadContents list_upload_contents(const QString& folder, const IgnoreRules& rules,
                                    TaskControl* control = nullptr);

// The error of an archive whose building was cancelled.
inline const QString archive_cancelled = QStringLiteral("cancelled");
