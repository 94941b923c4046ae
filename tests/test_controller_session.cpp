#include "network_isolation.h"
#include "saved_controllers_host.h"
#include "session/controller_session.h"
#include "simulated_controller.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace
{

const QString loopback = QStringLiteral("127.0.0.1");
const QString sim_password = QStringLiteral("s3cret-pass");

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

private:
    void open_session();

    QTemporaryDir dir;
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
    options.port = 0;
    options.password = sim_password;
    options.timeline = false;
    sim = std::make_unique<SimulatedController>(options);
    QString error;
    QVERIFY2(sim->listen(&error), qPrintable(error));
    host = std::make_unique<Host>(dir.filePath("prefs.json"));
    host->add_controller(loopback);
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
    QSignalSpy status(&session->link().signals, &WorkerSignals::connection);
    session->connect_to(loopback);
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
    QTest::newRow("before the log-in")
        << false << ControllerSession::programs_request() << "Not logged in";
    QTest::newRow("refused action")
        << true << request("start", Json::array({"no-such-program"})) << "*";
}

void TestControllerSession::each_reply_reaches_its_own_handler()
{
    QFETCH(bool, logged_in);
    QFETCH(Json, sent);
    QFETCH(QString, refusal);
    if (logged_in)
        session->log_in(QStringLiteral("admin"), sim_password);

    // Two requests in flight, answered in turn: each handler sees its own reply.
    std::vector<ControllerSession::Reply> first, second;
    const qint64 first_id = session->request(
        sent, [&](const ControllerSession::Reply& reply) { first.push_back(reply); }, 10000);
    const qint64 second_id = session->request(
        ControllerSession::heartbeat_request(),
        [&](const ControllerSession::Reply& reply) { second.push_back(reply); }, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(first.size() + second.size(), std::size_t(2), 10000);
    QCOMPARE(first.size(), std::size_t(1));
    QCOMPARE(first[0].message.value("id", Json()), Json(first_id));
    QCOMPARE(second[0].message.value("id", Json()), Json(second_id));
    QVERIFY(!first[0].timed_out && !first[0].link_lost);
    if (refusal.isEmpty()) {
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
            outcome = reply;
        },
        200);
    QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 5000);
    QVERIFY(outcome.timed_out);
    QVERIFY(outcome.message.is_null());
    QVERIFY(outcome.refusal);

    // The link stays up; a reply that comes late is not handed over again.
    sim->set_answering(true);
    QSignalSpy received(session.get(), &ControllerSession::received);
    session->send(ControllerSession::heartbeat_request());
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 5000);
    QCOMPARE(calls, 1);
}

void TestControllerSession::a_lost_link_ends_every_waiting_request()
{
    sim->set_answering(false);
    std::vector<ControllerSession::Reply> outcomes;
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
    QCOMPARE(refusals.size(), refused ? 1 : 0);
    if (refused)
        QCOMPARE(refusals.at(0).at(0).toString(), QStringLiteral("Invalid user name or password"));
    // What is kept of the log-in never holds the password.
    const Json kept = session->requests().value(session->link().message_id - 1);
    QCOMPARE(kept.at("method"), Json("system_auth"));
    if (!password.isEmpty())
        QVERIFY(kept.dump().find(password.toStdString()) == std::string::npos);
}

QTEST_MAIN(TestControllerSession)
#include "test_controller_session.moc"
