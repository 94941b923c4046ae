#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

// Tells when something changes in a folder or in one of its direct
// subfolders: a file written, added, removed, renamed or given other
// permissions there. It watches folders, never single files (one inotify watch
// for each folder, however many files they hold), and lists the folder on a
// thread of its own, so that a folder of any size costs the calling thread
// nothing.
//
// The watches of a user are bounded by the system (fs.inotify.max_user_watches)
// and shared with every other program, so at most `max_folders` folders are
// watched; past either bound the rest go unwatched and `watching` says so,
// while the folders already watched go on reporting.
class FolderWatch : public QObject
{
    Q_OBJECT

public:
    static constexpr int default_max_folders = 4096;

    explicit FolderWatch(QObject* parent = nullptr, int max_folders = default_max_folders);
    ~FolderWatch() override;

    // Watches `folder` and its direct subfolders instead of what was watched.
    // Returns at once; `watching` follows when the folder has been listed.
    void watch(const QString& folder);
    void clear();

    QString folder() const;
    // The folders watched now, the folder itself among them.
    QStringList folders() const;
    // Whether the folder is still being listed.
    bool listing() const;

Q_SIGNALS:
    // The entry that changed, as "{folder}/name" or "{folder}/sub/name"; one
    // signal for each batch of changes the system reports together.
    void changed(const QString& path);
    // The listing is done: `count` folders are watched; `shortfall` is empty,
    // or says why some subfolders are not.
    void watching(int count, const QString& shortfall);

private:
    struct Generation;
    void on_events();
    void listed(int generation, int count, const QString& shortfall);

    int max_folders_;
    int generations_ = 0;
    std::unique_ptr<Generation> current_;
};
