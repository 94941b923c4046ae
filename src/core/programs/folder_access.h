#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>
#include <sys/stat.h>
#include <utility>

// A file descriptor, closed when it goes.
class Descriptor
{
public:
    Descriptor() = default;
    explicit Descriptor(int fd)
        : fd_(fd)
    {
    }
    Descriptor(Descriptor&& other) noexcept
        : fd_(std::exchange(other.fd_, -1))
    {
    }
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor();

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

bool same_file(const struct stat& one, const struct stat& other);

// One file read whole, or why it was not.
struct FileRead {
    QByteArray bytes;
    QDateTime modified;
    QString error;        // empty when read
    bool missing = false; // there is no such entry at all
};

// Reads the entry `name` of the open folder `folder_fd` whole. The open
// neither follows a link nor waits for a pipe's writer, and what it opened is
// checked on the descriptor: only a regular file is read, and with `listed`
// only the very file that the listing saw. With `max_bytes` >= 0, a longer
// file is refused rather than read on.
FileRead read_entry(int folder_fd, const QByteArray& name, const struct stat* listed,
                    qint64 max_bytes);

// A program folder held open by a descriptor. Its files are reached from that
// descriptor one folder at a time, never through a link, so that a folder
// swapped for a link while they are read cannot lead outside.
class HeldFolder
{
public:
    // Nothing, with `error` set, when `folder` is no folder that can be opened.
    static std::optional<HeldFolder> open(const QString& folder, QString& error);

    int fd() const { return root_.get(); }
    const QString& path() const { return path_; }

    // The folder that holds the entry `relative` ("lib/util/a.js"), opened
    // beneath this one through folders alone (no link, no ".."), and the
    // entry's own name; an invalid descriptor, with errno set, when there is
    // no such way.
    Descriptor open_parent(const QString& relative, QByteArray& name) const;

    // Where the link at `relative` leads, when that is a regular file of this
    // folder: its path relative to the folder and its status. A link may pass
    // through other links, even outside, as long as it ends inside.
    struct LinkTarget {
        QString relative;
        struct stat status = {};
        QString refusal; // why it is not followed
    };
    LinkTarget resolve_link(const QString& relative) const;

    // Reads the regular file `relative`, or the regular file of this folder a
    // link there leads to; see read_entry for `max_bytes`.
    FileRead read_file(const QString& relative, qint64 max_bytes) const;

    // `canonical` relative to the folder's canonical path ("" for the folder
    // itself), or nothing when it lies outside. Compared as whole components:
    // "/home/me/prog-keys" is not inside "/home/me/prog".
    std::optional<QString> inside(const QByteArray& canonical) const;

private:
    HeldFolder(Descriptor root, QString path, QByteArray canonical);

    Descriptor root_;
    QString path_;
    QByteArray canonical_; // with every link resolved
};

// Reads the file `name` of `folder` as the upload walk reads its files. Meant
// for a worker thread: the folder may be slow or large.
FileRead read_folder_file(const QString& folder, const QString& name, qint64 max_bytes);
