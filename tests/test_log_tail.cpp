// The log tail worker against the simulated controller's SSH service on
// loopback, run on a thread pool as the application runs it.
#include "log_capture.h"
#include "logging.h"
#include "logs/log_tail.h"
#include "network_isolation.h"
#include "ssh_server.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <libssh/libssh.h>
#include <memory>
#include <unistd.h>

namespace
{

const QString user = QStringLiteral("operator");
const QString password = QStringLiteral("Pässwort-42");
constexpr int wait_ms = 5000;
// How long a report or a retry that must not come is given to show up.
constexpr int quiet_ms = 2000;

QString refusal(const QString& remembered, const QString& presented)
{
    return QStringLiteral("Unable to establish SSH connection: host key refused: the host key of "
                          "127.0.0.1 is not the one remembered for it: remembered %1, presented %2")
        .arg(remembered, presented);
}

// A host key the simulated server does not have, with libssh's own fingerprint of it.
std::pair<QString, QString> foreign_key()
{
    ssh_key key = nullptr;
    ssh_key public_key = nullptr;
    if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK ||
        ssh_pki_export_privkey_to_pubkey(key, &public_key) != SSH_OK)
        return {};
    const QString text = ssh_host_key_text(public_key);
    unsigned char* hash = nullptr;
    size_t length = 0;
    QString fingerprint;
    if (ssh_get_publickey_hash(public_key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) == 0) {
        char* printable = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
        fingerprint = QString::fromLatin1(printable);
        ssh_string_free_char(printable);
        ssh_clean_pubkey_hash(&hash);
    }
    ssh_key_free(public_key);
    ssh_key_free(key);
    return {text, fingerprint};
}

// Descriptors this process holds on TCP connections to `port`: the worker's
// ends of its connections, which it must close when a tail ends (else the
// controller keeps the connection until the client exits).
int descriptors_connected_to(quint16 port)
{
    QSet<QByteArray> sockets;
    for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        file.readLine(); // the heading
        while (!file.atEnd()) {
            // Slot, local address, remote address, state, queues, timer,
            // retransmits, user, time-out, inode.
            const QList<QByteArray> fields = file.readLine().simplified().split(' ');
            if (fields.size() > 9 && fields[2].split(':').value(1).toUInt(nullptr, 16) == port)
                sockets.insert("socket:[" + fields[9] + "]");
        }
    }
    int held = 0;
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString& name :
         descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[64] = {};
        const QByteArray path = descriptors.filePath(name).toLocal8Bit();
        if (::readlink(path.constData(), target, sizeof target - 1) > 0 &&
            sockets.contains(QByteArray(target)))
            ++held;
    }
    return held;
}

// (In a function body: moc reads the name `signals` elsewhere as its keyword.)
TailSignals* signals_of(LogTail& tail)
{
    return tail.signals.get();
}

// The worker's results as the main window gets them: queued to this thread.
class Relay : public QObject
{
    Q_OBJECT
public:
    explicit Relay(TailSignals* from)
    {
        connect(from, &TailSignals::received, this, &Relay::received);
        connect(from, &TailSignals::error, this, &Relay::error);
        connect(from, &TailSignals::host_key, this, &Relay::host_key);
    }

Q_SIGNALS:
    void received(const QString& line);
    void error(const QVariantMap& error);
    void host_key(const QString& key);
};

// A worker running on its own pool, with spies on what it reports.
class Worker
{
public:
    Worker() { pool.start(&tail); }
    ~Worker()
    {
        tail.shutdown_signal();
        pool.waitForDone();
    }

    void hand_over(const QString& remembered_key = {}, const QString& secret = password)
    {
        OrvaneController controller(QStringLiteral("127.0.0.1"));
        controller.username = user;
        controller.set_password(secret);
        controller.ssh_host_key = remembered_key;
        Q_EMIT signals_of(tail)->controller(controller);
    }
    void close() { Q_EMIT signals_of(tail)->close_connection(); }

    QStringList lines() const
    {
        QStringList found;
        for (const QList<QVariant>& arguments : received)
            found << arguments.at(0).toString();
        return found;
    }
    QStringList error_texts() const
    {
        QStringList found;
        for (const QList<QVariant>& arguments : errors)
            found << arguments.at(0).toMap().value(QStringLiteral("error")).toString();
        return found;
    }

    QThreadPool pool;
    LogTail tail{nullptr};
    Relay relay{signals_of(tail)};
    QSignalSpy received{&relay, &Relay::received};
    QSignalSpy errors{&relay, &Relay::error};
    QSignalSpy keys{&relay, &Relay::host_key};
};

// The simulated SSH service on a free loopback port, which the worker is pointed at.
std::unique_ptr<SshServer> start_server(SshServerOptions options = {})
{
    options.port = 0;
    options.username = user;
    options.password = password;
    auto server = std::make_unique<SshServer>(options);
    QString error;
    if (!server->listen(&error)) {
        qWarning("SSH server: %s", qPrintable(error));
        return nullptr;
    }
    qputenv("ORVANE_SSH_PORT", QByteArray::number(server->port()));
    return server;
}

SshServerOptions streaming(const QList<QByteArray>& chunks, bool end = false)
{
    SshServerOptions options;
    options.chunks.assign(chunks.begin(), chunks.end());
    options.end_after_chunks = end;
    options.interval_ms = 50;
    return options;
}

// Where the tail is when it is stopped.
enum class Stage { idle, handshake, output, rest_of_line };

// Brings a worker's tail to `stage`: against `server`, or for the handshake
// against `silent`, which takes the connection and never answers.
bool reach(Stage stage, Worker& worker, SshServer* server, QTcpServer& silent, QTcpSocket** stalled)
{
    if (stage == Stage::idle) {
        QTest::qWait(300); // into the idle wait
        return true;
    }
    if (stage == Stage::handshake) {
        if (!silent.listen(QHostAddress::LocalHost))
            return false;
        qputenv("ORVANE_SSH_PORT", QByteArray::number(silent.serverPort()));
        worker.hand_over();
        if (!silent.waitForNewConnection(wait_ms))
            return false;
        *stalled = silent.nextPendingConnection();
        // Into the handshake: the worker has sent its version line.
        return (*stalled)->waitForReadyRead(wait_ms);
    }
    qputenv("ORVANE_SSH_PORT", QByteArray::number(server->port()));
    worker.hand_over();
    if (!QTest::qWaitFor([&] { return worker.received.size() == 1; }, wait_ms))
        return false;
    QTest::qWait(300); // the rest of the chunks is out
    return true;
}

} // namespace

Q_DECLARE_METATYPE(Stage)

class TestLogTail : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        REQUIRE_ISOLATED_NETWORK();
        logging::named_logger("LogTail")->set_level(spdlog::level::debug);
    }

    void hands_on_lines_data();
    void hands_on_lines();
    void streams_of_the_simulator_data();
    void streams_of_the_simulator();
    void host_key_accepted_data();
    void host_key_accepted();
    void failure_reported_once_data();
    void failure_reported_once();
    void close_ends_tail_quietly_data();
    void close_ends_tail_quietly();
    void shutdown_ends_run_data();
    void shutdown_ends_run();
    void second_hand_over_is_tailed_data();
    void second_hand_over_is_tailed();
    void waits_while_lines_are_undelivered();
};

void TestLogTail::hands_on_lines_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<bool>("end");
    QTest::addColumn<QStringList>("expected");

    const qsizetype max = LogTail::max_line_bytes;
    QTest::newRow("ends of line kept, blank line too")
        << QList<QByteArray>{"one\n", "\n", "two\r\n"} << false
        << QStringList{"one\n", "\n", "two\r\n"};
    QTest::newRow("line written in parts") << QList<QByteArray>{"par", "ti", "al\n", "next\n"}
                                           << false << QStringList{"partial\n", "next\n"};
    QTest::newRow("several lines in one write")
        << QList<QByteArray>{"a\nb\n\nc\n"} << false << QStringList{"a\n", "b\n", "\n", "c\n"};
    QTest::newRow("invalid UTF-8 replaced") << QList<QByteArray>{"caf\xc3\xa9 \xff!\n"} << false
                                            << QStringList{QStringLiteral("café \uFFFD!\n")};
    QTest::newRow("end of output hands on the last piece")
        << QList<QByteArray>{"x\n", "last"} << true << QStringList{"x\n", "last"};
    QTest::newRow("over-long line in pieces")
        << QList<QByteArray>{QByteArray(max + 10, 'a') + "\n"} << false
        << QStringList{QString(max, 'a'), QString(10, 'a') + "\n"};
    // At the limit and one byte either side of it; the first row leaves the
    // limit's bytes waiting for their end of line.
    QTest::newRow("a line of exactly the limit") << QList<QByteArray>{QByteArray(max, 'a'), "\n"}
                                                 << false << QStringList{QString(max, 'a') + "\n"};
    QTest::newRow("a line one byte under the limit")
        << QList<QByteArray>{QByteArray(max - 1, 'b'), "\n"} << false
        << QStringList{QString(max - 1, 'b') + "\n"};
    QTest::newRow("a line one byte over the limit")
        << QList<QByteArray>{QByteArray(max + 1, 'c'), "\n"} << false
        << QStringList{QString(max, 'c'), "c\n"};
    QTest::newRow("the limit's bytes, then the end of output")
        << QList<QByteArray>{QByteArray(max, 'd')} << true << QStringList{QString(max, 'd')};
    QTest::newRow("a piece keeps a character whole")
        << QList<QByteArray>{QByteArray(max - 1, 'a') + "\xc3\xa9\n"} << false
        << QStringList{QString(max - 1, 'a'), QStringLiteral("é\n")};
}

void TestLogTail::hands_on_lines()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(bool, end);
    QFETCH(QStringList, expected);
    const auto server = start_server(streaming(chunks, end));
    QVERIFY(server);
    LogCapture log({"LogTail"});
    Worker worker;
    worker.hand_over();

    QTRY_COMPARE_WITH_TIMEOUT(worker.received.size(), expected.size(), wait_ms);
    QTest::qWait(500); // room for a line or a report that must not come
    QCOMPARE(worker.lines(), expected);
    QCOMPARE(worker.error_texts(), QStringList());
    QCOMPARE(server->session_count(), 1); // the tail holds on, also after the end of output

    worker.close();
    QTRY_COMPARE_WITH_TIMEOUT(server->session_count(), 0, 1500);
    QTest::qWait(300);
    QCOMPARE(worker.error_texts(), QStringList());
    QCOMPARE(server->connection_count(), 1);
    for (const QString& line : log.lines())
        QVERIFY2(!line.contains(password), qPrintable(line));
}

void TestLogTail::streams_of_the_simulator_data()
{
    QTest::addColumn<bool>("flood");
    QTest::newRow("demo lines, round and round") << false;
    QTest::newRow("flood of numbered lines") << true;
}

void TestLogTail::streams_of_the_simulator()
{
    QFETCH(bool, flood);
    SshServerOptions options;
    options.flood = flood;
    options.interval_ms = 10;
    const auto server = start_server(options);
    QVERIFY(server);
    const std::vector<QByteArray>& demo = SshServer::demo_lines();
    const int count = int(demo.size()) + 3; // past the first round
    Worker worker;
    worker.hand_over();

    QTRY_VERIFY_WITH_TIMEOUT(worker.received.size() >= count, wait_ms);
    const QStringList lines = worker.lines();
    for (int i = 0; i < count; ++i) {
        if (flood)
            QVERIFY2(lines[i].startsWith(QString::number(i + 1) + " \x1b[") &&
                         lines[i].endsWith("\x1b[0m line of the log tail benchmark\n"),
                     qPrintable(lines[i]));
        else
            QCOMPARE(lines[i], QString::fromUtf8(demo[std::size_t(i) % demo.size()]));
    }
    QCOMPARE(worker.error_texts(), QStringList());
}

void TestLogTail::host_key_accepted_data()
{
    QTest::addColumn<bool>("remembered");
    QTest::newRow("first tail: the key is reported") << false;
    QTest::newRow("remembered key: nothing reported") << true;
}

void TestLogTail::host_key_accepted()
{
    QFETCH(bool, remembered);
    const auto server = start_server(streaming({"hello\n"}));
    QVERIFY(server);
    QVERIFY(server->host_key().startsWith("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5"));
    Worker worker;
    worker.hand_over(remembered ? server->host_key() : QString());

    QTRY_COMPARE_WITH_TIMEOUT(worker.received.size(), 1, wait_ms);
    QTest::qWait(300);
    QCOMPARE(worker.lines(), QStringList{"hello\n"});
    QCOMPARE(worker.error_texts(), QStringList());
    const QList<QVariant> reported =
        remembered ? QList<QVariant>() : QList<QVariant>{server->host_key()};
    QCOMPARE(worker.keys.size(), reported.size());
    if (!reported.isEmpty())
        QCOMPARE(worker.keys.first(), reported);
}

void TestLogTail::failure_reported_once_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<int>("connections");
    QTest::addColumn<int>("password_attempts");
    QTest::addColumn<int>("keys");

    QTest::newRow("wrong password") << QStringLiteral("wrong password") << 1 << 1 << 1;
    QTest::newRow("closed port") << QStringLiteral("closed port") << 0 << 0 << 0;
    QTest::newRow("another host key") << QStringLiteral("another host key") << 1 << 0 << 0;
    QTest::newRow("unreadable remembered key") << QStringLiteral("unreadable key") << 1 << 0 << 0;
    QTest::newRow("connection broken") << QStringLiteral("broken") << 1 << 1 << 1;
}

void TestLogTail::failure_reported_once()
{
    QFETCH(QString, failure);
    QFETCH(int, connections);
    QFETCH(int, password_attempts);
    QFETCH(int, keys);
    const auto server = start_server(streaming({"hello\n"}));
    QVERIFY(server);
    const QString presented = ssh_host_key_fingerprint(server->host_key());
    QVERIFY(presented.startsWith("SHA256:"));
    LogCapture log({"LogTail"});
    Worker worker;

    QString expected;
    if (failure == "wrong password") {
        worker.hand_over({}, QStringLiteral("not the password"));
        expected = QStringLiteral("Authentication failed: invalid username or password");
    } else if (failure == "closed port") {
        server->close();
        expected = QStringLiteral("SSH had an error connection failed: 127.0.0.1 port %1: "
                                  "Connection refused")
                       .arg(server->port());
        worker.hand_over();
    } else if (failure == "another host key") {
        const auto [other, fingerprint] = foreign_key();
        // The fingerprint in the report is the one OpenSSH and libssh show.
        QCOMPARE(ssh_host_key_fingerprint(other), fingerprint);
        worker.hand_over(other);
        expected = refusal(fingerprint, presented);
    } else if (failure == "broken") {
        worker.hand_over();
        QTRY_COMPARE_WITH_TIMEOUT(worker.received.size(), 1, wait_ms);
        server->close();
        expected = QStringLiteral("SSH had an error connection lost: ");
    } else {
        worker.hand_over(QStringLiteral("ssh-ed25519 AAAA!!"));
        expected = refusal(QStringLiteral("an unreadable key"), presented);
    }

    QTRY_COMPARE_WITH_TIMEOUT(worker.errors.size(), 1, wait_ms);
    QTest::qWait(quiet_ms); // no second report, no retry
    const QStringList reported = worker.error_texts();
    QCOMPARE(reported.size(), 1);
    // A lost connection is described in libssh's words.
    if (failure == "broken")
        QVERIFY2(reported.first().startsWith(expected), qPrintable(reported.first()));
    else
        QCOMPARE(reported.first(), expected);
    QCOMPARE(server->connection_count(), connections);
    QCOMPARE(server->password_attempts(), password_attempts);
    QCOMPARE(worker.keys.size(), keys);
    QCOMPARE(worker.lines(), failure == "broken" ? QStringList{"hello\n"} : QStringList());
    // The worker has closed every descriptor of the connection...
    QTRY_COMPARE_WITH_TIMEOUT(descriptors_connected_to(server->port()), 0, wait_ms);
    // ... so the server sees it go a moment later.
    QTRY_COMPARE_WITH_TIMEOUT(server->session_count(), 0, wait_ms);
    for (const QString& line : log.lines())
        QVERIFY2(!line.contains(password) && !line.contains("not the password"), qPrintable(line));
}

void TestLogTail::close_ends_tail_quietly_data()
{
    QTest::addColumn<Stage>("stage");
    QTest::newRow("during the handshake") << Stage::handshake;
    QTest::newRow("while waiting for output") << Stage::output;
    QTest::newRow("while waiting for the rest of a line") << Stage::rest_of_line;
}

void TestLogTail::close_ends_tail_quietly()
{
    QFETCH(Stage, stage);
    const auto server = start_server(streaming(stage == Stage::rest_of_line
                                                   ? QList<QByteArray>{"first\n", "half a li"}
                                                   : QList<QByteArray>{"first\n"}));
    QVERIFY(server);
    QTcpServer silent;
    QTcpSocket* stalled = nullptr;
    Worker worker;
    QVERIFY(reach(stage, worker, server.get(), silent, &stalled));

    worker.close();
    // The connection is released within about a second...
    if (stalled)
        QTRY_COMPARE_WITH_TIMEOUT(stalled->state(), QAbstractSocket::UnconnectedState, 1500);
    else
        QTRY_COMPARE_WITH_TIMEOUT(server->session_count(), 0, 1500);
    // ... without a report, and without a new attempt.
    QTest::qWait(quiet_ms);
    QCOMPARE(worker.error_texts(), QStringList());
    QCOMPARE(worker.lines(), stalled ? QStringList() : QStringList{"first\n"});
    QCOMPARE(server->connection_count(), stalled ? 0 : 1);
}

void TestLogTail::shutdown_ends_run_data()
{
    QTest::addColumn<Stage>("stage");
    QTest::newRow("idle") << Stage::idle;
    QTest::newRow("during the handshake") << Stage::handshake;
    QTest::newRow("while waiting for the rest of a line") << Stage::rest_of_line;
}

void TestLogTail::shutdown_ends_run()
{
    QFETCH(Stage, stage);
    const auto server = start_server(streaming({"first\n", "half a li"}));
    QVERIFY(server);
    QTcpServer silent;
    QTcpSocket* stalled = nullptr;
    Worker worker;
    QVERIFY(reach(stage, worker, server.get(), silent, &stalled));
    QVERIFY(!worker.tail.wait_until_finished(0));

    worker.tail.shutdown_signal();
    QVERIFY(worker.tail.wait_until_finished(1500));
    if (stalled)
        QTRY_COMPARE_WITH_TIMEOUT(stalled->state(), QAbstractSocket::UnconnectedState, 1500);
    QTRY_COMPARE_WITH_TIMEOUT(server->session_count(), 0, 1500);
    QTest::qWait(300);
    QCOMPARE(worker.error_texts(), QStringList());
}

void TestLogTail::second_hand_over_is_tailed_data()
{
    QTest::addColumn<bool>("closed_first");
    QTest::newRow("closed, then handed over at once") << true;
    QTest::newRow("handed over while tailing") << false;
}

void TestLogTail::second_hand_over_is_tailed()
{
    QFETCH(bool, closed_first);
    const auto server = start_server(streaming({"first\n", "half a li"}));
    QVERIFY(server);
    Worker worker;
    worker.hand_over();
    QTRY_COMPARE_WITH_TIMEOUT(worker.received.size(), 1, wait_ms);
    QTest::qWait(300); // waiting for the rest of the line

    // The earlier tail is still ending when the next controller arrives.
    if (closed_first)
        worker.close();
    worker.hand_over(server->host_key());

    QTRY_COMPARE_WITH_TIMEOUT(worker.received.size(), 2, wait_ms);
    QCOMPARE(worker.lines(), QStringList({"first\n", "first\n"}));
    QCOMPARE(server->connection_count(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(server->session_count(), 1, 1500); // the first one was released
    QTest::qWait(500);
    QCOMPARE(worker.error_texts(), QStringList());
    QCOMPARE(server->session_count(), 1); // and the second one goes on
}

void TestLogTail::waits_while_lines_are_undelivered()
{
    SshServerOptions options;
    options.flood = true;
    const auto server = start_server(options);
    QVERIFY(server);
    Worker worker;
    worker.hand_over();
    QTRY_VERIFY_WITH_TIMEOUT(!worker.received.isEmpty(), wait_ms);

    // This thread delivers nothing for a while: the worker fills up to the
    // bound and waits there.
    const QDeadlineTimer deadline(2 * wait_ms);
    while (worker.tail.characters_in_flight() < LogTail::max_characters_in_flight &&
           !deadline.hasExpired())
        QThread::msleep(50);
    QThread::msleep(500); // more would come now if the bound did not hold
    const qint64 held = worker.tail.characters_in_flight();
    QVERIFY2(held >= LogTail::max_characters_in_flight, qPrintable(QString::number(held)));
    QVERIFY2(held <= LogTail::max_characters_in_flight + LogTail::max_line_bytes,
             qPrintable(QString::number(held)));

    // Delivered, the lines make room, and the tail goes on.
    const auto characters = [&] {
        qint64 total = 0;
        for (const QList<QVariant>& arguments : std::as_const(worker.received))
            total += arguments.at(0).toString().size();
        return total;
    };
    const qint64 before = characters();
    QTRY_VERIFY_WITH_TIMEOUT(characters() > before + 2 * held, wait_ms);
    QCOMPARE(worker.error_texts(), QStringList());
}

QTEST_GUILESS_MAIN(TestLogTail)
#include "test_log_tail.moc"
