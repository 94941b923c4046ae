#include "upload_archive.h"

#include "logging.h"
#include "programs/ignore_rules.h"
#include "task_control.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <list>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

namespace
{

// ZIP keeps local times from 1980 on.
time_t zip_time(const QDateTime& modified)
{
    static const QDateTime earliest(QDate(1980, 1, 1), QTime(0, 0));
    return (modified < earliest ? earliest : modified).toSecsSinceEpoch();
}

class ArchiveWriter
{
public:
    ArchiveWriter()
    {
        zip_error_t error;
        zip_error_init(&error);
        source = zip_source_buffer_create(nullptr, 0, 0, &error);
        if (source)
            archive = zip_open_from_source(source, ZIP_TRUNCATE, &error);
        if (archive)
            zip_source_keep(source); // the finished bytes are read from it after closing
        else
            failure = QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
    }
    ~ArchiveWriter()
    {
        if (archive)
            zip_discard(archive);
        if (source)
            zip_source_free(source);
    }

    bool add_folder(const QString& name, const QDateTime& modified)
    {
        const zip_int64_t index = zip_dir_add(archive, name.toUtf8().constData(), ZIP_FL_ENC_UTF_8);
        return index >= 0 && set_time(index, modified) && check(true);
    }

    bool add_file(const QString& name, QByteArray bytes, const QDateTime& modified)
    {
        // libzip reads the data when the archive is closed; it stays here till then.
        const QByteArray& kept = contents.emplace_back(std::move(bytes));
        zip_source_t* data =
            zip_source_buffer(archive, kept.constData(), zip_uint64_t(kept.size()), 0);
        if (!data)
            return check(false);
        const zip_int64_t index =
            zip_file_add(archive, name.toUtf8().constData(), data, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(data);
            return check(false);
        }
        // Level 6: zlib's own default, the usual trade of time for size.
        ++files;
        return zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 6) == 0 &&
               set_time(index, modified) && check(true);
    }

    // Compresses everything added; `control` hears how far it came and may
    // stop it.
    std::optional<QByteArray> finish(TaskControl* control)
    {
        if (control) {
            zip_register_progress_callback_with_state(
                archive, 0.01,
                [](zip_t*, double done, void* state) {
                    static_cast<TaskControl*>(state)->set_percent(int(done * 100));
                },
                nullptr, control);
            zip_register_cancel_callback_with_state(
                archive,
                [](zip_t*, void* state) {
                    return static_cast<TaskControl*>(state)->cancelled() ? 1 : 0;
                },
                nullptr, control);
        }
        if (zip_close(archive) != 0)
            return check(false), std::nullopt;
        archive = nullptr;
        contents.clear();
        QByteArray bytes;
        if (zip_source_open(source) != 0)
            return std::nullopt;
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_source_stat(source, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE)) {
            bytes.resize(qsizetype(stat.size));
            if (zip_source_read(source, bytes.data(), stat.size) != zip_int64_t(stat.size))
                bytes.clear();
        }
        zip_source_close(source);
        if (bytes.isEmpty())
            return std::nullopt;
        return bytes;
    }

    QString failure;
    int files = 0;

private:
    bool set_time(zip_int64_t index, const QDateTime& modified)
    {
        return zip_file_set_mtime(archive, zip_uint64_t(index), zip_time(modified), 0) == 0;
    }
    bool check(bool ok)
    {
        if (!ok && failure.isEmpty() && archive)
            failure = QString::fromUtf8(zip_strerror(archive));
        return ok;
    }

    zip_source_t* source = nullptr;
    zip* archive = nullptr;
    std::list<QByteArray> contents;
};

// A descriptor closed when it goes out of scope.
struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

struct FileRead {
    QByteArray bytes;
    QDateTime modified;
    QString error;
};

QString read_all(int fd, QByteArray& bytes)
{
    char buffer[1 << 16];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count == 0)
            return {};
        if (count > 0)
            bytes.append(buffer, count);
        else if (errno != EINTR)
            return qt_error_string(errno);
    }
}

bool same_file(const struct stat& one, const struct stat& other)
{
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// Reads the regular file at `path`, which must not be a link, and must still
// be the file `checked` describes. Checked on the open descriptor, so a pipe,
// device, link or other file put in its place after the walk looked at it is
// refused rather than read: the open neither follows a link nor waits for a
// pipe's writer.
FileRead read_regular_file(const QByteArray& path, const struct stat& checked)
{
    FileRead read;
    const Descriptor file{::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW)};
    struct stat status;
    if (file.fd < 0 || ::fstat(file.fd, &status) != 0)
        read.error = qt_error_string(errno);
    else if (!S_ISREG(status.st_mode))
        read.error = QStringLiteral("not a regular file");
    else if (!same_file(status, checked))
        read.error = QStringLiteral("changed while the folder was being packed");
    else {
        read.modified = QDateTime::fromSecsSinceEpoch(status.st_mtim.tv_sec);
        read.bytes.reserve(qsizetype(status.st_size));
        read.error = read_all(file.fd, read.bytes);
    }
    return read;
}

// Where a link leads once every link on the way is resolved, or why it is not
// followed.
struct LinkTarget {
    QByteArray path;
    struct stat status = {};
    QString refusal;
};

struct Walk {
    QDir root;
    QByteArray canonical_root; // the program folder with every link resolved
    const IgnoreRules& rules;
    const std::shared_ptr<spdlog::logger>& logger;
    TaskControl* control;
    ArchiveWriter writer;
    QString error;
    // Set for a listing of what would be packed: nothing is read or written.
    UploadContents* listing = nullptr;

    // The whole program folder (`root`, as `folder` names it), from its real
    // place on disk.
    bool walk_folder(const QString& folder)
    {
        if (!QFileInfo(folder).isDir()) {
            error = QStringLiteral("%1: not a folder").arg(folder);
            return false;
        }
        char* const canonical = ::realpath(QFile::encodeName(folder).constData(), nullptr);
        if (!canonical) {
            error = QStringLiteral("%1: %2").arg(folder, qt_error_string(errno));
            return false;
        }
        canonical_root = canonical;
        std::free(canonical);
        return visit(QString());
    }

    // `relative` is "" for the program folder itself, else "lib/util".
    bool visit(const QString& relative)
    {
        const QString walk_path =
            relative.isEmpty() ? QStringLiteral(".") : QStringLiteral("./") + relative;
        const QString entry_name = relative.isEmpty() ? QStringLiteral("./") : relative + '/';
        if (const IgnoreRules::Verdict verdict = rules.verdict(entry_name, true); verdict.ignored) {
            // As in Git, everything beneath an ignored folder goes with it.
            logger->debug("Skipping dir: {}", walk_path.toStdString());
            leave_out(entry_name, rule_that_left_out(verdict));
            return true;
        }
        const QString here = relative.isEmpty() ? root.path() : root.filePath(relative);
        if (!listing && !writer.add_folder(entry_name, QFileInfo(here).lastModified()))
            return fail(entry_name);

        // Files first, then the subfolders, each seen as it is on disk: a link
        // is a link here, never what it points to.
        QStringList subfolders;
        for (const QString& name : entry_names(here)) {
            if (control && control->cancelled()) {
                error = archive_cancelled;
                return false;
            }
            const QString path = relative.isEmpty() ? name : relative + '/' + name;
            struct stat status;
            if (::lstat(native(path).constData(), &status) != 0)
                return fail_on(path, qt_error_string(errno));
            if (S_ISDIR(status.st_mode))
                subfolders << path;
            else if (!add_file(path, name, status))
                return false;
        }
        for (const QString& folder : subfolders) {
            if (!visit(folder))
                return false;
        }
        return true;
    }

    static QStringList entry_names(const QString& folder)
    {
        // System: links whose target is missing or no file, pipes, devices.
        return QDir(folder).entryList(
            QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
    }

    // A regular file, a link or a special file, by its `lstat` status.
    bool add_file(const QString& path, const QString& name, const struct stat& status)
    {
        const QString walk_path = QStringLiteral("./") + path;
        if (const IgnoreRules::Verdict verdict = rules.verdict(path, false); verdict.ignored) {
            logger->debug("Skipping file: {}", name.toStdString());
            leave_out(path, rule_that_left_out(verdict));
            return true;
        }
        if (S_ISLNK(status.st_mode))
            return add_link(path, walk_path);
        if (!S_ISREG(status.st_mode)) {
            // A pipe or device would block the read or never end.
            logger->debug("Skipping special file: {}", walk_path.toStdString());
            leave_out(path, QStringLiteral("not a regular file"));
            return true;
        }
        logger->debug("Adding {}", walk_path.toStdString());
        return store(path, native(path), status);
    }

    // Stored under its own name with its target's bytes, if that target is a
    // regular file of the program folder the rules keep.
    bool add_link(const QString& path, const QString& walk_path)
    {
        const LinkTarget target = resolve_link(path);
        if (!target.refusal.isEmpty()) {
            logger->debug("Skipping link: {} ({})", walk_path.toStdString(),
                          target.refusal.toStdString());
            leave_out(path, QStringLiteral("a link: %1").arg(target.refusal));
            return true;
        }
        logger->debug("Adding {}", walk_path.toStdString());
        return store(path, target.path, target.status);
    }

    LinkTarget resolve_link(const QString& path) const
    {
        // realpath only reads links, so a pipe at the end cannot block it.
        char* const resolved = ::realpath(native(path).constData(), nullptr);
        if (!resolved) {
            const int cause = errno;
            if (cause == ENOENT)
                return refused(QStringLiteral("its target does not exist"));
            if (cause == ELOOP)
                return refused(QStringLiteral("a loop of links"));
            return refused(qt_error_string(cause));
        }
        LinkTarget target{resolved, {}, {}};
        std::free(resolved);
        const std::optional<QString> inside = path_inside(target.path);
        if (!inside)
            return refused(QStringLiteral("its target is outside the program folder"));
        if (::lstat(target.path.constData(), &target.status) != 0)
            return refused(qt_error_string(errno));
        if (S_ISDIR(target.status.st_mode))
            return refused(
                QStringLiteral("it points to a folder; links to folders are not followed"));
        if (!S_ISREG(target.status.st_mode))
            return refused(QStringLiteral("its target is not a regular file"));
        // A link must not carry out what the rules leave out.
        if (rules.ignores_file(*inside))
            return refused(QStringLiteral("its target is left out by .uploadignore"));
        return target;
    }

    static LinkTarget refused(const QString& why) { return {{}, {}, why}; }

    // `canonical` relative to the canonical program folder ("" for the folder
    // itself), or nothing when it lies outside. Compared as whole components:
    // "/home/me/prog-keys" is not inside "/home/me/prog".
    std::optional<QString> path_inside(const QByteArray& canonical) const
    {
        if (canonical == canonical_root)
            return QString();
        const QByteArray prefix =
            canonical_root.endsWith('/') ? canonical_root : canonical_root + '/';
        if (!canonical.startsWith(prefix))
            return std::nullopt;
        return QFile::decodeName(canonical.mid(prefix.size()));
    }

    QString rule_that_left_out(const IgnoreRules::Verdict& verdict) const
    {
        return QStringLiteral(".uploadignore line %1: %2")
            .arg(verdict.line)
            .arg(rules.line_text(verdict.line).trimmed());
    }

    void leave_out(const QString& path, const QString& why)
    {
        if (listing)
            listing->left_out.push_back({path, why});
    }

    bool store(const QString& name, const QByteArray& source, const struct stat& checked)
    {
        if (listing) {
            listing->files.push_back({name, qint64(checked.st_size)});
            listing->total_bytes += qint64(checked.st_size);
            return true;
        }
        FileRead read = read_regular_file(source, checked);
        if (!read.error.isEmpty())
            return fail_on(name, read.error);
        if (!writer.add_file(name, std::move(read.bytes), read.modified))
            return fail(name);
        return true;
    }

    QByteArray native(const QString& path) const { return QFile::encodeName(root.filePath(path)); }

    bool fail_on(const QString& path, const QString& why)
    {
        error = QStringLiteral("%1: %2").arg(root.filePath(path), why);
        return false;
    }

    bool fail(const QString& entry)
    {
        error = QStringLiteral("%1: %2").arg(entry, writer.failure);
        return false;
    }
};

} // namespace

UploadArchive build_upload_archive(const QString& folder, const IgnoreRules& rules,
                                   const std::shared_ptr<spdlog::logger>& logger,
                                   TaskControl* control)
{
    Walk walk{QDir(folder), {}, rules, logger, control, {}, {}};
    if (!walk.writer.failure.isEmpty())
        return {{}, walk.writer.failure};
    if (!walk.walk_folder(folder))
        return {{}, walk.error};
    auto bytes = walk.writer.finish(control);
    if (control && control->cancelled())
        return {{}, archive_cancelled};
    if (!bytes)
        return {{},
                QStringLiteral("the archive could not be finished: %1").arg(walk.writer.failure)};
    return {std::move(*bytes), {}, walk.writer.files};
}

UploadContents list_upload_contents(const QString& folder, const IgnoreRules& rules,
                                    TaskControl* control)
{
    UploadContents contents;
    const auto quiet = logging::named_logger("Upload listing");
    Walk walk{QDir(folder), {}, rules, quiet, control, {}, {}, &contents};
    if (!walk.walk_folder(folder))
        contents.error = walk.error;
    return contents;
}
