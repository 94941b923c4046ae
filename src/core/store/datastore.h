#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <spdlog/logger.h>
#include <vector>

// One saved controller. The password is kept as a Fernet token under the
// user's password key (store/password_key.h), or in the desktop's secret store
// (store/password_vault.h); read and write it through password()/set_password().
class OrvaneController
{
public:
    explicit OrvaneController(QString ip_address);

    QString password() const;                   // "" when it cannot be read
    void set_password(const QString& password); // a fresh token on every write

    QString ip_address;
    QString username;
    QString _password; // the token, or the mark that the secret store keeps it
    QString tls_fingerprint;
    QString ssh_host_key;

    // The password the secret store holds for `username` at this address, once
    // it was read from there or written there; never saved in the file.
    struct StoredPassword {
        QString username;
        QString password;
    };
    std::optional<StoredPassword> from_secret_store;
};

using ControllerPtr = std::shared_ptr<OrvaneController>;

// Every preference of the user, kept whole in memory and written whole.
struct Preferences {
    std::vector<ControllerPtr> controllers;
    ControllerPtr last_controller; // null, or one of `controllers` itself
    int last_palette_index = 1;
    QStringList command_list;
    QString program_path;
    QSet<QString> attached_programs;
    bool auto_load = false;
    bool show_program_name = false;
    bool hide_node_red = true;
    QString monitor_level = QStringLiteral("all output");
    QStringList log_levels{"all output", "info", "warn", "error"};
    bool show_debug = false;
    QString debug_level = QStringLiteral("info");
    // How many lines each pane keeps; the oldest go first.
    int monitor_max_lines = 100000;
    int log_tail_max_lines = 100000;
    int debug_max_lines = 20000;
    static constexpr int least_max_lines = 1000;
    static constexpr int most_max_lines = 10000000;
    // Lines received kept on disk, under this folder (none when empty), one
    // folder per controller; files roll over at `record_file_mb` and the
    // folder keeps `record_folder_mb` at most, the oldest files going first.
    QString record_folder;
    bool record_monitor = false;
    bool record_tail = false;
    int record_file_mb = 64;
    int record_folder_mb = 1024;
    static constexpr int most_record_mb = 1024 * 1024;
    // Desktop notifications when something stops while the window is not
    // the active one.
    bool desktop_notifications = true;
    // Marks the last time any client cleared the saved controllers (empty when
    // none did): another running client takes a new mark as the removal of
    // the controllers it left unchanged. Absence from the file alone never
    // removes a controller.
    QString controllers_cleared;

    // Empties the saved controllers and makes a new clear mark.
    void clear_controllers();

    // Stores the level text, then applies it to the loggers when it names a level
    // ("debug", "info", "warning", "error", "critical"); other texts are only stored.
    void set_debug_level(const std::vector<std::shared_ptr<spdlog::logger>>& loggers,
                         const QString& level);
};

// The saved controllers as one run last read them from the file or wrote them
// to it: what it has in common with every other run since then.
struct SyncedControllers {
    std::vector<OrvaneController> records;
    QString controllers_cleared; // the clear mark of that moment
};

// What loading found at the preferences' path.
enum class PreferencesLoad {
    Read,        // the record was read
    Missing,     // nothing there: the defaults apply
    SetAside,    // there, but unreadable or undecodable: renamed aside, the defaults apply
    KeptInPlace, // unreadable or undecodable and could not be renamed: must not be overwritten
};

// The largest preferences file that is read; a save never writes a larger one.
inline constexpr qint64 max_preferences_bytes = qint64(16) << 20;

// The record stored at `file_path`; defaults when the file is missing, unreadable,
// not a regular file of at most max_preferences_bytes, or does not decode: not JSON,
// or a field of another type than this client writes ("controllers" not a list, a
// controller without an address, two with one address, ...). A file that exists but
// cannot be read or decoded is first renamed to `file_path`.unreadable-TIME, so that
// the next save cannot destroy it; `outcome` tells which of these happened and
// `set_aside_as` where the file went.
Preferences load_preferences(const QString& file_path, PreferencesLoad* outcome = nullptr,
                             QString* set_aside_as = nullptr);

// Writes the whole record to `file_path` atomically and readable by its owner only,
// creating the containing folder when it is missing. A record that would take more
// than max_preferences_bytes is not written. On failure the previous file is left as
// it was and the reason is returned; an empty text means success.
QString save_preferences(const Preferences& preferences, const QString& file_path);

// How the last save of a PreferencesFile went.
enum class PreferencesSave {
    Saved,          // written (or nothing was asked yet)
    WaitingForLock, // another client holds the lock: nothing written, to be tried again
    Failed,         // not written: the reason was returned
};

// The one preferences file of a run: once it was found damaged and could not be
// set aside, it is never written, so that what it holds can still be recovered.
class PreferencesFile
{
public:
    explicit PreferencesFile(QString path = {});

    Preferences load();
    // Writes the whole record, first taking into `preferences` the saved
    // controllers, pins and host keys that other running clients stored in
    // the file meanwhile, so that no save drops them. All of it happens under
    // a lock file beside the preferences, waited for at most `lock_wait_ms`;
    // without the lock nothing is written (save_state() tells it) and the
    // caller tries again later. A file found damaged is set aside first,
    // never merged nor overwritten. The reason when nothing was written; an
    // empty text means success.
    QString save(Preferences& preferences, int lock_wait_ms = 0);

    const QString& path() const { return file_path; }
    QString lock_path() const { return file_path + QStringLiteral(".lock"); }
    bool kept_in_place() const { return keep_in_place; }
    PreferencesSave save_state() const { return last_save; }
    // Where the last damaged file found at the path (by load() or a save) was
    // moved to; empty when none was.
    const QString& set_aside_path() const { return set_aside_as; }

private:
    QString refuse_kept_in_place();

    QString file_path;
    bool keep_in_place = false;
    bool told_kept_in_place = false;
    PreferencesSave last_save = PreferencesSave::Saved;
    QString set_aside_as;
    // The saved controllers as this run last read or wrote them.
    SyncedControllers synced;
};
