#include "upload_archive.h"

#include "logging.h"
#include "programs/folder_access.h"
#include "programs/ignore_rules.h"
#include "task_control.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <cerrno>
#include <dirent.h>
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

// Folders nested deeper are refused: the walk holds one descriptor for each
// folder on its way down.
constexpr int max_depth = 256;

// The names in the open folder `fd`, "." and ".." left out, in the order the
// file system gives them.
std::optional<std::vector<QByteArray>> entry_names(int fd)
{
    const int listing_fd = ::dup(fd);
    DIR* const listing = listing_fd < 0 ? nullptr : ::fdopendir(listing_fd);
    if (!listing) {
        if (listing_fd >= 0)
            ::close(listing_fd);
        return std::nullopt;
    }
    std::vector<QByteArray> names;
    errno = 0;
    while (const dirent* entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.push_back(name);
        errno = 0;
    }
    const int cause = errno;
    ::closedir(listing);
    if (cause != 0) {
        errno = cause;
        return std::nullopt;
    }
    return names;
}

struct Walk {
    const HeldFolder& root;
    const IgnoreRules& rules;
    const std::shared_ptr<spdlog::logger>& logger;
    TaskControl* control;
    const UploadWalkHook& before_open;
    ArchiveWriter writer;
    QString error;
    // Set for a listing of what would be packed: nothing is read or written.
    UploadContents* listing = nullptr;

    // `folder` is the open folder at `relative`: "" for the program folder
    // itself, else "lib/util".
    bool visit(int folder, const QString& relative, int depth)
    {
        const QString walk_path =
            relative.isEmpty() ? QStringLiteral(".") : QStringLiteral("./") + relative;
        const QString entry_name = relative.isEmpty() ? QStringLiteral("./") : relative + '/';
        struct stat status;
        if (::fstat(folder, &status) != 0)
            return fail_on(relative, qt_error_string(errno));
        if (!listing && !writer.add_folder(entry_name, modified(status)))
            return fail(entry_name);

        // Files first, then the subfolders, each seen as it is on disk: a link
        // is a link here, never what it points to.
        const std::optional<std::vector<QByteArray>> names = entry_names(folder);
        if (!names)
            return fail_on(relative, qt_error_string(errno));
        std::vector<std::pair<QByteArray, struct stat>> subfolders;
        for (const QByteArray& native : *names) {
            if (control && control->cancelled()) {
                error = archive_cancelled;
                return false;
            }
            const QString name = QFile::decodeName(native);
            const QString path = relative.isEmpty() ? name : relative + '/' + name;
            if (::fstatat(folder, native.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
                return fail_on(path, qt_error_string(errno));
            if (S_ISDIR(status.st_mode))
                subfolders.emplace_back(native, status);
            else if (!add_file(folder, native, path, name, status))
                return false;
        }
        for (const auto& [native, listed] : subfolders) {
            const QString name = QFile::decodeName(native);
            if (!enter(folder, native, relative.isEmpty() ? name : relative + '/' + name, listed,
                       depth + 1))
                return false;
        }
        return true;
    }

    // The subfolder `native` of the open folder `parent`, opened as the very
    // folder the listing saw: a link put in its place is not followed.
    bool enter(int parent, const QByteArray& native, const QString& path, const struct stat& listed,
               int depth)
    {
        if (const IgnoreRules::Verdict verdict = rules.verdict(path + '/', true); verdict.ignored) {
            // As in Git, everything beneath an ignored folder goes with it.
            logger->debug("Skipping dir: {}", (QStringLiteral("./") + path).toStdString());
            leave_out(path + '/', rule_that_left_out(verdict));
            return true;
        }
        if (depth > max_depth)
            return fail_on(path, QStringLiteral("folders nested more than %1 deep").arg(max_depth));
        if (before_open && !listing)
            before_open(path);
        const Descriptor folder(
            ::openat(parent, native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat held;
        if (!folder.valid() || ::fstat(folder.get(), &held) != 0) {
            const int cause = errno;
            return fail_on(path, cause == ELOOP || cause == ENOTDIR || cause == ENOENT
                                     ? QStringLiteral("changed while the folder was being packed")
                                     : qt_error_string(cause));
        }
        if (!same_file(held, listed))
            return fail_on(path, QStringLiteral("changed while the folder was being packed"));
        return visit(folder.get(), path, depth);
    }

    // A regular file, a link or a special file, by its `lstat` status.
    bool add_file(int folder, const QByteArray& native, const QString& path, const QString& name,
                  const struct stat& status)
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
        if (before_open && !listing)
            before_open(path);
        return store(path, folder, native, status);
    }

    // Stored under its own name with its target's bytes, if that target is a
    // regular file of the program folder the rules keep.
    bool add_link(const QString& path, const QString& walk_path)
    {
        HeldFolder::LinkTarget target = root.resolve_link(path);
        // A link must not carry out what the rules leave out.
        if (target.refusal.isEmpty() && rules.ignores_file(target.relative))
            target.refusal = QStringLiteral("its target is left out by .uploadignore");
        if (!target.refusal.isEmpty()) {
            logger->debug("Skipping link: {} ({})", walk_path.toStdString(),
                          target.refusal.toStdString());
            leave_out(path, QStringLiteral("a link: %1").arg(target.refusal));
            return true;
        }
        logger->debug("Adding {}", walk_path.toStdString());
        if (listing)
            return store(path, -1, {}, target.status);
        // Reached again from the program folder, through folders alone.
        if (before_open)
            before_open(target.relative);
        QByteArray name;
        const Descriptor parent = root.open_parent(target.relative, name);
        if (!parent.valid())
            return fail_on(path, QStringLiteral("changed while the folder was being packed"));
        return store(path, parent.get(), name, target.status);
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

    // The file `native` of the open folder `folder`, which must still be the
    // one `checked` describes.
    bool store(const QString& name, int folder, const QByteArray& native,
               const struct stat& checked)
    {
        if (listing) {
            listing->files.push_back({name, qint64(checked.st_size)});
            listing->total_bytes += qint64(checked.st_size);
            return true;
        }
        FileRead read = read_entry(folder, native, &checked, -1);
        if (!read.error.isEmpty())
            return fail_on(name, read.error);
        if (!writer.add_file(name, std::move(read.bytes), read.modified))
            return fail(name);
        return true;
    }

    static QDateTime modified(const struct stat& status)
    {
        return QDateTime::fromSecsSinceEpoch(status.st_mtim.tv_sec);
    }

    bool fail_on(const QString& path, const QString& why)
    {
        error = QStringLiteral("%1: %2").arg(
            path.isEmpty() ? root.path() : QDir(root.path()).filePath(path), why);
        return false;
    }

    bool fail(const QString& entry)
    {
        error = QStringLiteral("%1: %2").arg(entry, writer.failure);
        return false;
    }

    // The whole program folder, from the descriptor that holds it.
    bool walk() { return visit(root.fd(), QString(), 0); }
};

} // namespace

UploadArchive build_upload_archive(const QString& folder, const IgnoreRules& rules,
                                   const std::shared_ptr<spdlog::logger>& logger,
                                   TaskControl* control, const UploadWalkHook& before_open)
{
    QString error;
    const std::optional<HeldFolder> root = HeldFolder::open(folder, error);
    if (!root)
        return {{}, error};
    Walk walk{*root, rules, logger, control, before_open, {}, {}};
    if (!walk.writer.failure.isEmpty())
        return {{}, walk.writer.failure};
    if (!walk.walk())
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
    QString error;
    const std::optional<HeldFolder> root = HeldFolder::open(folder, error);
    if (!root) {
        contents.error = error;
        return contents;
    }
    const auto quiet = logging::named_logger("Upload listing");
    const UploadWalkHook none;
    Walk walk{*root, rules, quiet, control, none, {}, {}, &contents};
    if (!walk.walk())
        contents.error = walk.error;
    return contents;
}
