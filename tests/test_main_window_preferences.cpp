// The preferences as the real main window loads and saves them, headless and
// without sockets: a damaged file set aside and named in the status bar, a
// record too large to save, and another client holding the file's lock.
#include "file_contents.h"
#include "log_capture.h"
#include "window_support.h"

#include <QDir>
#include <QLockFile>
#include <QtTest>

namespace
{

QString status(const MainWindow& window)
{
    return window.statusbar->currentMessage();
}

// The one file set aside beside the preferences.
QString set_aside_file(const AppDataFolder& appdata)
{
    const QDir folder = QFileInfo(appdata.preferences_file()).dir();
    const QStringList kept = folder.entryList({"Orvane_Client.json.unreadable-*"});
    return kept.size() == 1 ? folder.filePath(kept.first()) : QString();
}

// One saved controller, 10.0.0.1, pinned.
bool save_pinned_controller(const AppDataFolder& appdata)
{
    Preferences preferences;
    auto controller = std::make_shared<OrvaneController>("10.0.0.1");
    controller->tls_fingerprint = "pinned";
    preferences.controllers.push_back(controller);
    return save_preferences(preferences, appdata.preferences_file()).isEmpty();
}

} // namespace

class TestMainWindowPreferences : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        appdata = std::make_unique<AppDataFolder>();
        QVERIFY(appdata->is_valid());
    }

    void damaged_file_is_set_aside_and_named_data();
    void damaged_file_is_set_aside_and_named();
    void a_record_too_large_keeps_the_saved_file_data();
    void a_record_too_large_keeps_the_saved_file();
    void a_save_waits_for_another_clients_lock_data();
    void a_save_waits_for_another_clients_lock();

private:
    std::unique_ptr<AppDataFolder> appdata;
};

void TestMainWindowPreferences::damaged_file_is_set_aside_and_named_data()
{
    QTest::addColumn<QByteArray>("damaged");
    QTest::addColumn<bool>("while_running"); // else found at the start
    const QByteArray cut = R"({"controllers": [{"ip_address": "10.0.0.9", "username": )";
    const QByteArray object = R"({"controllers": {"ip_address": "10.0.0.9"}})";
    const QByteArray no_address = R"({"controllers": [{"username": "admin"}]})";
    QTest::newRow("cut short, at the start") << cut << false;
    QTest::newRow("controllers an object, at the start") << object << false;
    QTest::newRow("controllers an object, edited while running") << object << true;
    QTest::newRow("a controller without an address, edited while running") << no_address << true;
}

// The window says where the file went; what it holds is kept whole there,
// and a running window's own controllers are saved anew.
void TestMainWindowPreferences::damaged_file_is_set_aside_and_named()
{
    QFETCH(QByteArray, damaged);
    QFETCH(bool, while_running);
    const QString file = appdata->preferences_file();
    if (while_running)
        QVERIFY(save_pinned_controller(*appdata));
    else
        QVERIFY(write_file(file, damaged));

    auto window = open_window();
    if (while_running) {
        QVERIFY(set_aside_file(*appdata).isEmpty());
        QVERIFY(write_file(file, damaged)); // a hand edit
        window->palette_cmb->setCurrentIndex(0);
    }

    const QString aside = set_aside_file(*appdata);
    QVERIFY(!aside.isEmpty());
    QCOMPARE(read_file(aside), damaged);
    QCOMPARE(window->preferences_store().set_aside_path(), aside);
    QVERIFY2(status(*window).contains(aside), qPrintable(status(*window)));
    const Preferences saved = appdata->saved_preferences();
    if (while_running) {
        QCOMPARE(window->ip_history->count(), 1);
        QCOMPARE(saved.controllers.size(), std::size_t(1));
        QCOMPARE(saved.controllers[0]->tls_fingerprint, QStringLiteral("pinned"));
        QCOMPARE(saved.last_palette_index, 0);
    } else {
        QCOMPARE(window->ip_history->count(), 0);
        QVERIFY(saved.controllers.empty()); // a fresh file was written
    }
}

void TestMainWindowPreferences::a_record_too_large_keeps_the_saved_file_data()
{
    QTest::addColumn<int>("history_mib");
    QTest::addColumn<bool>("saved");
    QTest::newRow("15 MiB of history") << 15 << true;
    QTest::newRow("17 MiB of history") << 17 << false;
}

// A save that would write more than a start reads keeps the file saved
// before, and the window says why.
void TestMainWindowPreferences::a_record_too_large_keeps_the_saved_file()
{
    QFETCH(int, history_mib);
    QFETCH(bool, saved);
    QVERIFY(save_pinned_controller(*appdata));
    auto window = open_window();
    const QByteArray before = read_file(appdata->preferences_file());

    for (int i = 0; i < history_mib; ++i)
        window->preferences.command_list << QString(1 << 20, QChar('a' + i));
    window->save_preferences();

    PreferencesLoad outcome = PreferencesLoad::Missing;
    const Preferences next = load_preferences(appdata->preferences_file(), &outcome);
    QCOMPARE(outcome, PreferencesLoad::Read);
    QCOMPARE(next.controllers.size(), std::size_t(1));
    QCOMPARE(next.controllers[0]->tls_fingerprint, QStringLiteral("pinned"));
    if (saved) {
        QCOMPARE(window->preferences_store().save_state(), PreferencesSave::Saved);
        QCOMPARE(next.command_list.size(), qsizetype(history_mib));
    } else {
        QCOMPARE(window->preferences_store().save_state(), PreferencesSave::Failed);
        QCOMPARE(read_file(appdata->preferences_file()), before);
        QVERIFY2(status(*window).startsWith("Preferences not saved: ") &&
                     status(*window).contains("16 MiB"),
                 qPrintable(status(*window)));
    }
}

void TestMainWindowPreferences::a_save_waits_for_another_clients_lock_data()
{
    QTest::addColumn<QString>("change"); // made while another client holds the lock
    QTest::newRow("a pin") << "pin";
    QTest::newRow("a host key") << "host key";
    QTest::newRow("the history cleared") << "clear";
}

// Another client holds the lock between its read and its write: the window
// goes on without writing, tells of the wait, and saves once the lock is
// free; what it saved survives the other's write and the next save.
void TestMainWindowPreferences::a_save_waits_for_another_clients_lock()
{
    QFETCH(QString, change);
    const QString file = appdata->preferences_file();
    QVERIFY(appdata->save_controllers({{"10.0.0.1", "", ""}, {"10.0.0.2", "", ""}}, -1));
    auto window = open_window();

    QLockFile other(window->preferences_store().lock_path());
    QVERIFY(other.tryLock(0));
    const Preferences read_by_other = appdata->saved_preferences();
    const QByteArray before = read_file(file);

    const ControllerPtr controller = window->get_controller_by_ip("10.0.0.1");
    if (change == "pin") {
        controller->tls_fingerprint = "learnt-here";
        window->save_preferences();
    } else if (change == "host key") {
        controller->ssh_host_key = "learnt-here";
        window->save_preferences();
    } else {
        window->on_clear_ip_history();
    }
    QCOMPARE(window->preferences_store().save_state(), PreferencesSave::WaitingForLock);
    QTRY_VERIFY2(status(*window).startsWith("Preferences not saved yet"),
                 qPrintable(status(*window)));
    QCOMPARE(read_file(file), before); // never written without the lock

    // The other client writes what it read, and lets the lock go.
    QCOMPARE(save_preferences(read_by_other, file), QString());
    other.unlock();
    QTRY_COMPARE(window->preferences_store().save_state(), PreferencesSave::Saved);
    QCOMPARE(status(*window), QStringLiteral("Preferences saved"));
    window->palette_cmb->setCurrentIndex(0); // the next change, saved at once
    QCOMPARE(window->preferences_store().save_state(), PreferencesSave::Saved);

    const Preferences saved = appdata->saved_preferences();
    QCOMPARE(saved.last_palette_index, 0);
    if (change == "clear") {
        QVERIFY(window->preferences.controllers.empty());
        QVERIFY(saved.controllers.empty());
        return;
    }
    QCOMPARE(window->preferences.controllers.size(), std::size_t(2));
    QCOMPARE(saved.controllers.size(), std::size_t(2));
    const OrvaneController& kept = *saved.controllers[0];
    QCOMPARE(change == "pin" ? kept.tls_fingerprint : kept.ssh_host_key,
             QStringLiteral("learnt-here"));
    QCOMPARE(change == "pin" ? controller->tls_fingerprint : controller->ssh_host_key,
             QStringLiteral("learnt-here"));
}

QTEST_MAIN(TestMainWindowPreferences)
#include "test_main_window_preferences.moc"
