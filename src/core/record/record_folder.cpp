/*
 * Appends recorded lines to one file per stream, address and day, keeping each file and the folder
 * as a whole near their byte limits. `append` drives the rest: it opens the root on first use,
 * finds or opens the log for its key, lets `prune` delete old files after an opening, then writes
 * whole lines and moves to the next number when no more fit. `logs_` holds the open descriptors
 * and sizes. `cut_` outlives them and remembers which file ends in half a line, so that `open_log`
 * can end that line before anything else is written.
 */
#include "record_folder.h"

#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace
{

// The longest name a Linux file system takes.
constexpr qsizetype max_name_bytes = 255;
// Open files kept beyond this are closed, the least used first.
constexpr std::size_t max_open_logs = 64;

const char* stream_name(RecordStream stream)
{
    return stream == RecordStream::Monitor ? "monitor" : "tail";
}

// Number 1 adds nothing after the day, number 2 adds -2. `log_pattern` has to accept whatever is
// made here, or `last_number` and `prune` overlook the file.
QByteArray log_name(RecordStream stream, QDate day, int number)
{
    QByteArray name = stream_name(stream);
    name += '-' + day.toString(QStringLiteral("yyyy-MM-dd")).toLatin1();
    if (number > 1)
        name += '-' + QByteArray::number(number);
    return name + ".log";
}

// The names the recorder gives its files: stream, day, number.
const QRegularExpression& log_pattern()
{
    // Compiled once, at the first call. At most nine digits are taken, so the largest number,
    // 999999999, still fits the int that `last_number` reads it into.
    static const QRegularExpression pattern(QStringLiteral(
        "^(monitor|tail)-([0-9]{4}-[0-9]{2}-[0-9]{2})(?:-([1-9][0-9]{0,8}))?\\.log$"));
    return pattern;
}

// The entries of the open folder `folder`, by name; empty when it cannot be listed.
std::vector<QByteArray> entry_names(int folder)
{
    std::vector<QByteArray> names;
    // A descriptor of its own: the listing moves the offset it reads from.
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0)
        return names;
    // On success the stream owns `listed` and closedir closes it; only after a failure is it still
    // ours to close.
    DIR* const entries = ::fdopendir(listed);
    if (!entries) {
        ::close(listed);
        return names;
    }
    // Null means the end or a read error alike; either way the names read so far are returned.
    while (const dirent* entry = ::readdir(entries)) {
        // A copy, since a later readdir may overwrite the entry.
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(entries);
    return names;
}

// Takes the highest number present, so that recording goes on in the last file and gaps left by
// `prune` are not filled: files 1, 2 and 5 give 5. No file at all gives 1, which `open_log` then
// creates.
int last_number(int address_folder, RecordStream stream, QDate day)
{
    // Without the four characters of ".log" this is stream and day, which the first two captures
    // must equal.
    const QString prefix = QString::fromLatin1(log_name(stream, day, 1)).chopped(4);
    int last = 1;
    for (const QByteArray& name : entry_names(address_folder)) {
        const QRegularExpressionMatch match = log_pattern().match(QString::fromUtf8(name));
        if (match.hasMatch() && match.captured(1) + '-' + match.captured(2) == prefix)
            last = std::max(last, match.captured(3).isEmpty() ? 1 : match.captured(3).toInt());
    }
    return last;
}

// Like mkdir -p; 0 or the errno of the step that failed.
int make_path(const QByteArray& path)
{
    // Starting at 1 passes over a leading slash: /a/b/c makes /a, then /a/b, and the last line
    // makes the whole. A plain file in the way also passes as EEXIST, but the next step, or the
    // open that follows, then fails with ENOTDIR.
    for (qsizetype slash = path.indexOf('/', 1); slash >= 0; slash = path.indexOf('/', slash + 1))
        if (::mkdir(path.left(slash).constData(), 0755) != 0 && errno != EEXIST)
            return errno;
    return ::mkdir(path.constData(), 0755) == 0 || errno == EEXIST ? 0 : errno;
}

// The type bits of the entry `name` itself, or 0 when there is none.
mode_t entry_type(int folder, const QByteArray& name)
{
    struct stat status;
    return ::fstatat(folder, name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0
               ? status.st_mode & S_IFMT
               : 0;
}

QString link_refusal(const QByteArray& name)
{
    return QStringLiteral("%1 is a symbolic link, which is not followed")
        .arg(QString::fromUtf8(name));
}

bool is_control(char16_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

} // namespace

QString record_address_refusal(const QString& address)
{
    if (address.isEmpty())
        return QStringLiteral("it is empty");
    if (address == QLatin1String(".") || address == QLatin1String(".."))
        return QStringLiteral("it is no folder name");
    if (address.contains(QLatin1Char('/')) || address.contains(QLatin1Char('\\')))
        return QStringLiteral("it holds a slash");
    if (std::any_of(address.begin(), address.end(),
                    [](QChar c) { return is_control(c.unicode()); }))
        return QStringLiteral("it holds a control character");
    // An unpaired surrogate does not survive the way to UTF-8 and back. Without this check two
    // different addresses could end up in one folder.
    const QByteArray name = address.toUtf8();
    if (QString::fromUtf8(name) != address)
        return QStringLiteral("it is not valid text");
    // Counted in UTF-8 bytes, not characters: 128 letters of two bytes each make 256 and are
    // refused.
    if (name.size() > max_name_bytes)
        return QStringLiteral("it is longer than %1 bytes").arg(max_name_bytes);
    return {};
}

RecordFolder::RecordFolder(QString path)
    : path_(std::move(path))
{
}

void RecordFolder::close_all()
{
    // `cut_` is kept, so a line cut short before the closing is still ended when its file is
    // opened again.
    logs_.clear();
    root_ = Descriptor();
}

QString RecordFolder::open_root()
{
    const QByteArray native = QFile::encodeName(path_);
    root_ = Descriptor(::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Only a missing folder is made, and then opened once more. Any other failure goes straight to
    // the messages below.
    if (!root_.valid() && errno == ENOENT) {
        if (const int cause = make_path(native))
            return QStringLiteral("cannot make the folder: %1").arg(qt_error_string(cause));
        root_ = Descriptor(::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    if (root_.valid())
        return {};
    const int cause = errno;
    return cause == ENOTDIR
               ? QStringLiteral("it is not a folder")
               : QStringLiteral("cannot open the folder: %1").arg(qt_error_string(cause));
}

// Needs an open `root_`. It fills `log` step by step and may leave it half filled on an error, so
// `append` drops the log then.
QString RecordFolder::open_log(const Key& key, QDate day, int number, Log& log)
{
    const QByteArray address = key.second.toUtf8();
    // A log that moves on to its next file brings the address folder along and skips this.
    if (!log.address_folder.valid()) {
        if (::mkdirat(root_.get(), address.constData(), 0755) != 0 && errno != EEXIST)
            return QStringLiteral("cannot make the folder %1: %2")
                .arg(key.second, qt_error_string(errno));
        log.address_folder = Descriptor(::openat(root_.get(), address.constData(),
                                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!log.address_folder.valid()) {
            const int cause = errno;
            // Asked before errno is judged: a link met with O_NOFOLLOW and O_DIRECTORY may give
            // ENOTDIR, which would be reported as a mere non-folder.
            if (entry_type(root_.get(), address) == S_IFLNK)
                return link_refusal(address);
            return cause == ENOTDIR ? QStringLiteral("%1 is not a folder").arg(key.second)
                                    : QStringLiteral("cannot open the folder %1: %2")
                                          .arg(key.second, qt_error_string(cause));
        }
    }
    const int folder = log.address_folder.get();
    log.day = day;
    log.number = number > 0 ? number : last_number(folder, key.first, day);
    const QByteArray file = log_name(key.first, day, log.number);
    log.name = address + '/' + file;
    // Without blocking: a pipe planted under the name must not hold the writer.
    log.file = Descriptor(::openat(
        folder, file.constData(),
        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644));
    const QString not_regular =
        QStringLiteral("%1 is not a regular file").arg(QString::fromUtf8(log.name));
    struct stat status;
    if (!log.file.valid() || ::fstat(log.file.get(), &status) != 0) {
        const int cause = errno;
        // A pipe without a reader already fails to open, so the type of the entry explains more
        // than errno. With no entry or a regular file, errno is what remains to report.
        const mode_t type = entry_type(folder, file);
        if (type == S_IFLNK)
            return link_refusal(log.name);
        if (type != 0 && type != S_IFREG)
            return not_regular;
        return QStringLiteral("cannot open %1: %2")
            .arg(QString::fromUtf8(log.name), qt_error_string(cause));
    }
    // Reached by things that open without error and yet are no file, such as a pipe that has a
    // reader.
    if (!S_ISREG(status.st_mode))
        return not_regular;
    ::fcntl(log.file.get(), F_SETFL, O_APPEND);
    // What the file already holds counts toward its limit.
    log.size = status.st_size;
    log.id = {status.st_dev, status.st_ino};
    // The line a failed write cut short ends before anything else goes on.
    const auto cut = cut_.find(key);
    // The ids are compared because the name may by now belong to a new file, which needs no
    // newline. Should this write fail too, the entry stays in `cut_` for the next opening.
    if (cut != cut_.end() && cut->second == log.id) {
        std::int64_t written = 0;
        if (QString error = write(key, log, "\n", 1, written); !error.isEmpty())
            return error;
        cut_.erase(key);
    }
    return {};
}

// Goes on until everything is out, as the system may take fewer bytes than asked. `written` and
// `log.size` are right after a failure too, and `append` counts the lost lines from `written`.
QString RecordFolder::write(const Key& key, Log& log, const char* data, std::int64_t length,
                            std::int64_t& written)
{
    written = 0;
    while (written < length) {
        const ssize_t count =
            ::write(log.file.get(), data + written, std::size_t(length - written));
        if (count > 0) {
            written += count;
            log.size += count;
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        // A count of 0 sets no errno, so EIO is reported, and the loop cannot go round for ever.
        const int cause = count < 0 ? errno : EIO;
        // Of two lines of 3 bytes each, 4 bytes written leave the second one cut, which is noted;
        // 3 bytes end just after a newline and need no repair.
        if (written > 0 && data[written - 1] != '\n')
            cut_[key] = log.id;
        return QStringLiteral("cannot write %1: %2")
            .arg(QString::fromUtf8(log.name), qt_error_string(cause));
    }
    return {};
}

// Expects an address that `record_address_refusal` accepts, since it becomes a folder name as it
// stands. Empty `lines` write nothing but still open the file.
RecordFolder::Outcome RecordFolder::append(RecordStream stream, const QString& address, QDate day,
                                           const QByteArray& lines, const RecordLimits& limits)
{
    // Each newline stands for one line. A line cut in the middle has its newline still to come
    // after `from`, so it counts as lost.
    const auto lost_from = [&](qsizetype from, const QString& error) {
        return Outcome{error, std::count(lines.begin() + from, lines.end(), '\n')};
    };
    if (!root_.valid())
        if (QString error = open_root(); !error.isEmpty())
            return lost_from(0, error);

    const Key key{stream, address};
    auto found = logs_.find(key);
    if (found != logs_.end()) {
        // A file removed under the recorder is made again rather than written unseen.
        struct stat status;
        const bool gone = ::fstat(found->second.file.get(), &status) != 0 || status.st_nlink == 0;
        if (gone || found->second.day != day) {
            logs_.erase(found);
            found = logs_.end();
        } else {
            // Read afresh, since the file's length may have been changed from outside.
            found->second.size = status.st_size;
        }
    }
    if (found == logs_.end()) {
        // Done before the new entry goes in, so `logs_` stays at 64 or fewer. Each entry holds two
        // descriptors, the address folder and the file.
        if (logs_.size() >= max_open_logs)
            close_least_used();
        Log log;
        if (QString error = open_log(key, day, 0, log); !error.isEmpty())
            return lost_from(0, error);
        found = logs_.emplace(key, std::move(log)).first;
        // Has to follow the emplace: `prune` spares the files it finds in `logs_`, and the new one
        // must be among them.
        prune(limits.folder_bytes);
    }
    Log& log = found->second;
    log.last_use = ++uses_;

    const std::int64_t file_bytes = std::max<std::int64_t>(limits.file_bytes, 1);
    qsizetype start = 0;
    while (start < lines.size()) {
        // The whole lines that fit; a single longer line only into an empty file.
        const std::int64_t room = file_bytes - log.size;
        // With a limit of 100, a size of 90 and lines of 5 and 7 bytes, `room` is 10 and the last
        // newline inside it gives `end` 5. On the next turn `room` is 5, no newline is found past
        // `start`, and the next file is opened.
        qsizetype end = start;
        if (lines.size() - start <= room)
            end = lines.size();
        else if (room > 0)
            end = lines.lastIndexOf('\n', start + qsizetype(room) - 1) + 1;
        if (end <= start) {
            if (log.size == 0) {
                // An overlong line goes in whole. Without this case each new file would be too
                // small in turn and the loop would not end.
                end = lines.indexOf('\n', start) + 1;
                if (end <= start)
                    end = lines.size();
            } else {
                const int next = log.number + 1;
                // Only the folder's descriptor passes on. Assigning the fresh log lets go of the
                // old file, which `prune` may then delete.
                Log rolled;
                rolled.address_folder = std::move(log.address_folder);
                log = std::move(rolled);
                if (QString error = open_log(key, day, next, log); !error.isEmpty()) {
                    logs_.erase(key);
                    return lost_from(start, error);
                }
                log.last_use = ++uses_;
                prune(limits.folder_bytes);
                continue;
            }
        }
        std::int64_t written = 0;
        if (QString error = write(key, log, lines.constData() + start, end - start, written);
            !error.isEmpty()) {
            // `log` refers to this entry and must not be used after the erase.
            logs_.erase(key);
            return lost_from(start + qsizetype(written), error);
        }
        start = end;
    }
    return {};
}

void RecordFolder::close_least_used()
{
    const auto least =
        std::min_element(logs_.begin(), logs_.end(), [](const auto& a, const auto& b) {
            return a.second.last_use < b.second.last_use;
        });
    if (least != logs_.end())
        logs_.erase(least);
}

// Counts first and deletes afterwards, oldest first. Files with other names are neither counted
// nor deleted; open logs are counted but kept, so the total can stay above the limit.
void RecordFolder::prune(std::int64_t folder_bytes)
{
    struct Found {
        struct timespec modified;
        QByteArray name;
        QByteArray address;
        std::int64_t size;
        FileId id;
    };
    std::vector<Found> found;
    // Held open so that the deletion acts in the very folders that were scanned, even if one is
    // renamed meanwhile.
    std::map<QByteArray, Descriptor> folders;
    std::int64_t total = 0;
    const int root = root_.get();
    for (const QByteArray& address : entry_names(root)) {
        struct stat status;
        if (::fstatat(root, address.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(status.st_mode) ||
            !record_address_refusal(QString::fromUtf8(address)).isEmpty())
            continue;
        Descriptor folder(
            ::openat(root, address.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder.valid())
            continue;
        for (const QByteArray& name : entry_names(folder.get())) {
            if (!log_pattern().match(QString::fromUtf8(name)).hasMatch() ||
                ::fstatat(folder.get(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISREG(status.st_mode))
                continue;
            found.push_back(
                {status.st_mtim, name, address, status.st_size, {status.st_dev, status.st_ino}});
            total += status.st_size;
        }
        folders.emplace(address, std::move(folder));
    }
    if (total <= folder_bytes)
        return;

    // Equal times are settled by name, then by address, which makes the order definite.
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        if (a.modified.tv_sec != b.modified.tv_sec)
            return a.modified.tv_sec < b.modified.tv_sec;
        if (a.modified.tv_nsec != b.modified.tv_nsec)
            return a.modified.tv_nsec < b.modified.tv_nsec;
        return std::tie(a.name, a.address) < std::tie(b.name, b.address);
    });
    // With sizes of 40, 30 and 50 and a limit of 100, deleting the oldest takes the total from 120
    // to 80, and the loop ends.
    for (const Found& file : found) {
        if (total <= folder_bytes)
            break;
        const bool open = std::any_of(logs_.begin(), logs_.end(),
                                      [&](const auto& log) { return log.second.id == file.id; });
        if (open)
            continue;
        // Only the very file counted: the name may have been given to another meanwhile.
        const int folder = folders.at(file.address).get();
        struct stat status;
        // A file that fails a check or cannot be deleted stays in the total, so the next oldest
        // has to go as well.
        if (::fstatat(folder, file.name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(status.st_mode) && FileId{status.st_dev, status.st_ino} == file.id &&
            ::unlinkat(folder, file.name.constData(), 0) == 0)
            total -= status.st_size;
    }
}
