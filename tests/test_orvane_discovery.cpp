// Controller discovery on loopback: the broadcast, the answers it passes on
// and those it drops, the simulated controller's answer, and a flood.
#include "discovery_responder.h"
#include "link/orvane_discovery.h"
#include "log_capture.h"
#include "network_isolation.h"

#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>
#include <algorithm>
#include <numeric>

namespace
{

// Upper limit for the waits that turn the event loop. They end as soon as their condition holds,
// so only a failing test spends the full 5 s.
constexpr int wait_ms = 5000;
// A valid answer that the tests send last. Datagrams from one loopback sender are read in the
// order sent, so once this one is passed on, whatever went before it has been dealt with. That
// lets a test assert that something was dropped without a fixed sleep.
const QByteArray sentinel = R"({"host": "sentinel.test", "port": 1})";

QString host_of(const Json& reply)
{
    return QString::fromStdString(reply.at("host").get<std::string>());
}

// Goes through the JSON writer instead of pasting text together, so a host holding a newline, a
// tab or a control character is escaped in the datagram and parses back to exactly the same text.
QByteArray answer(const Json& host)
{
    return QByteArray::fromStdString(Json{{"host", host}, {"port", 443}}.dump());
}

// Waits, without turning the event loop, until the socket holds a datagram.
bool arrived(QUdpSocket& socket)
{
    // About a second at most, in steps of 1 ms. Sleeping instead of running the event loop keeps
    // the discovery's readyRead slot from taking the datagram, so it is still in the socket when
    // this returns true.
    for (int i = 0; i < 1000 && !socket.hasPendingDatagrams(); ++i)
        QThread::msleep(1);
    return socket.hasPendingDatagrams();
}

} // namespace

class TestOrvaneDiscovery : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The cases broadcast and use the fixed port 5000. Outside a network of their own they could
    // reach other hosts or meet a port that is already taken.
    void initTestCase() { REQUIRE_ISOLATED_NETWORK(); }

    void init()
    {
        // Runs before each data row as well, so no bound socket, running timer or shutdown flag
        // carries over from one row to the next.
        discovery = std::make_unique<OrvaneDiscovery>();
        passed_on.clear();
        // Sender and receiver live in one thread, so the lambda runs inside the emitting call. The
        // flood test relies on this when it checks passed_on straight after parse_packet().
        QObject::connect(&discovery->signals, &WorkerSignals::received, this,
                         [this](const Json& reply) { passed_on << reply; });
    }
    // Destroying the discovery closes its socket and so frees port 5000 for the next start(). Qt
    // Test calls this after a failed test too.
    void cleanup() { discovery.reset(); }

    void nothing_before_start()
    {
        QCOMPARE(discovery->udp_socket.state(), QAbstractSocket::UnconnectedState);
        QVERIFY(!discovery->timer.isActive());
    }

    // "disco" leaves from port 5000 to everyone at once, then every 5 s.
    void broadcasts_from_its_port()
    {
        discovery->start();
        QCOMPARE(discovery->udp_socket.state(), QAbstractSocket::BoundState);
        QCOMPARE(discovery->udp_socket.localPort(), OrvaneDiscovery::port);
        QVERIFY(discovery->timer.isActive());
        QCOMPARE(discovery->timer.interval(), 5000);
        QVERIFY(!discovery->timer.isSingleShot());

        // Read here before the discovery can: the broadcast comes back to it.
        QObject::disconnect(&discovery->udp_socket, nullptr, discovery.get(), nullptr);
        // start() has already sent the first broadcast, and with the connections cut nobody but
        // this test reads it.
        QVERIFY(arrived(discovery->udp_socket));
        const QNetworkDatagram broadcast = discovery->udp_socket.receiveDatagram();
        QCOMPARE(broadcast.data(), QByteArray("disco"));
        QCOMPARE(broadcast.senderPort(), int(OrvaneDiscovery::port));
        QVERIFY(!discovery->udp_socket.hasPendingDatagrams());
        // Changing the interval of a running timer restarts it, so the next broadcast is due after
        // 10 ms instead of 5 s. The timer fires only while the event loop runs, which arrived()
        // does not do, hence the qWaitFor() behind it.
        discovery->timer.setInterval(10);
        QVERIFY(arrived(discovery->udp_socket) ||
                QTest::qWaitFor([&] { return discovery->udp_socket.hasPendingDatagrams(); }));
        QCOMPARE(discovery->udp_socket.receiveDatagram().data(), QByteArray("disco"));
    }

    // Its own broadcast reaches the discovery too, which drops it silently.
    void skips_its_own_broadcast()
    {
        LogCapture log({"OrvaneDiscovery"});
        discovery->start();
        QVERIFY(arrived(discovery->udp_socket));
        // Looks at the size without reading. Five bytes are the length of "disco", so the
        // broadcast is still waiting and will be read before the sentinel sent next.
        QCOMPARE(discovery->udp_socket.pendingDatagramSize(), qint64(5));
        send({sentinel});
        QTRY_COMPARE_WITH_TIMEOUT(passed_on.size(), 1, wait_ms);
        QCOMPARE(host_of(passed_on.front()), QStringLiteral("sentinel.test"));
        QVERIFY(log.lines().isEmpty());
    }

    // The simulated controller answers every broadcast it hears. It holds
    // port 5000 first, so the discovery broadcasts from a port of its own
    // (with one warning), and the answers come back to that port.
    void simulated_controller_answers_every_broadcast()
    {
        DiscoveryResponder responder(QStringLiteral("127.0.0.1"), 8443);
        QString error;
        QVERIFY2(responder.listen(&error), qPrintable(error));
        QSignalSpy answered(&responder, &DiscoveryResponder::answered);
        LogCapture log({"OrvaneDiscovery"});
        discovery->start();
        // The failed bind is reported within start() itself, so the line can be checked without
        // turning the event loop.
        QCOMPARE(log.lines().size(), 1);
        QVERIFY2(log.lines().front().startsWith("WARNING Unable to listen on UDP port 5000"),
                 qPrintable(log.lines().front()));
        QVERIFY(discovery->udp_socket.localPort() != OrvaneDiscovery::port);

        // One broadcast went out in start(); these two make the three answers expected below.
        discovery->send_disco();
        discovery->send_disco();
        QTRY_COMPARE_WITH_TIMEOUT(passed_on.size(), 3, wait_ms);
        // Leaves time for a surplus answer to turn up. Without it the second size check would only
        // repeat the first and miss a duplicate.
        QTest::qWait(100);
        QCOMPARE(passed_on.size(), 3);
        QCOMPARE(answered.size(), 3);
        for (const Json& reply : passed_on)
            QCOMPARE(reply, (Json{{"host", "127.0.0.1"},
                                  {"port", 8443},
                                  {"name", "Orvane simulated controller"}}));
    }

    // What an answer must be to be passed on; anything else is dropped
    // silently, except text that is not JSON.
    void answers_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<bool>("passed_on");
        QTest::addColumn<QString>("line"); // the start of the one line logged, if any

        QTest::newRow("an answer")
            << QByteArray(R"({"host": "10.0.0.7", "port": 443})") << true << "";
        QTest::newRow("other members kept")
            << QByteArray(R"({"name": "x", "host": "ctl.local", "port": "any", "extra": [1]})")
            << true << "";
        QTest::newRow("a port of any kind")
            << QByteArray(R"({"host": "h", "port": null})") << true << "";
        // This is not JSON either, yet it expects no log line, unlike the broken texts further
        // down, which do contain "host".
        QTest::newRow("own broadcast") << QByteArray("disco") << false << "";
        QTest::newRow("no host word") << QByteArray(R"({"port": 443})") << false << "";
        QTest::newRow("host in other case")
            << QByteArray(R"({"HOST": "h", "port": 1})") << false << "";
        // Valid JSON that contains the word "host" but is no object, so finding the word in the
        // text is not enough to pass it on.
        QTest::newRow("not an object") << QByteArray(R"(["host", 443])") << false << "";
        QTest::newRow("a string") << QByteArray(R"("host")") << false << "";
        QTest::newRow("missing port") << QByteArray(R"({"host": "10.0.0.7"})") << false << "";
        QTest::newRow("host a number") << QByteArray(R"({"host": 10, "port": 443})") << false << "";
        QTest::newRow("host null") << QByteArray(R"({"host": null, "port": 443})") << false << "";
        QTest::newRow("host an object")
            << QByteArray(R"({"host": {"a": 1}, "port": 443})") << false << "";
        QTest::newRow("host only inside a value")
            << QByteArray(R"({"name": "host", "port": 443})") << false << "";
        QTest::newRow("bad json") << QByteArray(R"({"host": "10.0.0.7", "port": )") << false
                                  << "CRITICAL Bad json? ";
        // The byte 0xff cannot occur in UTF-8. The escaped quote after it also ends the
        // hexadecimal escape, which would otherwise take in further hex digits.
        QTest::newRow("not UTF-8")
            << QByteArray("{\"host\": \"\xff\", \"port\": 1}") << false << "CRITICAL Bad json? ";
        // The brackets balance, so the text is well-formed JSON of 2000 + 6 + 2000 = 4006 bytes.
        // Only its depth is a reason to refuse it, and that must end in a log line like other bad
        // text.
        QTest::newRow("too deep") << QByteArray(2000, '[') + "\"host\"" + QByteArray(2000, ']')
                                  << false << "CRITICAL Bad json? ";
    }
    // Each datagram is followed at once by a good one, which must arrive too.
    void answers()
    {
        QFETCH(QByteArray, datagram);
        // This local hides the member of the same name, so the list of answers has to be written
        // this->passed_on in the rest of the function.
        QFETCH(bool, passed_on);
        QFETCH(QString, line);
        discovery->start();
        // Gets the broadcast out of the way before the log is captured, so the lines and answers
        // counted below come from the two datagrams sent here.
        drain_own_broadcast();
        LogCapture log({"OrvaneDiscovery"});

        send({datagram, sentinel});
        QTRY_VERIFY_WITH_TIMEOUT(!this->passed_on.isEmpty() &&
                                     host_of(this->passed_on.back()) == "sentinel.test",
                                 wait_ms);
        // Two means the datagram and the sentinel, one means the sentinel alone.
        QCOMPARE(this->passed_on.size(), passed_on ? 2 : 1);
        if (passed_on)
            QCOMPARE(this->passed_on.front(), Json::parse(datagram.toStdString()));
        if (line.isEmpty()) {
            QCOMPARE(log.lines(), QStringList());
        } else {
            QCOMPARE(log.lines().size(), 1);
            QVERIFY2(log.lines().front().startsWith(line), qPrintable(log.lines().front()));
        }
    }

    void hosts_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("plausible");

        QTest::newRow("IPv4") << "192.168.10.21" << true;
        QTest::newRow("IPv4 with leading zeros") << "127.000.000.001" << true;
        QTest::newRow("IPv6") << "fe80::1" << true;
        QTest::newRow("IPv6 with scope") << "fe80::1%lo" << true;
        QTest::newRow("single label") << "controller" << true;
        QTest::newRow("name") << "ctl-7.plant.example" << true;
        QTest::newRow("trailing dot") << "ctl.example." << true;
        QTest::newRow("underscore") << "ctl_7.local" << true;
        QTest::newRow("international name") << QStringLiteral("kühlhaus.example") << true;
        // Three times 63 letters and a dot is 192, and 61 more make 253. Each label stays within
        // 63, so this row tests the total length alone.
        QTest::newRow("253 characters")
            << (QString(63, QChar('a')) + QChar('.')).repeated(3) + QString(61, QChar('b')) << true;

        QTest::newRow("empty") << "" << false;
        QTest::newRow("254 characters") << QString(254, QChar('a')) << false;
        QTest::newRow("leading space") << " 10.0.0.1" << false;
        QTest::newRow("trailing newline") << "10.0.0.1\n" << false;
        QTest::newRow("inner space") << "ctl 7" << false;
        QTest::newRow("tab") << "ctl\t7" << false;
        QTest::newRow("no-break space") << QStringLiteral("ctl\u00a07") << false;
        QTest::newRow("bell") << QStringLiteral("ctl\u0007") << false;
        QTest::newRow("delete") << QStringLiteral("ctl\u007f") << false;
        QTest::newRow("zero width space") << QStringLiteral("ctl\u200b7") << false;
        QTest::newRow("host and port") << "10.0.0.1:443" << false;
        QTest::newRow("URL") << "wss://10.0.0.1/api/rpc" << false;
        QTest::newRow("bracketed IPv6") << "[::1]" << false;
        QTest::newRow("empty label") << "ctl..example" << false;
        QTest::newRow("leading hyphen") << "-ctl.example" << false;
        // One more than the 63 characters that the 253-character row shows to be accepted in a
        // label.
        QTest::newRow("label of 64") << QString(64, QChar('a')) + ".example" << false;
        QTest::newRow("markup") << "<b>ctl</b>" << false;
        QTest::newRow("path") << "../../etc" << false;
    }
    // An implausible host is dropped with one warning that shows it escaped.
    void hosts()
    {
        QFETCH(QString, host);
        QFETCH(bool, plausible);
        // Tests the check by itself first; the rest sends the same host through the socket to show
        // that the discovery applies it.
        QCOMPARE(plausible_host(host), plausible);
        discovery->start();
        drain_own_broadcast();
        LogCapture log({"OrvaneDiscovery"});

        send({answer(host.toStdString()), sentinel});
        QTRY_VERIFY_WITH_TIMEOUT(
            !passed_on.isEmpty() && host_of(passed_on.back()) == "sentinel.test", wait_ms);
        if (plausible) {
            QCOMPARE(passed_on.size(), 2);
            QCOMPARE(host_of(passed_on.front()), host);
            QCOMPARE(log.lines(), QStringList());
        } else {
            QCOMPARE(passed_on.size(), 1);
            QCOMPARE(log.lines().size(), 1);
            const QString line = log.lines().front();
            QVERIFY2(
                line.startsWith("WARNING Ignored a discovery answer with an implausible host "),
                qPrintable(line));
            // Hosts with a newline, a bell or a zero width space must not reach the log raw, where
            // they could break or disguise a line.
            for (const QChar c : line)
                QVERIFY2(c.isPrint(), qPrintable(line));
            // One row's host has 254 characters, so the line stays below 200 only if a long host
            // is cut.
            QVERIFY(line.size() < 200);
        }
    }

    // Answers after shutdown_signal() are read and dropped.
    void answers_after_shutdown_dropped()
    {
        discovery->start();
        send({answer("10.0.0.1")});
        QTRY_COMPARE_WITH_TIMEOUT(passed_on.size(), 1, wait_ms);

        discovery->shutdown_signal();
        QVERIFY(discovery->shutdown_now);
        LogCapture log({"OrvaneDiscovery"});
        // The sentinel is dropped here like the rest and cannot mark the end. An emptied socket
        // and a short extra wait take its place.
        send({answer("10.0.0.2"), answer("10.0.0.3"), sentinel});
        // Without this the socket could look empty below merely because nothing had arrived yet.
        QVERIFY(arrived(discovery->udp_socket));
        QTRY_VERIFY_WITH_TIMEOUT(!discovery->udp_socket.hasPendingDatagrams(), wait_ms);
        QTest::qWait(50);
        QCOMPARE(passed_on.size(), 1);
        QCOMPARE(log.lines(), QStringList());
    }

    // A flood is read at most 64 datagrams per call, and the rest follow on
    // later turns of the event loop without another datagram to wake them.
    void flood_read_in_bounded_batches()
    {
        discovery->start();
        drain_own_broadcast();
        // Asks for room for the flood before it is sent. The system may grant less and drop
        // datagrams, so the test does not count on all 5000 arriving.
        discovery->udp_socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption,
                                              8 * 1024 * 1024);
        // The passed-on answers of each call, counted by slots that run right
        // after the discovery's own on the same signals.
        QList<int> per_call;
        qsizetype counted = 0;
        // Records how many answers were added since the previous call ended. Qt runs the slots of
        // a signal in the order they were connected, so the discovery's slot has finished by then.
        const auto end_of_call = [&] {
            per_call << int(passed_on.size() - counted);
            counted = passed_on.size();
        };
        QObject::connect(&discovery->udp_socket, &QUdpSocket::readyRead, this, end_of_call);
        QObject::connect(&discovery->drain, &QTimer::timeout, this, end_of_call);

        QList<QByteArray> flood;
        for (int i = 0; i < 5000; ++i)
            flood << answer(QStringLiteral("10.1.%1.%2").arg(i / 250).arg(i % 250).toStdString());
        send(flood);
        QVERIFY(arrived(discovery->udp_socket));

        // One call, as one readyRead makes it.
        discovery->parse_packet();
        QCOMPARE(passed_on.size(), OrvaneDiscovery::max_datagrams_per_call);
        QVERIFY(discovery->udp_socket.hasPendingDatagrams());
        QVERIFY(discovery->drain.isActive());
        // The direct call above emitted neither signal, so end_of_call did not see it. Moving the
        // mark keeps its 64 answers out of per_call.
        counted = passed_on.size();

        QTRY_VERIFY_WITH_TIMEOUT(
            !discovery->udp_socket.hasPendingDatagrams() && !discovery->drain.isActive(), wait_ms);
        QVERIFY2(passed_on.size() > 2 * OrvaneDiscovery::max_datagrams_per_call,
                 "the flood was too small to test anything");
        QVERIFY(!per_call.isEmpty());
        // Equality says two things: no call went over the limit, and at least one call reached it.
        QCOMPARE(*std::max_element(per_call.begin(), per_call.end()),
                 OrvaneDiscovery::max_datagrams_per_call);
        // The recorded batches plus the direct call must account for every answer passed on.
        QCOMPARE(std::accumulate(per_call.begin(), per_call.end(), qsizetype(0)),
                 passed_on.size() - OrvaneDiscovery::max_datagrams_per_call);
        // In the order sent, none twice.
        int previous = -1;
        for (const Json& reply : passed_on) {
            const QStringList parts = host_of(reply).split('.');
            const int index = parts[2].toInt() * 250 + parts[3].toInt();
            QVERIFY(index > previous);
            previous = index;
        }

        // After the drain timer has stopped, a single new datagram must still get through by
        // readyRead.
        send({sentinel});
        QTRY_COMPARE_WITH_TIMEOUT(host_of(passed_on.back()), QStringLiteral("sentinel.test"),
                                  wait_ms);
    }

private:
    // Unicast datagrams to the discovery's port, as controllers answer.
    void send(const QList<QByteArray>& datagrams)
    {
        for (const QByteArray& datagram : datagrams)
            sender.writeDatagram(datagram, QHostAddress(QHostAddress::LocalHost),
                                 OrvaneDiscovery::port);
    }
    // Needs start() first. It waits for a datagram before it waits for an empty socket, because
    // just after start() an empty socket may only mean that the broadcast is still on its way.
    void drain_own_broadcast()
    {
        QVERIFY(arrived(discovery->udp_socket));
        QTRY_VERIFY_WITH_TIMEOUT(!discovery->udp_socket.hasPendingDatagrams(), wait_ms);
    }

    std::unique_ptr<OrvaneDiscovery> discovery;
    QList<Json> passed_on;
    // Not bound by the tests, so the system picks its port, and what it sends does not come from
    // port 5000.
    QUdpSocket sender;
};

QTEST_GUILESS_MAIN(TestOrvaneDiscovery)
#include "test_orvane_discovery.moc"
