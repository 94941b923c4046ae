/*
 * Runs a ControllerSession over loopback against a SimulatedController and checks what a caller
 * gets back: replies matched by id, refusals, timeouts, lost links, log-in results and the end of
 * an upload. init() starts a fresh simulator and opens a session to it before each test row, and
 * cleanup() takes both down, so a test may silence the simulator or drop its clients without
 * touching the next one. The temporary folder is shared by the whole run and holds the preferences
 * path and the program folder to pack. Where an answer has to travel over the link, the tests wait
 * with a time limit on a signal spy or on variables filled by a handler, and compare afterwards.
 */
#include "network_isolation.h"
#include "programs/prepared_upload.h"
#include "saved_controllers_host.h"
#include "session/controller_session.h"
#include "session/upload_run.h"
#include "simulated_controller.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace
{

const QString loopback = QStringLiteral("127.0.0.1");
const QString sim_password = QStringLiteral("s3cret-pass");

// The result carries no id. ControllerSession::request() hands the id back when the request is
// sent, and the tests match replies against that value.
Json request(const char* method, Json params = Json::array())
{
    return Json{{"method", method}, {"params", std::move(params)}};
}

} // namespace

// A session against the simulated controller: requests answered by id,
// refused, never answered, or cut off by a lost link, and the log-in.
class TestControllerSession : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void each_reply_reaches_its_own_handler_data();
    void each_reply_reaches_its_own_handler();
    void a_request_not_answered_times_out_once();
    void a_lost_link_ends_every_waiting_request();
    void log_in_refusal_is_reported_data();
    void log_in_refusal_is_reported();
    void upload_runs_to_its_end_data();
    void upload_runs_to_its_end();
    void cancelled_upload_sends_nothing_more();
    void kept_requests_are_bounded();
    void listings_are_read_from_replies_data();
    void listings_are_read_from_replies();

private:
    void open_session();

    QTemporaryDir dir;
    // The session is built on a raw pointer to the host, so the host has to outlive it. cleanup()
    // resets the session first and the host last, and the reverse order in which members are
    // destroyed agrees with that.
    std::unique_ptr<Host> host;
    std::unique_ptr<SimulatedController> sim;
    std::unique_ptr<ControllerSession> session;
};

void TestControllerSession::initTestCase()
{
    REQUIRE_ISOLATED_NETWORK();
    QVERIFY(dir.isValid());
}

void TestControllerSession::init()
{
    SimulatedControllerOptions options;
    // Port 0 asks the system for a free port, so runs side by side do not collide. open_session()
    // reads the port really taken from sim->port(), which is why listen() has to come first.
    options.port = 0;
    options.password = sim_password;
    options.timeline = false;
    sim = std::make_unique<SimulatedController>(options);
    QString error;
    QVERIFY2(sim->listen(&error), qPrintable(error));
    host = std::make_unique<Host>(dir.filePath("prefs.json"));
    host->add_controller(loopback);
    // Comes last because a failed check inside open_session() returns from that function alone;
    // anything placed after this call would still run without a connection.
    open_session();
}

void TestControllerSession::cleanup()
{
    session.reset();
    sim.reset();
    host.reset();
}

void TestControllerSession::open_session()
{
    session = std::make_unique<ControllerSession>(host.get(), sim->port(),
                                                  logging::named_logger("SessionTest"));
    // The spy has to be in place before connect_to(), or an early state report could be missed and
    // the wait below would run out.
    QSignalSpy status(&session->link().signals, &WorkerSignals::connection);
    session->connect_to(loopback);
    // The first report need not be the final state, so the check waits for a second one and then
    // looks at the last.
    QTRY_VERIFY_WITH_TIMEOUT(status.size() >= 2, 10000);
    QCOMPARE(status.last().at(0).value<OrvaneClientState>(), OrvaneClientState::CONNECTED);
}

void TestControllerSession::each_reply_reaches_its_own_handler_data()
{
    QTest::addColumn<bool>("logged_in");
    QTest::addColumn<Json>("sent");
    QTest::addColumn<QString>("refusal"); // empty: done

    QTest::newRow("listing") << true << ControllerSession::programs_request() << QString();
    QTest::newRow("devices") << true << ControllerSession::devices_request() << QString();
    QTest::newRow("unknown method") << true << request("noSuchMethod") << "Method not found";
    // The same request as in the first row, sent without a log-in, so the missing log-in is the
    // one thing that can turn success into a refusal.
    QTest::newRow("before the log-in")
        << false << ControllerSession::programs_request() << "Not logged in";
    // The asterisk stands for a refusal whose wording is not compared; the test then only asks
    // that there is one.
    QTest::newRow("refused action")
        << true << request("start", Json::array({"no-such-program"})) << "*";
}

void TestControllerSession::each_reply_reaches_its_own_handler()
{
    QFETCH(bool, logged_in);
    QFETCH(Json, sent);
    QFETCH(QString, refusal);
    // The log-in's reply is not awaited. The requests below go out behind it on the same link and
    // count on the controller handling them in order.
    if (logged_in)
        session->log_in(QStringLiteral("admin"), sim_password);

    // Two requests in flight, answered in turn: each handler sees its own reply.
    std::vector<ControllerSession::Reply> first, second;
    const qint64 first_id = session->request(
        sent, [&](const ControllerSession::Reply& reply) { first.push_back(reply); }, 10000);
    const qint64 second_id = session->request(
        ControllerSession::heartbeat_request(),
        [&](const ControllerSession::Reply& reply) { second.push_back(reply); }, 10000);
    // Waiting on the sum also ends when a reply reaches the wrong handler: sizes 2 and 0 pass here
    // and fail in the next line. A sum of 2 with one reply in first leaves exactly one in second,
    // so both can be indexed.
    QTRY_COMPARE_WITH_TIMEOUT(first.size() + second.size(), std::size_t(2), 10000);
    QCOMPARE(first.size(), std::size_t(1));
    QCOMPARE(first[0].message.value("id", Json()), Json(first_id));
    QCOMPARE(second[0].message.value("id", Json()), Json(second_id));
    QVERIFY(!first[0].timed_out && !first[0].link_lost);
    if (refusal.isEmpty()) {
        // value_or() keeps the message valid when there is no refusal, since the macro may
        // evaluate it even though the check holds.
        QVERIFY2(!first[0].refusal, first[0].refusal.value_or("").c_str());
        QVERIFY(first[0].message.at("result").contains("value"));
    } else {
        QVERIFY(first[0].refusal);
        if (refusal != "*")
            QCOMPARE(QString::fromStdString(*first[0].refusal), refusal);
    }
    // The requests stay recorded under their ids, as kept for routing.
    QCOMPARE(session->requests().value(first_id).at("method"), sent.at("method"));
}

void TestControllerSession::a_request_not_answered_times_out_once()
{
    sim->set_answering(false);
    int calls = 0;
    ControllerSession::Reply outcome;
    session->request(
        ControllerSession::heartbeat_request(),
        [&](const ControllerSession::Reply& reply) {
            ++calls;
            // The reply comes in by reference, so a copy is kept for the checks that follow the
            // wait.
            outcome = reply;
        },
        200);
    QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 5000);
    QVERIFY(outcome.timed_out);
    QVERIFY(outcome.message.is_null());
    // A timeout fills in refusal as well, so a caller that looks at refusal alone still learns of
    // the failure. The message stays null because there is no reply to show.
    QVERIFY(outcome.refusal);

    // The link stays up; a reply that comes late is not handed over again.
    sim->set_answering(true);
    QSignalSpy received(session.get(), &ControllerSession::received);
    // send() takes no handler here, so the reply shows up through the received signal, while calls
    // must stay at 1.
    session->send(ControllerSession::heartbeat_request());
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 5000);
    QCOMPARE(calls, 1);
}

void TestControllerSession::a_lost_link_ends_every_waiting_request()
{
    sim->set_answering(false);
    std::vector<ControllerSession::Reply> outcomes;
    // The limit of 60 s lies far beyond the 10 s wait below, so an outcome that arrives in time
    // comes from the lost link and not from a timeout. With answering off, all three are still
    // waiting when the link is cut.
    for (int i = 0; i < 3; ++i)
        session->request(
            ControllerSession::programs_request(),
            [&](const ControllerSession::Reply& reply) { outcomes.push_back(reply); }, 60000);
    sim->abort_all_clients();
    QTRY_COMPARE_WITH_TIMEOUT(outcomes.size(), std::size_t(3), 10000);
    for (const auto& outcome : outcomes) {
        QVERIFY(outcome.link_lost);
        QVERIFY(!outcome.timed_out);
        QVERIFY(outcome.refusal);
    }
}

void TestControllerSession::log_in_refusal_is_reported_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("refused");
    QTest::newRow("right") << "admin" << sim_password << false;
    QTest::newRow("wrong password") << "admin"
                                    << "guess" << true;
    QTest::newRow("wrong user") << "root" << sim_password << true;
    // Even an empty log-in is sent and answered by the controller; the test waits for a reply in
    // this row as in the others.
    QTest::newRow("empty") << ""
                           << "" << true;
}

void TestControllerSession::log_in_refusal_is_reported()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, refused);
    QSignalSpy refusals(session.get(), &ControllerSession::log_in_refused);
    QSignalSpy received(session.get(), &ControllerSession::received);
    session->log_in(user, password);
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 10000);
    // Counted as soon as the reply has been seen, so log_in_refused has to be emitted by the time
    // received is noticed.
    QCOMPARE(refusals.size(), refused ? 1 : 0);
    if (refused)
        QCOMPARE(refusals.at(0).at(0).toString(), QStringLiteral("Invalid user name or password"));
    // What is kept of the log-in never holds the password.
    const Json kept = session->requests().value(session->link().message_id - 1);
    // The id looked up is message_id minus 1, because the counter already stands at the next
    // message once the log-in has gone out. This comparison proves that the entry found is the
    // log-in.
    QCOMPARE(kept.at("method"), Json("system_auth"));
    // An empty text is found at position 0 of every string, so the row with the empty password
    // would fail the search for no reason.
    if (!password.isEmpty())
        QVERIFY(kept.dump().find(password.toStdString()) == std::string::npos);
}

// A program folder packed as the window and the command line pack it.
QByteArray packed_program(const QString& folder)
{
    // Can be called again for the same folder: mkpath() accepts an existing one, and opening with
    // WriteOnly empties the old files.
    QDir().mkpath(folder);
    QFile manifest(folder + "/program.json");
    // A failure gives an empty archive, which upload_runs_to_its_end() catches with its size
    // check.
    if (!manifest.open(QIODevice::WriteOnly))
        return {};
    manifest.write(R"({"id": "demo", "name": "Demo", "provider": "python"})");
    manifest.close();
    // Several slices' worth that does not compress, so that the exchange
    // runs more than one round.
    QFile data(folder + "/table.bin");
    if (!data.open(QIODevice::WriteOnly))
        return {};
    QByteArray bytes(20000, Qt::Uninitialized);
    // The fixed seed gives the same bytes in every run. fillRange() counts in 32-bit words: 20000
    // / 4 = 5000 words cover the uninitialized array to its last byte, which needs a size
    // divisible by 4.
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    data.write(bytes);
    // Both files are closed before packing, so that no written bytes are still buffered when the
    // folder is read.
    data.close();
    return prepare_upload(folder, logging::named_logger("SessionTest")).archive.bytes;
}

void TestControllerSession::upload_runs_to_its_end_data()
{
    QTest::addColumn<QString>("program_id");
    QTest::addColumn<QString>("how");     // whole, garbage, hang, drop
    QTest::addColumn<QString>("failure"); // a pattern; empty: uploaded
    QTest::newRow("uploaded") << "demo"
                              << "whole"
                              << "";
    QTest::newRow("refused at the start") << ""
                                          << "whole"
                                          << "^refused by the controller: The program id is empty$";
    // This pattern has no closing anchor, so whatever detail follows the fixed words is not
    // compared.
    QTest::newRow("refused at the end") << "demo"
                                        << "garbage"
                                        << "^refused by the controller: The archive is unusable";
    QTest::newRow("no reply") << "demo"
                              << "hang"
                              << "^given up: no reply in time$";
    QTest::newRow("link lost") << "demo"
                               << "drop"
                               << "^given up: the link went down$";
}

void TestControllerSession::upload_runs_to_its_end()
{
    QFETCH(QString, program_id);
    QFETCH(QString, how);
    QFETCH(QString, failure);
    session->log_in(QStringLiteral("admin"), sim_password);
    const QByteArray archive =
        how == "garbage" ? QByteArray(9000, 'z') : packed_program(dir.filePath("program"));
    // More than two slices keep the upload under way when the "drop" row cuts the link after the
    // first progress report.
    QVERIFY(archive.size() > 2 * ProgramUpload::slice_size);

    UploadRun upload(*session, Json(program_id.toStdString()), archive);
    // Set before start() so that the "hang" row gives up long before the 10 s wait below ends.
    upload.reply_timeout = 300;
    QSignalSpy progress(&upload, &UploadRun::progress);
    QSignalSpy finished(&upload, &UploadRun::finished);
    // Silenced before start(), so not even the first request of the upload is answered.
    if (how == "hang")
        sim->set_answering(false);
    upload.start();
    if (how == "drop") {
        QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty(), 10000);
        // Answering stops first, so that no further reply can move the upload on before the
        // clients are cut off.
        sim->set_answering(false);
        sim->abort_all_clients();
    }
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
    const QString said = finished.at(0).at(0).toString();
    if (failure.isEmpty()) {
        QVERIFY2(said.isEmpty(), qPrintable(said));
        QCOMPARE(progress.last().at(0).toInt(), 100);
        // The controller holds exactly what was sent.
        QCOMPARE(sim->uploaded_archive("demo"), archive);
    } else {
        QVERIFY2(QRegularExpression(failure).match(said).hasMatch(), qPrintable(said));
    }
    QVERIFY(!upload.running());
    // Lets events run a little longer, so that a second finished signal would be seen; a run has
    // to report its end exactly once.
    QTest::qWait(50);
    QCOMPARE(finished.size(), 1);
}

void TestControllerSession::cancelled_upload_sends_nothing_more()
{
    session->log_in(QStringLiteral("admin"), sim_password);
    UploadRun upload(*session, Json("demo"), packed_program(dir.filePath("program")));
    QSignalSpy finished(&upload, &UploadRun::finished);
    QSignalSpy requests(sim.get(), &SimulatedController::request_received);
    QSignalSpy received(session.get(), &ControllerSession::received);
    upload.start();
    upload.cancel();
    // There is no wait in between, so cancel() has to emit finished before it returns.
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toString(), QStringLiteral("cancelled"));
    // The log-in's reply and the start's acknowledgement come; nothing follows.
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), 2, 10000);
    QTest::qWait(100);
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests.last().at(0).value<Json>().at("method"), Json("uploadStart"));
}

void TestControllerSession::kept_requests_are_bounded()
{
    const qint64 count = ControllerSession::max_kept_requests + 50;
    // Records go in directly, without sending. With 50 more than the limit, ids 0 to 49 have to
    // give way, so 49 is gone, 50 is the oldest one kept and count - 1 the newest.
    for (qint64 id = 0; id < count; ++id)
        session->record_sent(Json{{std::to_string(id), ControllerSession::heartbeat_request()}});
    QCOMPARE(session->requests().size(), ControllerSession::max_kept_requests);
    QVERIFY(!session->requests().contains(49));
    QVERIFY(session->requests().contains(50));
    QVERIFY(session->requests().contains(count - 1));
}

void TestControllerSession::listings_are_read_from_replies_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<int>("entries"); // -1: no listing

    // Each kind has its own sign of success: programs need the reason "success" and a list as
    // value, devices need the number 0 as code and a list as value, and for discovered the result
    // is itself the list.
    QTest::newRow("programs") << "programs" << R"({"result":{"reason":"success","value":[{},{}]}})"
                              << 2;
    QTest::newRow("programs refused")
        << "programs" << R"({"result":{"reason":"not logged in","value":[{}]}})" << -1;
    QTest::newRow("programs without reason") << "programs" << R"({"result":{"value":[{}]}})" << -1;
    QTest::newRow("programs value not a list")
        << "programs" << R"({"result":{"reason":"success","value":{"a":1}}})" << -1;
    QTest::newRow("programs error reply")
        << "programs" << R"({"error":{"code":-32601,"message":"no"}})" << -1;
    QTest::newRow("devices") << "devices" << R"({"result":{"code":0,"value":[{}]}})" << 1;
    // An empty list is still a listing and counts 0 entries, unlike the -1 of a reply that holds
    // none.
    QTest::newRow("devices empty") << "devices" << R"({"result":{"code":0,"value":[]}})" << 0;
    QTest::newRow("devices code 1") << "devices" << R"({"result":{"code":1,"value":[{}]}})" << -1;
    QTest::newRow("devices code as text")
        << "devices" << R"({"result":{"code":"0","value":[{}]}})" << -1;
    QTest::newRow("devices result a list") << "devices" << R"({"result":[{}]})" << -1;
    QTest::newRow("discovered") << "discovered" << R"({"result":[{},{},{}]})" << 3;
    QTest::newRow("discovered an object")
        << "discovered" << R"({"result":{"value":[{}]}})" << -1;
    QTest::newRow("discovered no result") << "discovered" << R"({"id":4})" << -1;
}

// What the window's lists and the command line both take from a reply.
void TestControllerSession::listings_are_read_from_replies()
{
    QFETCH(QString, method);
    QFETCH(QString, reply);
    QFETCH(int, entries);

    // Kept in a variable, because the pointer returned below may lead into this message.
    const Json message = Json::parse(reply.toStdString());
    const Json* listing = method == "programs" ? ControllerSession::programs_listing(message)
                          : method == "devices" ? ControllerSession::devices_listing(message)
                                                : ControllerSession::discovered_listing(message);
    QCOMPARE(listing ? int(listing->size()) : -1, entries);
}

// Supplies the application object and event handling that the link and the waits need. The moc
// include after it is required because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestControllerSession)
#include "test_controller_session.moc"
