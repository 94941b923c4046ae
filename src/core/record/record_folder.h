#pragma once

#include "programs/folder_access.h"
#include "record/line_recorder.h"

#include <QByteArray>
#include <QDate>
#include <QString>
#include <cstdint>
#include <map>
#include <sys/types.h>
#include <utility>

// Why `address` cannot name its folder of recorded files, or an empty text
// when it can. The address comes from the network: it must be exactly one
// folder name, never a way into another folder.
QString record_address_refusal(const QString& address);

// The recorded files under one folder, FOLDER/<address>/<stream>-YYYY-MM-DD[-N].log.
// Every file is reached through descriptors from the folder down, never
// through a symbolic link, and created without following one, since others
// may be able to write into the folder. For one thread at a time.
class RecordFolder
{
public:
    struct Outcome {
        QString error;               // empty when every line was written
        std::int64_t lines_lost = 0; // lines not written whole
    };

    explicit RecordFolder(QString path);

    // Appends `lines` (whole lines, each ending in '\n') to the files of
    // `stream` and `address` for `day`, going on in the next file where one
    // would grow past `limits.file_bytes`. Each time a file is opened the
    // oldest recorded files go, until all of them together fit in
    // `limits.folder_bytes`.
    Outcome append(RecordStream stream, const QString& address, QDate day, const QByteArray& lines,
                   const RecordLimits& limits);
    // After a failure: the next append opens everything afresh.
    void close_all();

private:
    using Key = std::pair<RecordStream, QString>;
    struct FileId {
        dev_t device = 0;
        ino_t inode = 0;
        bool operator==(const FileId&) const = default;
    };
    struct Log {
        Descriptor address_folder;
        Descriptor file;
        QByteArray name; // "<address>/<file>", for messages
        QDate day;
        int number = 1;
        std::int64_t size = 0;
        FileId id;
        std::uint64_t last_use = 0;
    };

    QString open_root();
    // Opens file `number` of the day, or with 0 the day's last one.
    QString open_log(const Key& key, QDate day, int number, Log& log);
    QString write(const Key& key, Log& log, const char* data, std::int64_t length,
                  std::int64_t& written);
    void close_least_used();
    void prune(std::int64_t folder_bytes);

    const QString path_;
    Descriptor root_;
    std::map<Key, Log> logs_;
    // Files whose last line a failed write left without its end.
    std::map<Key, FileId> cut_;
    std::uint64_t uses_ = 0;
};
