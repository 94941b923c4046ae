/*
 * Runs the orvanectl program as a child process against a simulated controller inside the test
 * process, and checks its exit status, its output and the preferences it leaves behind. init()
 * gives each test and data row a new configuration folder and a new controller on free ports, then
 * saves that controller with the right certificate pin. Commands that end by themselves go through
 * run(), which collects an Outcome; those that follow a log go through start() and are watched
 * while the test cuts their link. The controller answers from the test's own thread, so waiting
 * for a command has to keep the event loop turning.
 */
#include "link/orvane_connection.h"
#include "network_isolation.h"
#include "simulated_controller.h"
#include "store/datastore.h"
#include "store/password_key.h"

#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace
{

const QString loopback = QStringLiteral("127.0.0.1");
// Distinctive on purpose: password_is_never_printed() searches the output for it, and a common
// word could turn up there by chance.
const QString sim_password = QStringLiteral("pw-7Hq2-unique");
// ORVANE_EXAMPLES has to be a string literal supplied by the build, since QStringLiteral takes
// nothing else.
const QString examples = QStringLiteral(ORVANE_EXAMPLES);

// A code of -1 means that the program did not start or that it crashed. It differs from every
// status the tables expect, so such a run cannot pass for a result.
struct Outcome {
    int code = -1;
    QString out;
    QString err;
};

// What the preferences hold for the simulated controller before a run.
enum class Pin { right, none, wrong };

} // namespace

// Lets a Pin travel through a test data column, which stores its values as QVariant. The macro has
// to stand at global scope, hence its place after the namespace.
Q_DECLARE_METATYPE(Pin)

// orvanectl as a script runs it: each command against the simulated
// controller, its exit status and what it prints, and the trust decisions.
class TestOrvanectl : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void commands_data();
    void commands();
    void trust_data();
    void trust();
    void credentials_data();
    void credentials();
    void password_is_never_printed();
    void unreachable_controller();
    void controller_choice_data();
    void controller_choice();
    void pipeline_uploads_starts_waits_and_stops();
    void download_into_a_new_folder_only();
    void dropped_link_ends_logs_with_status_2();
    void reconnect_follows_across_a_dropped_link();
    void tail_reconnects_across_a_dropped_ssh_link();
    void closed_pipe_ends_quietly();

private:
    void save_controller(Pin pin, const QString& host_key = {});
    Outcome run(QStringList arguments, const QMap<QString, QString>& environment = {},
                const QByteArray& input = {});
    // Starts orvanectl against the simulated controller, without waiting for its end.
    void start(QProcess& process, const QStringList& arguments);
    QStringList target() const;
    QString preferences_path() const;
    Preferences saved() const;

    // Handed to the child as APPDATA, which keeps the preferences of whoever runs the tests out of
    // play.
    std::unique_ptr<QTemporaryDir> appdata;
    std::unique_ptr<SimulatedController> sim;
};

void TestOrvanectl::initTestCase()
{
    REQUIRE_ISOLATED_NETWORK();
    // Stops the whole run at once if the program has not been built, instead of failing in every
    // row.
    QVERIFY(QFileInfo(ORVANECTL).isExecutable());
}

void TestOrvanectl::init()
{
    appdata = std::make_unique<QTemporaryDir>();
    SimulatedControllerOptions options;
    // Port 0 lets the system pick a free one, here and for SSH. The real numbers are known only
    // after listen(), and target() asks for them.
    options.port = 0;
    options.password = sim_password;
    options.ssh = true;
    options.ssh_port = 0;
    options.discovery = true;
    sim = std::make_unique<SimulatedController>(options);
    QString error;
    QVERIFY2(sim->listen(&error), qPrintable(error));
    // Comes after the controller is created, because the right pin is computed from its
    // certificate. Tests that need another state save over this one.
    save_controller(Pin::right);
}

void TestOrvanectl::cleanup()
{
    sim.reset();
    // QTemporaryDir deletes the folder with all it holds, so a pin or host key remembered in one
    // row is unknown in the next.
    appdata.reset();
}

QString TestOrvanectl::preferences_path() const
{
    // Has to be the place where orvanectl looks below APPDATA; otherwise the child would not find
    // the controller saved here.
    return appdata->filePath(QStringLiteral("Orvane Client/Orvane_Client.json"));
}

// The controller saved as the window saves it: credentials, pin, host key.
void TestOrvanectl::save_controller(Pin pin, const QString& host_key)
{
    // The temporary folder starts empty, so the subfolder must exist before the preferences can be
    // written.
    QDir().mkpath(QFileInfo(preferences_path()).path());
    // Chosen before the password is set, and beside the preferences, so that the child, which is
    // given the same folder, can find the key there.
    password_key::use_key_file(password_key::key_file_beside(preferences_path()));
    Preferences preferences;
    auto controller = std::make_shared<OrvaneController>(loopback);
    controller->username = QStringLiteral("admin");
    controller->set_password(sim_password);
    // Pin::none matches neither branch and leaves the fingerprint as the constructor set it. The
    // wrong pin has 64 hex digits, the length of a SHA-256, so it fails for its value and not for
    // its form.
    if (pin == Pin::right)
        controller->tls_fingerprint = certificate_fingerprint(sim->certificate());
    else if (pin == Pin::wrong)
        controller->tls_fingerprint = QString(64, QLatin1Char('a'));
    controller->ssh_host_key = host_key;
    preferences.controllers.push_back(controller);
    // The same object as in the list, not a second copy. Commands given no controller fall back on
    // this one.
    preferences.last_controller = controller;
    QCOMPARE(save_preferences(preferences, preferences_path()), QString());
}

Preferences TestOrvanectl::saved() const
{
    // Reads the file anew on each call, so it shows what the child wrote and not what the test
    // saved earlier.
    return load_preferences(preferences_path());
}

QStringList TestOrvanectl::target() const
{
    // Usable only once init() has run, because the ports change with each controller. The table
    // functions run before init(), so their rows leave these options out and the test functions
    // add them.
    return {"--controller", loopback,
            "--port",       QString::number(sim->port()),
            "--ssh-port",   QString::number(sim->ssh_port())};
}

// Passes the arguments on as they stand. Callers add target() themselves, which lets
// controller_choice() leave --controller out.
Outcome TestOrvanectl::run(QStringList arguments, const QMap<QString, QString>& environment,
                           const QByteArray& input)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Values set in the shell that runs the tests would otherwise choose another controller,
    // password or port.
    for (const char* name : {"ORVANE_CONTROLLER", "ORVANE_PASSWORD", "ORVANE_RPC_PORT"})
        env.remove(QString::fromLatin1(name));
    env.insert("APPDATA", appdata->path());
    env.insert("ORVANE_SECRET_SERVICE", "off");
    // Applied last, so a test can put back a variable that was removed above, such as
    // ORVANE_PASSWORD.
    for (auto it = environment.begin(); it != environment.end(); ++it)
        env.insert(it.key(), it.value());
    process.setProcessEnvironment(env);
    process.start(ORVANECTL, arguments);
    if (!process.waitForStarted())
        return {};
    process.write(input);
    // Closing the channel gives the child an end of input after the bytes written, so reading a
    // password from stdin cannot hang.
    process.closeWriteChannel();
    // The controller answers from this thread: its events run while waiting.
    QElapsedTimer waited;
    waited.start();
    while (process.state() != QProcess::NotRunning && waited.elapsed() < 60000)
        QTest::qWait(5);
    // QProcess gives a meaningful exit code only after a normal exit, so a crash is reported as
    // -1.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

void TestOrvanectl::commands_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("out"); // a pattern stdout must match
    QTest::addColumn<QString>("err"); // a pattern stderr must match; empty: nothing on it
    QTest::addColumn<bool>("json");   // stdout is one JSON document

    const QString program_folder = examples + "/tank-level-alarm";
    // The middle part, (.*\n)*, lets any number of other programs stand between the heading and
    // the row looked for.
    QTest::newRow("programs")
        << QStringList{"programs"} << 0
        << R"(^ID +STATE +FLAGS +NAME\n(.*\n)*pump-station-control +RUNNING +attached +Pump station control\n)"
        << "" << false;
    QTest::newRow("programs --json")
        << QStringList{"--json", "programs"} << 0
        << R"("id": "mqtt-opcua-bridge",\n\s+"name": "MQTT to OPC UA bridge")"
        << "" << true;
    QTest::newRow("devices --json")
        << QStringList{"devices", "--json"} << 0 << R"("driver": "modbus-tcp")"
        << "" << true;
    QTest::newRow("discovered") << QStringList{"discovered"} << 0
                                << R"(\nctrl-7f3a21 +192\.168\.10\.21 +Controller hall B)"
                                << "" << false;
    // The name holds spaces but is a single argument. The next row picks its program by id
    // instead, so both ways are covered.
    QTest::newRow("start by name") << QStringList{"start", "Conveyor line 2 sequencer"} << 0
                                   << "^Started Conveyor line 2 sequencer\n$"
                                   << "" << false;
    QTest::newRow("stop by id, json")
        << QStringList{"--json", "stop", "pump-station-control"} << 0
        << R"("program": "pump-station-control",\n\s+"name": "Pump station control",\n\s+"action": "stop",\n\s+"result": "success")"
        << "" << true;
    // The controller was reached and logged in to, but said no: status 5, the reason on stderr,
    // and nothing on stdout that a script could take for a result.
    QTest::newRow("refused: its reason")
        << QStringList{"start", "mqtt-opcua-bridge"} << 5 << "^$"
        << "refused by 127\\.0\\.0\\.1: Program is disabled" << false;
    QTest::newRow("no such program") << QStringList{"restart", "nosuch"} << 5 << "^$"
                                     << "has no program with the id or name nosuch" << false;
    QTest::newRow("delete without --yes") << QStringList{"delete", "packaging-alarms"} << 1 << "^$"
                                          << "needs --yes" << false;
    // init() gives the next row a new controller, so this deletion does not show in later rows.
    QTest::newRow("delete --yes") << QStringList{"delete", "packaging-alarms", "--yes"} << 0
                                  << "^Deleted Packaging line alarms\n$"
                                  << "" << false;
    QTest::newRow("describe") << QStringList{"describe", "modbus-gw-01"} << 0 << "modbus-tcp"
                              << "" << false;
    QTest::newRow("describe unknown") << QStringList{"describe", "nosuch"} << 5 << "^$"
                                      << "Device not found" << false;
    // The output is expected to be JSON although --json is not given, because the reply itself is
    // printed.
    QTest::newRow("request") << QStringList{"request",
                                            R"({"method": "devices", "params": [false]})"}
                             << 0 << R"("instanceId": "modbus-gw-01")"
                             << "" << true;
    // stdout still carries the reply, so a script can parse the error, while the status and stderr
    // report the refusal.
    QTest::newRow("request refused: the reply printed")
        << QStringList{"request", R"({"method": "nosuch", "params": []})"} << 5 << R"("error")"
        << "refused by" << true;
    QTest::newRow("request not JSON") << QStringList{"request", "{"} << 1 << "^$"
                                      << "must be a JSON object" << false;
    // Running out of time is a normal end when no --until is given. Two rows below, the same
    // option with an --until that never matches ends with status 6.
    QTest::newRow("logs for a while") << QStringList{"logs", "--timeout", "2.5"} << 0
                                      << R"(^(\d\d:\d\d:\d\d\.\d{6} \[[a-z0-9-]+\] .*\n)+$)"
                                      << "" << false;
    // The pattern is tied to the end of the output, so the matching line must be the last one
    // printed.
    QTest::newRow("logs --until") << QStringList{"logs", "--until", R"(\[INFO\])", "--timeout",
                                                 "20"}
                                  << 0 << R"(\[INFO\][^\n]*\n$)"
                                  << "" << false;
    QTest::newRow("logs --until times out")
        << QStringList{"logs", "--until", "no line says this", "--timeout", "1"} << 6 << ""
        << "without a line matching --until" << false;
    // One object per line is not one JSON document, so the last column is false and the pattern
    // checks every line instead.
    QTest::newRow("logs --json --follow")
        << QStringList{"--json", "logs", "--follow", "--until", "INFO", "--timeout", "20"} << 0
        << R"(^(\{"time":"\d\d:\d\d:\d\d\.\d{6}","program":"[a-z0-9-]+","log":"[^\n]*"\}\n)+$)"
        << "" << false;
    QTest::newRow("logs: bad --until")
        << QStringList{"logs", "--until", "(", "--timeout", "1"} << 1 << "^$"
        << "not a regular expression" << false;
    QTest::newRow("logs: bad --level") << QStringList{"logs", "--level", "loud"} << 1 << "^$"
                                       << "loud" << false;
    QTest::newRow("upload: no folder") << QStringList{"upload", "/nonexistent/folder"} << 7 << "^$"
                                       << "is not a folder" << false;
    // The folder exists but only holds the examples, each in a folder of its own. Status 7 also
    // covers the missing folder above and the failed downloads further down.
    QTest::newRow("upload: no program.json") << QStringList{"upload", examples} << 7 << "^$"
                                             << "gives no program id" << false;
    // A left-out entry is shown with the ignore file, the line and the rule that excluded it. The
    // three files counted here are the three that the pipeline test uploads.
    QTest::newRow("upload --show-files")
        << QStringList{"upload", program_folder, "--show-files"} << 0
        << R"(main\.py\n(.*\n)* +left out +build/ \(\.uploadignore line 2: build/\)\n3 files)"
        << "" << false;
    // The certificate is pinned, but save_controller() stored no host key. SSH trust is decided
    // separately, so the command still ends with status 4.
    QTest::newRow("tail: host key unknown") << QStringList{"tail", "--timeout", "10"} << 4 << "^$"
                                            << "no host key is remembered for" << false;
    QTest::newRow("tail --accept-new")
        << QStringList{"--accept-new", "tail", "--until", "controller started", "--timeout", "20"}
        << 0 << "INFO  system: controller started\n$"
        << "" << false;
    QTest::newRow("pin show") << QStringList{"pin", "show", loopback} << 0
                              << "^certificate  SHA256:[0-9a-f]{64}\nhost key     unknown\n$"
                              << "" << false;
    QTest::newRow("pin show: not saved") << QStringList{"pin", "show", "10.9.9.9"} << 1 << "^$"
                                         << "not a saved controller" << false;
    QTest::newRow("controllers --json")
        << QStringList{"--json", "controllers"} << 0
        << R"("address": "127\.0\.0\.1",\n\s+"user": "admin",\n\s+"certificate": "SHA256:[0-9a-f]{64}",\n\s+"host_key": null,\n\s+"last": true)"
        << "" << true;
    // Answered by the simulated controller, whose discovery option is switched on in init().
    QTest::newRow("discover") << QStringList{"--json", "discover", "--seconds", "1.5"} << 0
                              << R"("host": "127\.0\.0\.1")"
                              << "" << true;
    QTest::newRow("unknown option") << QStringList{"--nosuch", "programs"} << 1 << "^$"
                                    << "nosuch" << false;
    QTest::newRow("help: the exit codes")
        << QStringList{"--help"} << 0 << R"(6  time-out \(--until, --timeout\))"
        << "" << false;
    QTest::newRow("a command's help") << QStringList{"upload", "--help"} << 0 << "--show-files"
                                      << "" << false;
}

void TestOrvanectl::commands()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QFETCH(bool, json);

    const Outcome outcome = run(target() + arguments);
    // Both texts go into one arg() call, which fills %2 and %3 together. Chained calls would also
    // replace a %3 that happened to stand in the program's own output.
    const QString said = QStringLiteral("status %1\nstdout:\n%2\nstderr:\n%3")
                             .arg(outcome.code)
                             .arg(outcome.out, outcome.err);
    QVERIFY2(outcome.code == code, qPrintable(said));
    QVERIFY2(QRegularExpression(out).match(outcome.out).hasMatch(), qPrintable(said));
    if (err.isEmpty())
        QVERIFY2(outcome.err.isEmpty(), qPrintable(said));
    else
        QVERIFY2(QRegularExpression(err).match(outcome.err).hasMatch(), qPrintable(said));
    // fromJson() gives a null document for text it cannot parse, including one document followed
    // by anything but white space.
    if (json)
        QVERIFY2(!QJsonDocument::fromJson(outcome.out.toUtf8()).isNull(), qPrintable(said));
}

void TestOrvanectl::trust_data()
{
    QTest::addColumn<Pin>("pin");
    QTest::addColumn<QStringList>("flags");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("pinned_after"); // the simulated controller's certificate

    QTest::newRow("pinned") << Pin::right << QStringList{} << 0 << true;
    QTest::newRow("none pinned: refused") << Pin::none << QStringList{} << 4 << false;
    QTest::newRow("none pinned, --accept-new")
        << Pin::none << QStringList{"--accept-new"} << 0 << true;
    // The braces are placeholders. No controller exists yet when the rows are built, and each row
    // gets its own, so trust() fills in the fingerprint.
    QTest::newRow("none pinned, --fingerprint of it")
        << Pin::none << QStringList{"--fingerprint", "{right}"} << 0 << true;
    QTest::newRow("none pinned, --fingerprint with colons, upper case")
        << Pin::none << QStringList{"--fingerprint", "{right:}"} << 0 << true;
    QTest::newRow("none pinned, another --fingerprint")
        << Pin::none << QStringList{"--fingerprint", "SHA256:" + QString(64, 'b')} << 4 << false;
    // Text that is no fingerprint is a usage error, status 1, while a well-formed one that does
    // not match is a refusal, status 4.
    QTest::newRow("none pinned, --fingerprint not one")
        << Pin::none << QStringList{"--fingerprint", "SHA256:xyz"} << 1 << false;
    // A pin that no longer matches is final in this and the next two rows: the flags that help
    // when nothing is pinned change neither the status nor the saved pin.
    QTest::newRow("changed: refused") << Pin::wrong << QStringList{} << 4 << false;
    QTest::newRow("changed: --accept-new does not help")
        << Pin::wrong << QStringList{"--accept-new"} << 4 << false;
    QTest::newRow("changed: nor --fingerprint of it")
        << Pin::wrong << QStringList{"--fingerprint", "{right}"} << 4 << false;
}

void TestOrvanectl::trust()
{
    QFETCH(Pin, pin);
    QFETCH(QStringList, flags);
    QFETCH(int, code);
    QFETCH(bool, pinned_after);

    // Replaces what init() saved, so the row starts from its own pin.
    save_controller(pin);
    const QString right = certificate_fingerprint(sim->certificate());
    QString with_colons;
    // Takes two digits at a time, so "ab12" becomes "AB:12". The test on i leaves out the colon
    // before the first pair.
    for (int i = 0; i < right.size(); i += 2)
        with_colons += (i ? ":" : "") + right.mid(i, 2).toUpper();
    // The closing brace keeps the two placeholders apart: "{right}" does not occur inside
    // "{right:}", so the order of the replacements does not matter.
    flags.replaceInStrings("{right}", "SHA256:" + right);
    flags.replaceInStrings("{right:}", "SHA256:" + with_colons);

    const Outcome outcome = run(target() + flags + QStringList{"programs"});
    QVERIFY2(outcome.code == code, qPrintable(outcome.err));
    const auto controllers = saved().controllers;
    QCOMPARE(controllers.size(), std::size_t(1));
    // Checks both directions: an accepted certificate must have been saved, and a refused one must
    // not have replaced what was there.
    QCOMPARE(controllers.front()->tls_fingerprint == right, pinned_after);
    if (code == 4) {
        // The presented certificate named; a changed one beside the pin it broke.
        QVERIFY2(outcome.err.contains("Presented SHA-256: " + right), qPrintable(outcome.err));
        if (pin == Pin::wrong)
            QVERIFY2(outcome.err.contains("Pinned SHA-256: " + QString(64, 'a')),
                     qPrintable(outcome.err));
        else
            QVERIFY2(outcome.err.contains("--accept-new"), qPrintable(outcome.err));
        QVERIFY(outcome.out.isEmpty());
    }
}

void TestOrvanectl::credentials_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("password"); // ORVANE_PASSWORD; "-": unset
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("err");

    QTest::newRow("saved credentials") << QStringList{} << "-" << QByteArray() << 0 << "";
    QTest::newRow("--user, ORVANE_PASSWORD")
        << QStringList{"--user", "admin"} << sim_password << QByteArray() << 0 << "";
    // The line ending is not part of the password. If it were kept, the log-in would be refused
    // with status 3 instead of succeeding.
    QTest::newRow("--user, --password-stdin") << QStringList{"--user", "admin", "--password-stdin"}
                                              << "-" << (sim_password + "\r\n").toUtf8() << 0 << "";
    QTest::newRow("wrong password") << QStringList{"--user", "admin"} << "not-it" << QByteArray()
                                    << 3 << "log-in to 127.0.0.1 as admin refused";
    QTest::newRow("wrong user") << QStringList{"--user", "root"} << sim_password << QByteArray()
                                << 3 << "refused";
    // The saved controller has a password for this very user, yet naming a user on the command
    // line asks for one from outside as well.
    QTest::newRow("--user without a password")
        << QStringList{"--user", "admin"} << "-" << QByteArray() << 1 << "ORVANE_PASSWORD";
}

void TestOrvanectl::credentials()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, password);
    QFETCH(QByteArray, input);
    QFETCH(int, code);
    QFETCH(QString, err);

    QMap<QString, QString> environment;
    // run() has already removed an inherited ORVANE_PASSWORD, so leaving it out here really means
    // unset.
    if (password != "-")
        environment.insert("ORVANE_PASSWORD", password);
    const Outcome outcome = run(target() + arguments + QStringList{"programs"}, environment, input);
    QVERIFY2(outcome.code == code, qPrintable(outcome.err));
    QVERIFY2(outcome.err.contains(err), qPrintable(outcome.err));
}

void TestOrvanectl::password_is_never_printed()
{
    // The same password is saved, set in the environment and expected by the controller, so the
    // search finds it whichever source the command used.
    for (const QStringList& how : {QStringList{}, QStringList{"--user", "admin"}}) {
        const Outcome outcome = run(target() + how + QStringList{"--verbose", "programs"},
                                    {{"ORVANE_PASSWORD", sim_password}});
        QCOMPARE(outcome.code, 0);
        // Proves that the log-in message was shown. Without it, the missing password would say
        // nothing about how such messages are printed.
        QVERIFY2(outcome.err.contains("system_auth"), qPrintable(outcome.err)); // traffic shown
        QVERIFY(!outcome.err.contains(sim_password));
        QVERIFY(!outcome.out.contains(sim_password));
    }
}

void TestOrvanectl::unreachable_controller()
{
    // Nothing listens on port 1 in the test's own network.
    const Outcome outcome =
        run({"--controller", loopback, "--port", "1", "--timeout", "5", "programs"});
    // Status 2 covers a controller that cannot be reached as well as a link lost later on.
    QCOMPARE(outcome.code, 2);
    QVERIFY2(outcome.err.contains("cannot reach 127.0.0.1 on port 1"), qPrintable(outcome.err));
}

void TestOrvanectl::controller_choice_data()
{
    QTest::addColumn<QString>("given");       // --controller; empty: none
    QTest::addColumn<QString>("environment"); // ORVANE_CONTROLLER; empty: unset
    QTest::addColumn<bool>("saved_last");     // the window's last controller is saved
    QTest::addColumn<int>("code");
    QTest::newRow("the window's last one") << ""
                                           << "" << true << 0;
    QTest::newRow("ORVANE_CONTROLLER") << "" << loopback << false << 0;
    // The address in the variable is not where the simulated controller listens, so success shows
    // that the option won.
    QTest::newRow("--controller over ORVANE_CONTROLLER") << loopback << "10.9.9.9" << false << 0;
    QTest::newRow("none") << ""
                          << "" << false << 1;
}

void TestOrvanectl::controller_choice()
{
    QFETCH(QString, given);
    QFETCH(QString, environment);
    QFETCH(bool, saved_last);
    QFETCH(int, code);
    // Only the pointer to the last controller is cleared. The entry stays in the list, so its pin
    // and credentials are still found once its address is given.
    if (!saved_last) {
        Preferences preferences = saved();
        preferences.last_controller = nullptr;
        QCOMPARE(save_preferences(preferences, preferences_path()), QString());
    }
    // Built by hand because target() would name the controller in every row. The option is added
    // after the command word, so this also covers options in that place.
    QStringList arguments{"--port", QString::number(sim->port()), "programs"};
    if (!given.isEmpty())
        arguments << "--controller" << given;
    QMap<QString, QString> variables;
    if (!environment.isEmpty())
        variables.insert("ORVANE_CONTROLLER", environment);
    const Outcome outcome = run(arguments, variables);
    QVERIFY2(outcome.code == code, qPrintable(outcome.err));
    if (code == 1)
        QVERIFY2(outcome.err.contains("no controller"), qPrintable(outcome.err));
}

// What a build pipeline runs: upload the example and start it, wait for its
// first log line, stop it.
void TestOrvanectl::pipeline_uploads_starts_waits_and_stops()
{
    const QString folder = examples + "/tank-level-alarm";
    Outcome outcome = run(target() + QStringList{"--json", "upload", folder, "--start"});
    QVERIFY2(outcome.code == 0, qPrintable(outcome.err));
    const QJsonObject uploaded = QJsonDocument::fromJson(outcome.out.toUtf8()).object();
    QCOMPARE(uploaded["program"].toString(), "tank-level-alarm");
    QCOMPARE(uploaded["files"].toInt(), 3);
    QVERIFY(uploaded["started"].toBool());
    // Asks the controller's side whether the archive arrived, instead of trusting what the command
    // printed.
    QVERIFY(!sim->uploaded_archive("tank-level-alarm").isEmpty());

    // A dot matches any line with at least one character, so the command ends at the first line of
    // this program, and exactly one line is printed.
    outcome = run(target() + QStringList{"logs", "--program", "tank-level-alarm", "--until", ".",
                                         "--timeout", "20"});
    QVERIFY2(outcome.code == 0, qPrintable(outcome.err));
    QCOMPARE(outcome.out.count('\n'), 1);
    QVERIFY(outcome.out.contains("[tank-level-alarm] "));

    outcome = run(target() + QStringList{"stop", "tank-level-alarm"});
    QVERIFY2(outcome.code == 0, qPrintable(outcome.err));
    // A separate process asks for the state, so the stop must have taken effect in the controller
    // itself.
    outcome = run(target() + QStringList{"--json", "programs"});
    // Ties the id, the name and the state together in sequence, so a STOPPED that belongs to
    // another program does not count.
    const QRegularExpression stopped(QStringLiteral(
        "\"id\": \"tank-level-alarm\",\n\\s+\"name\": \"[^\"]*\",\n\\s+\"state\": \"STOPPED\""));
    QVERIFY2(stopped.match(outcome.out).hasMatch(), qPrintable(outcome.out));
}

void TestOrvanectl::download_into_a_new_folder_only()
{
    QTemporaryDir into;
    Outcome outcome = run(target() + QStringList{"download", "Pump station control", into.path()});
    QVERIFY2(outcome.code == 0, qPrintable(outcome.err));
    // The program was asked for by its display name, but the folder is named after its id.
    const QString folder = into.filePath("pump-station-control");
    QCOMPARE(outcome.out, QStringLiteral("Downloaded pump-station-control into %1\n").arg(folder));
    QVERIFY(QFileInfo(folder + "/program.json").isFile());

    // An existing folder is never written into.
    outcome = run(target() + QStringList{"download", "pump-station-control", into.path()});
    QCOMPARE(outcome.code, 7);
    QVERIFY2(outcome.err.contains("exists already"), qPrintable(outcome.err));
    // The parent folder does not exist here, and the command fails instead of creating it.
    outcome = run(target() + QStringList{"download", "pump-station-control", into.filePath("no")});
    QCOMPARE(outcome.code, 7);
}

// Unlike run(), it adds target() itself. Callers then wait with the QTRY macros, which keep the
// controller's events running.
void TestOrvanectl::start(QProcess& process, const QStringList& arguments)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("APPDATA", appdata->path());
    env.insert("ORVANE_SECRET_SERVICE", "off");
    process.setProcessEnvironment(env);
    process.start(ORVANECTL, target() + arguments);
}

void TestOrvanectl::dropped_link_ends_logs_with_status_2()
{
    QProcess process;
    start(process, {"logs", "--follow"});
    // A printed line shows that the link is up and the log is being followed. Cutting it earlier
    // could test a failed connection instead of a dropped one.
    QTRY_VERIFY_WITH_TIMEOUT(process.canReadLine(), 20000);
    sim->abort_all_clients();
    QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, 20000);
    QCOMPARE(process.exitCode(), 2);
    QVERIFY(QString::fromUtf8(process.readAllStandardError()).contains("dropped"));
}

// --reconnect: the link dropped twice comes back, and the lines after it
// still reach the pipe, until one matches.
void TestOrvanectl::reconnect_follows_across_a_dropped_link()
{
    QProcess process;
    start(process, {"logs", "--follow", "--reconnect", "--until", "after the gap", "--timeout", "60"});
    for (int drop = 0; drop < 2; ++drop) {
        QTRY_VERIFY_WITH_TIMEOUT(sim->client_count() == 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(process.canReadLine(), 20000);
        // Empties what has been buffered, so the next pass waits for fresh output instead of
        // finding old lines.
        process.readAllStandardOutput();
        sim->abort_all_clients();
        // Waits for the old client to go. Otherwise the check for one client at the top of the
        // next pass could be met before the drop was noticed.
        QTRY_VERIFY_WITH_TIMEOUT(sim->client_count() == 0, 20000);
    }
    // Back, logged in again: a line sent to every client now reaches it.
    QTRY_VERIFY_WITH_TIMEOUT(sim->client_count() == 1, 20000);
    const QByteArray line = R"({"jsonrpc":"2.0","method":"log","params":{"log":"after the gap"}})";
    // Sends the line again at each poll until the process ends, so the test does not hang on a
    // single line arriving at the right moment.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            sim->send_binary_to_all(line);
            return process.state() == QProcess::NotRunning;
        }(),
        20000);
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(QString::fromUtf8(process.readAllStandardOutput()).contains("after the gap"));
    const QString said = QString::fromUtf8(process.readAllStandardError());
    // Each of the two drops must be reported once when it happens and once when the link is back.
    QCOMPARE(said.count("was lost at"), 2);
    QCOMPARE(said.count("is back at"), 2);
}

// The SSH service goes away twice while `tail --reconnect` runs: each loss
// and return is told, and the lines go on after the second. A tail without
// --reconnect ends with status 2 at the first.
void TestOrvanectl::tail_reconnects_across_a_dropped_ssh_link()
{
    QProcess process;
    QProcess without_reconnect;
    // init() saves no host key, so without --accept-new neither tail would get past the SSH trust
    // check.
    start(process, {"--accept-new", "tail", "--reconnect", "--timeout", "60"});
    start(without_reconnect, {"--accept-new", "tail", "--timeout", "60"});
    // Makes sure that the plain tail was connected before the first restart, so its end can be put
    // down to the loss.
    QTRY_VERIFY_WITH_TIMEOUT(without_reconnect.canReadLine(), 20000);
    QString said;
    for (int drop = 1; drop <= 2; ++drop) {
        QTRY_VERIFY_WITH_TIMEOUT(process.canReadLine(), 20000);
        process.readAllStandardOutput();
        sim->restart_ssh(300);
        // Reading stderr empties it, so each poll adds the new text to said and counts over
        // everything so far. The pass ends at the first return in round one and at the second in
        // round two.
        QTRY_VERIFY_WITH_TIMEOUT(
            (said += QString::fromUtf8(process.readAllStandardError())).count("is back at") == drop,
            20000);
    }
    QCOMPARE(without_reconnect.state(), QProcess::NotRunning);
    QCOMPARE(without_reconnect.exitCode(), 2);
    QVERIFY(without_reconnect.readAllStandardError().contains("connection lost"));
    // Drops the lines from before, so the next wait is for new ones.
    process.readAllStandardOutput();
    QTRY_VERIFY_WITH_TIMEOUT(process.canReadLine(), 20000); // lines after the second return
    QCOMPARE(process.state(), QProcess::Running);
    QCOMPARE(said.count("was lost at"), 2);
    // The first retry is announced with a delay between 0.0 and 1.9 s.
    QVERIFY2(said.contains(QRegularExpression("trying again in [01]\\.[0-9] s, attempt 1")),
             qPrintable(said));
    // With no --until to meet, the tail would go on until its 60 s are over, so the test ends it.
    process.terminate();
    QVERIFY(process.waitForFinished(10000));
}

void TestOrvanectl::closed_pipe_ends_quietly()
{
    // The shell reports orvanectl's own status (pipefail); head leaves after one line.
    const QString command = QStringLiteral("set -o pipefail; '%1' %2 logs --follow | head -n 1")
                                .arg(ORVANECTL, target().join(' '));
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("APPDATA", appdata->path());
    env.insert("ORVANE_SECRET_SERVICE", "off");
    process.setProcessEnvironment(env);
    process.start("bash", {"-c", command});
    // There is no --until or --timeout here, so orvanectl ends only by noticing that its reader
    // has gone.
    QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, 30000);
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(process.readAllStandardOutput()).count('\n'), 1);
    // The closed pipe must not show up as an error message either.
    QCOMPARE(process.readAllStandardError(), QByteArray());
}

// Creates a QCoreApplication, which provides the event loop that the controller and the child
// processes need, without requiring a display.
QTEST_GUILESS_MAIN(TestOrvanectl)
#include "test_orvanectl.moc"
