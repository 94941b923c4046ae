/*
 * Reads files of a program folder through descriptors, so that what was checked is also what gets
 * read. HeldFolder::open pins the folder and its canonical path; open_parent then walks from that
 * descriptor to the folder holding an entry, and read_entry opens and reads the entry itself. A
 * link takes a detour through resolve_link, which turns it into a relative path inside the folder
 * that is walked afresh. Failures come back as text in the result, and a status taken earlier is
 * compared by same_file with what was finally opened.
 */
#include "folder_access.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

// Without the self-check, assigning a descriptor to itself would close it and then keep the closed
// number.
Descriptor& Descriptor::operator=(Descriptor&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Descriptor::~Descriptor()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// Inode numbers repeat across file systems, so the device has to match as well. A renamed file
// still counts as the same; a new file put under the old name does not.
bool same_file(const struct stat& one, const struct stat& other)
{
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

namespace
{

const QString changed_meanwhile = QStringLiteral("changed while the folder was being packed");

// Up to `max_bytes` + 1, so that a file grown past its bound shows it.
QString read_all(int fd, QByteArray& bytes, qint64 max_bytes)
{
    char buffer[1 << 16];
    for (;;) {
        std::size_t wanted = sizeof buffer;
        // With max_bytes 10 the first read asks for at most 11 bytes. If 11 arrive, the next round
        // wants 0 and stops, and read_entry sees 11 > 10. A negative max_bytes leaves the read
        // unbounded.
        if (max_bytes >= 0)
            wanted = std::size_t(std::min<qint64>(qint64(wanted), max_bytes + 1 - bytes.size()));
        if (wanted == 0)
            return {};
        const ssize_t count = ::read(fd, buffer, wanted);
        if (count == 0)
            return {};
        // A short read is normal and just goes round again; a read interrupted by a signal is
        // repeated, not reported.
        if (count > 0)
            bytes.append(buffer, count);
        else if (errno != EINTR)
            return qt_error_string(errno);
    }
}

QString too_large(qint64 max_bytes)
{
    return QStringLiteral("larger than the %1 bytes allowed").arg(max_bytes);
}

} // namespace

FileRead read_entry(int folder_fd, const QByteArray& name, const struct stat* listed,
                    qint64 max_bytes)
{
    FileRead read;
    const Descriptor file(::openat(folder_fd, name.constData(),
                                   O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    struct stat status;
    if (!file.valid() || ::fstat(file.get(), &status) != 0) {
        // Saved first, since later calls may overwrite errno.
        const int cause = errno;
        // An entry that was listed and has vanished since is an error but not `missing`: the
        // caller knows it existed.
        read.missing = cause == ENOENT && !listed;
        // A link where the listing saw a file.
        read.error = cause == ELOOP && listed ? changed_meanwhile : qt_error_string(cause);
    } else if (!S_ISREG(status.st_mode))
        read.error = QStringLiteral("not a regular file");
    else if (listed && !same_file(status, *listed))
        read.error = changed_meanwhile;
    else if (max_bytes >= 0 && status.st_size > max_bytes)
        read.error = too_large(max_bytes);
    else {
        read.modified = QDateTime::fromSecsSinceEpoch(status.st_mtim.tv_sec);
        read.bytes.reserve(qsizetype(status.st_size));
        read.error = read_all(file.get(), read.bytes, max_bytes);
        // The size checked above was only a snapshot; a file that grew during the read is caught
        // here by the one extra byte.
        if (read.error.isEmpty() && max_bytes >= 0 && read.bytes.size() > max_bytes)
            read.error = too_large(max_bytes);
        // A failed read hands out no partial content, so `bytes` is filled only when `error` is
        // empty.
        if (!read.error.isEmpty())
            read.bytes.clear();
    }
    return read;
}

HeldFolder::HeldFolder(Descriptor root, QString path, QByteArray canonical)
    : root_(std::move(root))
    , path_(std::move(path))
    , canonical_(std::move(canonical))
{
}

std::optional<HeldFolder> HeldFolder::open(const QString& folder, QString& error)
{
    const QByteArray native = QFile::encodeName(folder);
    // No O_NOFOLLOW here: the program folder itself may be named through a link, unlike the
    // folders beneath it.
    Descriptor root(::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat held;
    if (!root.valid() || ::fstat(root.get(), &held) != 0) {
        const int cause = errno;
        error = QStringLiteral("%1: %2").arg(
            folder, cause == ENOTDIR ? QStringLiteral("not a folder") : qt_error_string(cause));
        return std::nullopt;
    }
    // Links found in the folder are judged by where they lead, which needs
    // the folder's own place with every link on the way resolved.
    char* const resolved = ::realpath(native.constData(), nullptr);
    if (!resolved) {
        const int cause = errno;
        error = QStringLiteral("%1: %2").arg(folder, qt_error_string(cause));
        return std::nullopt;
    }
    const QByteArray canonical = resolved;
    std::free(resolved);
    // The path was looked up twice, by open and by realpath, and may have been swapped in between.
    // Unless both found the same folder, canonical_ would describe another place than root_ holds.
    struct stat named;
    if (::stat(canonical.constData(), &named) != 0 || !same_file(named, held)) {
        error = QStringLiteral("%1: %2").arg(folder, changed_meanwhile);
        return std::nullopt;
    }
    return HeldFolder(std::move(root), folder, canonical);
}

// For "lib/util/a.js" the loop opens "lib", then "util" beneath it, and `name` becomes "a.js". For
// plain "a.js" no folder is opened and the result is a duplicate of the root. An empty path, a
// leading or doubled slash, "." and ".." all fail with EINVAL before anything is opened.
Descriptor HeldFolder::open_parent(const QString& relative, QByteArray& name) const
{
    const QList<QByteArray> parts = QFile::encodeName(relative).split('/');
    for (const QByteArray& part : parts) {
        if (part.isEmpty() || part == "." || part == "..") {
            errno = EINVAL;
            return Descriptor();
        }
    }
    // A duplicate, because the returned Descriptor closes what it holds and root_ must stay open
    // for further calls.
    Descriptor folder(::dup(root_.get()));
    // Each openat uses the current folder before the assignment closes it, so only one level is
    // open after each step.
    for (qsizetype i = 0; folder.valid() && i + 1 < parts.size(); ++i)
        folder = Descriptor(::openat(folder.get(), parts[i].constData(),
                                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    name = parts.last();
    return folder;
}

HeldFolder::LinkTarget HeldFolder::resolve_link(const QString& relative) const
{
    const auto refused = [](const QString& why) { return LinkTarget{{}, {}, why}; };
    // Only where the link claims to lead, found by name: what is read there is
    // reached afresh from the held folder, through folders alone, so a swap
    // after this cannot lead outside. realpath only reads links, so a pipe at
    // the end cannot block it.
    char* const resolved =
        ::realpath(QFile::encodeName(path_ + '/' + relative).constData(), nullptr);
    if (!resolved) {
        const int cause = errno;
        if (cause == ENOENT)
            return refused(QStringLiteral("its target does not exist"));
        if (cause == ELOOP)
            return refused(QStringLiteral("a loop of links"));
        return refused(qt_error_string(cause));
    }
    const QByteArray canonical = resolved;
    std::free(resolved);
    // Nothing means outside, an empty string means the folder itself; the two are refused for
    // different reasons.
    const std::optional<QString> within = inside(canonical);
    if (!within)
        return refused(QStringLiteral("its target is outside the program folder"));
    if (within->isEmpty())
        return refused(QStringLiteral("it points to a folder; links to folders are not followed"));
    LinkTarget target{*within, {}, {}};
    QByteArray name;
    // The canonical path held no links a moment ago, so a link or a non-folder met on this walk
    // means that something was swapped since.
    const Descriptor parent = open_parent(target.relative, name);
    if (!parent.valid() ||
        ::fstatat(parent.get(), name.constData(), &target.status, AT_SYMLINK_NOFOLLOW) != 0) {
        const int cause = errno;
        return refused(cause == ELOOP || cause == ENOTDIR ? changed_meanwhile
                                                          : qt_error_string(cause));
    }
    if (S_ISDIR(target.status.st_mode))
        return refused(QStringLiteral("it points to a folder; links to folders are not followed"));
    if (!S_ISREG(target.status.st_mode))
        return refused(QStringLiteral("its target is not a regular file"));
    return target;
}

// The entry's status is taken without following links, which decides between reading it directly
// and going through resolve_link. Either way that status goes on to read_entry, which refuses a
// file exchanged between the check and the open.
FileRead HeldFolder::read_file(const QString& relative, qint64 max_bytes) const
{
    QByteArray name;
    const Descriptor parent = open_parent(relative, name);
    struct stat status;
    if (!parent.valid() ||
        ::fstatat(parent.get(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        const int cause = errno;
        FileRead read;
        // ENOENT may also come from a folder on the way, so a missing parent folder makes the file
        // `missing` too.
        read.missing = cause == ENOENT;
        read.error = qt_error_string(cause);
        return read;
    }
    if (!S_ISLNK(status.st_mode))
        return read_entry(parent.get(), name, &status, max_bytes);
    const LinkTarget target = resolve_link(relative);
    if (!target.refusal.isEmpty())
        return FileRead{{}, {}, QStringLiteral("a link: %1").arg(target.refusal)};
    // `name` is overwritten here with the target's own name, so the read below opens the target
    // and not the link.
    const Descriptor target_parent = open_parent(target.relative, name);
    if (!target_parent.valid())
        return FileRead{{}, {}, changed_meanwhile};
    return read_entry(target_parent.get(), name, &target.status, max_bytes);
}

std::optional<QString> HeldFolder::inside(const QByteArray& canonical) const
{
    if (canonical == canonical_)
        return QString();
    // The root folder "/" already ends in a slash; adding another would give "//", which no
    // canonical path starts with. With "/srv/prog" the prefix is "/srv/prog/", and
    // "/srv/prog/lib/a.js" yields "lib/a.js".
    const QByteArray prefix = canonical_.endsWith('/') ? canonical_ : canonical_ + '/';
    if (!canonical.startsWith(prefix))
        return std::nullopt;
    return QFile::decodeName(canonical.mid(prefix.size()));
}

FileRead read_folder_file(const QString& folder, const QString& name, qint64 max_bytes)
{
    QString error;
    const std::optional<HeldFolder> held = HeldFolder::open(folder, error);
    // A folder that cannot be opened is an error, not a missing file, even when the folder does
    // not exist.
    if (!held)
        return FileRead{{}, {}, error, false};
    return held->read_file(name, max_bytes);
}
