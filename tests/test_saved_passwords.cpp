/*
 * Checks how saved passwords are kept as Fernet tokens when no secret store can be reached. The
 * key comes from a file beside the preferences, from an environment setting that overrides it, or
 * from the built-in key when no key file is chosen. Tests pick a key file for the whole process,
 * set or plant tokens, and then look at both the token and the password read back from it. Later
 * ones carry a password from the built-in key to the user's own, and check what the vault does
 * with tokens when a store is absent, gone or switched off.
 */
#include "file_contents.h"
#include "json.h"
#include "log_capture.h"
#include "settings.h"
#include "store/datastore.h"
#include "store/fernet.h"
#include "store/password_key.h"
#include "store/password_vault.h"
#include "store/saved_password.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Saved passwords where no secret store answers: tokens under a random key of
// the user, kept beside the preferences.

namespace
{

const QByteArray built_in_key(settings::default_encryption_key);
// A well-formed key that is neither built in nor in a key file. It serves as the environment
// setting in one test and as a key nobody has in another.
const QByteArray other_key = "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=";

// Uses lstat, so a link is reported itself and not its target. The mask drops the file type and
// keeps the permission bits; -1 means the path could not be looked up and equals no real mode.
int mode_of(const QString& path)
{
    struct stat info {
    };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777)
                                                                    : -1;
}

// A token that does not read gives a marker text, so a failed comparison prints something clear
// instead of dereferencing an empty optional.
QString decrypted(const QString& token, const QByteArray& key)
{
    const auto plain = fernet::decrypt(token.toLatin1(), key);
    return plain ? QString::fromUtf8(*plain) : QStringLiteral("(does not read)");
}

// The file may end in a newline, which is not part of the key.
QByteArray key_in(const QString& path)
{
    return read_file(path).trimmed();
}

// The files beside `path` that a bad key file was renamed to.
QStringList set_aside_beside(const QString& path)
{
    const QFileInfo info(path);
    // System and Hidden are needed besides AllEntries: without System, QDir leaves out named
    // pipes, and a pipe that was set aside would look as if it had vanished.
    return QDir(info.path())
        .entryList({info.fileName() + ".unreadable-*"},
                   QDir::AllEntries | QDir::System | QDir::Hidden);
}

// Writes `_password` directly instead of calling set_password, so a test can plant a token of any
// kind, even one that does not read.
ControllerPtr controller_with_token(const QString& address, const QString& token)
{
    auto controller = std::make_shared<OrvaneController>(address);
    controller->username = QStringLiteral("admin");
    controller->_password = token;
    return controller;
}

} // namespace

class TestSavedPasswords : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    // Counts up with each folder, so no case finds the key file of another.
    int folder_number = 0;

    // A fresh folder for one case, its key file chosen for this process.
    QString fresh_key_file()
    {
        const QString folder = dir.filePath(QString::number(++folder_number));
        QDir().mkpath(folder);
        const QString key_file = password_key::key_file_beside(folder + "/prefs.json");
        // This choice holds for the whole process and outlasts the test, so a test that depends on
        // the key has to make its own choice first.
        password_key::use_key_file(key_file);
        return key_file;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // A setting inherited from the shell would override every key file chosen below.
        qunsetenv("ENCRYPTION_KEY");
        // No session bus answers here: no secret store either.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvane-test-bus");
        qunsetenv("DISPLAY");
        // If "off" were inherited, the vault would be unavailable from the start and the tests
        // that wait for its answer would not test the search for a store.
        qunsetenv("ORVANE_SECRET_SERVICE");
    }

    void key_is_made_on_first_use_for_the_user_alone()
    {
        const QString key_file = fresh_key_file();
        // Choosing a key file does not create it; the first password that is set does.
        QVERIFY(!QFileInfo::exists(key_file));
        OrvaneController controller("10.0.0.1");
        controller.set_password("hunter2");
        QVERIFY(QFileInfo(key_file).isFile());
        QCOMPARE(mode_of(key_file), 0600);
        const QByteArray key = key_in(key_file);
        QVERIFY(fernet::is_valid_key(key));
        QVERIFY(key != built_in_key);
        QCOMPARE(decrypted(controller._password, key), QStringLiteral("hunter2"));
        // A copy of the preferences alone, read with the key every copy of the program has,
        // gives nothing.
        QVERIFY(!fernet::decrypt(controller._password.toLatin1(), built_in_key));
        QCOMPARE(controller.password(), QStringLiteral("hunter2"));
        // No temporary file is left behind.
        QCOMPARE(QDir(QFileInfo(key_file).path()).entryList(QDir::Files),
                 QStringList{QFileInfo(key_file).fileName()});
    }

    void key_is_the_same_in_every_run()
    {
        const QString key_file = fresh_key_file();
        QString problem;
        // The first call makes the file and the second has to find it, as a later run of the
        // program would. Making another key would leave the saved tokens unreadable.
        const auto first = password_key::load_or_create(key_file, &problem);
        QVERIFY2(first, qPrintable(problem));
        const auto second = password_key::load_or_create(key_file, &problem);
        QVERIFY2(second, qPrintable(problem));
        QCOMPARE(*second, *first);
        QVERIFY(set_aside_beside(key_file).isEmpty());
    }

    // Forks eight processes that all ask for the key at the same moment, while no key file exists.
    // Each sends the key it got back through a pipe of its own, and all answers must equal the key
    // left in the file.
    void clients_starting_together_agree_on_one_key()
    {
        const QString key_file = fresh_key_file();
        constexpr int clients = 8;
        int start[2];
        QVERIFY(::pipe(start) == 0);
        std::vector<std::pair<pid_t, int>> children;
        for (int i = 0; i < clients; ++i) {
            int result[2];
            QVERIFY(::pipe(result) == 0);
            const pid_t pid = ::fork();
            QVERIFY(pid >= 0);
            // The child must close its copy of the write end, since the read below ends only when
            // no process holds one. It leaves through _exit, so that exit handlers and buffered
            // output copied from the parent do not run or appear again.
            if (pid == 0) {
                ::close(start[1]);
                char go;
                (void)!::read(start[0], &go, 1); // all at once, when the parent closes
                QString problem;
                const auto key = password_key::load_or_create(key_file, &problem);
                // A child without a key still answers, and "none" can never match the key in the
                // file.
                const QByteArray answer = key ? *key : QByteArray("none");
                (void)!::write(result[1], answer.constData(), size_t(answer.size()));
                ::_exit(0);
            }
            ::close(result[1]);
            // The parent has just closed its own write end, so a child that dies without answering
            // gives end of file below and not an endless wait.
            children.emplace_back(pid, result[0]);
        }
        ::close(start[0]);
        ::close(start[1]);
        QSet<QByteArray> keys;
        for (const auto& [pid, fd] : children) {
            // A Fernet key is 44 characters long, so 64 bytes hold a full answer, and one small
            // write to a pipe arrives in one piece.
            QByteArray answer(64, '\0');
            const ssize_t got = ::read(fd, answer.data(), size_t(answer.size()));
            ::close(fd);
            ::waitpid(pid, nullptr, 0);
            // A failed read returns -1, which is raised to 0 and gives an empty answer. The set
            // would then not hold just the one key, and the test fails.
            keys.insert(answer.left(qMax<ssize_t>(got, 0)));
        }
        QCOMPARE(keys.size(), 1);
        QCOMPARE(*keys.begin(), key_in(key_file));
        // Nobody may have taken a file that another client was still making for a bad one.
        QVERIFY(set_aside_beside(key_file).isEmpty());
    }

    void key_file_that_cannot_serve_is_set_aside_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("link to a key") << "link";
        QTest::newRow("named pipe") << "fifo";
        QTest::newRow("folder") << "folder";
        QTest::newRow("empty") << "empty";
        QTest::newRow("not a key") << "garbage";
        QTest::newRow("a megabyte") << "large";
        QTest::newRow("another user's key") << "foreign";
    }

    void key_file_that_cannot_serve_is_set_aside()
    {
        QFETCH(QString, kind);
        const QString key_file = fresh_key_file();
        // A well-formed key, so the link, the large file and the foreign file have to be refused
        // for what they are and not for their content.
        const QByteArray planted = "Zm9yZWlnbi1rZXktZm9yZWlnbi1rZXktZm9yZWlnbiE=";
        QVERIFY(fernet::is_valid_key(planted));
        const QByteArray name = QFile::encodeName(key_file);
        if (kind == "link") {
            QVERIFY(write_file(key_file + ".elsewhere", planted));
            QVERIFY(QFile::link(key_file + ".elsewhere", key_file));
        } else if (kind == "fifo") {
            QVERIFY(::mkfifo(name.constData(), 0600) == 0);
        } else if (kind == "folder") {
            QVERIFY(QDir().mkpath(key_file));
        } else if (kind == "empty") {
            QVERIFY(write_file(key_file, {}));
        } else if (kind == "garbage") {
            QVERIFY(write_file(key_file, "not a key at all\n"));
        } else if (kind == "large") {
            // Trimmed, this would be a valid key; only its size tells it apart.
            QVERIFY(write_file(key_file, planted + QByteArray(1 << 20, '\n')));
        } else if (kind == "foreign") {
            // Changing the owner of a file needs root, so the row is skipped for other users.
            if (::geteuid() != 0)
                QSKIP("only root can give a file to another user");
            QVERIFY(write_file(key_file, planted));
            QVERIFY(::chown(name.constData(), 65534, 65534) == 0);
        }
        // Gives the planted entry the mode a good key file has, so that the mode cannot be the
        // reason it is refused. For a link chmod acts on the target, so its result is not required
        // there.
        QVERIFY(::chmod(name.constData(), 0600) == 0 || kind == "link");

        // Set up before the call whose log lines are counted below.
        LogCapture log({"Preferences"});
        QString problem;
        // In the pipe row a plain open for reading would block for good, as nothing writes to the
        // pipe, so coming back at all is part of the test.
        const auto key = password_key::load_or_create(key_file, &problem);
        QVERIFY2(key, qPrintable(problem));
        QVERIFY(*key != planted);
        QVERIFY(fernet::is_valid_key(*key));
        // isFile follows links and would accept a link to a regular file, hence the second check.
        QVERIFY(QFileInfo(key_file).isFile() && !QFileInfo(key_file).isSymLink());
        QCOMPARE(mode_of(key_file), 0600);
        QCOMPARE(key_in(key_file), *key);
        const QStringList kept = set_aside_beside(key_file);
        // The bad entry is renamed and not deleted, and that happens once.
        QCOMPARE(kept.size(), 1);
        if (kind == "link") // the link's target is left alone
            QCOMPARE(read_file(key_file + ".elsewhere"), planted);
        QCOMPARE(log.lines().size(), 2);
        QVERIFY(log.lines()[0].startsWith("CRITICAL "));
        // The first line has to tell the user where the old entry went, but it must not show the
        // key that was in it.
        QVERIFY(log.lines()[0].contains(kept[0]));
        QVERIFY(!log.lines()[0].contains(planted));
    }

    // Open permissions alone are no reason to set a key aside. Replacing it would lose the
    // passwords saved under it, so the key is kept and the mode narrowed from 0644 to 0600.
    void key_readable_by_others_is_kept_and_closed()
    {
        const QString key_file = fresh_key_file();
        const QByteArray planted = "Zm9yZWlnbi1rZXktZm9yZWlnbi1rZXktZm9yZWlnbiE=";
        QVERIFY(write_file(key_file, planted + '\n'));
        QVERIFY(::chmod(QFile::encodeName(key_file).constData(), 0644) == 0);
        QString problem;
        const auto key = password_key::load_or_create(key_file, &problem);
        QVERIFY2(key, qPrintable(problem));
        QCOMPARE(*key, planted); // its tokens still read
        QCOMPARE(mode_of(key_file), 0600);
        QVERIFY(set_aside_beside(key_file).isEmpty());
    }

    void setting_overrides_the_key_file()
    {
        const QString key_file = fresh_key_file();
        qputenv("ENCRYPTION_KEY", other_key);
        // A failing QCOMPARE returns from the test at once; the guard clears the setting even
        // then, so later tests do not run under it.
        const auto restore = qScopeGuard([] { qunsetenv("ENCRYPTION_KEY"); });
        OrvaneController controller("10.0.0.1");
        controller.set_password("under the setting");
        QCOMPARE(decrypted(controller._password, other_key), QStringLiteral("under the setting"));
        // With the setting in force no key file is made, although one was chosen.
        QVERIFY(!QFileInfo::exists(key_file));
        QCOMPARE(controller.password(), QStringLiteral("under the setting"));
    }

    // What renew_token does to each kind of `_password` under a key file.
    void tokens_under_an_older_key_are_made_again_data()
    {
        QTest::addColumn<QString>("kind");
        // Both the result expected from renew_token and whether the token may change: where it is
        // false, the token has to stay exactly as it was.
        QTest::addColumn<bool>("renewed");
        QTest::addColumn<QString>("password");
        QTest::newRow("built-in key") << "built-in" << true << "pässwörd 🔑";
        // An empty password that reads under the built-in key is still renewed. The unreadable
        // tokens below also give an empty password, but they are left alone, so the two cases must
        // not be confused.
        QTest::newRow("built-in key, empty") << "built-in" << true << "";
        QTest::newRow("own key") << "own" << false << "hunter2";
        QTest::newRow("initial token") << "initial" << false << "";
        QTest::newRow("unknown key") << "unknown" << false << "";
        QTest::newRow("not a token") << "garbage" << false << "";
        QTest::newRow("secret store mark") << "mark" << false << "";
    }

    void tokens_under_an_older_key_are_made_again()
    {
        QFETCH(QString, kind);
        QFETCH(bool, renewed);
        QFETCH(QString, password);
        const QString key_file = fresh_key_file();
        QString token;
        if (kind == "built-in")
            token = QString::fromLatin1(*fernet::encrypt(password.toUtf8(), built_in_key));
        else if (kind == "own")
            token = QString::fromLatin1(
                *fernet::encrypt(password.toUtf8(), *password_key::current().write));
        else if (kind == "initial")
            token = saved_password::initial_token();
        else if (kind == "unknown")
            token = QString::fromLatin1(*fernet::encrypt("lost", other_key));
        else if (kind == "garbage")
            token = QStringLiteral("gAAAAAB-not-a-token");
        else
            token = QString::fromLatin1(secret_store_mark);
        const auto controller = controller_with_token("10.0.0.7", token);
        // Read before and after the renewal, since the change of key must not alter what the user
        // gets.
        QCOMPARE(controller->password(), password);

        QCOMPARE(saved_password::renew_token(*controller), renewed);
        QCOMPARE(controller->password(), password);
        if (renewed) {
            // The renewed token has to read under the key in the file and no longer under the
            // built-in one.
            QCOMPARE(decrypted(controller->_password, key_in(key_file)), password);
            QVERIFY(!fernet::decrypt(controller->_password.toLatin1(), built_in_key));
        } else {
            QCOMPARE(controller->_password, token);
        }
    }

    // A password saved by an earlier version is read, written again under the
    // user's key and still read in the next run; without that key it is gone.
    void password_survives_the_change_of_key()
    {
        // The folder is not made here; that is left to save_preferences.
        const QString folder = dir.filePath("rekey");
        const QString file = folder + "/prefs.json";
        password_key::use_key_file({}); // as earlier versions did
        Preferences earlier;
        earlier.controllers.push_back(std::make_shared<OrvaneController>("192.168.1.20"));
        earlier.controllers[0]->username = "operator";
        earlier.controllers[0]->set_password("pässwörd 🔑");
        // With no key file chosen, set_password falls back to the built-in key.
        QCOMPARE(decrypted(earlier.controllers[0]->_password, built_in_key),
                 QStringLiteral("pässwörd 🔑"));
        // save_preferences returns the error text, so an empty string means that it worked.
        QCOMPARE(save_preferences(earlier, file), QString());

        password_key::use_key_file(password_key::key_file_beside(file));
        Preferences now = load_preferences(file);
        // The key file is now in use, yet a token under the built-in key still reads; without that
        // there would be nothing to renew.
        QCOMPARE(now.controllers[0]->password(), QStringLiteral("pässwörd 🔑"));
        // Returns how many tokens were made again: 1 here, and 0 when it is called once more
        // below, as the token is by then under the user's key.
        QCOMPARE(saved_password::renew_tokens(now), 1);
        QCOMPARE(save_preferences(now, file), QString());

        // Reads the file itself and not the objects in memory, to show what a copy of the
        // preferences would hold.
        const Json record = Json::parse(read_file(file).toStdString());
        const QString stored =
            QString::fromStdString(record["controllers"][0]["_password"].get<std::string>());
        QVERIFY(!fernet::decrypt(stored.toLatin1(), built_in_key));
        QCOMPARE(load_preferences(file).controllers[0]->password(), QStringLiteral("pässwörd 🔑"));
        QCOMPARE(saved_password::renew_tokens(now), 0);

        QVERIFY(QFile::remove(password_key::key_file_beside(file)));
        // With the key file deleted and none chosen, only the built-in key is left, and the stored
        // token no longer reads.
        password_key::use_key_file({});
        QCOMPARE(load_preferences(file).controllers[0]->password(), QString());
    }

    void without_a_store_tokens_stay_in_the_file()
    {
        fresh_key_file();
        PasswordVault vault;
        // The spy must exist before the first prepare_save, as that call starts the search whose
        // answer the test waits for.
        QSignalSpy changes(&vault, &PasswordVault::availability_changed);
        Preferences preferences;
        preferences.controllers.push_back(controller_with_token("10.0.0.9", {}));
        preferences.controllers[0]->set_password("stays here");
        const QString token = preferences.controllers[0]->_password;
        vault.prepare_save(preferences); // asks whether a store answers
        QVERIFY(changes.wait(20000));
        QCOMPARE(vault.availability(), PasswordVault::Availability::unavailable);
        // The second call already knows that no store answers: it starts no write and leaves the
        // very same token in place, not a newly made one.
        vault.prepare_save(preferences);
        QCOMPARE(vault.writes_in_flight(), 0);
        QCOMPARE(preferences.controllers[0]->_password, token);
        QCOMPARE(preferences.controllers[0]->password(), QStringLiteral("stays here"));
    }

    // A password known from a store that stopped answering is written to the
    // file again, under the user's key; one never read stays empty.
    void passwords_known_from_a_gone_store_come_back_to_the_file()
    {
        const QString key_file = fresh_key_file();
        PasswordVault vault;
        QSignalSpy changes(&vault, &PasswordVault::availability_changed);
        // Asks for a store directly, so the answer is settled before the only prepare_save of this
        // test.
        vault.probe();
        QVERIFY(changes.wait(20000));
        Preferences preferences;
        const auto known =
            controller_with_token("10.0.0.10", QString::fromLatin1(secret_store_mark));
        // Puts the controller in the state it has after a store gave out its password: the token
        // is just the mark, and the password is known in memory only.
        known->from_secret_store = OrvaneController::StoredPassword{"admin", "from the store"};
        const auto unknown =
            controller_with_token("10.0.0.11", QString::fromLatin1(secret_store_mark));
        preferences.controllers = {known, unknown};
        // For `known` the mark is replaced by a token under the key file. For `unknown` there is
        // no password to write, so the mark stays and the password reads as empty.
        vault.prepare_save(preferences);
        QCOMPARE(decrypted(known->_password, key_in(key_file)), QStringLiteral("from the store"));
        QCOMPARE(known->password(), QStringLiteral("from the store"));
        QCOMPARE(unknown->_password, QString::fromLatin1(secret_store_mark));
        QCOMPARE(unknown->password(), QString());
    }

    void setting_switches_the_store_off()
    {
        // Set before the vault is built. The answer is then there at once, while the two tests
        // above have to wait for a signal.
        qputenv("ORVANE_SECRET_SERVICE", "off");
        const auto restore = qScopeGuard([] { qunsetenv("ORVANE_SECRET_SERVICE"); });
        PasswordVault vault;
        QCOMPARE(vault.availability(), PasswordVault::Availability::unavailable);
        const auto marked =
            controller_with_token("10.0.0.12", QString::fromLatin1(secret_store_mark));
        QVERIFY(vault.fetch(marked)); // nothing to wait for
        QCOMPARE(marked->password(), QString());
    }
};

QTEST_GUILESS_MAIN(TestSavedPasswords)
#include "test_saved_passwords.moc"
