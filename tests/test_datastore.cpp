/*
 * Checks how preferences are written to disk, read back, encrypted and merged between runs. The
 * tests share one temporary folder but use separate names in it, so none depends on what another
 * left behind. load_preferences() and save_preferences() are tried as single calls, while
 * PreferencesFile comes in where a run has to remember what it last read or wrote: files set
 * aside, files kept in place, and two runs saving to one path. full_record() supplies a filled
 * record, and verify_defaults() states what a load must give when nothing usable is found. The
 * encryption key depends on the ENCRYPTION_KEY environment variable, which is removed at the start
 * and overridden for single scopes.
 */
#include "file_contents.h"
#include "json.h"
#include "log_capture.h"
#include "logging.h"
#include "settings.h"
#include "store/datastore.h"
#include "store/fernet.h"
#include "store/preferences_merge.h"
#include "unprivileged_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// A second usable key. A token made under one key does not decrypt under another, which the tests
// on a changed key rely on.
const QByteArray other_key = "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=";

// Sets an environment variable for one scope, restoring it even when a check fails.
class EnvOverride
{
public:
    // The old value is captured in the initializer list, before the body overwrites the variable.
    EnvOverride(const char* name, const QByteArray& value)
        : name_(name)
        , had_value_(qEnvironmentVariableIsSet(name))
        , old_(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~EnvOverride()
    {
        // qgetenv() gives an empty array both for an unset variable and for one set to nothing, so
        // the flag decides whether to restore or to remove it.
        if (had_value_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name has to outlive the object; the callers pass string
    // literals.
    const char* name_;
    bool had_value_;
    QByteArray old_;
};

// Gives the permission bits, with the file type masked out, so that the result compares directly
// with a value such as 0600. It is -1 when the path cannot be examined.
int mode_of(const QString& path)
{
    struct stat info {
    };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// Keeps the order of the list, so comparing two results also checks that the controllers were not
// reordered.
QStringList controller_addresses(const Preferences& preferences)
{
    QStringList addresses;
    for (const auto& controller : preferences.controllers)
        addresses << controller->ip_address;
    return addresses;
}

// Fields compared with literals pin those defaults to fixed values, so changing one of them fails
// here. The others only have to equal a freshly made record. A failed check returns from this
// helper alone, and the calling test goes on.
void verify_defaults(const Preferences& loaded)
{
    const Preferences defaults;
    QVERIFY(loaded.controllers.empty());
    QVERIFY(!loaded.last_controller);
    QCOMPARE(loaded.last_palette_index, 1);
    QCOMPARE(loaded.command_list, defaults.command_list);
    QCOMPARE(loaded.program_path, defaults.program_path);
    QCOMPARE(loaded.attached_programs, defaults.attached_programs);
    QCOMPARE(loaded.auto_load, defaults.auto_load);
    QCOMPARE(loaded.show_program_name, defaults.show_program_name);
    QCOMPARE(loaded.hide_node_red, true);
    QCOMPARE(loaded.monitor_level, QStringLiteral("all output"));
    QCOMPARE(loaded.log_levels, defaults.log_levels);
    QCOMPARE(loaded.show_debug, false);
    QCOMPARE(loaded.debug_level, defaults.debug_level);
    QCOMPARE(loaded.monitor_max_lines, 100000);
    QCOMPARE(loaded.log_tail_max_lines, 100000);
    QCOMPARE(loaded.debug_max_lines, 20000);
    QCOMPARE(loaded.record_folder, QString());
    QVERIFY(!loaded.record_monitor && !loaded.record_tail);
    QCOMPARE(loaded.record_file_mb, 64);
    QCOMPARE(loaded.record_folder_mb, 1024);
    QCOMPARE(loaded.desktop_notifications, true);
}

// Every value that verify_defaults() pins to a literal is different here, so a field dropped by a
// save or a load cannot pass unnoticed as its default.
Preferences full_record()
{
    Preferences preferences;
    auto first = std::make_shared<OrvaneController>("192.168.1.20");
    first->username = "operator";
    first->set_password("pässwörd 🔑");
    first->tls_fingerprint = "AB:CD:EF";
    first->ssh_host_key = "ssh-ed25519 AAAAC3Nza";
    auto second = std::make_shared<OrvaneController>("orvane.local");
    second->username = "admin";
    second->set_password("\"quoted\" \\ and more");
    preferences.controllers = {first, second};
    // The same object as the second list entry, not a copy. Loading has to rebuild this sharing,
    // which last_controller_is_the_listed_entry() checks.
    preferences.last_controller = second;
    preferences.last_palette_index = 3;
    preferences.command_list = {"status", "run demo"};
    preferences.program_path = "/home/user/programs";
    // Deliberately out of order: the saved file has to list these names sorted.
    preferences.attached_programs = {"zeta.prg", "alpha.prg", "mid.prg"};
    preferences.auto_load = true;
    preferences.show_program_name = true;
    preferences.hide_node_red = false;
    preferences.monitor_level = "error";
    preferences.log_levels = {"error", "warn"};
    preferences.show_debug = true;
    preferences.debug_level = "debug";
    preferences.monitor_max_lines = 5000;
    preferences.log_tail_max_lines = 7000;
    preferences.debug_max_lines = 9000;
    preferences.record_folder = "/var/log/bench ä";
    preferences.record_monitor = true;
    preferences.record_tail = true;
    preferences.record_file_mb = 16;
    preferences.record_folder_mb = 300;
    preferences.desktop_notifications = false;
    return preferences;
}

// One saved controller as "address|user name|pin|host key", "-" for none.
std::optional<OrvaneController> controller_from_text(const QString& text)
{
    if (text == "-")
        return std::nullopt;
    // Empty parts are kept, so "A|u||" gives the four fields "A", "u", "" and "". value() returns
    // an empty text for a field that is absent, so a shorter text works too.
    const QStringList fields = text.split('|');
    OrvaneController controller(fields.value(0));
    controller.username = fields.value(1);
    controller.tls_fingerprint = fields.value(2);
    controller.ssh_host_key = fields.value(3);
    return controller;
}

// The reverse of holding(). It looks at the first controller alone, so the tests using it deal
// with at most one.
QString text_of(const Preferences& preferences)
{
    if (preferences.controllers.empty())
        return "-";
    const OrvaneController& c = *preferences.controllers.front();
    return QStringList{c.ip_address, c.username, c.tls_fingerprint, c.ssh_host_key}.join('|');
}

// Makes a new controller object on each call, so records built from the same text share nothing,
// and a change to one cannot show up in another.
Preferences holding(const QString& text)
{
    Preferences preferences;
    if (const auto controller = controller_from_text(text))
        preferences.controllers.push_back(std::make_shared<OrvaneController>(*controller));
    return preferences;
}

} // namespace

// Each test prepares the state it needs by writing a file or building a record, and then looks at
// both the loaded values and the bytes on disk. The two are checked apart because a load may hide
// damage by falling back to defaults.
class TestDatastore : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    // Stands outside the slots section, because Qt Test runs the private slots as tests.
    QString path(const QString& name) const { return dir.filePath(name); }

private Q_SLOTS:
    void initTestCase()
    {
        // Without this, the key in use would depend on the environment the tests are started from.
        qunsetenv("ENCRYPTION_KEY");
        QVERIFY(dir.isValid());
    }

    // The folder is missing too, not just the file, and that still has to count as a plain first
    // start.
    void defaults_without_file() { verify_defaults(load_preferences(path("missing/prefs.json"))); }

    void round_trip_keeps_every_field()
    {
        const Preferences saved = full_record();
        QCOMPARE(save_preferences(saved, path("round.json")), QString());
        const Preferences loaded = load_preferences(path("round.json"));

        // Checked before the loop, which indexes the loaded list by the length of the saved one.
        QCOMPARE(loaded.controllers.size(), saved.controllers.size());
        for (size_t i = 0; i < saved.controllers.size(); ++i) {
            const auto& want = *saved.controllers[i];
            const auto& got = *loaded.controllers[i];
            QCOMPARE(got.ip_address, want.ip_address);
            QCOMPARE(got.username, want.username);
            // Encrypting the same password again would give another token, so equal tokens show
            // that neither the save nor the load encrypts anew.
            QCOMPARE(got._password, want._password);
            QCOMPARE(got.password(), want.password());
            QCOMPARE(got.tls_fingerprint, want.tls_fingerprint);
            QCOMPARE(got.ssh_host_key, want.ssh_host_key);
        }
        // Compared with the literal as well, since the loop above would also pass if both sides
        // decrypted to the same wrong text.
        QCOMPARE(loaded.controllers[0]->password(), QStringLiteral("pässwörd 🔑"));
        QVERIFY(loaded.last_controller);
        QCOMPARE(loaded.last_controller->ip_address, QStringLiteral("orvane.local"));
        QCOMPARE(loaded.last_palette_index, saved.last_palette_index);
        QCOMPARE(loaded.command_list, saved.command_list);
        QCOMPARE(loaded.program_path, saved.program_path);
        QCOMPARE(loaded.attached_programs, saved.attached_programs);
        QCOMPARE(loaded.auto_load, saved.auto_load);
        QCOMPARE(loaded.show_program_name, saved.show_program_name);
        QCOMPARE(loaded.hide_node_red, saved.hide_node_red);
        QCOMPARE(loaded.monitor_level, saved.monitor_level);
        QCOMPARE(loaded.log_levels, saved.log_levels);
        QCOMPARE(loaded.show_debug, saved.show_debug);
        QCOMPARE(loaded.debug_level, saved.debug_level);
        QCOMPARE(loaded.monitor_max_lines, saved.monitor_max_lines);
        QCOMPARE(loaded.log_tail_max_lines, saved.log_tail_max_lines);
        QCOMPARE(loaded.debug_max_lines, saved.debug_max_lines);
        QCOMPARE(loaded.record_folder, saved.record_folder);
        QCOMPARE(loaded.record_monitor, saved.record_monitor);
        QCOMPARE(loaded.record_tail, saved.record_tail);
        QCOMPARE(loaded.record_file_mb, saved.record_file_mb);
        QCOMPARE(loaded.record_folder_mb, saved.record_folder_mb);
        QCOMPARE(loaded.desktop_notifications, saved.desktop_notifications);
    }

    void saved_file_is_ordered_json_without_clear_passwords()
    {
        QCOMPARE(save_preferences(full_record(), path("layout.json")), QString());
        const QByteArray content = read_file(path("layout.json"));
        // Searches the raw bytes, so a clear password would be found in whatever field it had
        // ended up.
        QVERIFY(!content.contains("pässwörd"));
        QVERIFY(!content.contains("quoted"));

        const Json record = Json::parse(content.toStdString());
        std::vector<std::string> keys;
        // The comparison makes sense only because Json keeps the keys in the order of the file; a
        // type that sorts them would hide a changed layout.
        for (const auto& item : record.items())
            keys.push_back(item.key());
        const std::vector<std::string> expected{
            "controllers",   "last_controller",   "last_palette_index", "command_list",
            "program_path",  "attached_programs", "auto_load",          "show_program_name",
            "hide_node_red", "monitor_level",     "log_levels",         "show_debug",
            "debug_level",   "monitor_max_lines", "log_tail_max_lines", "debug_max_lines",
            "record_folder", "record_monitor",    "record_tail",        "record_file_mb",
            "record_folder_mb", "desktop_notifications"};
        QVERIFY(keys == expected);
        std::vector<std::string> controller_keys;
        for (const auto& item : record["controllers"][0].items())
            controller_keys.push_back(item.key());
        QVERIFY((controller_keys == std::vector<std::string>{"ip_address", "username", "_password",
                                                             "tls_fingerprint", "ssh_host_key"}));
        // Stored as an address rather than as a second copy of the entry. Loading looks the
        // address up in the list again.
        QCOMPARE(record["last_controller"], Json("orvane.local"));
        QCOMPARE(record["attached_programs"], Json({"alpha.prg", "mid.prg", "zeta.prg"}));
    }

    void last_controller_is_the_listed_entry()
    {
        QCOMPARE(save_preferences(full_record(), path("last.json")), QString());
        const Preferences loaded = load_preferences(path("last.json"));
        QVERIFY(loaded.last_controller);
        // Compares the shared pointers, so two separate objects with equal content would fail. The
        // write through one and the read through the other below show what depends on it: an edit
        // of the last controller has to reach the saved list.
        QCOMPARE(loaded.last_controller, loaded.controllers[1]);
        loaded.last_controller->username = "changed";
        QCOMPARE(loaded.controllers[1]->username, QStringLiteral("changed"));
    }

    void record_without_host_keys_loads_them_empty()
    {
        // Encrypted with the key now in use, so that the password can be read back after loading.
        // The result is an optional and has to be checked before it is dereferenced.
        const auto token = fernet::encrypt("old secret", settings::encryption_key());
        QVERIFY(token);
        // The extra pair of braces makes "controllers" a list with one object in it. With one pair
        // less it would be the object itself, a shape that loading sets aside.
        const Json record{{"controllers",
                           {{{"ip_address", "10.0.0.5"},
                             {"username", "legacy"},
                             {"_password", token->toStdString()}}}},
                          {"last_controller", "10.0.0.5"},
                          {"last_palette_index", 0},
                          {"command_list", {"ls"}}};
        const QByteArray content = QByteArray::fromStdString(record.dump());
        QVERIFY(write_file(path("legacy.json"), content));
        const Preferences loaded = load_preferences(path("legacy.json"));
        QCOMPARE(loaded.controllers.size(), size_t(1));
        const auto& controller = *loaded.controllers[0];
        QCOMPARE(controller.ip_address, QStringLiteral("10.0.0.5"));
        QCOMPARE(controller.username, QStringLiteral("legacy"));
        QCOMPARE(controller.password(), QStringLiteral("old secret"));
        QCOMPARE(controller.tls_fingerprint, QString());
        QCOMPARE(controller.ssh_host_key, QString());
        QCOMPARE(loaded.last_controller, loaded.controllers[0]);
        QCOMPARE(loaded.last_palette_index, 0);
        QCOMPARE(loaded.command_list, QStringList{"ls"});
        // This field is absent from the record above, so it has to come out as its default while
        // the fields that are present keep their stored values.
        QCOMPARE(loaded.hide_node_red, true);
    }

    void bad_file_gives_defaults_data()
    {
        QTest::addColumn<QString>("kind"); // what stands at the path besides `content`
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("outcome");
        const int read = int(PreferencesLoad::Read);
        const int missing = int(PreferencesLoad::Missing);
        const int aside = int(PreferencesLoad::SetAside);
        const int in_place = int(PreferencesLoad::KeptInPlace);
        const QString file = QStringLiteral("file");

        // The length is given because the data begins with a zero byte; without it, the
        // constructor would stop there and the row would test an empty file.
        QTest::newRow("garbage bytes")
            << file << QByteArray("\x00\xff\xfe{\x81garbage", 12) << aside;
        // An empty file holds nothing to lose, so it counts as missing and stays where it is
        // instead of being set aside.
        QTest::newRow("empty file") << file << QByteArray() << missing;
        QTest::newRow("json array") << file << QByteArray(R"([{"controllers": []}])") << aside;
        QTest::newRow("json string") << file << QByteArray("\"controllers\"") << aside;
        QTest::newRow("json null") << file << QByteArray("null") << aside;
        QTest::newRow("truncated")
            << file << QByteArray("{\"controllers\": [{\"ip_address\": \"10.0") << aside;
        // The byte 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is no continuation byte. The
        // rest of the object is well formed, so the row fails on the encoding alone.
        QTest::newRow("invalid utf-8 in text")
            << file << QByteArray("{\"program_path\": \"\xc3\x28\", \"auto_load\": true}") << aside;
        // A parser or a destructor that calls itself once per level could run out of stack at
        // 100000 levels. Loading has to survive that and set the file aside.
        QTest::newRow("deeply nested")
            << file << QByteArray(100000, '[') + QByteArray(100000, ']') << aside;
        QTest::newRow("every field of a wrong type") << file << QByteArray(R"({
            "controllers": {"ip_address": "10.0.0.1"}, "last_controller": 5,
            "last_palette_index": "2", "command_list": "ls", "program_path": 7,
            "attached_programs": {"a": true}, "auto_load": "yes", "show_program_name": 1,
            "hide_node_red": "false", "monitor_level": ["error"], "log_levels": "info",
            "show_debug": 1, "debug_level": false})") << aside;
        // The type is right and only the value is unusable, so the field falls back to its default
        // of 1 while the file counts as read and stays. The next row does the same with a number
        // too large for a 32-bit int.
        QTest::newRow("palette index fractional")
            << file << QByteArray(R"({"last_palette_index": 2.5})") << read;
        QTest::newRow("palette index too large")
            << file << QByteArray(R"({"last_palette_index": 9999999999999})") << read;
        // Again numbers, only out of range: the three bounds come back as 100000, 100000 and
        // 20000, and the file is left alone.
        QTest::newRow("line bounds out of range") << file << QByteArray(R"({
            "monitor_max_lines": 0, "log_tail_max_lines": -5, "debug_max_lines": 99999999999})")
                                                  << read;
        // Well-formed content with one controller. If the permission did not stop the load, the
        // defaults check would find that controller and fail.
        const QByteArray saved = R"({"controllers": [{"ip_address": "10.0.0.9"}]})";
        QTest::newRow("no read permission") << "unreadable" << saved << aside;
        QTest::newRow("a folder in its place") << "folder" << QByteArray() << aside;
        QTest::newRow("a link to itself") << "link loop" << QByteArray() << aside;
        // Renaming needs write permission on the folder, not on the file. This row leaves the
        // folder closed to the unprivileged user, so setting aside fails as well.
        QTest::newRow("cannot be read nor set aside")
            << "unreadable, fixed folder" << saved << in_place;
        // The name is 240 characters long, and ".unreadable-" adds 12 to make 252. With the usual
        // limit of 255 bytes for a name, only 3 are left for the rest of the suffix, so the rename
        // fails.
        QTest::newRow("undecodable, name too long to set aside")
            << "long name" << QByteArray("not json") << in_place;
        // Opening a pipe for reading would wait for a writer, reading a device never end.
        QTest::newRow("a named pipe") << "fifo" << QByteArray() << aside;
        QTest::newRow("a link to a device") << "link to /dev/zero" << QByteArray() << aside;
        QTest::newRow("larger than 16 MiB") << "huge" << QByteArray() << aside;
        // An opening brace, blanks and a closing brace: an empty object padded to exactly 16 << 20
        // = 16777216 bytes. The "huge" kind is one byte longer, so the two rows test both sides of
        // the limit.
        QByteArray largest(16 << 20, ' ');
        largest.front() = '{';
        largest.back() = '}';
        QTest::newRow("16 MiB, the most that is read") << file << largest << read;
    }

    // Whatever stands at the path, loading gives the defaults and never loses
    // it: it is renamed aside, or, where that fails, kept and never written.
    void bad_file_gives_defaults()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, content);
        QFETCH(int, outcome);
        // One folder per row, so the later search for files set aside cannot pick up those of
        // another row.
        const QDir folder(path(QTest::currentDataTag()));
        QVERIFY(folder.mkpath("."));
        const QString name = kind == "long name" ? QString(240, 'p') : QStringLiteral("bad.json");
        const QString file = folder.filePath(name);
        const qint64 huge_size = (qint64(16) << 20) + 1;
        if (kind == "folder") {
            QVERIFY(folder.mkpath(name));
        } else if (kind == "link loop") {
            // The link names itself as its target, so opening it can never reach a file.
            QVERIFY(QFile::link(file, file));
        } else if (kind == "link to /dev/zero") {
            QVERIFY(QFile::link("/dev/zero", file));
        } else if (kind == "fifo") {
            QVERIFY(::mkfifo(QFile::encodeName(file).constData(), 0600) == 0);
        } else if (kind == "huge") {
            // resize() sets the length without writing the data, so most of the 16 MiB need not
            // take up disk space.
            QFile sparse(file);
            QVERIFY(sparse.open(QIODevice::WriteOnly) && sparse.resize(huge_size));
        } else {
            QVERIFY(write_file(file, content));
        }

        // An optional, so that the unprivileged state begins only in the rows that need it and can
        // be ended with reset() before the results are examined.
        std::optional<UnprivilegedFiles> unprivileged;
        if (kind.startsWith("unreadable")) {
            // The folders on the way stay open to the unprivileged user.
            QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0711) == 0);
            // Opens the folder for writing, so the unprivileged user can rename the file although
            // it cannot read it. The "fixed folder" row skips this step.
            if (kind == "unreadable")
                QVERIFY(::chmod(QFile::encodeName(folder.path()).constData(), 0777) == 0);
            QVERIFY(UnprivilegedFiles::deny_reading(file));
            unprivileged.emplace();
            if (!unprivileged->works())
                QSKIP("cannot open files as an unprivileged user here");
        }

        PreferencesLoad loaded = PreferencesLoad::Read;
        verify_defaults(load_preferences(file, &loaded));
        QCOMPARE(int(loaded), outcome);
        if (outcome == int(PreferencesLoad::KeptInPlace)) {
            // A run that finds the file so never writes it.
            PreferencesFile preferences_file(file);
            verify_defaults(preferences_file.load());
            QVERIFY(preferences_file.kept_in_place());
            Preferences record = full_record();
            QVERIFY(!preferences_file.save(record).isEmpty());
        }
        // Ended here because the checks below have to look into files that the unprivileged user
        // may not read.
        unprivileged.reset();

        // QDir::System is needed to have pipes and links that lead nowhere listed; without it,
        // those rows would seem to have lost the file.
        const QStringList others =
            folder.entryList({name + ".unreadable-*"}, QDir::AllEntries | QDir::System);
        const bool link = kind.startsWith("link");
        if (outcome == int(PreferencesLoad::SetAside)) {
            // exists() follows links and is false for a link to itself even while the link is
            // still there, so the link is asked for separately.
            QVERIFY(!QFileInfo::exists(file) && !QFileInfo(file).isSymLink());
            QCOMPARE(others.size(), 1);
            const QFileInfo kept(folder.filePath(others.first()));
            // What was set aside has to be the very thing that stood at the path: a folder, a link
            // or a pipe, and not a copy of what it led to.
            QCOMPARE(kept.isDir(), kind == "folder");
            QCOMPARE(kept.isSymLink(), link);
            struct stat kept_status {
            };
            // lstat() looks at the entry itself, where stat() would follow the link to the device
            // or fail on the loop.
            QVERIFY(::lstat(QFile::encodeName(kept.filePath()).constData(), &kept_status) == 0);
            QCOMPARE(S_ISFIFO(kept_status.st_mode), kind == "fifo");
            // The large file is checked by its size alone. Links, folders and pipes are not read
            // at all, since a pipe would block and the device never ends.
            if (kind == "huge")
                QCOMPARE(kept.size(), huge_size);
            else if (!link && kind != "folder" && kind != "fifo")
                QCOMPARE(read_file(kept.filePath()), content);
        } else {
            // In all other outcomes the file stays under its name with its content unchanged, and
            // nothing is left beside it.
            QVERIFY(QFileInfo::exists(file));
            QVERIFY(others.isEmpty());
            if (kind != "folder")
                QCOMPARE(read_file(file), content);
        }
    }

    // Hand edits that keep every field's type load as written: values this
    // client ignores or cannot use fall back without losing anything.
    void odd_values_of_the_right_type_load()
    {
        QVERIFY(write_file(path("odd.json"), R"({"controllers": [
            {"ip_address": "10.0.0.1", "note": "added by hand"},
            {"ip_address": "10.0.0.2", "username": "second"}],
            "last_controller": "10.0.0.9", "command_list": [], "show_debug": true,
            "a field of a newer client": {"x": 1}})"));
        // Starts at a value other than the one expected, so Read can only have been set by the
        // call.
        PreferencesLoad outcome = PreferencesLoad::Missing;
        const Preferences loaded = load_preferences(path("odd.json"), &outcome);
        QCOMPARE(outcome, PreferencesLoad::Read);
        QCOMPARE(controller_addresses(loaded), (QStringList{"10.0.0.1", "10.0.0.2"}));
        const auto& first = *loaded.controllers[0];
        QCOMPARE(first.username, QString());
        // An entry without a token gets the one a new controller starts with. The comparison works
        // because that token is the same for every new controller.
        QCOMPARE(first._password, OrvaneController("x")._password);
        QCOMPARE(first.tls_fingerprint, QString());
        QCOMPARE(loaded.controllers[1]->username, QStringLiteral("second"));
        // The address in the file matches neither entry, so the pointer stays null instead of
        // leading to a controller outside the list.
        QVERIFY(!loaded.last_controller); // no longer listed
        QVERIFY(loaded.command_list.isEmpty());
        QCOMPARE(loaded.show_debug, true);
    }

    // A field of another type than this client writes: the file holds what
    // this client could not keep, so it is set aside, at the start as at a
    // save of a running client, and never merged nor written over.
    void wrong_shapes_are_set_aside_data()
    {
        QTest::addColumn<QByteArray>("content");
        // The columns are typed, so each literal has to be turned into a QByteArray before it is
        // streamed into the row.
        const auto row = [](const char* name, const char* content) {
            QTest::newRow(name) << QByteArray(content);
        };
        row("controllers an object", R"({"controllers": {"ip_address": "10.0.0.1"}})");
        row("controllers a text", R"({"controllers": "10.0.0.1"})");
        row("controllers null", R"({"controllers": null})");
        row("a controller that is a text", R"({"controllers": ["10.0.0.9"]})");
        row("a controller that is a list", R"({"controllers": [["10.0.0.9"]]})");
        // The first entry is fine. One bad entry is enough to set the whole file aside, since
        // loading the good one alone would drop the other at the next save.
        row("a controller without an address",
            R"({"controllers": [{"ip_address": "10.0.0.1"}, {"username": "no address"}]})");
        row("an empty address", R"({"controllers": [{"ip_address": ""}]})");
        row("an address that is a number", R"({"controllers": [{"ip_address": 10}]})");
        row("a user name that is a number",
            R"({"controllers": [{"ip_address": "10.0.0.1", "username": 5}]})");
        row("a password token that is a number",
            R"({"controllers": [{"ip_address": "10.0.0.1", "_password": 3}]})");
        row("a pin that is null",
            R"({"controllers": [{"ip_address": "10.0.0.1", "tls_fingerprint": null}]})");
        row("a host key that is a list",
            R"({"controllers": [{"ip_address": "10.0.0.1", "ssh_host_key": ["k"]}]})");
        // Each field has the right type, but the two entries hold different data for one address:
        // the first a pin, the second a user name. Keeping either one alone would lose the
        // other's.
        row("two controllers with one address",
            R"({"controllers": [{"ip_address": "10.0.0.1", "tls_fingerprint": "p1"},
                                {"ip_address": "10.0.0.1", "username": "copy"}]})");
        row("last controller a number", R"({"last_controller": 5})");
        row("palette index a text", R"({"last_palette_index": "2"})");
        // JSON true must not pass as the number 1.
        row("palette index true", R"({"last_palette_index": true})");
        row("history a text", R"({"command_list": "ls"})");
        // The texts around the number are usable, yet the list is not silently shortened to them.
        row("a history entry that is a number", R"({"command_list": ["a", 1, "b"]})");
        row("a history entry that is null", R"({"command_list": [null]})");
        row("program folder a number", R"({"program_path": 7})");
        row("attached programs an object", R"({"attached_programs": {"a": true}})");
        row("auto-load a text", R"({"auto_load": "yes"})");
        row("program name shown a number", R"({"show_program_name": 1})");
        row("Node-RED filter a text", R"({"hide_node_red": "false"})");
        row("monitor level a list", R"({"monitor_level": ["error"]})");
        row("level list a text", R"({"log_levels": "info"})");
        row("debug pane shown a number", R"({"show_debug": 1})");
        row("debug level false", R"({"debug_level": false})");
        row("a line bound a text", R"({"monitor_max_lines": "5000"})");
        // This field does not appear in the key list of a record that was never cleared, but when
        // it is present its type counts like that of the others.
        row("the clear mark a number", R"({"controllers_cleared": 1})");
    }
    void wrong_shapes_are_set_aside()
    {
        QFETCH(QByteArray, content);
        const QDir folder(path(QStringLiteral("shapes/") + QTest::currentDataTag()));
        QVERIFY(folder.mkpath("."));
        const QString file = folder.filePath("prefs.json");

        // At the start.
        QVERIFY(write_file(file, content));
        // Kept until the end of the test, because the path it reports is compared with the second
        // one below.
        PreferencesFile at_start(file);
        verify_defaults(at_start.load());
        QVERIFY(!QFileInfo::exists(file));
        QVERIFY(!at_start.set_aside_path().isEmpty());
        QCOMPARE(QFileInfo(at_start.set_aside_path()).dir(), folder);
        QCOMPARE(read_file(at_start.set_aside_path()), content);

        // Edited so while a client runs: its next save takes nothing from it.
        QCOMPARE(save_preferences(full_record(), file), QString());
        // Loads a good file first, so that this run has something to compare with when the file
        // changes under it.
        PreferencesFile running(file);
        Preferences mine = running.load();
        QVERIFY(running.set_aside_path().isEmpty());
        // Stands for an edit by someone else between this run's load and its next save.
        QVERIFY(write_file(file, content));
        mine.last_palette_index = 0;
        // The save itself succeeds: the unusable file is moved out of the way and a new one is
        // written from memory.
        QCOMPARE(running.save(mine), QString());
        QCOMPARE(running.save_state(), PreferencesSave::Saved);
        QVERIFY(!running.set_aside_path().isEmpty());
        // Both files were set aside from the same name in the same folder, so the second needs a
        // name of its own or it would replace the first.
        QVERIFY(running.set_aside_path() != at_start.set_aside_path());
        QCOMPARE(read_file(running.set_aside_path()), content);
        const Preferences on_disk = load_preferences(file);
        QCOMPARE(controller_addresses(on_disk), controller_addresses(full_record()));
        QCOMPARE(on_disk.controllers[0]->tls_fingerprint, QStringLiteral("AB:CD:EF"));
        QCOMPARE(controller_addresses(mine), controller_addresses(full_record()));
        QCOMPARE(on_disk.last_palette_index, 0);
    }

    // A save never writes more than a start reads: the file saved before stays.
    void save_never_writes_more_than_a_load_reads_data()
    {
        QTest::addColumn<int>("history_mib"); // entries of 1 MiB in the request history
        QTest::addColumn<bool>("written");
        // The limit is 16777216 bytes. Fifteen entries of 1048576 characters make 15728640 and
        // leave room for the other fields; seventeen make 17825792 and are too many on their own.
        QTest::newRow("15 MiB") << 15 << true;
        QTest::newRow("17 MiB") << 17 << false;
        QTest::newRow("20 MiB") << 20 << false;
    }
    void save_never_writes_more_than_a_load_reads()
    {
        QFETCH(int, history_mib);
        QFETCH(bool, written);
        const QString file = path(QStringLiteral("large/%1.json").arg(history_mib));
        QCOMPARE(save_preferences(full_record(), file), QString());
        const QByteArray before = read_file(file);

        Preferences larger = full_record();
        // Plain letters take one byte each in the file, so an entry of 1 << 20 characters is 1
        // MiB. The letter changes with the index, so that entries swapped or lost would be
        // noticed.
        for (int i = 0; i < history_mib; ++i)
            larger.command_list << QString(1 << 20, QChar('a' + i % 26));
        LogCapture log({"Preferences"});
        const QString failure = save_preferences(larger, file);
        QCOMPARE(failure.isEmpty(), written);
        PreferencesLoad outcome = PreferencesLoad::Missing;
        const Preferences loaded = load_preferences(file, &outcome);
        // Has to hold in both cases: after a refused save, the file from before is still there and
        // can be read.
        QCOMPARE(outcome, PreferencesLoad::Read);
        QVERIFY(QFileInfo(file).size() <= max_preferences_bytes);
        QCOMPARE(controller_addresses(loaded), controller_addresses(full_record()));
        if (written) {
            QCOMPARE(loaded.command_list, larger.command_list);
        } else {
            // Compared byte for byte, so a save that wrote part of the new record before giving up
            // would fail here.
            QCOMPARE(read_file(file), before);
            QVERIFY2(failure.contains("16 MiB"), qPrintable(failure));
            QCOMPARE(log.lines().size(), 1);
            QVERIFY(log.lines()[0].startsWith("CRITICAL Could not save the preferences"));
        }
    }

    void initial_token_reads_empty()
    {
        const OrvaneController first("10.0.0.1");
        const OrvaneController second("10.0.0.2");
        // A Fernet token holds 1 version byte, 8 bytes of time, 16 of initialization vector, the
        // ciphertext and 32 of signature. An empty text is padded to one block of 16, so that is
        // 73 bytes, and Base64 turns them into 25 groups of 4, or 100 characters.
        QCOMPARE(first._password.size(), 100);
        // Encrypting twice would give two different tokens, so equal ones mean that new
        // controllers share one ready-made token.
        QCOMPARE(first._password, second._password);
        // The optional has to hold an empty array. A token that fails to decrypt gives no value at
        // all, and password() would read as empty for that too, so the next check alone could not
        // tell them apart.
        QCOMPARE(fernet::decrypt(first._password.toLatin1(), settings::default_encryption_key),
                 std::optional(QByteArray()));
        QCOMPARE(first.password(), QString());
        QCOMPARE(first.username, QString());
        QCOMPARE(first.tls_fingerprint, QString());
        QCOMPARE(first.ssh_host_key, QString());
    }

    void password_round_trip_data()
    {
        QTest::addColumn<QString>("password");
        QTest::newRow("empty") << QString();
        QTest::newRow("ascii") << QStringLiteral("s3cret!");
        QTest::newRow("unicode") << QStringLiteral("пароль 密码 🔑");
        QTest::newRow("long") << QString(300, QLatin1Char('p'));
    }

    void password_round_trip()
    {
        QFETCH(QString, password);
        OrvaneController controller("10.0.0.1");
        controller.set_password(password);
        const QString first_token = controller._password;
        QCOMPARE(controller.password(), password);
        QVERIFY(fernet::decrypt(first_token.toLatin1(), settings::encryption_key()));
        // Every text contains the empty one, so the row with the empty password is let through.
        QVERIFY(!first_token.contains(password) || password.isEmpty());

        controller.set_password(password);
        // Encryption uses a new random initialization vector each time, so the same password leads
        // to a different token. Equal passwords therefore cannot be recognized in the file.
        QVERIFY(controller._password != first_token);
        QCOMPARE(controller.password(), password);
    }

    void unreadable_password_reads_empty_data()
    {
        QTest::addColumn<QString>("token");
        // Encrypts raw bytes that need not be text, so the token itself is valid and the trouble
        // starts only after decryption. The fallback text keeps the row usable if encryption
        // fails.
        const auto token_of = [](const QByteArray& plain) {
            return QString::fromLatin1(
                fernet::encrypt(plain, settings::encryption_key()).value_or("no token"));
        };
        // The last byte, 0xC3, announces one more byte that never comes. password() has to give an
        // empty text rather than "ab" with a replacement character.
        QTest::newRow("truncated utf-8") << token_of("ab\xc3");
        QTest::newRow("lone continuation byte") << token_of("\x80pass");
        // 0xC0 0xAF spells the slash, U+002F, in two bytes where one is enough, and 0xED 0xA0 0x80
        // in the next row is U+D800, half of a surrogate pair. UTF-8 allows neither.
        QTest::newRow("overlong encoding") << token_of("\xc0\xaf");
        QTest::newRow("encoded surrogate") << token_of("\xed\xa0\x80");
        // Not a token at all. It must not be taken for a password that was stored unencrypted.
        QTest::newRow("clear text") << QStringLiteral("s3cret!");
        QTest::newRow("other key") << QString::fromLatin1(*fernet::encrypt("s3cret!", other_key));
        QTest::newRow("empty") << QString();
        QTest::newRow("not latin-1") << QStringLiteral("gAAAAA🔑");
    }

    void unreadable_password_reads_empty()
    {
        QFETCH(QString, token);
        OrvaneController controller("10.0.0.1");
        // Written directly into the field, since set_password() would encrypt the text and produce
        // a readable token.
        controller._password = token;
        QCOMPARE(controller.password(), QString());
    }

    void other_key_reads_every_password_empty()
    {
        QCOMPARE(save_preferences(full_record(), path("rekey.json")), QString());
        {
            // Holds for this block only; the key from before is back as soon as the block ends,
            // even if a check inside it fails.
            EnvOverride key("ENCRYPTION_KEY", other_key);
            const Preferences loaded = load_preferences(path("rekey.json"));
            QCOMPARE(controller_addresses(loaded), (QStringList{"192.168.1.20", "orvane.local"}));
            QCOMPARE(loaded.controllers[0]->username, QStringLiteral("operator"));
            QCOMPARE(loaded.controllers[1]->username, QStringLiteral("admin"));
            // The addresses and user names are stored in clear and survive the change of key. Only
            // the passwords are lost to view, and they read as empty instead of failing the load.
            for (const auto& controller : loaded.controllers)
                QCOMPARE(controller->password(), QString());
            QCOMPARE(OrvaneController("new").password(), QString());
            loaded.controllers[0]->set_password("under the new key");
            QCOMPARE(loaded.controllers[0]->password(), QStringLiteral("under the new key"));
        }
        // Neither the load under the other key nor the new password set in memory touched the
        // file, so its old tokens can be read again with the first key.
        const Preferences again = load_preferences(path("rekey.json"));
        QCOMPARE(again.controllers[0]->password(), QStringLiteral("pässwörd 🔑"));
    }

    void malformed_key_never_stores_clear_text()
    {
        LogCapture log({"Preferences"});
        OrvaneController controller("10.0.0.1");
        controller.set_password("before");
        const QString token = controller._password;
        {
            EnvOverride key("ENCRYPTION_KEY", "not-a-key");
            QCOMPARE(controller.password(), QString());
            // Nothing can be encrypted under this key, so the call has to leave the earlier token
            // in place instead of storing the text as it is.
            controller.set_password("hunter2");
            QCOMPARE(controller._password, token);
        }
        // With the proper key back, the first password is readable again, which shows that the
        // failed change did no harm to it.
        QCOMPARE(controller.password(), QStringLiteral("before"));
        const QStringList lines = log.lines();
        // Reading and setting under the malformed key leave one line between them, and it shows
        // neither the password nor the token.
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines[0].startsWith("CRITICAL "));
        QVERIFY(!lines[0].contains("hunter2"));
        QVERIFY(!lines[0].contains(token));
    }

    void save_is_owner_only_data()
    {
        QTest::addColumn<int>("old_mode");
        // A negative mode means that no file is there beforehand.
        QTest::newRow("new file") << -1;
        QTest::newRow("over 0644") << 0644;
        QTest::newRow("over 0666") << 0666;
        QTest::newRow("over 0600") << 0600;
    }

    void save_is_owner_only()
    {
        QFETCH(int, old_mode);
        const QString file = path(QStringLiteral("mode_%1.json").arg(old_mode));
        if (old_mode >= 0) {
            QVERIFY(write_file(file, "{}"));
            // The mode is set explicitly, because the one a new file gets depends on the umask of
            // the process.
            QVERIFY(::chmod(QFile::encodeName(file).constData(), mode_t(old_mode)) == 0);
        }
        QCOMPARE(save_preferences(full_record(), file), QString());
        // The result is 0600 whatever was there before: a file open to others does not pass its
        // mode on to the new content.
        QCOMPARE(mode_of(file), 0600);
        QCOMPARE(load_preferences(file).controllers.size(), size_t(2));
    }

    void save_creates_missing_folders()
    {
        const QString file = path("one/two/three/prefs.json");
        QCOMPARE(save_preferences(full_record(), file), QString());
        QCOMPARE(load_preferences(file).program_path, QStringLiteral("/home/user/programs"));
    }

    void save_to_unwritable_place_fails_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("existing");
        // The second column names the file that has to exist beforehand. It is empty where the
        // target itself is made a folder.
        QTest::newRow("parent is a file") << "plain_file/prefs.json"
                                          << "plain_file";
        QTest::newRow("target is a folder") << "folder_target"
                                            << "";
    }

    void save_to_unwritable_place_fails()
    {
        QFETCH(QString, target);
        QFETCH(QString, existing);
        const QByteArray old_content = "previous content\n";
        if (existing.isEmpty())
            QVERIFY(QDir(dir.path()).mkpath(target));
        else
            QVERIFY(write_file(path(existing), old_content));

        LogCapture log({"Preferences"});
        const Preferences record = full_record();
        const QString error = save_preferences(record, path(target));
        QVERIFY(!error.isEmpty());
        // Whatever stood in the way is still there and unchanged, so the failed save did not clear
        // a path for itself.
        if (existing.isEmpty())
            QVERIFY(QFileInfo(path(target)).isDir());
        else
            QCOMPARE(read_file(path(existing)), old_content);
        QCOMPARE(log.lines().size(), 1);
        QVERIFY(log.lines()[0].startsWith("CRITICAL "));
        // The failure is logged without the content of the record, not even the encrypted
        // password.
        QVERIFY(!log.lines()[0].contains(record.controllers[0]->_password));
    }

    void failed_write_keeps_previous_file()
    {
        const QString file = path("full_disk/prefs.json");
        QCOMPARE(save_preferences(full_record(), file), QString());
        const QByteArray before = read_file(file);

        Preferences larger = full_record();
        // Each entry has at least 16 characters, so 5000 of them add more than 80000 bytes, far
        // beyond the 1024 that the limit below leaves over the old size.
        for (int i = 0; i < 5000; ++i)
            larger.command_list << QStringLiteral("command number %1").arg(i);
        // Writes past this size fail with EFBIG, as on a full disk.
        rlimit old_limit{};
        QVERIFY(::getrlimit(RLIMIT_FSIZE, &old_limit) == 0);
        // SIGXFSZ ends the process by default. Ignored, it lets the write return an error, which
        // is what the save has to handle.
        const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = old_limit;
        // Only the soft limit is lowered. The hard limit stays, so the old value can be set again
        // without special rights.
        small.rlim_cur = rlim_t(before.size() + 1024);
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
        // The result is kept and checked only after the limit and the signal handler are back,
        // because a failed check returns at once and would leave both changed for the tests that
        // follow.
        const QString error = save_preferences(larger, file);
        ::setrlimit(RLIMIT_FSIZE, &old_limit);
        std::signal(SIGXFSZ, old_handler);

        QVERIFY(!error.isEmpty());
        QCOMPARE(read_file(file), before);
        // Hidden files are listed too, so a half-written temporary file left in the folder would
        // be found.
        QCOMPARE(QDir(path("full_disk")).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"prefs.json"});
    }

    // What one run has in memory (`mine`), what it last read or wrote
    // (`synced`) and what the file holds now (`stored`), for one controller;
    // and which side cleared the saved controllers since the last sync.
    void merge_keeps_what_others_stored_data()
    {
        QTest::addColumn<QString>("synced");
        QTest::addColumn<QString>("mine");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("merged");
        QTest::addColumn<QString>("cleared"); // "", "here", "there", "both", or
                                              // "mark dropped there" (an older client wrote)
        const auto row = [](const char* name, const char* synced, const char* mine,
                            const char* stored, const char* merged, const char* cleared = "") {
            // Rows without a last argument have an empty "cleared", meaning that the mark is the
            // same on all sides.
            QTest::newRow(name) << synced << mine << stored << merged << cleared;
        };
        // Absent from both synced and mine, so the stored entry is new to this run and is taken
        // over.
        row("added there", "-", "-", "A|u|p1|k1", "A|u|p1|k1");
        row("added here", "-", "A|u||", "-", "A|u||");
        // The file still holds the controller this run last saw. Only the changed mark shows that
        // its absence here is a removal and not an entry yet to be taken in.
        row("removed here (history cleared)", "A|u|p1|", "-", "A|u|p1|", "-", "here");
        row("cleared there", "A|u|p1|", "A|u|p1|", "-", "-", "there");
        row("cleared on both sides", "A|u|p1|", "-", "-", "-", "both");
        // The entry here differs from the synced one, so it holds something newer than the clear
        // and is kept, with p1.
        row("cleared there, pinned here since", "A|u||", "A|u|p1|", "-", "A|u|p1|", "there");
        // What is stored was added after the clear, so it replaces the untouched entry here
        // completely, including the user name v.
        row("cleared there, then added again there", "A|u||", "A|u||", "A|v|p2|", "A|v|p2|",
            "there");
        row("cleared here, added there meanwhile", "-", "-", "A|u|p1|", "A|u|p1|", "here");
        row("cleared on both sides, added there since", "A|u||", "-", "A|v|p2|", "A|v|p2|", "both");
        // Absence alone is no removal: the file may have been written by a
        // client that never saw the controller, or without the lock.
        row("missing there, no clear", "A|u|p1|", "A|u|p1|", "-", "A|u|p1|");
        // An empty mark differs from the synced one but is not taken as a clear, so the result is
        // the same as in the row before.
        row("missing there, the mark dropped by an older client", "A|u|p1|", "A|u|p1|", "-",
            "A|u|p1|", "mark dropped there");
        row("pinned there", "A|u||", "A|u||", "A|u|p1|k1", "A|u|p1|k1");
        row("pinned here", "A|u||", "A|u|p1|k1", "A|u||", "A|u|p1|k1");
        // For pins the stored value wins when both sides changed: p1 and k1 stay, while p2 and k2
        // are dropped.
        row("pinned on both sides: the stored pin stands", "A|u||", "A|u|p2|k2", "A|u|p1|k1",
            "A|u|p1|k1");
        // The fields are merged one by one. The user name v comes from here and the pin p1 from
        // the file, which gives an entry that neither side had.
        row("both added, stored pin stands", "-", "A|v|p2|", "A|u|p1|", "A|v|p1|");
        row("both added, pinned here only", "-", "A|v|p2|", "A|u||", "A|v|p2|");
        // The pin here is still the synced one, so the empty stored value is the only change and
        // wins. A merge that always preferred a filled field would bring the forgotten pin back.
        row("forgotten there", "A|u|p1|k1", "A|u|p1|k1", "A|u||", "A|u||");
        row("forgotten here", "A|u|p1|k1", "A|u||", "A|u|p1|k1", "A|u||");
        // Both sides moved away from p1, one to nothing and one to p2. The new pin wins over the
        // removal, and the next row shows the same with the sides exchanged.
        row("forgotten here, pinned anew there", "A|u|p1|", "A|u||", "A|u|p2|", "A|u|p2|");
        row("forgotten there, pinned anew here", "A|u|p1|", "A|u|p2|", "A|u||", "A|u|p2|");
        row("credentials changed here", "A|u||", "A|v||", "A|u||", "A|v||");
        row("credentials changed there", "A|u||", "A|u||", "A|w||", "A|w||");
        // The opposite of the rule for pins: when both sides changed the user name, the one from
        // here stays, so v wins over w.
        row("credentials changed on both sides", "A|u||", "A|v||", "A|w||", "A|v||");
    }
    void merge_keeps_what_others_stored()
    {
        QFETCH(QString, synced);
        QFETCH(QString, mine);
        QFETCH(QString, stored);
        QFETCH(QString, merged);
        QFETCH(QString, cleared);
        const bool there = cleared == "there" || cleared == "both";
        const bool here = cleared == "here" || cleared == "both";
        // The state of the last sync. A side counts as having cleared when its mark differs from
        // this one and is not empty.
        Preferences before = holding(synced);
        before.controllers_cleared = "mark-before";
        Preferences own = holding(mine);
        own.controllers_cleared = here ? "mark-here" : "mark-before";
        Preferences theirs = holding(stored);
        theirs.controllers_cleared = there                             ? "mark-there"
                                     : cleared == "mark dropped there" ? ""
                                                                       : "mark-before";
        own.last_controller = own.controllers.empty() ? nullptr : own.controllers.front();
        // A second reference to the controller, which keeps the object alive for the comparison
        // after the merge even if the list lets go of it.
        const ControllerPtr record = own.last_controller;
        // Changes own in place. The other two serve as the basis for comparison and as the file's
        // present content.
        merge_stored_controllers(own, synced_controllers(before), theirs);
        QCOMPARE(text_of(own), merged);
        // The mark this run writes: the file's after a clear there, else its own.
        QCOMPARE(own.controllers_cleared, there  ? QStringLiteral("mark-there")
                                          : here ? QStringLiteral("mark-here")
                                                 : QStringLiteral("mark-before"));
        QVERIFY(own.controllers.size() <= 1);
        if (record && !own.controllers.empty())
            QCOMPARE(own.controllers.front(), record); // changed in place, never replaced
        // last_controller stays one of the saved controllers, or none.
        QVERIFY(!own.last_controller ||
                (!own.controllers.empty() && own.last_controller == own.controllers.front()));
    }

    // Two runs of one user, one file: each save keeps what the other stored.
    void saves_of_two_runs_keep_each_others_controllers()
    {
        const QString file = path("shared/prefs.json");
        PreferencesFile first_file(file);
        PreferencesFile second_file(file);
        // Both runs load before either has saved, so both start from a missing file and neither
        // knows of the other's controller.
        Preferences first = first_file.load();
        Preferences second = second_file.load();

        auto pinned = std::make_shared<OrvaneController>("10.0.0.1");
        pinned->tls_fingerprint = "pin-1";
        first.controllers.push_back(pinned);
        QCOMPARE(first_file.save(first), QString());

        second.last_palette_index = 0; // knows nothing of 10.0.0.1
        QCOMPARE(second_file.save(second), QString());
        Preferences on_disk = load_preferences(file);
        QCOMPARE(text_of(on_disk), QStringLiteral("10.0.0.1||pin-1|"));
        // The save carries both: the controller found in the file and the setting changed by the
        // run that did not know it.
        QCOMPARE(on_disk.last_palette_index, 0);
        // Taken in: the second run now compares against that pin too.
        QCOMPARE(text_of(second), QStringLiteral("10.0.0.1||pin-1|"));

        first.controllers.front()->ssh_host_key = "key-1";
        // The first run last wrote pin-1 without a host key, and the file still says the same, so
        // the key added here is the only change and is stored.
        QCOMPARE(first_file.save(first), QString());
        QCOMPARE(text_of(load_preferences(file)), QStringLiteral("10.0.0.1||pin-1|key-1"));

        // A history cleared in one run stays cleared when the other saves again.
        second.clear_controllers();
        // The second run has not seen key-1 yet, but its clear still removes the controller from
        // the file. clear_controllers() is used because an entry that is merely absent would be
        // taken in again from the file.
        QCOMPARE(second_file.save(second), QString());
        QCOMPARE(first_file.save(first), QString());
        // The save also took the clear into this run's memory. Had it kept its own entry, it would
        // have written the controller back.
        QVERIFY(first.controllers.empty());
        QVERIFY(load_preferences(file).controllers.empty());
    }

    void set_debug_level_data()
    {
        QTest::addColumn<QString>("level");
        QTest::addColumn<int>("expected");
        // No spdlog level has this number, since they start at 0 with trace, so it can mark the
        // rows where the loggers must keep their level.
        const int unchanged = -1;
        QTest::newRow("debug") << "debug" << int(spdlog::level::debug);
        QTest::newRow("info") << "info" << int(spdlog::level::info);
        QTest::newRow("warning") << "warning" << int(spdlog::level::warn);
        QTest::newRow("error") << "error" << int(spdlog::level::err);
        QTest::newRow("critical") << "critical" << int(spdlog::level::critical);
        // Only the names of the rows above are recognized, in that spelling: neither spdlog's
        // short form nor capitals change a level.
        QTest::newRow("spdlog's own name") << "warn" << unchanged;
        QTest::newRow("other case") << "DEBUG" << unchanged;
        QTest::newRow("unknown") << "verbose" << unchanged;
        QTest::newRow("empty") << "" << unchanged;
    }

    void set_debug_level()
    {
        QFETCH(QString, level);
        QFETCH(int, expected);
        const std::vector loggers{logging::named_logger("test-level-a"),
                                  logging::named_logger("test-level-b")};
        // Both loggers start at trace, a level no row asks for, so an unchanged level can be told
        // from one that was set.
        for (const auto& logger : loggers)
            logger->set_level(spdlog::level::trace);
        Preferences preferences;
        preferences.set_debug_level(loggers, level);
        // The text is kept even when it names no known level and the loggers stay as they were.
        QCOMPARE(preferences.debug_level, level);
        const auto want = expected < 0 ? spdlog::level::trace : spdlog::level::level_enum(expected);
        for (const auto& logger : loggers)
            QCOMPARE(logger->level(), want);
    }
};

// Runs without an application object, since nothing here waits for events. The moc include after
// it is needed because the Q_OBJECT class is defined in this source file.
QTEST_APPLESS_MAIN(TestDatastore)
#include "test_datastore.moc"
