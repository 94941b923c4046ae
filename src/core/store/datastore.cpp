#include "datastore.h"

#include "fernet.h"
#include "json.h"
#include "logging.h"
#include "preferences_merge.h"
#include "settings.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>
#include <QSaveFile>
#include <QScopeGuard>
#include <QStringDecoder>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <utility>

namespace
{

// Far more than any number of saved controllers takes.
constexpr qint64 max_preferences_bytes = qint64(16) << 20;

// Another client holds the lock only while it reads and writes the small file.
constexpr int lock_wait_ms = 5000;

// The empty password under the default key, made once so that every new record
// starts from the same token.
constexpr const char* initial_password_token =
    "gAAAAABrISmEZQsNnIOV9Rq2MNoig-7P1S6NgZjf7J5OTR6SUleVtcJYzKDrZ7p8PvjeD3IG4HFQUrW64TIz-"
    "BMNFvunltrjsg==";

std::shared_ptr<spdlog::logger> preferences_log()
{
    return logging::named_logger("Preferences");
}

QString from_std(const std::string& text)
{
    return QString::fromStdString(text);
}
std::string to_std(const QString& text)
{
    return text.toStdString();
}

QString string_field(const Json& object, const char* name, const QString& fallback)
{
    const auto it = object.find(name);
    return it != object.end() && it->is_string() ? from_std(it->get<std::string>()) : fallback;
}

bool bool_field(const Json& object, const char* name, bool fallback)
{
    const auto it = object.find(name);
    return it != object.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

int int_field(const Json& object, const char* name, int fallback)
{
    const auto it = object.find(name);
    if (it == object.end())
        return fallback;
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        return value <= std::uint64_t(INT_MAX) ? int(value) : fallback;
    }
    if (it->is_number_integer()) {
        const auto value = it->get<std::int64_t>();
        return value >= INT_MIN && value <= INT_MAX ? int(value) : fallback;
    }
    return fallback;
}

// Entries that are not text are dropped; a field that is not a list keeps its default.
QStringList string_list_field(const Json& object, const char* name, const QStringList& fallback)
{
    const auto it = object.find(name);
    if (it == object.end() || !it->is_array())
        return fallback;
    QStringList values;
    for (const auto& entry : *it) {
        if (entry.is_string())
            values << from_std(entry.get<std::string>());
    }
    return values;
}

Json string_list_json(const QStringList& values)
{
    Json array = Json::array();
    for (const auto& value : values)
        array.push_back(to_std(value));
    return array;
}

ControllerPtr controller_from_json(const Json& entry)
{
    if (!entry.is_object())
        return nullptr;
    const QString address = string_field(entry, "ip_address", {});
    if (address.isEmpty())
        return nullptr;
    auto controller = std::make_shared<OrvaneController>(address);
    controller->username = string_field(entry, "username", {});
    controller->_password = string_field(entry, "_password", controller->_password);
    controller->tls_fingerprint = string_field(entry, "tls_fingerprint", {});
    controller->ssh_host_key = string_field(entry, "ssh_host_key", {});
    return controller;
}

Json controller_to_json(const OrvaneController& controller)
{
    return Json{{"ip_address", to_std(controller.ip_address)},
                {"username", to_std(controller.username)},
                {"_password", to_std(controller._password)},
                {"tls_fingerprint", to_std(controller.tls_fingerprint)},
                {"ssh_host_key", to_std(controller.ssh_host_key)}};
}

Preferences preferences_from_json(const Json& record)
{
    Preferences preferences;
    if (const auto it = record.find("controllers"); it != record.end() && it->is_array()) {
        std::unordered_set<std::string> seen;
        for (const auto& entry : *it) {
            auto controller = controller_from_json(entry);
            if (controller && seen.insert(to_std(controller->ip_address)).second)
                preferences.controllers.push_back(std::move(controller));
        }
    }
    const QString last = string_field(record, "last_controller", {});
    for (const auto& controller : preferences.controllers) {
        if (!last.isEmpty() && controller->ip_address == last) {
            preferences.last_controller = controller;
            break;
        }
    }
    preferences.last_palette_index =
        int_field(record, "last_palette_index", preferences.last_palette_index);
    preferences.command_list = string_list_field(record, "command_list", preferences.command_list);
    preferences.program_path = string_field(record, "program_path", preferences.program_path);
    const QStringList attached = string_list_field(record, "attached_programs", {});
    preferences.attached_programs = QSet<QString>(attached.begin(), attached.end());
    preferences.auto_load = bool_field(record, "auto_load", preferences.auto_load);
    preferences.show_program_name =
        bool_field(record, "show_program_name", preferences.show_program_name);
    preferences.hide_node_red = bool_field(record, "hide_node_red", preferences.hide_node_red);
    preferences.monitor_level = string_field(record, "monitor_level", preferences.monitor_level);
    preferences.log_levels = string_list_field(record, "log_levels", preferences.log_levels);
    preferences.show_debug = bool_field(record, "show_debug", preferences.show_debug);
    preferences.debug_level = string_field(record, "debug_level", preferences.debug_level);
    for (auto [name, bound] : {std::pair{"monitor_max_lines", &preferences.monitor_max_lines},
                               std::pair{"log_tail_max_lines", &preferences.log_tail_max_lines},
                               std::pair{"debug_max_lines", &preferences.debug_max_lines}}) {
        const int stored = int_field(record, name, *bound);
        if (stored >= Preferences::least_max_lines && stored <= Preferences::most_max_lines)
            *bound = stored;
    }
    return preferences;
}

Json preferences_to_json(const Preferences& preferences)
{
    Json controllers = Json::array();
    for (const auto& controller : preferences.controllers) {
        if (controller)
            controllers.push_back(controller_to_json(*controller));
    }
    QStringList attached(preferences.attached_programs.begin(),
                         preferences.attached_programs.end());
    attached.sort();

    Json record = Json::object();
    record["controllers"] = std::move(controllers);
    record["last_controller"] = preferences.last_controller
                                    ? Json(to_std(preferences.last_controller->ip_address))
                                    : Json(nullptr);
    record["last_palette_index"] = preferences.last_palette_index;
    record["command_list"] = string_list_json(preferences.command_list);
    record["program_path"] = to_std(preferences.program_path);
    record["attached_programs"] = string_list_json(attached);
    record["auto_load"] = preferences.auto_load;
    record["show_program_name"] = preferences.show_program_name;
    record["hide_node_red"] = preferences.hide_node_red;
    record["monitor_level"] = to_std(preferences.monitor_level);
    record["log_levels"] = string_list_json(preferences.log_levels);
    record["show_debug"] = preferences.show_debug;
    record["debug_level"] = to_std(preferences.debug_level);
    record["monitor_max_lines"] = preferences.monitor_max_lines;
    record["log_tail_max_lines"] = preferences.log_tail_max_lines;
    record["debug_max_lines"] = preferences.debug_max_lines;
    return record;
}

QString save_failed(const QString& reason)
{
    preferences_log()->critical("Could not save the preferences: {}", to_std(reason));
    return reason;
}

} // namespace

OrvaneController::OrvaneController(QString ip_address)
    : ip_address(std::move(ip_address))
    , _password(QString::fromLatin1(initial_password_token))
{
}

void Preferences::set_debug_level(const std::vector<std::shared_ptr<spdlog::logger>>& loggers,
                                  const QString& level)
{
    debug_level = level;
    static const QHash<QString, spdlog::level::level_enum> levels{
        {"debug", spdlog::level::debug},       {"info", spdlog::level::info},
        {"warning", spdlog::level::warn},      {"error", spdlog::level::err},
        {"critical", spdlog::level::critical},
    };
    const auto it = levels.constFind(level);
    if (it == levels.constEnd())
        return;
    for (const auto& logger : loggers) {
        if (logger)
            logger->set_level(*it);
    }
}

namespace
{

// Every start writes the preferences again: a file that cannot be used is
// renamed aside first, so that the saved controllers in it can be recovered.
PreferencesLoad set_aside(const QString& file_path, const QString& problem)
{
    const QString stem =
        file_path + ".unreadable-" + QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss");
    QString kept = stem;
    for (int n = 2; QFileInfo::exists(kept) || QFileInfo(kept).isSymLink(); ++n)
        kept = stem + '-' + QString::number(n);
    // POSIX rename, not QFile::rename: where the file system lacks an atomic
    // rename without replacing, Qt falls back to a hard link or a copy, which
    // both fail on a file that cannot be read.
    if (::rename(QFile::encodeName(file_path).constData(), QFile::encodeName(kept).constData()) ==
        0) {
        preferences_log()->critical(
            "The preferences in {} {}; they are kept as {} and the defaults apply",
            to_std(file_path), to_std(problem), to_std(kept));
        return PreferencesLoad::SetAside;
    }
    preferences_log()->critical("The preferences in {} {} and could not be kept aside ({}); the "
                                "defaults apply and the file is left as it is, unsaved",
                                to_std(file_path), to_std(problem), std::strerror(errno));
    return PreferencesLoad::KeptInPlace;
}

// Something at the path, even a dangling link or a folder.
bool anything_at(const QString& file_path)
{
    const QFileInfo info(file_path);
    return info.exists() || info.isSymLink();
}

// The file's bytes, or why it is not one to read: anything but a regular file
// (a pipe would block the start for good, a device never end) or one larger
// than any record this client writes.
std::optional<QByteArray> read_record_file(const QString& file_path, QString* problem)
{
    // Not blocking: opening a named pipe for reading would wait for a writer.
    const int fd =
        ::open(QFile::encodeName(file_path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const auto failed = [problem](const QString& why) {
        *problem = QStringLiteral("cannot be read (%1)").arg(why);
        return std::nullopt;
    };
    const auto system_error = [] { return QString::fromLocal8Bit(std::strerror(errno)); };
    if (fd < 0)
        return failed(system_error());
    const auto close_fd = qScopeGuard([fd] { ::close(fd); });
    struct stat info {
    };
    if (::fstat(fd, &info) != 0)
        return failed(system_error());
    if (S_ISDIR(info.st_mode))
        return failed(QStringLiteral("is a folder"));
    if (!S_ISREG(info.st_mode))
        return failed(QStringLiteral("not a regular file"));
    const QString too_large = QStringLiteral("larger than %1 MiB").arg(max_preferences_bytes >> 20);
    if (info.st_size > max_preferences_bytes)
        return failed(too_large);
    // The size may change while it is read: never more than the limit.
    QByteArray content;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return failed(system_error());
        if (got == 0)
            return content;
        if (content.size() + got > max_preferences_bytes)
            return failed(too_large);
        content.append(buffer, got);
    }
}

PreferencesLoad load_into(Preferences& preferences, const QString& file_path)
{
    if (!anything_at(file_path))
        return PreferencesLoad::Missing;
    QString problem;
    const std::optional<QByteArray> content = read_record_file(file_path, &problem);
    if (!content)
        return set_aside(file_path, problem);
    if (content->isEmpty())
        return PreferencesLoad::Missing; // nothing in it to keep
    const Json record = Json::parse(content->begin(), content->end(), nullptr, false);
    if (!record.is_object())
        return set_aside(file_path, QStringLiteral("do not decode"));
    preferences = preferences_from_json(record);
    return PreferencesLoad::Read;
}

} // namespace

Preferences load_preferences(const QString& file_path, PreferencesLoad* outcome)
{
    Preferences preferences;
    const PreferencesLoad result = load_into(preferences, file_path);
    if (outcome)
        *outcome = result;
    return preferences;
}

PreferencesFile::PreferencesFile(QString path)
    : file_path(std::move(path))
{
}

Preferences PreferencesFile::load()
{
    PreferencesLoad outcome = PreferencesLoad::Missing;
    Preferences preferences = load_preferences(file_path, &outcome);
    keep_in_place = outcome == PreferencesLoad::KeptInPlace;
    synced = synced_controllers(preferences);
    return preferences;
}

QString PreferencesFile::save(Preferences& preferences)
{
    if (keep_in_place)
        return refuse_kept_in_place();
    // Other clients of this user write the same file: under the lock, what they
    // stored since this run last looked is taken in before the whole is written.
    QDir().mkpath(QFileInfo(file_path).absolutePath()); // for the lock; saving reports failures
    QLockFile lock(file_path + QStringLiteral(".lock"));
    if (!lock.tryLock(lock_wait_ms))
        preferences_log()->warn("Saving the preferences without their lock ({}): another "
                                "client's changes of this moment may be lost",
                                lock.error() == QLockFile::LockFailedError
                                    ? "another client holds it"
                                    : "it cannot be made");
    Preferences stored;
    switch (load_into(stored, file_path)) {
    case PreferencesLoad::Read:
        merge_stored_controllers(preferences, synced, stored);
        break;
    case PreferencesLoad::KeptInPlace:
        keep_in_place = true;
        return refuse_kept_in_place();
    case PreferencesLoad::Missing:
    case PreferencesLoad::SetAside:
        break; // nothing another client stored can be read
    }
    const QString failure = save_preferences(preferences, file_path);
    if (failure.isEmpty())
        synced = synced_controllers(preferences);
    return failure;
}

QString PreferencesFile::refuse_kept_in_place()
{
    const QString reason =
        QStringLiteral("%1 could not be read and is left as it is").arg(file_path);
    if (!told_kept_in_place)
        save_failed(reason); // said once, not at every change
    told_kept_in_place = true;
    return reason;
}

QString save_preferences(const Preferences& preferences, const QString& file_path)
{
    const QFileInfo info(file_path);
    if (!QDir().mkpath(info.absolutePath()))
        return save_failed(QStringLiteral("cannot create the folder %1").arg(info.absolutePath()));

    std::string text;
    try {
        text = preferences_to_json(preferences).dump(4, ' ', false, Json::error_handler_t::replace);
    } catch (const std::exception& error) {
        return save_failed(QStringLiteral("cannot encode the preferences: %1").arg(error.what()));
    }
    text += '\n';

    QSaveFile file(file_path);
    if (!file.open(QIODevice::WriteOnly))
        return save_failed(
            QStringLiteral("cannot write %1: %2").arg(file_path, file.errorString()));
    // The temporary file inherits the old file's mode; tighten it before anything is written.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        file.cancelWriting();
        return save_failed(QStringLiteral("cannot restrict the mode of %1: %2")
                               .arg(file_path, file.errorString()));
    }
    // A short write (full disk, size limit) is not an error to QSaveFile: check the count.
    if (file.write(text.data(), qint64(text.size())) != qint64(text.size())) {
        const QString reason = file.error() != QFileDevice::NoError
                                   ? file.errorString()
                                   : QStringLiteral("the data was only partly written");
        file.cancelWriting(); // the temporary file is dropped, the old one stays
        return save_failed(QStringLiteral("cannot write %1: %2").arg(file_path, reason));
    }
    if (!file.commit())
        return save_failed(
            QStringLiteral("cannot write %1: %2").arg(file_path, file.errorString()));
    return {};
}
