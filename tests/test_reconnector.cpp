/*
 * Runs a real session and its reconnector against a simulated controller on a fixed loopback port,
 * then breaks the link in different ways. After open_session has joined them, a spy on the link's
 * state tells whether it is up, while the reconnector's own signals tell about losses and about
 * giving up. Timings are cut to tenths of a second, so several tries fit in one test. The session
 * holds a pointer to the host, so the host is made before it and taken down after it.
 */
#include "network_isolation.h"
#include "saved_controllers_host.h"
#include "session/controller_session.h"
#include "session/reconnector.h"
#include "simulated_controller.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace
{

const QString loopback = QStringLiteral("127.0.0.1");
const QString sim_password = QStringLiteral("s3cret-pass");
// A port of its own: the controller comes back on it after a restart.
constexpr quint16 sim_port = 47443;
// The series in tenths of a second, so that a test runs several tries.
const ReconnectSchedule::Timing quick{100, 400, 0.2, 60000};
// How long a ping may stay unanswered before the link counts as lost; the "hang" row depends on
// it.
constexpr int quick_ping_reply_ms = 300;
constexpr int wait_ms = 10000;

Json ping()
{
    return Json{{"method", "ping"}, {"params", Json::array()}};
}

} // namespace

// A link lost without the user asking comes back by itself against the
// simulated controller; one the user ended, or whose certificate or log-in
// was refused, does not.
class TestReconnector : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void lost_link_comes_back_data();
    void lost_link_comes_back();
    void tries_go_on_while_the_controller_is_away();
    void no_retry_data();
    void no_retry();

private:
    void start_controller();
    void open_session(const QString& fingerprint = {});
    bool connected() const;

    // Shared by the whole run, so each new Host is given the same preferences path.
    QTemporaryDir dir;
    std::unique_ptr<Host> host;
    std::unique_ptr<SimulatedController> sim;
    std::unique_ptr<ControllerSession> session;
    Reconnector* reconnector = nullptr;
    // Holds the state changes of the link in order; the last entry is the present state.
    std::unique_ptr<QSignalSpy> states;
};

void TestReconnector::initTestCase()
{
    REQUIRE_ISOLATED_NETWORK();
    QVERIFY(dir.isValid());
}

void TestReconnector::init()
{
    start_controller();
    host = std::make_unique<Host>(dir.filePath("prefs.json"));
}

void TestReconnector::cleanup()
{
    // The spy watches the session's link and the session uses the host, so they go in that order.
    states.reset();
    session.reset();
    sim.reset();
    host.reset();
}

void TestReconnector::start_controller()
{
    SimulatedControllerOptions options;
    options.port = sim_port;
    options.password = sim_password;
    options.timeline = false;
    // Every controller built here takes the same port, so one that is to be replaced must be
    // destroyed before this runs.
    sim = std::make_unique<SimulatedController>(options);
    QString error;
    QVERIFY2(sim->listen(&error), qPrintable(error));
}

void TestReconnector::open_session(const QString& fingerprint)
{
    host->add_controller(loopback, fingerprint);
    session = std::make_unique<ControllerSession>(host.get(), sim_port,
                                                  logging::named_logger("ReconnectTest"));
    reconnector = new Reconnector(*session, quick, quick_ping_reply_ms);
    // The reconnector and the spy are both in place before anything connects, so the first state
    // change is not missed.
    states = std::make_unique<QSignalSpy>(&session->link().signals, &WorkerSignals::connection);
    reconnector->connect_to(loopback);
    session->connect_to(loopback);
}

bool TestReconnector::connected() const
{
    // Before the first state change the spy is empty and last() must not be called on it.
    return !states->isEmpty() &&
           states->last().at(0).value<OrvaneClientState>() == OrvaneClientState::CONNECTED;
}

void TestReconnector::lost_link_comes_back_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("why");

    // The texts are compared word for word with the reason in the reported loss. A drop and a
    // restart give the same reason, but after a drop the port goes on listening.
    QTest::newRow("the controller drops the link") << "drop" << "closed by the controller";
    QTest::newRow("the controller restarts") << "restart" << "closed by the controller";
    QTest::newRow("no reply to a ping") << "hang" << "no reply to ping";
}

void TestReconnector::lost_link_comes_back()
{
    QFETCH(QString, how);
    QFETCH(QString, why);

    open_session();
    QTRY_VERIFY_WITH_TIMEOUT(connected(), wait_ms);
    // Made only once the link is up, so its first entry is the loss caused below.
    QSignalSpy lost(reconnector, &Reconnector::lost);
    QElapsedTimer back; // from the moment the controller can be had again
    if (how == "drop") {
        sim->abort_all_clients();
        back.start();
    } else if (how == "restart") {
        sim->close(); // links dropped, new ones refused for a while
        // The first try comes after at most 120 ms and so finds the port closed. The second comes
        // 240 to 360 ms after the loss and may or may not succeed, which is why the number of
        // losses is left unchecked for this row. With the controller as context, the timer dies
        // with it.
        QTimer::singleShot(300, sim.get(), [this, &back] {
            QVERIFY(sim->listen());
            back.start();
        });
    } else {
        // The link itself stays open; the ping sent next gets no reply, and that alone has to
        // count as a loss.
        sim->set_answering(false);
        session->send(ping());
    }
    QTRY_VERIFY_WITH_TIMEOUT(!lost.isEmpty(), wait_ms);
    const auto first = lost.first().at(0).value<Reconnector::Loss>();
    QCOMPARE(first.why, why);
    QCOMPARE(first.attempt, 1);
    // The first wait is 100 ms with a spread of 0.2, so 80 to 120.
    QVERIFY2(first.wait_ms >= 80 && first.wait_ms <= 120,
             qPrintable(QString::number(first.wait_ms)));
    // Answers are switched on only after the loss was reported, or a late reply could save the
    // link and leave nothing to test.
    if (how == "hang") {
        sim->set_answering(true);
        back.start();
    }

    QTRY_VERIFY_WITH_TIMEOUT(connected(), wait_ms);
    // Within the wait under way when the controller came back, and the handshake.
    const auto last = lost.last().at(0).value<Reconnector::Loss>();
    QVERIFY2(back.elapsed() <= last.wait_ms + 1000, qPrintable(QString::number(back.elapsed())));
    if (how != "restart")
        QCOMPARE(lost.size(), 1);
    // The new link logs in and answers as before.
    bool answered = false;
    // The log-in is not waited for: the request goes right behind it, and the listing in its reply
    // shows that the new link is of full use.
    session->log_in(QStringLiteral("admin"), sim_password);
    session->request(ControllerSession::programs_request(),
                     [&](const ControllerSession::Reply& reply) {
                         answered = ControllerSession::programs_listing(reply.message);
                     },
                     wait_ms);
    QTRY_VERIFY_WITH_TIMEOUT(answered, wait_ms);
}

// Each failed try waits twice as long as the one before, up to the longest.
void TestReconnector::tries_go_on_while_the_controller_is_away()
{
    open_session();
    QTRY_VERIFY_WITH_TIMEOUT(connected(), wait_ms);
    QSignalSpy lost(reconnector, &Reconnector::lost);
    sim->close(); // gone, and nothing listens
    // A loss is reported for the broken link and again for each failed try, so four reports give
    // four waits to compare.
    QTRY_VERIFY_WITH_TIMEOUT(lost.size() >= 4, wait_ms);
    // The fourth wait would be 800 by doubling, but the timing's longest is 400. With the spread
    // the allowed ranges are 80 to 120, 160 to 240, and twice 320 to 480.
    const QList<qint64> plain{100, 200, 400, 400};
    for (int i = 0; i < plain.size(); ++i) {
        const auto loss = lost.at(i).at(0).value<Reconnector::Loss>();
        QCOMPARE(loss.attempt, i + 1);
        QVERIFY2(loss.wait_ms >= plain[i] * 8 / 10 && loss.wait_ms <= plain[i] * 12 / 10,
                 qPrintable(QString::number(loss.wait_ms)));
    }
    // The same controller object listens again, unlike the "replaced" row of no_retry, where a new
    // one brings another certificate.
    QVERIFY(sim->listen());
    QTRY_VERIFY_WITH_TIMEOUT(connected(), wait_ms);
}

void TestReconnector::no_retry_data()
{
    // `given_up` is the text the signal must carry, with an empty one meaning that no such signal
    // may come; `losses` is how many losses are reported before the end.
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("given_up");
    QTest::addColumn<int>("losses");

    QTest::newRow("the user disconnects") << "disconnect" << "" << 0;
    QTest::newRow("the first connection fails") << "unreachable" << "" << 0;
    QTest::newRow("a changed certificate") << "certificate" << "certificate refused" << 0;
    QTest::newRow("a changed certificate on the way back")
        << "replaced" << "certificate refused" << 1;
    QTest::newRow("a refused log-in") << "log-in" << "log-in refused" << 0;
}

void TestReconnector::no_retry()
{
    QFETCH(QString, how);
    QFETCH(QString, given_up);
    QFETCH(int, losses);

    // Closed before the session starts, so the very first connection fails and no link exists that
    // could be lost.
    if (how == "unreachable")
        sim->close();
    open_session(how == "certificate" ? QString(64, QLatin1Char('0')) : QString());
    // Attached after connecting has begun; this rests on the outcome arriving only when the waits
    // below run the event loop.
    QSignalSpy lost(reconnector, &Reconnector::lost);
    QSignalSpy ended(reconnector, &Reconnector::given_up);
    if (how == "unreachable") {
        QTRY_VERIFY_WITH_TIMEOUT(!states->isEmpty() && !connected(), wait_ms);
    } else if (how == "certificate") {
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, wait_ms);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(connected(), wait_ms);
        if (how == "disconnect") {
            // The reconnector is stopped before the session closes, so the closing is not taken
            // for a loss.
            reconnector->stop();
            session->close();
        } else if (how == "replaced") {
            // Another device answers at the address, with a certificate of its own.
            sim.reset();
            // The old controller has gone and freed the port. Its going is the one loss of this
            // row; the try that follows meets the new certificate and ends the series.
            start_controller();
            QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, wait_ms);
        } else {
            session->log_in(QStringLiteral("admin"), QStringLiteral("wrong"));
            QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, wait_ms);
            // The link is dropped after the refusal to show that the reconnector has already given
            // up: no loss may be reported for it.
            sim->abort_all_clients();
        }
    }
    QTRY_VERIFY_WITH_TIMEOUT(!connected(), wait_ms);
    // Well past the first few waits: nothing is tried.
    QTest::qWait(600);
    QCOMPARE(lost.size(), losses);
    QVERIFY(!reconnector->waiting());
    QVERIFY(!connected());
    // Without a signal the spy has no first entry, so an empty text stands in and matches the rows
    // that expect none.
    QCOMPARE(ended.isEmpty() ? QString() : ended.first().at(0).toString(), given_up);
}

QTEST_GUILESS_MAIN(TestReconnector)
#include "test_reconnector.moc"
