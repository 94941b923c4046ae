#include "folder_watch.h"

#include "programs/folder_access.h"

#include <QFile>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{

// What counts as a change of an entry of a watched folder. Reading a file
// (as packing does) is none of these, so an upload never sets off another.
constexpr std::uint32_t change_mask = IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE |
                                      IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                      IN_ONLYDIR | IN_EXCL_UNLINK;

// Outcomes of adding a watch besides errno values.
constexpr int added = 0;
constexpr int over_own_bound = -1;

} // namespace

// One folder watched: its inotify instance, the thread that lists it and the
// watches made so far. Replaced as a whole when another folder is watched, so
// that nothing of the old folder is reported afterwards.
struct FolderWatch::Generation {
    int number = 0;
    QString root;
    int max_folders = 0;
    Descriptor inotify;
    std::unique_ptr<QSocketNotifier> notifier;
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    mutable std::mutex lock;
    std::map<int, QString> folders; // by watch descriptor
    std::thread lister;

    ~Generation()
    {
        stop.store(true);
        if (lister.joinable())
            lister.join();
    }

    int add(const QString& path)
    {
        const std::lock_guard guard(lock);
        if (int(folders.size()) >= max_folders)
            return over_own_bound;
        // The folder itself may be named through a link; a subfolder swapped
        // for a link is not followed.
        const std::uint32_t mask = change_mask | (path == root ? 0 : IN_DONT_FOLLOW);
        const int wd =
            ::inotify_add_watch(inotify.get(), QFile::encodeName(path).constData(), mask);
        if (wd < 0)
            return errno;
        folders[wd] = path;
        return added;
    }

    // On the lister's thread: the folder, then each direct subfolder.
    void list(FolderWatch* owner)
    {
        int subfolders = 0;
        QString shortfall;
        if (const int outcome = add(root); outcome != added) {
            shortfall = outcome == over_own_bound ? QStringLiteral("no folder may be watched")
                                                  : qt_error_string(outcome);
        } else if (const Descriptor folder(::open(QFile::encodeName(root).constData(),
                                                  O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                   folder.valid()) {
            if (DIR* const entries = ::fdopendir(::dup(folder.get()))) {
                while (const dirent* entry = ::readdir(entries)) {
                    if (stop.load())
                        break;
                    const QByteArray name(entry->d_name);
                    if (name == "." || name == ".." || !is_folder(folder.get(), *entry))
                        continue;
                    ++subfolders;
                    if (!shortfall.isEmpty())
                        continue; // counted only, for the message
                    const int outcome = add(root + '/' + QFile::decodeName(name));
                    if (outcome == over_own_bound)
                        shortfall = QStringLiteral("more than %1 folders").arg(max_folders);
                    else if (outcome == ENOSPC)
                        shortfall = QStringLiteral("the system's bound on watches "
                                                   "(fs.inotify.max_user_watches) is reached");
                    // Any other failure (a subfolder gone meanwhile) costs that one only.
                }
                ::closedir(entries);
            }
        }
        int count = 0;
        {
            const std::lock_guard guard(lock);
            count = int(folders.size());
        }
        if (!shortfall.isEmpty() && subfolders > 0)
            shortfall = QStringLiteral("%1 of %2 subfolders watched: %3")
                            .arg(count > 0 ? count - 1 : 0)
                            .arg(subfolders)
                            .arg(shortfall);
        QMetaObject::invokeMethod(
            owner,
            [owner, number = number, count, shortfall] { owner->listed(number, count, shortfall); },
            Qt::QueuedConnection);
    }

    static bool is_folder(int parent, const dirent& entry)
    {
        if (entry.d_type != DT_UNKNOWN)
            return entry.d_type == DT_DIR;
        struct stat status;
        return ::fstatat(parent, entry.d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISDIR(status.st_mode);
    }
};

FolderWatch::FolderWatch(QObject* parent, int max_folders)
    : QObject(parent)
    , max_folders_(max_folders)
{
}

FolderWatch::~FolderWatch() = default;

void FolderWatch::watch(const QString& folder)
{
    clear();
    auto next = std::make_unique<Generation>();
    next->number = ++generations_;
    next->root = folder;
    next->max_folders = max_folders_;
    next->inotify = Descriptor(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!next->inotify.valid()) {
        // The system's bound on instances (fs.inotify.max_user_instances).
        next->done.store(true);
        current_ = std::move(next);
        Q_EMIT watching(0, QStringLiteral("no watch can be made: %1").arg(qt_error_string(errno)));
        return;
    }
    next->notifier = std::make_unique<QSocketNotifier>(next->inotify.get(), QSocketNotifier::Read);
    QObject::connect(next->notifier.get(), &QSocketNotifier::activated, this,
                     &FolderWatch::on_events);
    Generation* const generation = next.get();
    current_ = std::move(next);
    generation->lister = std::thread([generation, this] { generation->list(this); });
}

void FolderWatch::clear()
{
    // Waits for the lister, which stops at its next entry.
    current_.reset();
}

QString FolderWatch::folder() const
{
    return current_ ? current_->root : QString();
}

QStringList FolderWatch::folders() const
{
    QStringList watched;
    if (!current_)
        return watched;
    const std::lock_guard guard(current_->lock);
    for (const auto& [wd, path] : current_->folders)
        watched << path;
    return watched;
}

bool FolderWatch::listing() const
{
    return current_ && !current_->done.load();
}

void FolderWatch::listed(int generation, int count, const QString& shortfall)
{
    if (!current_ || current_->number != generation)
        return; // a folder watched before
    current_->done.store(true);
    Q_EMIT watching(count, shortfall);
}

void FolderWatch::on_events()
{
    Generation* const generation = current_.get();
    if (!generation)
        return;
    QString first;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t length = ::read(generation->inotify.get(), buffer, sizeof buffer);
        if (length <= 0)
            break; // EAGAIN: all read
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + event->len);
            QString folder;
            if (event->mask & IN_Q_OVERFLOW) {
                folder = generation->root; // some were lost: something changed
            } else {
                const std::lock_guard guard(generation->lock);
                const auto found = generation->folders.find(event->wd);
                if (found == generation->folders.end())
                    continue;
                folder = found->second;
                if (event->mask & IN_IGNORED) {
                    generation->folders.erase(found); // gone: its parent told of it
                    continue;
                }
            }
            const QString path =
                event->len > 0 ? folder + '/' + QFile::decodeName(event->name) : folder;
            // A subfolder made later is watched too.
            if (folder == generation->root && (event->mask & IN_ISDIR) &&
                (event->mask & (IN_CREATE | IN_MOVED_TO)))
                generation->add(path);
            if (first.isEmpty())
                first = path;
        }
    }
    if (!first.isEmpty())
        Q_EMIT changed(first);
}
