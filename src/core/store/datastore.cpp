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
#include <QUuid>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace
{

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

// Reads the fields of one JSON object into a record. A field of another type
// than this client writes is a problem: the file holds what this client could
// not keep, so it must be neither used nor overwritten. The first one met is
// named in `problem`; an absent field keeps its default.
class FieldReader
{
public:
    FieldReader(const Json& object, QString owner, QString& problem)
        : object(object)
        , owner(std::move(owner))
        , problem(problem)
    {
    }

    void text(const char* name, QString& value)
    {
        if (const Json* field = find(name, &Json::is_string, "text"))
            value = from_std(field->get<std::string>());
    }
    void flag(const char* name, bool& value)
    {
        if (const Json* field = find(name, &Json::is_boolean, "true or false"))
            value = field->get<bool>();
    }
    // A number that is not a whole one within `least`..`most` keeps the default.
    void number(const char* name, int& value, qint64 least = INT_MIN, qint64 most = INT_MAX)
    {
        const Json* field = find(name, &Json::is_number, "a number");
        if (!field)
            return;
        if (field->is_number_unsigned()) {
            const auto stored = field->get<std::uint64_t>();
            if (stored <= std::uint64_t(most) && qint64(stored) >= least)
                value = int(stored);
        } else if (field->is_number_integer()) {
            const auto stored = field->get<std::int64_t>();
            if (stored >= least && stored <= most)
                value = int(stored);
        }
    }
    void texts(const char* name, QStringList& values)
    {
        const Json* field = list(name);
        if (!field)
            return;
        QStringList read;
        for (const auto& entry : *field) {
            if (!entry.is_string())
                return wrong(name, "a list of texts");
            read << from_std(entry.get<std::string>());
        }
        values = read;
    }
    const Json* list(const char* name) { return find(name, &Json::is_array, "a list"); }

    void wrong(const char* name, const char* expected)
    {
        if (problem.isEmpty())
            problem = QStringLiteral("\"%1\"%2 is not %3")
                          .arg(QLatin1String(name), owner, QLatin1String(expected));
    }

private:
    const Json* find(const char* name, bool (Json::*is_kind)() const noexcept, const char* expected)
    {
        const auto it = object.find(name);
        if (it == object.end())
            return nullptr;
        if (!((*it).*is_kind)()) {
            wrong(name, expected);
            return nullptr;
        }
        return &*it;
    }

    const Json& object;
    QString owner; // " of controller N", or empty for the record itself
    QString& problem;
};

Json string_list_json(const QStringList& values)
{
    Json array = Json::array();
    for (const auto& value : values)
        array.push_back(to_std(value));
    return array;
}

// Entry `number` (from 1) of the saved controllers; null, with `problem` set,
// when it is not an object with an address and text fields.
ControllerPtr controller_from_json(const Json& entry, int number, QString& problem)
{
    if (!entry.is_object()) {
        problem = QStringLiteral("controller %1 is not an object").arg(number);
        return nullptr;
    }
    FieldReader fields(entry, QStringLiteral(" of controller %1").arg(number), problem);
    QString address;
    fields.text("ip_address", address);
    if (problem.isEmpty() && address.isEmpty())
        problem = QStringLiteral("controller %1 has no \"ip_address\"").arg(number);
    auto controller = std::make_shared<OrvaneController>(address);
    fields.text("username", controller->username);
    fields.text("_password", controller->_password);
    fields.text("tls_fingerprint", controller->tls_fingerprint);
    fields.text("ssh_host_key", controller->ssh_host_key);
    return problem.isEmpty() ? controller : nullptr;
}

Json controller_to_json(const OrvaneController& controller)
{
    return Json{{"ip_address", to_std(controller.ip_address)},
                {"username", to_std(controller.username)},
                {"_password", to_std(controller._password)},
                {"tls_fingerprint", to_std(controller.tls_fingerprint)},
                {"ssh_host_key", to_std(controller.ssh_host_key)}};
}

// The record, or none with the reason in `problem`.
std::optional<Preferences> preferences_from_json(const Json& record, QString& problem)
{
    Preferences preferences;
    FieldReader fields(record, {}, problem);
    if (const Json* list = fields.list("controllers")) {
        QHash<QString, int> numbers; // by address
        for (const auto& entry : *list) {
            const int number = int(preferences.controllers.size()) + 1;
            auto controller = controller_from_json(entry, number, problem);
            if (!controller)
                return std::nullopt;
            const int first = numbers.value(controller->ip_address);
            if (first > 0) {
                problem =
                    QStringLiteral("controllers %1 and %2 have one address").arg(first).arg(number);
                return std::nullopt;
            }
            numbers.insert(controller->ip_address, number);
            preferences.controllers.push_back(std::move(controller));
        }
    }
    // The last controller's address, or null; one no longer listed means none.
    if (const auto it = record.find("last_controller"); it != record.end() && !it->is_null()) {
        if (!it->is_string()) {
            fields.wrong("last_controller", "text or null");
        } else {
            const QString last = from_std(it->get<std::string>());
            for (const auto& controller : preferences.controllers) {
                if (controller->ip_address == last) {
                    preferences.last_controller = controller;
                    break;
                }
            }
        }
    }
    fields.number("last_palette_index", preferences.last_palette_index);
    fields.texts("command_list", preferences.command_list);
    fields.text("program_path", preferences.program_path);
    QStringList attached;
    fields.texts("attached_programs", attached);
    preferences.attached_programs = QSet<QString>(attached.begin(), attached.end());
    fields.flag("auto_load", preferences.auto_load);
    fields.flag("show_program_name", preferences.show_program_name);
    fields.flag("hide_node_red", preferences.hide_node_red);
    fields.text("monitor_level", preferences.monitor_level);
    fields.texts("log_levels", preferences.log_levels);
    fields.flag("show_debug", preferences.show_debug);
    fields.text("debug_level", preferences.debug_level);
    for (auto [name, bound] : {std::pair{"monitor_max_lines", &preferences.monitor_max_lines},
                               std::pair{"log_tail_max_lines", &preferences.log_tail_max_lines},
                               std::pair{"debug_max_lines", &preferences.debug_max_lines}})
        fields.number(name, *bound, Preferences::least_max_lines, Preferences::most_max_lines);
    fields.text("record_folder", preferences.record_folder);
    fields.flag("record_monitor", preferences.record_monitor);
    fields.flag("record_tail", preferences.record_tail);
    fields.number("record_file_mb", preferences.record_file_mb, 1, Preferences::most_record_mb);
    fields.number("record_folder_mb", preferences.record_folder_mb, 1,
                  Preferences::most_record_mb);
    fields.flag("desktop_notifications", preferences.desktop_notifications);
    fields.text("controllers_cleared", preferences.controllers_cleared);
    if (!problem.isEmpty())
        return std::nullopt;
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
    record["record_folder"] = to_std(preferences.record_folder);
    record["record_monitor"] = preferences.record_monitor;
    record["record_tail"] = preferences.record_tail;
    record["record_file_mb"] = preferences.record_file_mb;
    record["record_folder_mb"] = preferences.record_folder_mb;
    record["desktop_notifications"] = preferences.desktop_notifications;
    if (!preferences.controllers_cleared.isEmpty()) // files without a clear stay as they were
        record["controllers_cleared"] = to_std(preferences.controllers_cleared);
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

void Preferences::clear_controllers()
{
    controllers.clear();
    last_controller = nullptr;
    controllers_cleared = QUuid::createUuid().toString(QUuid::WithoutBraces);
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
PreferencesLoad set_aside(const QString& file_path, const QString& problem, QString* kept_as)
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
        if (kept_as)
            *kept_as = kept;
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

PreferencesLoad load_into(Preferences& preferences, const QString& file_path, QString* kept_as)
{
    if (!anything_at(file_path))
        return PreferencesLoad::Missing;
    QString problem;
    const std::optional<QByteArray> content = read_record_file(file_path, &problem);
    if (!content)
        return set_aside(file_path, problem, kept_as);
    if (content->isEmpty())
        return PreferencesLoad::Missing; // nothing in it to keep
    const Json record = Json::parse(content->begin(), content->end(), nullptr, false);
    if (!record.is_object())
        return set_aside(file_path, QStringLiteral("do not decode"), kept_as);
    std::optional<Preferences> decoded = preferences_from_json(record, problem);
    if (!decoded)
        return set_aside(file_path, QStringLiteral("do not decode (%1)").arg(problem), kept_as);
    preferences = std::move(*decoded);
    return PreferencesLoad::Read;
}

} // namespace

Preferences load_preferences(const QString& file_path, PreferencesLoad* outcome,
                             QString* set_aside_as)
{
    Preferences preferences;
    const PreferencesLoad result = load_into(preferences, file_path, set_aside_as);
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
    Preferences preferences = load_preferences(file_path, &outcome, &set_aside_as);
    keep_in_place = outcome == PreferencesLoad::KeptInPlace;
    synced = synced_controllers(preferences);
    return preferences;
}

QString PreferencesFile::save(Preferences& preferences, int lock_wait_ms)
{
    if (keep_in_place) {
        last_save = PreferencesSave::Failed;
        return refuse_kept_in_place();
    }
    // Other clients of this user write the same file: under the lock, what they
    // stored since this run last looked is taken in before the whole is written.
    // Without the lock another client may be between its read and its write,
    // and would then write over this save: nothing is written.
    QDir().mkpath(QFileInfo(file_path).absolutePath()); // for the lock; saving reports failures
    QLockFile lock(lock_path());
    if (!lock.tryLock(lock_wait_ms)) {
        if (lock.error() == QLockFile::LockFailedError) {
            last_save = PreferencesSave::WaitingForLock;
            return QStringLiteral("another client is saving them (it holds %1)").arg(lock_path());
        }
        last_save = PreferencesSave::Failed;
        return save_failed(QStringLiteral("cannot make the lock file %1").arg(lock_path()));
    }
    Preferences stored;
    QString kept_as;
    switch (load_into(stored, file_path, &kept_as)) {
    case PreferencesLoad::Read:
        merge_stored_controllers(preferences, synced, stored);
        break;
    case PreferencesLoad::KeptInPlace:
        keep_in_place = true;
        last_save = PreferencesSave::Failed;
        return refuse_kept_in_place();
    case PreferencesLoad::SetAside:
        set_aside_as = kept_as; // nothing of it is merged: it is kept for the user
        break;
    case PreferencesLoad::Missing:
        break;
    }
    const QString failure = save_preferences(preferences, file_path);
    last_save = failure.isEmpty() ? PreferencesSave::Saved : PreferencesSave::Failed;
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
    // A larger file would be set aside by the next start, with every saved
    // controller in it: the one there now stays.
    if (qint64(text.size()) > max_preferences_bytes)
        return save_failed(QStringLiteral("they would take %1 MiB, more than the %2 MiB that a "
                                          "start reads; %3 keeps what was saved before")
                               .arg(double(text.size()) / (1 << 20), 0, 'f', 1)
                               .arg(max_preferences_bytes >> 20)
                               .arg(file_path));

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
