// The log tail worker against the simulated controller's SSH service on
// loopback, run on a thread pool as the application runs it.
#include "log_capture.h"
#include "logging.h"
#include "logs/log_tail.h"
#include "logs/ssh_host_key.h"
#include "logs/tail_reconnector.h"
#include "network_isolation.h"
#include "ssh_server.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSet>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <list>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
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

// An SSH server on loopback that goes through the key exchange with each
// client and then answers nothing: a client that asks to log in waits for an
// answer that never comes, as it would from a controller that stalls. Or it
// accepts the log-in service and then drops the connection (a reset), so that
// the client's password request meets a connection already gone. Each
// connection is served on a thread of its own; the server closes them all
// when it goes, which ends any wait of a client still connected.
class MuteSshServer
{
public:
    enum class Mode { never_answers, silent_after_service, drops_after_service };

    explicit MuteSshServer(Mode mode)
        : mode(mode)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        wake_fd = ::eventfd(0, EFD_CLOEXEC);
        ssh_key key = nullptr;
        bind = ssh_bind_new();
        const bool off = false;
        ssh_bind_options_set(bind, SSH_BIND_OPTIONS_PROCESS_CONFIG, &off);
        if (listen_fd < 0 || wake_fd < 0 ||
            ::bind(listen_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listen_fd, 4) != 0 ||
            ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK ||
            ssh_bind_options_set(bind, SSH_BIND_OPTIONS_IMPORT_KEY, key) != SSH_OK) {
            ssh_key_free(key);
            return;
        }
        bound_port = ntohs(address.sin_port);
        acceptor = std::thread([this] { accept_loop(); });
    }
    ~MuteSshServer()
    {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        const quint64 one = 1;
        if (wake_fd >= 0)
            (void)!::write(wake_fd, &one, sizeof one);
        if (acceptor.joinable())
            acceptor.join();
        // Ends a wait inside libssh too.
        {
            std::lock_guard lock(mutex);
            for (auto& connection : connections)
                if (connection.fd >= 0)
                    ::shutdown(connection.fd, SHUT_RDWR);
        }
        for (auto& connection : connections) {
            connection.thread.join();
            if (connection.fd >= 0)
                ::close(connection.fd);
        }
        ssh_bind_free(bind);
        for (int fd : {listen_fd, wake_fd})
            if (fd >= 0)
                ::close(fd);
    }
    MuteSshServer(const MuteSshServer&) = delete;
    MuteSshServer& operator=(const MuteSshServer&) = delete;

    quint16 port() const { return bound_port; }

    // Whether the client of connection `index` (from 0) has asked to log in
    // after the key exchange, within `timeout_ms`.
    bool wait_for_login_request(int index, int timeout_ms)
    {
        return wait_for(timeout_ms, [&] { return has(index, &Connection::asked); });
    }
    // Whether the client of connection `index` has closed it, within `timeout_ms`.
    bool wait_for_client_gone(int index, int timeout_ms)
    {
        return wait_for(timeout_ms, [&] { return has(index, &Connection::gone); });
    }

private:
    struct Connection {
        int fd = -1;
        bool asked = false; // the client sent its first request after the key exchange
        bool gone = false;  // the client closed the connection
        std::thread thread;
    };

    bool stopping_now()
    {
        std::lock_guard lock(mutex);
        return stopping;
    }
    bool has(int index, bool Connection::*flag)
    {
        if (index >= int(connections.size()))
            return false;
        return (*std::next(connections.begin(), index)).*flag;
    }
    template <typename Done> bool wait_for(int timeout_ms, Done done)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), done);
    }
    void mark(Connection& connection, bool Connection::*flag)
    {
        std::lock_guard lock(mutex);
        connection.*flag = true;
        changed.notify_all();
    }

    // Until the server goes: false once it is going.
    bool wait_readable(int fd)
    {
        pollfd waiting[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        while (::poll(waiting, 2, -1) < 0)
            ;
        return waiting[1].revents == 0;
    }

    void accept_loop()
    {
        while (wait_readable(listen_fd)) {
            const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            std::lock_guard lock(mutex);
            if (stopping) {
                ::close(fd);
                return;
            }
            Connection& connection = connections.emplace_back();
            connection.fd = fd;
            connection.thread = std::thread([this, &connection] { serve(connection); });
        }
    }

    void serve(Connection& connection)
    {
        ssh_session session = ssh_new();
        // libssh closes the descriptor it is given; the server reads its own.
        const int session_fd = ::fcntl(connection.fd, F_DUPFD_CLOEXEC, 0);
        // The client's first request after the key exchange is for the log-in
        // service, sent from within its password call: taken, and never
        // answered, or granted and the password request after it never
        // answered. Then what the client sends is read past libssh and
        // dropped until it closes the connection.
        if (ssh_bind_accept_fd(bind, session, session_fd) == SSH_OK &&
            ssh_handle_key_exchange(session) == SSH_OK) {
            ssh_message request = ssh_message_get(session);
            if (request) {
                if (mode == Mode::drops_after_service) {
                    // Granted, and the connection reset right after the grant
                    // is sent: libssh's descriptor, the last one left, is
                    // replaced at once (libssh closes the stand-in later).
                    const linger reset{1, 0};
                    ::setsockopt(connection.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                    {
                        std::lock_guard lock(mutex);
                        ::close(std::exchange(connection.fd, -1));
                    }
                    const int stand_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                    ssh_message_service_reply_success(request);
                    ssh_blocking_flush(session, 1000);
                    ::dup3(stand_in, ssh_get_fd(session), O_CLOEXEC);
                    ::close(stand_in);
                    ssh_message_free(request);
                    mark(connection, &Connection::asked);
                    ssh_free(session);
                    return;
                }
                if (mode == Mode::silent_after_service) {
                    // The service is granted; the password request that
                    // follows is the one left unanswered.
                    ssh_message_service_reply_success(request);
                    ssh_message_free(request);
                    request = ssh_message_get(session);
                }
            }
            if (request) {
                ssh_message_free(request);
                mark(connection, &Connection::asked);
                char bytes[4096];
                while (wait_readable(connection.fd) &&
                       ::recv(connection.fd, bytes, sizeof bytes, 0) > 0)
                    ;
            }
        }
        if (!stopping_now())
            mark(connection, &Connection::gone);
        ssh_free(session);
    }

    const Mode mode;
    ssh_bind bind = nullptr;
    int listen_fd = -1;
    int wake_fd = -1;
    quint16 bound_port = 0;
    std::thread acceptor;
    std::mutex mutex; // guards `connections` and their flags, and `stopping`
    std::condition_variable changed;
    std::list<Connection> connections;
    bool stopping = false;
};

// Where the tail is when it is stopped.
enum class Stage { idle, handshake, output, rest_of_line };

// How a tail waiting for the server to answer its log-in is stopped.
enum class Stop { close, shutdown };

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
Q_DECLARE_METATYPE(Stop)
Q_DECLARE_METATYPE(MuteSshServer::Mode)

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
    void dropped_log_in_ends_the_tail_data();
    void dropped_log_in_ends_the_tail();
    void stop_reaches_a_tail_logging_in_data();
    void stop_reaches_a_tail_logging_in();
    void waits_while_lines_are_undelivered();
    void lost_tail_comes_back();
    void refused_tail_not_retried_data();
    void refused_tail_not_retried();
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
    QTest::newRow("connection broken after the end of output")
        << QStringLiteral("broken after the end") << 1 << 1 << 1;
}

void TestLogTail::failure_reported_once()
{
    QFETCH(QString, failure);
    QFETCH(int, connections);
    QFETCH(int, password_attempts);
    QFETCH(int, keys);
    const bool broken = failure.startsWith("broken");
    const auto server = start_server(streaming({"hello\n"}, failure == "broken after the end"));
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
    } else if (broken) {
        worker.hand_over();
        QTRY_COMPARE_WITH_TIMEOUT(worker.received.size(), 1, wait_ms);
        if (failure == "broken after the end")
            QTest::qWait(300); // the output's end is read and the tail holds on
        QCOMPARE(worker.errors.size(), 0);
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
    if (broken)
        QVERIFY2(reported.first().startsWith(expected), qPrintable(reported.first()));
    else
        QCOMPARE(reported.first(), expected);
    QCOMPARE(server->connection_count(), connections);
    QCOMPARE(server->password_attempts(), password_attempts);
    QCOMPARE(worker.keys.size(), keys);
    QCOMPARE(worker.lines(), broken ? QStringList{"hello\n"} : QStringList());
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

void TestLogTail::stop_reaches_a_tail_logging_in_data()
{
    QTest::addColumn<MuteSshServer::Mode>("server");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<Stop>("stop");
    QTest::addColumn<int>("hand_overs");
    const auto never = MuteSshServer::Mode::never_answers;
    // Waiting for the answer to its log-in request...
    QTest::newRow("closed while waiting for the answer") << never << true << Stop::close << 1;
    QTest::newRow("shut down while waiting for the answer") << never << true << Stop::shutdown << 1;
    QTest::newRow("shut down while waiting, after a hand-over")
        << never << true << Stop::shutdown << 2;
    // ... or between the handshake and the request.
    QTest::newRow("closed just before the log-in") << never << false << Stop::close << 1;
    QTest::newRow("shut down just before the log-in") << never << false << Stop::shutdown << 1;
    QTest::newRow("shut down just before the log-in, after a hand-over")
        << never << false << Stop::shutdown << 2;
    // Granted the log-in service, waiting for the answer to its password.
    const auto silent = MuteSshServer::Mode::silent_after_service;
    QTest::newRow("closed while waiting for the password's answer")
        << silent << true << Stop::close << 1;
    QTest::newRow("shut down while waiting for the password's answer")
        << silent << true << Stop::shutdown << 1;
    QTest::newRow("shut down while waiting for the password's answer, after a hand-over")
        << silent << true << Stop::shutdown << 2;
}

// A server that never answers the log-in leaves the worker in libssh's
// password call; a close or the application's exit must end that call
// wherever it is.
void TestLogTail::stop_reaches_a_tail_logging_in()
{
    QFETCH(MuteSshServer::Mode, server);
    QFETCH(bool, asked);
    QFETCH(Stop, stop);
    QFETCH(int, hand_overs);
    // Without `asked`, the last tail is held on the worker thread right after
    // the handshake (where it accepts the host key), stopped there, and let go.
    QSemaphore held;
    QSemaphore let_go;
    std::atomic<int> handshakes = 0;
    // A worker that the stop does not reach cannot be waited for: it is
    // left behind, so that the test fails instead of hanging.
    auto worker = std::make_unique<Worker>();
    auto left_behind = qScopeGuard([&] {
        let_go.release();
        if (!worker->tail.wait_until_finished(wait_ms))
            (void)worker.release();
    });
    if (!asked)
        QObject::connect(
            signals_of(worker->tail), &TailSignals::host_key, signals_of(worker->tail),
            [&](const QString&) {
                if (++handshakes == hand_overs) {
                    held.release();
                    let_go.acquire();
                }
            },
            Qt::DirectConnection);
    MuteSshServer mute(server);
    QVERIFY(mute.port() != 0);
    qputenv("ORVANE_SSH_PORT", QByteArray::number(mute.port()));
    for (int i = 0; i < hand_overs; ++i) {
        worker->hand_over();
        if (asked || i + 1 < hand_overs)
            QVERIFY(mute.wait_for_login_request(i, wait_ms));
    }
    if (!asked)
        QVERIFY(held.tryAcquire(1, wait_ms));

    if (stop == Stop::close)
        worker->close();
    else
        worker->tail.shutdown_signal();
    let_go.release();
    // The worker let its connections go: it is out of libssh's call.
    QTRY_COMPARE_WITH_TIMEOUT(descriptors_connected_to(mute.port()), 0, 1500);
    if (stop == Stop::shutdown)
        QVERIFY(worker->tail.wait_until_finished(1500));
    QVERIFY(mute.wait_for_client_gone(hand_overs - 1, 1500));
    QTest::qWait(300);
    QCOMPARE(worker->error_texts(), QStringList());
}

void TestLogTail::dropped_log_in_ends_the_tail_data()
{
    QTest::addColumn<Stop>("stop");
    QTest::newRow("then closed, and the next controller handed over") << Stop::close;
    QTest::newRow("then shut down") << Stop::shutdown;
}

// A connection reset right after the server granted the log-in service:
// whether libssh sees the reset as it reads the grant or as it sends the
// password decides how it fails, and in the second case it used to close its
// socket and wait for an answer on none, for ever, beyond any stop. Tried
// twenty times, so that both cases come up; after each, a close must leave
// the worker free for the next controller, and a shutdown must end it.
void TestLogTail::dropped_log_in_ends_the_tail()
{
    QFETCH(Stop, stop);
    const auto working = start_server(streaming({"first\n"}));
    QVERIFY(working);
    for (int round = 0; round < 20; ++round) {
        auto worker = std::make_unique<Worker>();
        // A worker stuck in libssh cannot be waited for: it is left behind,
        // so that the test fails instead of hanging.
        auto left_behind = qScopeGuard([&] {
            worker->tail.shutdown_signal();
            if (!worker->tail.wait_until_finished(wait_ms))
                (void)worker.release();
        });
        MuteSshServer dropping(MuteSshServer::Mode::drops_after_service);
        QVERIFY(dropping.port() != 0);
        qputenv("ORVANE_SSH_PORT", QByteArray::number(dropping.port()));
        worker->hand_over();
        QVERIFY(dropping.wait_for_login_request(0, wait_ms));
        QTest::qWait(50); // the password request meets the reset
        if (stop == Stop::shutdown) {
            worker->tail.shutdown_signal();
            QVERIFY2(worker->tail.wait_until_finished(1500), qPrintable(QString::number(round)));
            continue;
        }
        worker->close();
        qputenv("ORVANE_SSH_PORT", QByteArray::number(working->port()));
        worker->hand_over(working->host_key());
        QTRY_VERIFY2_WITH_TIMEOUT(!worker->received.isEmpty(), qPrintable(QString::number(round)),
                                  1500);
    }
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

namespace
{

// A tail whose losses are tried again, on short waits: each worker report
// reaches the reconnector as the window passes it on.
struct RetriedTail {
    RetriedTail()
    {
        QObject::connect(&worker.relay, &Relay::received, &reconnector,
                         [this] { reconnector.line_received(); });
        QObject::connect(&worker.relay, &Relay::error, &reconnector,
                         [this](const QVariantMap& error) {
                             retried << reconnector.failed(error.value("error").toString());
                         });
        QObject::connect(&worker.relay, &Relay::host_key, &reconnector,
                         [this](const QString& key) { reconnector.remember_host_key(key); });
    }
    void follow()
    {
        OrvaneController controller(QStringLiteral("127.0.0.1"));
        controller.username = user;
        controller.set_password(password);
        reconnector.follow(controller);
    }

    Worker worker;
    TailReconnector reconnector{*signals_of(worker.tail), ReconnectTiming{200, 800, 0, 60000}};
    QSignalSpy lost{&reconnector, &TailReconnector::lost};
    QSignalSpy back{&reconnector, &TailReconnector::back};
    QList<bool> retried; // what failed() said of each report
};

constexpr quint16 fixed_ssh_port = 47022;

// `key_file`: the host key to present; a new one when empty.
std::unique_ptr<SshServer> server_on_fixed_port(const QString& secret = password,
                                                const QString& key_file = {})
{
    SshServerOptions options = streaming({"hello\n"});
    options.port = fixed_ssh_port;
    options.username = user;
    options.password = secret;
    options.host_key_file = key_file;
    auto server = std::make_unique<SshServer>(options);
    if (!server->listen())
        return nullptr;
    qputenv("ORVANE_SSH_PORT", QByteArray::number(fixed_ssh_port));
    return server;
}

} // namespace

// The controller goes away for a moment: the tail is tried again on the
// series of waits, through the remembered host key, and lines come again.
void TestLogTail::lost_tail_comes_back()
{
    auto server = server_on_fixed_port();
    QVERIFY(server);
    RetriedTail tail;
    tail.follow();
    QTRY_COMPARE_WITH_TIMEOUT(tail.worker.received.size(), 1, wait_ms);

    server->close();
    QTRY_COMPARE_WITH_TIMEOUT(tail.lost.size(), 1, wait_ms);
    QTest::qWait(500); // the first try (after 200 ms) finds no controller
    QVERIFY(tail.lost.size() >= 2);
    const auto first = tail.lost.first().at(0).value<Reconnector::Loss>();
    const auto later = tail.lost.last().at(0).value<Reconnector::Loss>();
    QVERIFY2(first.why.contains("connection lost"), qPrintable(first.why));
    QCOMPARE(later.at, first.at); // one gap, however many tries
    QVERIFY(later.wait_ms > first.wait_ms);
    QVERIFY(server->listen());

    QTRY_COMPARE_WITH_TIMEOUT(tail.worker.received.size(), 2, wait_ms);
    QCOMPARE(tail.back.size(), 1);
    QCOMPARE(tail.back.first().at(0).toDateTime(), first.at);
    QVERIFY(!tail.retried.contains(false));
    QCOMPARE(tail.worker.keys.size(), 1); // accepted once, checked on the return

    // Stopped while waiting: no try follows.
    server->close();
    QTRY_COMPARE_WITH_TIMEOUT(tail.reconnector.waiting(), true, wait_ms);
    tail.reconnector.stop();
    QVERIFY(server->listen());
    QTest::qWait(1000);
    QCOMPARE(tail.worker.received.size(), 2);
}

void TestLogTail::refused_tail_not_retried_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("never came up") << QStringLiteral("never up");
    QTest::newRow("another host key on the way back") << QStringLiteral("host key");
    QTest::newRow("log-in refused on the way back") << QStringLiteral("log-in");
}

void TestLogTail::refused_tail_not_retried()
{
    QFETCH(QString, how);
    QTemporaryDir folder;
    const QString key_file = folder.filePath("host_key");
    ssh_key key = nullptr;
    QCOMPARE(ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key), SSH_OK);
    const int exported = ssh_pki_export_privkey_file(key, nullptr, nullptr, nullptr,
                                                     key_file.toLocal8Bit().constData());
    ssh_key_free(key);
    QCOMPARE(exported, SSH_OK);
    auto server = server_on_fixed_port(password, key_file);
    QVERIFY(server);
    RetriedTail tail;
    if (how == "never up")
        server->close();
    tail.follow();
    if (how != "never up") {
        QTRY_COMPARE_WITH_TIMEOUT(tail.worker.received.size(), 1, wait_ms);
        server.reset(); // the controller goes, and another answers: with a
        // key of its own, or with this key and another password
        server = how == "log-in" ? server_on_fixed_port(QStringLiteral("another"), key_file)
                                 : server_on_fixed_port();
        QVERIFY(server);
    }
    QTRY_VERIFY_WITH_TIMEOUT(tail.retried.contains(false), wait_ms);
    QTest::qWait(1000); // no try after the refusal
    QCOMPARE(tail.retried.last(), false);
    QCOMPARE(tail.retried.count(false), 1);
    QVERIFY(!tail.reconnector.waiting());
    QCOMPARE(tail.worker.received.size(), how == "never up" ? 0 : 1);
    const QString last = tail.worker.error_texts().last();
    if (how == "host key")
        QVERIFY2(last.contains(host_key_refused), qPrintable(last));
    if (how == "log-in")
        QVERIFY2(last.startsWith("Authentication failed"), qPrintable(last));
}

QTEST_GUILESS_MAIN(TestLogTail)
#include "test_log_tail.moc"
