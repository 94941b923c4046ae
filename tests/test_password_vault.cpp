/*
 * Drives PasswordVault against a running secret service and follows a password between three
 * places: the record in memory, the saved JSON file and the store itself, which is read directly
 * through QtKeychain as a cross-check. A password starts as an encrypted token in `_password`;
 * prepare_save begins the move, and the field turns into `mark` only after the store accepted it.
 * Moves and reads finish later through the event loop, so the tests wait on signals or poll. Some
 * tests lock the keyring or stop its process, and scope guards undo that before the next vault is
 * made. initTestCase has to come first, because it checks the daemon and sets up the D-Bus type,
 * the key file and the environment.
 */
#include "file_contents.h"
#include "json.h"
#include "settings.h"
#include "store/datastore.h"
#include "store/fernet.h"
#include "store/password_key.h"
#include "store/password_vault.h"
#include "store/saved_password.h"
#include "window_support.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <qt6keychain/keychain.h>

// Saved passwords in a real secret store: gnome-keyring's daemon on a private
// session bus, started by tests/support/with_keyring.sh.

namespace
{

const QString secrets_name = QStringLiteral("org.freedesktop.secrets");
const QString service = QStringLiteral("Orvane Client");
const QByteArray built_in_key(settings::default_encryption_key);

uint keyring_pid()
{
    // Asks the bus daemon, not the keyring, so it still answers while the keyring is stopped. The
    // result is 0 when nobody owns the name.
    const QDBusReply<uint> pid =
        QDBusConnection::sessionBus().interface()->servicePid(secrets_name);
    return pid.isValid() ? pid.value() : 0;
}

QString process_name(uint pid)
{
    // The kernel keeps at most 15 characters here and ends them with a newline:
    // "gnome-keyring-daemon" reads as "gnome-keyring-d" once trimmed. Compare with a prefix, not
    // the full name.
    return QString::fromLatin1(read_file(QStringLiteral("/proc/%1/comm").arg(pid)).trimmed());
}

// The entry as another program would read it, past the vault.
std::pair<int, QString> entry_in_store(const QString& name)
{
    auto* job = new QKeychain::ReadPasswordJob(service);
    // Jobs delete themselves after finishing by default. This one has to outlive `finished`,
    // because its error and text are read afterwards.
    job->setAutoDelete(false);
    job->setKey(name);
    QSignalSpy done(job, &QKeychain::Job::finished);
    job->start();
    // -1 is not one of QtKeychain's error codes, so a timeout can't compare equal to NoError or
    // pass for a missing entry.
    if (!done.wait(20000))
        return {-1, QString()};
    std::pair<int, QString> result{job->error(), job->textData()};
    delete job;
    return result;
}

QString saved_field(const QString& file)
{
    const Json record = Json::parse(read_file(file).toStdString(), nullptr, false);
    // Looks at the first controller only. A record without the field gives "(none)", which keeps
    // it apart from a field that is present but empty.
    return QString::fromStdString(
        record.value("/controllers/0/_password"_json_pointer, std::string("(none)")));
}

ControllerPtr controller_at(const QString& address, const QString& username)
{
    auto controller = std::make_shared<OrvaneController>(address);
    controller->username = username;
    return controller;
}

// What `_password` holds in place of a token when the password itself is in the store.
const QString mark = QString::fromLatin1(secret_store_mark);

// A secret as the Secret Service passes it: session, parameters, value, type.
struct PlainSecret {
    // The path that OpenSession returned; the service needs it to know how the value is encoded.
    QDBusObjectPath session;
    // Stays empty in a "plain" session, where the value is not encrypted in transit.
    QByteArray parameters;
    QByteArray value;
    QString content_type;
};

// The members go out in the order the protocol fixes, giving the D-Bus signature (oayays).
// operator>> has to read them in the same order.
QDBusArgument& operator<<(QDBusArgument& argument, const PlainSecret& secret)
{
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.content_type;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PlainSecret& secret)
{
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.content_type;
    argument.endStructure();
    return argument;
}

} // namespace

// Specialises a Qt template, so it has to stand outside the unnamed namespace. QVariant::fromValue
// and the D-Bus registration rely on it.
Q_DECLARE_METATYPE(PlainSecret)

class TestPasswordVault : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    // Counts on across tests and data rows, so no two calls of fresh_file share a path. One test
    // also builds its address from it.
    int file_number = 0;

    QString fresh_file()
    {
        return dir.filePath(QStringLiteral("prefs-%1.json").arg(++file_number));
    }

    // A vault that knows the store answers.
    static std::unique_ptr<PasswordVault> answered_vault()
    {
        auto vault = std::make_unique<PasswordVault>();
        // probe() only starts the question; the answer arrives while qWaitFor runs the event loop.
        // "Answered" includes unavailable, and after 20 s the vault is returned even if still
        // unknown, so tests that depend on the store check availability themselves.
        vault->probe();
        (void)QTest::qWaitFor(
            [&] { return vault->availability() != PasswordVault::Availability::unknown; }, 20000);
        return vault;
    }

    // A keyring that stops answering, as one that hangs; it goes on where it
    // stopped. (A daemon started anew would not do: this process keeps its
    // session with the first one until it ends.)
    static bool pause_keyring(bool paused)
    {
        const uint pid = keyring_pid();
        // A stopped process keeps its bus name and its sessions, so calls to it hang instead of
        // failing at once. The test for 0 matters: kill() with pid 0 would signal this test's
        // whole process group.
        return pid != 0 && ::kill(pid_t(pid), paused ? SIGSTOP : SIGCONT) == 0;
    }

    static std::optional<QDBusObjectPath> default_collection()
    {
        QDBusInterface store(secrets_name, "/org/freedesktop/secrets",
                             "org.freedesktop.Secret.Service");
        const QDBusReply<QDBusObjectPath> collection = store.call("ReadAlias", "default");
        if (!collection.isValid())
            return std::nullopt;
        return collection.value();
    }

    static bool lock_keyring()
    {
        const auto collection = default_collection();
        QDBusInterface store(secrets_name, "/org/freedesktop/secrets",
                             "org.freedesktop.Secret.Service");
        // Lock takes a list of objects, hence the list of one. Without a default collection the
        // call is not made and the result is false.
        return collection &&
               store.call("Lock", QVariant::fromValue(QList<QDBusObjectPath>{*collection}))
                       .type() == QDBusMessage::ReplyMessage;
    }

    // Unlocks with the keyring's password, as the login does, without a prompt.
    static bool unlock_keyring()
    {
        const auto collection = default_collection();
        QDBusInterface store(secrets_name, "/org/freedesktop/secrets",
                             "org.freedesktop.Secret.Service");
        // The protocol wants a variant even though "plain" has no input, so the empty string is
        // wrapped in QDBusVariant; a bare string would have the wrong signature. The reply carries
        // two values, an output and then the session path, which is why index 1 is used below.
        const QDBusMessage session =
            store.call("OpenSession", "plain", QVariant::fromValue(QDBusVariant(QString())));
        if (!collection || session.type() != QDBusMessage::ReplyMessage ||
            session.arguments().size() != 2)
            return false;
        // The value has to be the password the keyring was created with.
        const PlainSecret master{
            session.arguments()[1].value<QDBusObjectPath>(), {}, "test", "text/plain"};
        // This interface belongs to gnome-keyring and is not part of the Secret Service standard,
        // so another store could not be unlocked this way.
        QDBusInterface keyring(secrets_name, "/org/freedesktop/secrets",
                               "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface");
        const QDBusMessage unlocked =
            keyring.call("UnlockWithMasterPassword", QVariant::fromValue(*collection),
                         QVariant::fromValue(master));
        return unlocked.type() == QDBusMessage::ReplyMessage;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A failure in initTestCase keeps Qt Test from running the test functions, so nothing is
        // written to a user's own keyring.
        if (qEnvironmentVariable("ORVANE_TEST_PRIVATE_KEYRING") != QLatin1String("1"))
            QFAIL("this suite writes to the secret store it finds: run it through "
                  "tests/support/with_keyring.sh, which starts one of its own");
        // The daemon takes its name on the bus a moment after its starter returned.
        QVERIFY2(QTest::qWaitFor([] { return keyring_pid() != 0; }, 20000),
                 "no secret service on the private session bus");
        const uint pid = keyring_pid();
        QVERIFY2(process_name(pid).startsWith("gnome-keyrin"), qPrintable(process_name(pid)));
        QVERIFY(dir.isValid());
        // QtDBus can't marshal PlainSecret until it is registered, so this has to precede the
        // first unlock_keyring().
        qDBusRegisterMetaType<PlainSecret>();
        qunsetenv("ENCRYPTION_KEY");
        qputenv("ORVANE_DISCOVERY", "off");
        // Keeps the key file in the suite's temporary folder, next to the prefs-N.json files.
        password_key::use_key_file(password_key::key_file_beside(dir.filePath("prefs.json")));
    }

    // Runs before every test function and data row, so a setting left by one test, such as the
    // window test's data folder, does not reach the next.
    void init() { qunsetenv("ORVANE_SECRET_SERVICE"); }

    void store_answers()
    {
        const auto vault = answered_vault();
        QCOMPARE(vault->availability(), PasswordVault::Availability::available);
    }

    void tokens_move_to_the_store_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("built_in_key");
        QTest::newRow("plain") << "192.168.1.20"
                               << "operator"
                               << "hunter2" << false;
        QTest::newRow("any text") << "orvane.local"
                                  << "admin"
                                  << "pässwörd 🔑 \"x\"" << false;
        QTest::newRow("earlier version's token") << "10.0.0.5"
                                                 << "legacy"
                                                 << "old" << true;
        QTest::newRow("at signs") << "host@x%40y"
                                  << "me@corp"
                                  << "p@ss" << false;
        // Shares its address with the first row, whose entry is still in the store in a full run;
        // only the username separates the two.
        QTest::newRow("another user, same address") << "192.168.1.20"
                                                    << "viewer"
                                                    << "v" << false;
    }

    // From the file to the store, and back from the store in the next run.
    void tokens_move_to_the_store()
    {
        QFETCH(QString, address);
        QFETCH(QString, username);
        QFETCH(QString, password);
        QFETCH(bool, built_in_key);
        const QString file = fresh_file();
        Preferences preferences;
        const auto controller = controller_at(address, username);
        // The token is written straight into the field, made with the default key from the
        // settings, to show that password() and the move also cope with it. The fetched bool hides
        // the key of the same name, hence the `::`.
        if (built_in_key)
            controller->_password =
                QString::fromLatin1(*fernet::encrypt(password.toUtf8(), ::built_in_key));
        else
            controller->set_password(password);
        preferences.controllers.push_back(controller);
        // Copied now because the move overwrites the field; the file is later searched for this
        // text.
        const QString token = controller->_password;

        const auto vault = answered_vault();
        QSignalSpy wanted(vault.get(), &PasswordVault::save_wanted);
        vault->prepare_save(preferences);
        QTRY_COMPARE_WITH_TIMEOUT(controller->_password, mark, 20000);
        QCOMPARE(wanted.count(), 1);
        // The record now holds only the mark, yet the password is still at hand in memory. After a
        // reload it is not, until fetch() has brought it.
        QCOMPARE(controller->password(), password);
        QCOMPARE(save_preferences(preferences, file), QString());
        QCOMPARE(saved_field(file), mark);
        QVERIFY(!read_file(file).contains(token.toLatin1()));
        QCOMPARE(entry_in_store(PasswordVault::entry_name(address, username)),
                 std::make_pair(int(QKeychain::NoError), password));

        // The next run reads it back without waiting on the store.
        const Preferences again = load_preferences(file);
        const ControllerPtr loaded = again.controllers.at(0);
        QCOMPARE(loaded->password(), QString());
        PasswordVault next;
        QSignalSpy fetched(&next, &PasswordVault::fetched);
        // false means that the store has to be asked and `fetched` will follow; true means that
        // the password is already there.
        QVERIFY(!next.fetch(loaded));
        QVERIFY(fetched.wait(20000));
        // The second argument is the error text, empty on success.
        QCOMPARE(fetched.at(0).at(1).toString(), QString());
        QCOMPARE(loaded->password(), password);
        QVERIFY(next.fetch(loaded)); // at hand now
        // Saving again moves nothing: no token is left.
        Preferences loaded_record = load_preferences(file);
        next.prepare_save(loaded_record);
        QCOMPARE(next.writes_in_flight(), 0);
    }

    void entry_missing_from_the_store_reads_empty()
    {
        const auto controller = controller_at("10.9.9.9", "nobody-saved-this");
        controller->_password = mark;
        PasswordVault vault;
        QSignalSpy fetched(&vault, &PasswordVault::fetched);
        QVERIFY(!vault.fetch(controller));
        QVERIFY(fetched.wait(20000));
        QVERIFY(fetched.at(0).at(1).toString().contains("holds no password"));
        QCOMPARE(controller->password(), QString());
        QCOMPARE(controller->_password, mark); // nothing is lost or overwritten
    }

    // The window fills in a password that only the store holds, without
    // waiting for it, and moves a token it finds to the store.
    void window_reads_and_moves_passwords_through_the_store()
    {
        AppDataFolder data;
        QVERIFY(data.is_valid());
        qunsetenv("ORVANE_SECRET_SERVICE"); // the folder switched the store off
        // Done before set_password below, so that the key file in use is the one beside the
        // preferences the window loads.
        password_key::use_key_file(password_key::key_file_beside(data.preferences_file()));
        Preferences preferences;
        const auto in_store = controller_at("127.0.0.1", "admin");
        in_store->_password = mark;
        const auto in_file = controller_at("127.0.0.2", "operator");
        in_file->set_password("from the file");
        preferences.controllers = {in_store, in_file};
        // Makes the window open on the controller whose password is only in the store.
        preferences.last_controller = in_store;
        QCOMPARE(save_preferences(preferences, data.preferences_file()), QString());
        {
            auto* job = new QKeychain::WritePasswordJob(service);
            job->setKey(PasswordVault::entry_name("127.0.0.1", "admin"));
            job->setTextData("only in the store");
            QSignalSpy done(job, &QKeychain::Job::finished);
            job->start();
            // The entry has to exist before the window opens, or its fetch would find nothing.
            QVERIFY(done.wait(20000));
        }

        const auto window = open_window();
        QTRY_COMPARE_WITH_TIMEOUT(window->password_txt->text(), QStringLiteral("only in the store"),
                                  20000);
        QCOMPARE(window->username_txt->text(), QStringLiteral("admin"));
        QTRY_VERIFY_WITH_TIMEOUT(data.saved_preferences().controllers.at(1)->_password == mark,
                                 20000);
        QCOMPARE(entry_in_store(PasswordVault::entry_name("127.0.0.2", "operator")),
                 std::make_pair(int(QKeychain::NoError), QStringLiteral("from the file")));
        // `in_file` is the test's own object; the window changed the copy it loaded, so this still
        // holds the original token.
        QVERIFY(!read_file(data.preferences_file()).contains(in_file->_password.toLatin1()));
    }

    void token_leaves_only_once_the_store_took_it_data()
    {
        QTest::addColumn<QString>("store");
        QTest::newRow("locked") << "locked";
        QTest::newRow("not answering") << "not answering";
    }

    void token_leaves_only_once_the_store_took_it()
    {
        QFETCH(QString, store);
        const QString file = fresh_file();
        Preferences preferences;
        const auto controller = controller_at("10.1.1." + QString::number(file_number), "admin");
        controller->set_password("kept safe");
        preferences.controllers.push_back(controller);
        const QString token = controller->_password;

        {
            // The vault has to learn that the store is available before it is locked or stopped,
            // so that prepare_save really attempts a write.
            const auto vault = answered_vault();
            QCOMPARE(vault->availability(), PasswordVault::Availability::available);
            const bool locked = store == "locked";
            // Set up before the store is disturbed, so a failed check that returns early still
            // restores it. It is destroyed before the vault, and before the second half needs a
            // working store.
            const auto restore = qScopeGuard(
                [locked] { QVERIFY(locked ? unlock_keyring() : pause_keyring(false)); });
            QVERIFY(locked ? lock_keyring() : pause_keyring(true));
            vault->prepare_save(preferences);
            QVERIFY(vault->writes_in_flight() > 0);
            // A store that does not answer is given up after D-Bus's 25 s.
            QTRY_COMPARE_WITH_TIMEOUT(vault->writes_in_flight(), 0, 60000);
            // The failed write left the token as it was, so the file saved next can still yield
            // the password.
            QCOMPARE(controller->_password, token);
            QCOMPARE(save_preferences(preferences, file), QString());
            QCOMPARE(load_preferences(file).controllers.at(0)->password(),
                     QStringLiteral("kept safe"));
        }
        // Once the store takes it, the token goes.
        const auto vault = answered_vault();
        vault->prepare_save(preferences);
        QTRY_COMPARE_WITH_TIMEOUT(controller->_password, mark, 20000);
        QCOMPARE(controller->password(), QStringLiteral("kept safe"));
    }

    // A store that goes away: what was read from it goes back into the file,
    // and into the store again once it is back.
    void password_from_a_store_that_went_back_to_the_file()
    {
        const QString file = fresh_file();
        Preferences preferences;
        const auto controller = controller_at("10.2.2.2", "admin");
        controller->set_password("round trip");
        preferences.controllers.push_back(controller);
        {
            const auto vault = answered_vault();
            vault->prepare_save(preferences);
            QTRY_COMPARE_WITH_TIMEOUT(controller->_password, mark, 20000);
            QVERIFY(pause_keyring(true));
            const auto restore = qScopeGuard([] { QVERIFY(pause_keyring(false)); });
            // Created after the first move, so that move's signal is not counted.
            QSignalSpy wanted(vault.get(), &PasswordVault::save_wanted);
            vault->prepare_save(preferences); // finds the store gone
            QVERIFY(wanted.wait(60000));
            QCOMPARE(vault->availability(), PasswordVault::Availability::unavailable);
            // The first call could only discover the loss. With the store known to be unavailable,
            // this one turns the password in memory back into a token at once, so no waiting is
            // needed.
            vault->prepare_save(preferences);
            QVERIFY(controller->_password != mark);
            QCOMPARE(save_preferences(preferences, file), QString());
            QCOMPARE(load_preferences(file).controllers.at(0)->password(),
                     QStringLiteral("round trip"));
        }
        // The guard has resumed the keyring by now, and this new vault asks it afresh.
        const auto vault = answered_vault();
        // Starts from the file alone, showing that the token written there is enough to fill the
        // store again.
        Preferences again = load_preferences(file);
        vault->prepare_save(again);
        QTRY_COMPARE_WITH_TIMEOUT(again.controllers.at(0)->_password, mark, 20000);
        QCOMPARE(entry_in_store(PasswordVault::entry_name("10.2.2.2", "admin")),
                 std::make_pair(int(QKeychain::NoError), QStringLiteral("round trip")));
    }
};

// The window test needs a GUI application object, so the guiless variant would not do.
QTEST_MAIN(TestPasswordVault)
#include "test_password_vault.moc"
