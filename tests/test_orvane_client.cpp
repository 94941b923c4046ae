/*
 * Runs OrvaneClient over real TLS WebSocket links on the loopback address against a
 * SimulatedController in the same process, and checks certificate pinning, status reports, request
 * numbering, password masking and the handling of odd, huge or too frequent messages. Signal spies
 * record what client and controller emit, and the QTRY checks turn the event loop so that both
 * ends can make progress. The certificates are made once, before the tests, and a test root is
 * added to the process-wide default TLS configuration, which later sockets share. The Host, which
 * holds the saved controllers and their pins, is made anew for each test and must outlive the
 * clients that are given a raw pointer to it.
 */
#include "link/json_frame.h"
#include "link/orvane_connection.h"
#include "log_capture.h"
#include "network_isolation.h"
#include "saved_controllers_host.h"
#include "simulated_controller.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

namespace
{

// Serves as the address to connect to, the key of the saved record and the name in most test
// certificates, so host name checks match unless a test picks another name.
const QString loopback = QStringLiteral("127.0.0.1");
const QString sim_password = QStringLiteral("s3cret-pass");

// Returns a controller that is already listening. Port 0 lets the system choose a free port, so
// callers must take the number from port() on the result.
std::unique_ptr<SimulatedController> start_sim(const TlsIdentity& identity = TlsIdentity())
{
    SimulatedControllerOptions options;
    options.port = 0;
    options.password = sim_password;
    options.timeline = false;
    options.identity = identity;
    auto sim = std::make_unique<SimulatedController>(options);
    QString error;
    // The QVERIFY family does a bare return and so does not fit a function with a result; qFatal
    // ends the whole run instead.
    if (!sim->listen(&error))
        qFatal("the simulated controller did not start: %s", qPrintable(error));
    return sim;
}

// Turns the recorded signals into status words in the order they were emitted. The spy must watch
// a signal whose first argument is an OrvaneClientState, since value() yields a default state for
// other types.
QStringList words(const QSignalSpy& spy)
{
    QStringList out;
    for (const auto& arguments : spy)
        out << state_text(arguments.at(0).value<OrvaneClientState>());
    return out;
}

// Builds a request without "jsonrpc" or "id", which the client adds as it sends. For example,
// request("programs") gives {"method": "programs", "params": []}.
Json request(const char* method, Json params = Json::array())
{
    return Json{{"method", method}, {"params", std::move(params)}};
}

} // namespace

// Qt Test runs the private slots as tests, with init() before and cleanup() after each test or
// data row. A slot named like a test plus "_data" fills the table of rows for that test and is not
// a test itself.
class TestOrvaneClient : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void first_connection_pins_certificate();
    void trust_decisions_data();
    void trust_decisions();
    void test_root_is_trusted_by_default();
    void refusal_after_acceptance_on_the_same_object();
    void hostname_mismatch_is_logged_once_data();
    void hostname_mismatch_is_logged_once();
    void status_word_comes_before_flag();
    void refused_connection();
    void cancel_while_handshaking();
    void cancel_at_once_data();
    void cancel_at_once();
    void ids_run_on_across_reconnections();
    void lookup_announces_before_the_frame_leaves();
    void login_password_is_masked_in_traffic_only_data();
    void login_password_is_masked_in_traffic_only();
    void send_while_disconnected();
    void ping_only_while_connected();
    void hostile_messages_do_not_break_the_link_data();
    void hostile_messages_do_not_break_the_link();
    void fifty_megabyte_message_is_handled();
    void faster_than_handled_closes_the_link();
    void text_messages_are_ignored();

private:
    void connect_and_wait(OrvaneClient& client);
    void open_link();

    // A simulated controller and a client connected to it, for tests that start linked.
    std::unique_ptr<SimulatedController> linked_sim;
    // Holds a raw pointer to the current host, which is why cleanup() drops it before the host.
    std::unique_ptr<OrvaneClient> linked_client;

    // One directory for the whole run. Each Host is given the same prefs.json in it, so the file
    // may still hold what an earlier test saved.
    QTemporaryDir dir;
    std::unique_ptr<Host> host;
    // Certificates that the trust cases present, by name.
    QMap<QString, TlsIdentity> identities;
};

// Runs once, before the tests; if a check here fails, Qt Test skips them.
void TestOrvaneClient::initTestCase()
{
    REQUIRE_ISOLATED_NETWORK();
    QVERIFY(dir.isValid());
    // Kept in a variable because two entries below need this very certificate: "controller"
    // presents it, and the forged identity is built around it. A second call would make a
    // different key.
    const TlsIdentity controller = make_self_signed_identity(loopback);
    // Stands for a root in the machine's store (an inspecting proxy's, or a
    // public one): every socket with the default configuration trusts it.
    const TlsIdentity root = make_certificate_authority(QStringLiteral("Test Trusted Root"));
    QVERIFY(!root.certificate.isNull());
    // Works on a copy of the current default, so the roots already trusted stay in place. It has
    // to be installed before the tests open their sockets, because a socket takes up the default
    // when it is created.
    QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
    trusting.addCaCertificate(root.certificate);
    QSslConfiguration::setDefaultConfiguration(trusting);
    // The pairs matter: "verifies" and "verifies again" share root and address but are issued
    // separately, and "another key" has the same name as "controller". A check that looked at the
    // issuer or the name instead of the certificate would confuse them.
    identities = {
        {"verifies", make_issued_identity(root, loopback)},
        {"verifies again", make_issued_identity(root, loopback)},
        {"controller", controller},
        {"another key", make_self_signed_identity(loopback)},
        {"forged leaf + pinned", make_forged_identity(controller.certificate, loopback)},
        {"another name", make_self_signed_identity(QStringLiteral("controller.plant.test"))},
    };
    for (const auto& identity : std::as_const(identities))
        QVERIFY(!identity.certificate.isNull());
    // Without the extra certificate in the chain, the forged identity would test nothing beyond
    // the plain "pin different" row.
    QCOMPARE(identities["forged leaf + pinned"].chain.size(), 1);
}

// A new Host for each test and data row keeps saved records and the count of saves from running
// over into the next one.
void TestOrvaneClient::init()
{
    host = std::make_unique<Host>(dir.filePath("prefs.json"));
}

// Also runs after a failed test, so an early return cannot leave a link open for the next one. The
// order is client, controller, host; for tests that use local objects the first two resets do
// nothing.
void TestOrvaneClient::cleanup()
{
    linked_client.reset();
    linked_sim.reset();
    host.reset();
}

// Starts a simulated controller and connects a client to it; the test stops
// here when that fails.
#define OPEN_LINK()                                                                                \
    do {                                                                                           \
        open_link();                                                                               \
        if (QTest::currentTestFailed())                                                            \
            return;                                                                                \
    } while (false)

// Called through OPEN_LINK, because a failed check in here returns from this function alone and
// the test would otherwise go on with a client that is not linked.
void TestOrvaneClient::open_link()
{
    linked_sim = start_sim();
    // The record must exist before connecting, as a controller without one is refused. It has no
    // pin yet, so the certificate presented first is accepted.
    host->add_controller(loopback);
    linked_client = std::make_unique<OrvaneClient>(host.get(), loopback, linked_sim->port());
    connect_and_wait(*linked_client);
}

// Expects a client that is not linked, and passes when exactly "Connecting" and "Connected" are
// reported. The spy is made before connect() so that the first word is not missed. It does not
// check the connected flag, which changes only after the word is out.
void TestOrvaneClient::connect_and_wait(OrvaneClient& client)
{
    QSignalSpy status(&client.signals, &WorkerSignals::connection);
    client.connect();
    QTRY_VERIFY_WITH_TIMEOUT(status.size() >= 2, 10000);
    QCOMPARE(words(status), (QStringList{"Connecting", "Connected"}));
}

void TestOrvaneClient::first_connection_pins_certificate()
{
    auto sim = start_sim();
    auto controller = host->add_controller(loopback);
    OrvaneClient client(host.get(), loopback, sim->port());

    connect_and_wait(client);
    const QString fingerprint = certificate_fingerprint(sim->certificate());
    // Pins are compared as text, so the form has to be fixed: 64 characters in lower case. A
    // change of case would make a saved pin differ from the same certificate.
    QCOMPARE(fingerprint.size(), 64);
    QCOMPARE(fingerprint, fingerprint.toLower());
    QCOMPARE(controller->tls_fingerprint, fingerprint);
    QCOMPARE(host->saves, 1);
    // Reads the file back, because the record in memory alone would not show that the pin survives
    // a restart.
    const Preferences on_disk = load_preferences(host->file);
    QCOMPARE(on_disk.controllers.at(0)->tls_fingerprint, fingerprint);

    // The same certificate again: accepted without saving anything new.
    QSignalSpy status(&client.signals, &WorkerSignals::connection);
    client.close_connection();
    QTRY_VERIFY(!client.connected);
    status.clear();
    connect_and_wait(client);
    QCOMPARE(host->saves, 1);
    QCOMPARE(controller->tls_fingerprint, fingerprint);
}

// The rows follow one rule: the link comes up when a record exists and its pin is either empty or
// equal to the fingerprint of the presented leaf. Identity names must match the keys of
// identities, since value() returns a default identity for an unknown name.
void TestOrvaneClient::trust_decisions_data()
{
    QTest::addColumn<QString>("presented"); // the identity the controller presents
    QTest::addColumn<QString>("saved");     // "no record", "no pin", or the pinned identity
    QTest::addColumn<bool>("connects");
    QTest::addColumn<QString>("pin_after"); // "no record", or the identity pinned afterwards
    QTest::addColumn<int>("mismatch_lines");

    QTest::newRow("no saved record") << "controller"
                                     << "no record" << false << "no record" << 0;
    QTest::newRow("first use pins the leaf") << "controller"
                                             << "no pin" << true << "controller" << 0;
    QTest::newRow("pin equal") << "controller"
                               << "controller" << true << "controller" << 0;
    QTest::newRow("pin different") << "another key"
                                   << "controller" << false << "controller" << 0;
    // The pinned certificate is present in the chain here, but the leaf is another one. The row
    // fails if the pin is looked for anywhere in the chain rather than compared with the leaf.
    QTest::newRow("forged leaf chained to the pinned certificate")
        << "forged leaf + pinned"
        << "controller" << false << "controller" << 0;
    // With the pin equal, a wrong host name is tolerated and logged once. In the next row the same
    // leaf meets a different pin, so it is refused and no such line appears.
    QTest::newRow("pinned leaf without the address")
        << "another name"
        << "another name" << true << "another name" << 1;
    QTest::newRow("leaf without the address, other pin")
        << "another name"
        << "controller" << false << "controller" << 0;
    // A certificate that verifies against a trusted root is held to the pin
    // like any other.
    QTest::newRow("pinned self-signed, then a certificate that verifies")
        << "verifies"
        << "controller" << false << "controller" << 0;
    QTest::newRow("first connection with a certificate that verifies")
        << "verifies"
        << "no pin" << true << "verifies" << 0;
    QTest::newRow("pinned one that verifies, then a self-signed one")
        << "controller"
        << "verifies" << false << "verifies" << 0;
    // Both certificates come from the same trusted root, so this row fails if successful
    // verification is taken as enough to replace the pin.
    QTest::newRow("pinned one that verifies, then another that verifies")
        << "verifies again"
        << "verifies" << false << "verifies" << 0;
    QTest::newRow("no saved record, a certificate that verifies")
        << "verifies"
        << "no record" << false << "no record" << 0;
}

// The premise of the rows above: the test's root really is trusted, so their
// leaf raises no certificate error at all on a socket left to its defaults.
void TestOrvaneClient::test_root_is_trusted_by_default()
{
    auto sim = start_sim(identities.value("verifies"));
    QWebSocket socket;
    QSignalSpy errors(&socket, &QWebSocket::sslErrors);
    QSignalSpy connected(&socket, &QWebSocket::connected);
    // A plain QWebSocket is used on purpose, so the outcome depends on the default TLS
    // configuration and not on the client's own handling of errors.
    socket.open(QUrl(QStringLiteral("wss://%1:%2/api/rpc").arg(loopback).arg(sim->port())));
    QTRY_COMPARE_WITH_TIMEOUT(connected.size(), 1, 10000);
    QCOMPARE(errors.size(), 0);
}

// The controller presents a certificate; the client, once connected, logs in
// at once as the main window does. Where the certificate is refused, the
// password must never reach the server.
void TestOrvaneClient::trust_decisions()
{
    QFETCH(QString, presented);
    QFETCH(QString, saved);
    QFETCH(bool, connects);
    QFETCH(QString, pin_after);
    QFETCH(int, mismatch_lines);

    auto sim = start_sim(identities.value(presented));
    QSignalSpy frames(sim.get(), &SimulatedController::frame_received);
    QSignalSpy clients(sim.get(), &SimulatedController::client_connected);
    // Three starting points: no record at all, a record with an empty pin, and a record pinned to
    // the named identity.
    if (saved != "no record") {
        host->add_controller(loopback,
                             saved == "no pin"
                                 ? QString()
                                 : certificate_fingerprint(identities.value(saved).certificate));
    }
    LogCapture log({"OrvaneClient"});
    OrvaneClient client(host.get(), loopback, sim->port());
    // Connected before the spies and run inside the emission, so the login goes out at the
    // earliest moment a listener could send it, while client.connected is still false.
    QObject::connect(&client.signals, &WorkerSignals::connection, [&](OrvaneClientState state) {
        if (state == OrvaneClientState::CONNECTED)
            client.send(request("system_auth", Json::array({"admin", sim_password.toStdString()})));
    });
    QSignalSpy status(&client.signals, &WorkerSignals::connection);
    QSignalSpy refusals(&client.signals, &WorkerSignals::refused);
    client.connect();
    // Either outcome gives two words: "Connecting", then "Connected" or "Disconnected".
    QTRY_VERIFY_WITH_TIMEOUT(words(status).size() >= 2, 10000);
    QTest::qWait(300); // room for a late "Connected" or a frame that must not come

    QCOMPARE(words(status).first(), "Connecting");
    QCOMPARE(words(status).contains("Connected"), connects);
    if (connects) {
        QTRY_COMPARE(frames.size(), 1);
        QVERIFY(frames.at(0).at(0).toString().contains("system_auth"));
    } else {
        QCOMPARE(words(status).last(), "Disconnected");
        // No frame at the controller means the login, and the password in it, never arrived.
        QCOMPARE(frames.size(), 0);
        QCOMPARE(clients.size(), 0); // the WebSocket upgrade never happened
        QVERIFY(!client.connected);
        // Said once, in the debug pane's log too: the address and, for a pin,
        // both fingerprints.
        QCOMPARE(refusals.size(), 1);
        const QString why = refusals.at(0).at(0).toString();
        QVERIFY2(why.contains(loopback), qPrintable(why));
        // Without a record there is no pin to name, so in that case only the address is required
        // in the message.
        if (saved != "no record") {
            QVERIFY2(why.contains(certificate_fingerprint(identities.value(saved).certificate)),
                     qPrintable(why));
            QVERIFY2(why.contains(certificate_fingerprint(identities.value(presented).certificate)),
                     qPrintable(why));
        }
        // The log line must carry the same text as the refused signal, word for word and a single
        // time.
        QCOMPARE(log.count("CRITICAL " + why), 1);
    }
    if (connects)
        QCOMPARE(refusals.size(), 0);
    QCOMPARE(log.count("CRITICAL Ignoring SSL Hostname Mismatch Error"), mismatch_lines);

    const Preferences on_disk = load_preferences(host->file);
    const ControllerPtr record = host->get_controller_by_ip(loopback);
    if (pin_after == "no record") {
        QVERIFY(!record);
        QCOMPARE(host->saves, 0);
    } else {
        const QString expected = certificate_fingerprint(identities.value(pin_after).certificate);
        QCOMPARE(record->tls_fingerprint, expected);
        // Only a first pin is written: "no pin" gives one save, while an equal pin has nothing new
        // to store and a refused certificate must leave the old pin as it was.
        QCOMPARE(host->saves, saved == "no pin" ? 1 : 0);
        // The file is compared only if this row saved it; otherwise it may hold the result of an
        // earlier row.
        if (host->saves > 0)
            QCOMPARE(on_disk.controllers.at(0)->tls_fingerprint, expected);
    }
}

// Accepting a certificate once must not make the same connection object accept
// it again after the trust is gone.
void TestOrvaneClient::refusal_after_acceptance_on_the_same_object()
{
    auto sim = start_sim(identities.value("controller"));
    QSignalSpy clients(sim.get(), &SimulatedController::client_connected);
    auto controller = host->add_controller(loopback);
    OrvaneClient client(host.get(), loopback, sim->port());
    connect_and_wait(client);
    // One upgrade has been counted so far. The later checks expect this number to stay at 1, which
    // shows that the refused attempts ended before the WebSocket was opened.
    QCOMPARE(clients.size(), 1);
    client.close_connection();
    QTRY_VERIFY(!client.connected);

    // The saved record now pins another certificate: the same errors as before
    // must now end the handshake.
    controller->tls_fingerprint =
        certificate_fingerprint(identities.value("another key").certificate);
    QSignalSpy status(&client.signals, &WorkerSignals::connection);
    client.connect();
    QTRY_VERIFY_WITH_TIMEOUT(words(status).contains("Disconnected"), 10000);
    QTest::qWait(300);
    QVERIFY(!words(status).contains("Connected"));
    QCOMPARE(clients.size(), 1);

    // And with no saved record at all.
    host->preferences.controllers.clear();
    // The "Disconnected" of the previous attempt is still in the spy and would satisfy the next
    // wait at once.
    status.clear();
    client.connect();
    QTRY_VERIFY_WITH_TIMEOUT(words(status).contains("Disconnected"), 10000);
    QTest::qWait(300);
    QVERIFY(!words(status).contains("Connected"));
    QCOMPARE(clients.size(), 1);
}

void TestOrvaneClient::hostname_mismatch_is_logged_once_data()
{
    QTest::addColumn<QString>("certificate_name");
    QTest::addColumn<int>("lines_per_connection");
    QTest::newRow("certificate for the address") << loopback << 0;
    QTest::newRow("certificate for another name") << QStringLiteral("controller.plant.test") << 1;
}

void TestOrvaneClient::hostname_mismatch_is_logged_once()
{
    QFETCH(QString, certificate_name);
    QFETCH(int, lines_per_connection);
    auto sim = start_sim(make_self_signed_identity(certificate_name));
    host->add_controller(loopback);
    LogCapture log({"OrvaneClient"});
    OrvaneClient client(host.get(), loopback, sim->port());

    for (int round = 1; round <= 2; ++round) {
        connect_and_wait(client);
        // The capture runs over both rounds, so the count adds up: for another name it is 1 after
        // the first link and 2 after the second, for the matching address 0 both times. The first
        // round pins the certificate and the second meets an equal pin, and the line is due in
        // both.
        QCOMPARE(log.count("CRITICAL Ignoring SSL Hostname Mismatch Error"),
                 round * lines_per_connection);
        client.close_connection();
        QTRY_VERIFY(!client.connected);
    }
}

// Pins down the order in which a change is reported: first the signal, then the flag. A listener
// that reads client.connected inside the signal sees the old value, false at "Connected" and true
// at "Disconnected", and must go by the state it is passed.
void TestOrvaneClient::status_word_comes_before_flag()
{
    auto sim = start_sim();
    host->add_controller(loopback);
    OrvaneClient client(host.get(), loopback, sim->port());
    QList<QPair<QString, bool>> seen;
    // With no receiver object given, the lambda runs directly within the emission, so it reads the
    // flag as it stands at that moment.
    QObject::connect(&client.signals, &WorkerSignals::connection, [&](OrvaneClientState state) {
        seen.append({state_text(state), client.connected});
    });
    connect_and_wait(client);
    client.close_connection();
    QTRY_VERIFY(seen.size() >= 3);
    QCOMPARE(seen.at(0), qMakePair(QString("Connecting"), false));
    QCOMPARE(seen.at(1), qMakePair(QString("Connected"), false));
    QCOMPARE(seen.at(2), qMakePair(QString("Disconnected"), true));
    QVERIFY(!client.connected);
}

void TestOrvaneClient::refused_connection()
{
    QTcpServer probe; // take a free port, then free it so nothing listens there
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();

    host->add_controller(loopback);
    OrvaneClient client(host.get(), loopback, port);
    QSignalSpy status(&client.signals, &WorkerSignals::connection);
    client.connect();
    // An attempt that never got through must still end in "Disconnected", or a listener would be
    // left at "Connecting".
    QTRY_VERIFY_WITH_TIMEOUT(words(status).contains("Disconnected"), 10000);
    QCOMPARE(words(status).first(), "Connecting");
    QVERIFY(!words(status).contains("Connected"));
    QVERIFY(!client.connected);
}

void TestOrvaneClient::cancel_while_handshaking()
{
    QTcpServer silent; // accepts the connection and never answers the TLS hello
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    host->add_controller(loopback);
    OrvaneClient client(host.get(), loopback, silent.serverPort());
    QSignalSpy status(&client.signals, &WorkerSignals::connection);
    client.connect();
    // Once the server holds a pending connection, TCP is up and the TLS handshake has begun to
    // wait, so the close below falls into that stage and not before it.
    QTRY_VERIFY(silent.hasPendingConnections());
    client.close_connection();
    // The peer will not answer, so the client has to end the attempt by itself within this time.
    QTRY_VERIFY_WITH_TIMEOUT(words(status).contains("Disconnected"), 5000);
    QVERIFY(!words(status).contains("Connected"));
}

void TestOrvaneClient::cancel_at_once_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("address") << loopback;
    QTest::newRow("host name still being looked up") << QStringLiteral("localhost");
}

void TestOrvaneClient::cancel_at_once()
{
    QFETCH(QString, address);
    auto sim = start_sim();
    // With a record saved and a controller listening, the attempt would succeed if the cancel were
    // lost. Without the record a refusal would hide that.
    host->add_controller(address);
    OrvaneClient client(host.get(), address, sim->port());
    QSignalSpy status(&client.signals, &WorkerSignals::connection);
    client.connect();
    client.close_connection(); // before the event loop has even started the attempt
    QTRY_VERIFY_WITH_TIMEOUT(words(status).contains("Disconnected"), 5000);
    // Leaves time for a connection that was still under way to show up as a late "Connected".
    QTest::qWait(300);
    QVERIFY(!words(status).contains("Connected"));
    QVERIFY(!client.connected);
}

// The counter belongs to the client object and not to the link, so an id is not used again after a
// reconnection. Round 0 sends ids 0 and 1, round 1 sends 2 and 3, and message_id then holds the
// next one, 4.
void TestOrvaneClient::ids_run_on_across_reconnections()
{
    auto sim = start_sim();
    host->add_controller(loopback);
    QSignalSpy frames(sim.get(), &SimulatedController::request_received);
    OrvaneClient client(host.get(), loopback, sim->port());

    QList<long long> ids;
    for (int round = 0; round < 2; ++round) {
        connect_and_wait(client);
        client.send(request("programs"));
        client.send(request("devices", Json::array({false})));
        // Waits until both requests have arrived, 2 in the first round and 4 in total after the
        // second, because closing earlier could cut them off.
        QTRY_COMPARE(frames.size(), 2 * (round + 1));
        client.close_connection();
        QTRY_VERIFY(!client.connected);
    }
    for (const auto& arguments : frames)
        ids << arguments.at(0).value<Json>().at("id").get<long long>();
    QCOMPARE(ids, (QList<long long>{0, 1, 2, 3}));
    QCOMPARE(client.message_id, 4);
}

void TestOrvaneClient::lookup_announces_before_the_frame_leaves()
{
    OPEN_LINK();
    OrvaneClient& client = *linked_client;
    SimulatedController& sim = *linked_sim;

    QStringList order;
    // The announcement maps the id, as a string key, to the request as the caller gave it. A
    // failed comparison leaves only the lambda, but "lookup" is then missing from order and the
    // check after send() fails too.
    QObject::connect(&client.signals, &WorkerSignals::lookup, [&](const Json& announcement) {
        QCOMPARE(announcement, (Json{{"0", request("programs")}}));
        order << "lookup";
    });
    QObject::connect(&client.signals, &WorkerSignals::logging,
                     [&](const QString& line) { order << line.left(4); });
    QSignalSpy raw(&sim, &SimulatedController::frame_received);
    client.send(request("programs"));
    // Checked without turning the event loop, so both signals must be emitted inside send(), the
    // announcement first. A listener therefore knows the id before an answer can come.
    QCOMPARE(order, (QStringList{"lookup", ">>> "}));
    QTRY_COMPARE(raw.size(), 1);
    // Fixes the exact frame: two line breaks in front, the keys in this order, and a space after
    // each colon and comma.
    QCOMPARE(raw.at(0).at(0).toString(),
             "\r\n\r\n{\"jsonrpc\": \"2.0\", \"id\": 0, \"method\": \"programs\", \"params\": []}");
}

// The mask is eight asterisks for an empty password as for one of 300 characters, so the log does
// not give away the length.
void TestOrvaneClient::login_password_is_masked_in_traffic_only_data()
{
    QTest::addColumn<Json>("params");
    QTest::addColumn<QString>("logged"); // the params as the traffic line shows them

    QTest::newRow("the right password")
        << Json::array({"admin", sim_password.toStdString()}) << R"(["admin", "********"])";
    QTest::newRow("empty") << Json::array({"admin", ""}) << R"(["admin", "********"])";
    QTest::newRow("long, with non-ASCII")
        << Json::array({"admin", QString(300, QChar(0x00e9)).toStdString()})
        << R"(["admin", "********"])";
    // Hand-written logins of other shapes: only the user name shows.
    QTest::newRow("a third parameter")
        << Json::array({"admin", "pw", "pw again"}) << R"(["admin", "********", "********"])";
    QTest::newRow("named parameters") << Json{{"username", "admin"}, {"password", "pw"}}
                                      << R"({"username": "admin", "password": "********"})";
    QTest::newRow("user name only") << Json::array({"admin"}) << R"(["admin"])";
}

void TestOrvaneClient::login_password_is_masked_in_traffic_only()
{
    QFETCH(Json, params);
    QFETCH(QString, logged);
    OPEN_LINK();
    OrvaneClient& client = *linked_client;
    SimulatedController& sim = *linked_sim;
    QSignalSpy traffic(&client.signals, &WorkerSignals::logging);
    QSignalSpy frames(&sim, &SimulatedController::request_received);

    const Json login = request("system_auth", params);
    client.send(login);
    // The traffic line is emitted within send(), so it can be read here without waiting.
    QCOMPARE(traffic.at(0).at(0).toString(),
             ">>> {\"jsonrpc\": \"2.0\", \"id\": 0, \"method\": \"system_auth\", \"params\": " +
                 logged + "}");
    QTRY_COMPARE(frames.size(), 1);
    // The mask applies to the log line alone; the controller must get the parameters unchanged, or
    // the login would fail.
    QCOMPARE(frames.at(0).at(0).value<Json>().at("params"), login.at("params"));
    QTRY_VERIFY(traffic.size() >= 2); // the controller's answer
    QVERIFY(traffic.at(1).at(0).toString().startsWith("<<< "));
}

// Without a link, requests are still numbered, announced and logged. connect() is not called here,
// so the port given to the client plays no part.
void TestOrvaneClient::send_while_disconnected()
{
    OrvaneClient client(host.get(), loopback, 9);
    QSignalSpy lookups(&client.signals, &WorkerSignals::lookup);
    QSignalSpy traffic(&client.signals, &WorkerSignals::logging);
    client.send(request("programs"));
    // The send signal is a second way into the client and must act like a direct call, drawing on
    // the same counter.
    Q_EMIT client.signals.send(request("devices", Json::array({false})));
    QCOMPARE(lookups.size(), 2);
    QCOMPARE(lookups.at(1).at(0).value<Json>(),
             (Json{{"1", request("devices", Json::array({false}))}}));
    QCOMPARE(traffic.size(), 2);
    QCOMPARE(client.message_id, 2);

    // A hand-written request with its own id is still announced under the counter.
    const Json own_id = {{"method", "programs"}, {"id", 999}, {"params", Json::array()}};
    client.send(own_id);
    QCOMPARE(lookups.at(2).at(0).value<Json>(), (Json{{"2", own_id}}));
    // The caller's id 999 stays in the frame, while the announcement uses key "2" and the counter
    // still moves on from 2 to 3.
    QVERIFY(traffic.at(2).at(0).toString().startsWith(R"(>>> {"jsonrpc": "2.0", "id": 999, )"));
    QCOMPARE(client.message_id, 3);
}

void TestOrvaneClient::ping_only_while_connected()
{
    auto sim = start_sim();
    host->add_controller(loopback);
    OrvaneClient client(host.get(), loopback, sim->port());
    QCOMPARE(client.timer.interval(), 15000);
    QVERIFY(client.timer.isActive());
    client.timer.setInterval(20); // the same timer, ticking faster
    QSignalSpy lookups(&client.signals, &WorkerSignals::lookup);
    QSignalSpy frames(sim.get(), &SimulatedController::request_received);

    // At 20 ms per tick this covers about ten ticks, enough to show that the running timer sends
    // nothing without a link.
    QTest::qWait(200);
    QCOMPARE(lookups.size(), 0); // ticks without a link send nothing

    connect_and_wait(client);
    QTRY_VERIFY(frames.size() >= 3);
    for (const auto& arguments : frames) {
        const Json ping = arguments.at(0).value<Json>();
        QCOMPARE(ping.at("method"), "ping");
        QCOMPARE(ping.at("params"), Json::array());
    }

    client.close_connection();
    QTRY_VERIFY(!client.connected);
    // Taken after the flag has dropped, since pings may go out until then. It counts announcements
    // on the client's side because frames already under way could still reach the controller
    // later.
    const auto sent = lookups.size();
    QTest::qWait(200);
    QCOMPARE(lookups.size(), sent);
}

// Three outcomes are told apart: an empty message leaves no trace, an unreadable one gives a
// critical line, and readable JSON that is not an object gives a traffic line but is not passed on
// as received.
void TestOrvaneClient::hostile_messages_do_not_break_the_link_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<int>("critical_lines");
    QTest::addColumn<int>("traffic_lines");

    QTest::newRow("empty") << QByteArray() << 0 << 0;
    // The byte c3 opens a two-byte UTF-8 sequence, but 28 is a plain "(" and cannot continue it.
    QTest::newRow("invalid UTF-8") << QByteArray("{\"a\": \"\xc3\x28\"}") << 1 << 0;
    QTest::newRow("not JSON") << QByteArray("<html>") << 1 << 0;
    // The brackets balance, so this is well-formed JSON and is turned down for its depth. A reader
    // that recursed once per level could run out of stack here.
    QTest::newRow("100,000 levels of nesting")
        << QByteArray(100000, '[') + QByteArray(100000, ']') << 1 << 0;
    QTest::newRow("100,000 open brackets") << QByteArray(100000, '{') << 1 << 0;
    QTest::newRow("a JSON array is logged, not passed on") << QByteArray("[1, 2]") << 0 << 1;
    QTest::newRow("a bare number") << QByteArray("42") << 0 << 1;
}

void TestOrvaneClient::hostile_messages_do_not_break_the_link()
{
    QFETCH(QByteArray, message);
    QFETCH(int, critical_lines);
    QFETCH(int, traffic_lines);

    OPEN_LINK();
    OrvaneClient& client = *linked_client;
    SimulatedController& sim = *linked_sim;
    LogCapture log({"OrvaneClient"});
    QSignalSpy received(&client.signals, &WorkerSignals::received);
    QSignalSpy traffic(&client.signals, &WorkerSignals::logging);

    sim.send_binary_to_all(message);
    // A well-formed message sent behind the odd one. Since messages are handled in order, its
    // arrival shows that the first has been dealt with and the link still works.
    sim.send_binary_to_all(R"({"jsonrpc": "2.0", "method": "log", "params": {"log": "after"}})");
    QTRY_COMPARE(received.size(), 1);
    QCOMPARE(received.at(0).at(0).value<Json>().at("params").at("log"), "after");
    // The extra line belongs to the message sent behind. For "[1, 2]" this makes two traffic
    // lines, though received has fired just once.
    QCOMPARE(traffic.size(), traffic_lines + 1);

    QStringList critical = log.lines().filter(QRegularExpression("^CRITICAL "));
    QCOMPARE(critical.size(), critical_lines);
    for (const QString& line : critical)
        QVERIFY2(line.startsWith("CRITICAL Unable to read message: "), qPrintable(line));
    QVERIFY(client.connected);
}

// A big message is read away from this thread; the messages and the end of
// the link are still reported in the order they came.
void TestOrvaneClient::fifty_megabyte_message_is_handled()
{
    OPEN_LINK();
    OrvaneClient& client = *linked_client;
    SimulatedController& sim = *linked_sim;
    QSignalSpy traffic(&client.signals, &WorkerSignals::logging);
    QStringList events;
    std::size_t big_log_size = 0;
    QObject::connect(&client.signals, &WorkerSignals::received, &client, [&](const Json& message) {
        // The big message has "params" and the reply has not. The length is read through a
        // reference, which avoids copying 50 MiB of text.
        if (message.contains("params"))
            big_log_size = message.at("params").at("log").get_ref<const std::string&>().size();
        events << QString::fromStdString(message.contains("id") ? "reply" : "log");
    });
    QObject::connect(&client.signals, &WorkerSignals::connection, &client,
                     [&](OrvaneClientState state) {
                         if (state == OrvaneClientState::DISCONNECTED)
                             events << QStringLiteral("disconnected");
                     });

    const QByteArray big = R"({"jsonrpc": "2.0", "method": "log", "params": {"log": ")" +
                           QByteArray(50 * 1024 * 1024, 'x') + "\"}}";
    sim.send_binary_to_all(big);
    sim.send_binary_to_all(R"({"jsonrpc": "2.0", "id": 5, "result": {}})");
    QSignalSpy arrived(client.websocket.get(), &QWebSocket::binaryMessageReceived);
    // Counts messages at the socket, before the client has finished reading them. Closing the link
    // before both are in could lose the second one.
    QTRY_COMPARE_WITH_TIMEOUT(arrived.size(), 2, 60000);
    // The big one is most likely still being read as the link ends.
    client.close_connection();
    QTRY_COMPARE_WITH_TIMEOUT(events.size(), 3, 60000);
    // The short reply takes far less time to read than the big message, yet it has to wait its
    // turn, and the end of the link is reported after both.
    QCOMPARE(events, QStringList({"log", "reply", "disconnected"}));
    QCOMPARE(big_log_size, size_t(50 * 1024 * 1024));
    QVERIFY(!client.connected);
    // The traffic line is cut to a readable length.
    QVERIFY(traffic.at(0).at(0).toString().size() < OrvaneClient::max_logged_characters + 100);
}

// Messages come from the socket one read at a time, all before any is
// handled: what waits is bounded, and the link ends instead of the memory.
void TestOrvaneClient::faster_than_handled_closes_the_link()
{
    OPEN_LINK();
    OrvaneClient& client = *linked_client;
    LogCapture log({"OrvaneClient"});
    QSignalSpy received(&client.signals, &WorkerSignals::received);
    // The limit is 1,048,576 bytes and each message below has 200,058: 200,000 of filler and 58
    // around it. Five make 1,000,290 and fit; a sixth would bring the sum to 1,200,348.
    client.max_pending_bytes = 1024 * 1024;

    const QByteArray message = R"({"jsonrpc": "2.0", "method": "log", "params": {"log": ")" +
                               QByteArray(200 * 1000, 'x') + "\"}}";
    // Calls recv() directly, without returning to the event loop, so no message is passed on
    // between the calls and the waiting bytes add up.
    for (int i = 0; i < 10; ++i)
        client.recv(message); // one read of ten messages: five fit

    QTRY_VERIFY(!client.connected);
    // The five messages that fitted are still delivered, and before the flag drops, so no further
    // wait is needed here.
    QCOMPARE(received.size(), 5);
    const QStringList critical = log.lines().filter(QRegularExpression("^CRITICAL "));
    // Five messages are over the limit, but the first of them ends the link and the rest add no
    // lines.
    QCOMPARE(critical.size(), 1);
    QVERIFY2(critical.at(0).contains("sends faster than its messages can be handled"),
             qPrintable(critical.at(0)));
    // The count must come back to zero; bytes left in it would take room from the messages of a
    // later link.
    QCOMPARE(client.reader.pending_bytes(), 0);
}

void TestOrvaneClient::text_messages_are_ignored()
{
    OPEN_LINK();
    OrvaneClient& client = *linked_client;
    SimulatedController& sim = *linked_sim;
    QSignalSpy received(&client.signals, &WorkerSignals::received);
    QSignalSpy traffic(&client.signals, &WorkerSignals::logging);

    // Sent ahead of the binary message, so once id 2 has arrived the text message has already been
    // passed over.
    sim.send_text_to_all(R"({"jsonrpc": "2.0", "id": 1, "result": {}})");
    sim.send_binary_to_all(R"({"jsonrpc": "2.0", "id": 2, "result": {}})");
    QTRY_COMPARE(received.size(), 1);
    QCOMPARE(received.at(0).at(0).value<Json>().at("id"), 2);
    // The single line belongs to the binary message: a text message is not even logged as traffic.
    QCOMPARE(traffic.size(), 1);
}

// Runs the tests under a QCoreApplication, which gives sockets and timers their event loop without
// needing a display. The include after it is required because the Q_OBJECT class is defined in
// this source file and not in a header.
QTEST_GUILESS_MAIN(TestOrvaneClient)
#include "test_orvane_client.moc"
