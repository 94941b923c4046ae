#include "log_tail.h"

#include "logging.h"
#include "settings.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <libssh/libssh.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{

const char* const tail_command = "log:tail";
// Every wait of the worker is cut into steps of this length, so that a stop
// or a close is seen in time even where no socket can be shut down.
constexpr int step_ms = 100;

enum class FailureKind {
    authentication, // the server refused the user name and password
    ssh,            // the SSH layer: handshake, host key, channel, command
    other,          // name lookup, TCP, a broken connection
};

// A failed tail; `detail` names what failed and why.
class TailError : public std::runtime_error
{
public:
    TailError(FailureKind kind, const QString& detail)
        : std::runtime_error(detail.toStdString())
        , kind(kind)
        , detail(detail)
    {
    }

    // The text shown to the user.
    QString report() const
    {
        switch (kind) {
        case FailureKind::authentication:
            return QStringLiteral("Authentication failed: invalid username or password");
        case FailureKind::ssh:
            return QStringLiteral("Unable to establish SSH connection: ") + detail;
        case FailureKind::other:
            break;
        }
        return QStringLiteral("SSH had an error ") + detail;
    }

    FailureKind kind;
    QString detail;
};

TailError interrupted_error()
{
    return TailError(FailureKind::other, QStringLiteral("connection closed: the tail was stopped"));
}

QString errno_text(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Whether two descriptors are open on the same socket.
bool same_socket(int first, int second)
{
    struct stat a = {};
    struct stat b = {};
    return ::fstat(first, &a) == 0 && ::fstat(second, &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

// The key type name at the start of a key blob (an SSH string); empty when the
// blob does not start with one.
QByteArray blob_type(const QByteArray& blob)
{
    if (blob.size() < 4)
        return {};
    const auto* bytes = reinterpret_cast<const unsigned char*>(blob.constData());
    const quint32 length = (quint32(bytes[0]) << 24) | (quint32(bytes[1]) << 16) |
                           (quint32(bytes[2]) << 8) | quint32(bytes[3]);
    if (length == 0 || length > quint32(blob.size() - 4))
        return {};
    const QByteArray type = blob.mid(4, qsizetype(length));
    for (char c : type)
        if (c <= ' ' || c > '~')
            return {};
    return type;
}

// Bytes in, lines out: each line with its end of line, and a line longer than
// the limit in pieces that do not split a UTF-8 sequence.
class LineBuffer
{
public:
    void append(const char* data, qsizetype size) { bytes.append(data, size); }
    qsizetype size() const { return bytes.size() - start; }

    // The next line, or the next piece of an over-long one; none while the
    // line has no end yet and is not longer than `max_bytes`.
    std::optional<QByteArray> take_line(qsizetype max_bytes)
    {
        const qsizetype newline = bytes.indexOf('\n', scanned);
        if (newline >= 0 && newline - start <= max_bytes)
            return take(newline + 1);
        if (size() > max_bytes)
            return take(piece_end(start + max_bytes));
        scanned = bytes.size();
        return std::nullopt;
    }

    QByteArray take_rest() { return take(bytes.size()); }

private:
    // `end`, or earlier so that a UTF-8 sequence that `end` would cut stays
    // whole. Only the bytes before `end` are looked at.
    qsizetype piece_end(qsizetype end) const
    {
        const auto byte_at = [this](qsizetype at) { return static_cast<unsigned char>(bytes[at]); };
        qsizetype lead = end - 1;
        while (lead > start && lead > end - 4 && (byte_at(lead) & 0xC0) == 0x80)
            --lead;
        const unsigned char first = byte_at(lead);
        const qsizetype length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
        return lead > start && lead + length > end ? lead : end;
    }

    QByteArray take(qsizetype end)
    {
        QByteArray line = bytes.mid(start, end - start);
        start = end;
        // Drop what was taken only once it is at least half the buffer, so that
        // many short lines in one chunk do not move the rest again and again.
        if (start == bytes.size()) {
            bytes.clear();
            start = 0;
        } else if (start >= bytes.size() / 2) {
            bytes.remove(0, start);
            start = 0;
        }
        scanned = start;
        return line;
    }

    QByteArray bytes;
    qsizetype start = 0;   // first byte not taken yet
    qsizetype scanned = 0; // bytes before this hold no end of line
};

struct Endpoint {
    sockaddr_storage address{};
    socklen_t length = 0;
    int family = AF_UNSPEC;
};

std::vector<Endpoint> endpoints_of(const addrinfo* list)
{
    std::vector<Endpoint> endpoints;
    for (const addrinfo* entry = list; entry; entry = entry->ai_next) {
        if (entry->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        Endpoint endpoint;
        std::memcpy(&endpoint.address, entry->ai_addr, entry->ai_addrlen);
        endpoint.length = entry->ai_addrlen;
        endpoint.family = entry->ai_family;
        endpoints.push_back(endpoint);
    }
    return endpoints;
}

QByteArray numeric_host(const Endpoint& endpoint)
{
    char host[NI_MAXHOST] = {};
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&endpoint.address), endpoint.length, host,
                      sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
        return {};
    return QByteArray(host);
}

} // namespace

// The one SSH connection of the worker. Every operation but interrupt() runs
// on the worker thread. interrupt() may come from the GUI thread: it shuts the
// socket down and leaves the release of the connection to the worker, so that
// no thread frees what another is using.
class SshTailClient
{
public:
    SshTailClient() { ssh_init(); }
    ~SshTailClient()
    {
        close();
        ssh_finalize();
    }
    SshTailClient(const SshTailClient&) = delete;
    SshTailClient& operator=(const SshTailClient&) = delete;

    // A new tail begins: interruptions of the previous one no longer count.
    void begin()
    {
        std::lock_guard lock(socket_mutex);
        was_interrupted = false;
    }

    // Ends the waiting call of the current tail at once, from any thread.
    void interrupt()
    {
        std::lock_guard lock(socket_mutex);
        was_interrupted = true;
        if (socket_fd >= 0)
            ::shutdown(socket_fd, SHUT_RDWR);
    }

    // TCP to the address, then the SSH handshake (no authentication yet).
    void open(const QString& address, int port)
    {
        close();
        const int fd = connect_tcp(address, port);
        session = ssh_new();
        if (!session)
            throw TailError(FailureKind::ssh, QStringLiteral("session not created"));
        configure();
        // For libssh's messages; numeric, so that nothing in it is read as a user name.
        if (!peer.isEmpty())
            ssh_options_set(session, SSH_OPTIONS_HOST, peer.constData());
        // libssh gets a descriptor of its own: it may close it when the connection
        // fails, and the worker keeps its own, so that the GUI thread can shut the
        // socket down until the worker closes it.
        session_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (session_fd < 0)
            throw TailError(FailureKind::other,
                            QStringLiteral("connection failed: ") + errno_text(errno));
        if (ssh_options_set(session, SSH_OPTIONS_FD, &session_fd) != SSH_OK)
            throw TailError(FailureKind::ssh, QStringLiteral("session not set up: ") + error());
        // Until the command runs, every call is made without blocking and
        // repeated in steps (see step_until_done).
        ssh_set_blocking(session, 0);
        if (step_until_done([this] { return ssh_connect(session); }, SSH_AGAIN) != SSH_OK)
            throw TailError(FailureKind::ssh, QStringLiteral("handshake failed: ") + error());
    }

    QString host_key() const
    {
        ssh_key key = nullptr;
        if (ssh_get_server_publickey(session, &key) != SSH_OK)
            return {};
        const QString text = ssh_host_key_text(key);
        ssh_key_free(key);
        return text;
    }

    void authenticate(const QString& username, const QString& password)
    {
        const QByteArray user = username.toUtf8();
        QByteArray secret = password.toUtf8();
        const int result = step_until_done(
            [&] { return ssh_userauth_password(session, user.constData(), secret.constData()); },
            SSH_AUTH_AGAIN);
        secret.fill('\0');
        if (result == SSH_AUTH_SUCCESS)
            return;
        if (result == SSH_AUTH_DENIED || result == SSH_AUTH_PARTIAL)
            throw TailError(FailureKind::authentication, {});
        throw TailError(FailureKind::ssh, QStringLiteral("authentication failed: ") + error());
    }

    // Runs the command on a new channel; its input and error output stay unused.
    void start(const char* command)
    {
        channel = ssh_channel_new(session);
        if (!channel || step_until_done([this] { return ssh_channel_open_session(channel); },
                                        SSH_AGAIN) != SSH_OK)
            throw TailError(FailureKind::ssh, QStringLiteral("channel not opened: ") + error());
        if (step_until_done([&] { return ssh_channel_request_exec(channel, command); },
                            SSH_AGAIN) != SSH_OK)
            throw TailError(FailureKind::ssh, QStringLiteral("command \"%1\" not started: %2")
                                                  .arg(QString::fromLatin1(command), error()));
        // The output is read with time-outs of its own (wait_for_output, read_line).
        ssh_set_blocking(session, 1);
    }

    // Whether a line (or the rest of one) can be read, waiting up to `timeout_ms`
    // for output to arrive; false at once when the output has ended and all of
    // it was read.
    bool wait_for_output(int timeout_ms)
    {
        if (lines.size() > 0)
            return true;
        if (output_ended)
            return false;
        drain_error_output();
        const int available = ssh_channel_poll_timeout(channel, timeout_ms, 0);
        if (available == SSH_ERROR)
            throw lost();
        if (available == SSH_EOF)
            output_ended = true;
        return available > 0;
    }

    bool output_has_ended() const { return output_ended && lines.size() == 0; }

    // One line with its end of line, waiting for its end or for the end of the
    // output; the last piece of the output has none; empty when nothing was left.
    QByteArray read_line(qsizetype max_bytes)
    {
        for (;;) {
            if (auto line = lines.take_line(max_bytes))
                return *line;
            if (output_ended)
                return lines.take_rest();
            if (interrupted())
                throw interrupted_error();
            drain_error_output();
            const int count =
                ssh_channel_read_timeout(channel, chunk.data(), uint32_t(chunk.size()), 0, step_ms);
            if (count == SSH_ERROR)
                throw lost();
            if (count > 0)
                lines.append(chunk.constData(), count);
            else if (ssh_channel_is_eof(channel))
                output_ended = true;
        }
    }

    // Releases the connection; the worker's socket goes last, so that an
    // interruption still reaches a release that waits on the network.
    void close()
    {
        if (channel) {
            ssh_channel_free(channel);
            channel = nullptr;
        }
        if (session) {
            ssh_disconnect(session);
            ssh_free(session);
            session = nullptr;
        }
        // libssh closes the descriptor it was given when the connection fails,
        // but not when it disconnects: left open, it would hold the connection
        // (and the controller's end of it) until the client exits. Still open on
        // this socket means libssh has not closed it.
        if (session_fd >= 0 && same_socket(session_fd, socket_fd))
            ::close(session_fd);
        session_fd = -1;
        release_socket();
        lines = LineBuffer();
        output_ended = false;
    }

private:
    void configure()
    {
        // Password authentication only, and nothing read from the user's SSH
        // files: no configuration, no known hosts (the worker checks the key).
        const bool off = false;
        const int no = 0;
        const int yes = 1;
        ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &off);
        ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
        ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
        ssh_options_set(session, SSH_OPTIONS_PUBKEY_AUTH, &no);
        ssh_options_set(session, SSH_OPTIONS_KBDINT_AUTH, &no);
        ssh_options_set(session, SSH_OPTIONS_GSSAPI_AUTH, &no);
        ssh_options_set(session, SSH_OPTIONS_PASSWORD_AUTH, &yes);
    }

    // Calls `call` (a libssh call made without blocking) until it returns
    // something other than `again`, waiting for the connection between calls
    // a step at a time, and returns what it returned. A blocking libssh call
    // cannot be relied on to end when the socket is shut down: one whose
    // request could not be sent (the socket was shut down or reset just
    // then) closes its descriptor and waits on none, without a time limit.
    // Here a stop is seen within a step wherever the tail is, and a
    // connection that libssh has closed is lost at once.
    template <typename Call> int step_until_done(Call call, int again)
    {
        for (;;) {
            const int result = call();
            if (result != again)
                return result;
            if (interrupted())
                throw interrupted_error();
            if (ssh_get_fd(session) == SSH_INVALID_SOCKET)
                throw lost();
            // The worker's own descriptor of the socket: it stays open until
            // the worker closes it, whatever libssh does with its own.
            const bool writing = (ssh_get_poll_flags(session) & SSH_WRITE_PENDING) != 0;
            pollfd waiting{socket_fd, short(POLLIN | (writing ? POLLOUT : 0)), 0};
            if (::poll(&waiting, 1, step_ms) < 0 && errno != EINTR)
                throw lost();
        }
    }

    bool interrupted()
    {
        std::lock_guard lock(socket_mutex);
        return was_interrupted;
    }

    // Makes the socket the one interrupt() shuts down; false when the tail was
    // interrupted already.
    bool publish(int fd)
    {
        std::lock_guard lock(socket_mutex);
        if (was_interrupted)
            return false;
        socket_fd = fd;
        return true;
    }

    // Closed under the lock, so that interrupt() never shuts down a descriptor
    // that has been closed and handed out again.
    void release_socket()
    {
        std::lock_guard lock(socket_mutex);
        if (socket_fd >= 0)
            ::close(socket_fd);
        socket_fd = -1;
    }

    std::vector<Endpoint> resolve(const QString& address, int port)
    {
        QString host = address.trimmed();
        if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
            host = host.mid(1, host.size() - 2);
        if (host.isEmpty())
            throw TailError(FailureKind::other, QStringLiteral("address not resolved: no address"));
        const QByteArray name = host.toUtf8();
        const QByteArray service = QByteArray::number(port);
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
        addrinfo* list = nullptr;
        int result = ::getaddrinfo(name.constData(), service.constData(), &hints, &list);
        if (result == EAI_NONAME)
            result = lookup(name, service, &list);
        if (result != 0)
            throw TailError(FailureKind::other,
                            QStringLiteral("address not resolved: %1: %2")
                                .arg(host, QString::fromLocal8Bit(::gai_strerror(result))));
        std::vector<Endpoint> endpoints = endpoints_of(list);
        ::freeaddrinfo(list);
        return endpoints;
    }

    // A name lookup on a thread of its own, which cannot be interrupted: the
    // worker stops waiting for it when the tail is stopped and lets it finish.
    int lookup(const QByteArray& name, const QByteArray& service, addrinfo** list)
    {
        struct Lookup {
            std::mutex mutex;
            std::condition_variable done_changed;
            bool done = false;
            int result = 0;
            addrinfo* list = nullptr;
            ~Lookup()
            {
                if (list)
                    ::freeaddrinfo(list);
            }
        };
        auto state = std::make_shared<Lookup>();
        std::thread([state, name, service] {
            addrinfo hints{};
            hints.ai_socktype = SOCK_STREAM;
            hints.ai_flags = AI_NUMERICSERV;
            addrinfo* found = nullptr;
            const int result = ::getaddrinfo(name.constData(), service.constData(), &hints, &found);
            std::lock_guard lock(state->mutex);
            state->result = result;
            state->list = found;
            state->done = true;
            state->done_changed.notify_all();
        }).detach();
        std::unique_lock lock(state->mutex);
        while (!state->done) {
            if (interrupted())
                throw interrupted_error();
            state->done_changed.wait_for(lock, std::chrono::milliseconds(step_ms));
        }
        *list = std::exchange(state->list, nullptr);
        return state->result;
    }

    // A TCP connection to the first endpoint that takes one, without a time-out
    // of its own; the attempt is given up when the tail is stopped.
    int connect_tcp(const QString& address, int port)
    {
        int last_error = EHOSTUNREACH;
        for (const Endpoint& endpoint : resolve(address, port)) {
            const int fd = ::socket(endpoint.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0) {
                last_error = errno;
                continue;
            }
            if (!publish(fd)) {
                ::close(fd);
                throw interrupted_error();
            }
            int error = 0;
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&endpoint.address),
                          endpoint.length) != 0)
                error = errno == EINPROGRESS ? wait_connected(fd) : errno;
            if (error == 0) {
                peer = numeric_host(endpoint);
                const int yes = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
                return fd;
            }
            last_error = error;
            release_socket();
        }
        throw TailError(FailureKind::other, QStringLiteral("connection failed: %1 port %2: %3")
                                                .arg(address)
                                                .arg(port)
                                                .arg(errno_text(last_error)));
    }

    // The outcome of a connection under way: 0 or the errno of its failure.
    int wait_connected(int fd)
    {
        for (;;) {
            if (interrupted())
                throw interrupted_error();
            pollfd waiting{fd, POLLOUT, 0};
            const int ready = ::poll(&waiting, 1, step_ms);
            if (ready < 0 && errno != EINTR)
                return errno;
            if (ready > 0) {
                int error = 0;
                socklen_t length = sizeof error;
                if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                    return errno;
                return error;
            }
        }
    }

    // The error output is not shown, but it is read and dropped: left unread it
    // would pile up in memory for as long as the tail runs.
    void drain_error_output()
    {
        for (int round = 0; round < 16; ++round)
            if (ssh_channel_read_nonblocking(channel, chunk.data(), uint32_t(chunk.size()), 1) <= 0)
                return;
    }

    TailError lost() const
    {
        return TailError(FailureKind::other, QStringLiteral("connection lost: ") + error());
    }

    QString error() const
    {
        const char* text = session ? ssh_get_error(session) : nullptr;
        return text && *text ? QString::fromUtf8(text) : QStringLiteral("unknown error");
    }

    std::mutex socket_mutex;
    int socket_fd = -1;  // the worker's own descriptor of the connection's socket
    int session_fd = -1; // the descriptor handed to libssh
    bool was_interrupted = false;
    ssh_session session = nullptr;
    ssh_channel channel = nullptr;
    QByteArray peer; // the address connected to, numeric
    LineBuffer lines;
    bool output_ended = false;
    QByteArray chunk = QByteArray(64 * 1024, Qt::Uninitialized);
};

// What a tail takes from the controller handed over, copied under the lock.
struct LogTail::Tail {
    quint64 number;
    QString address;
    QString username;
    QString password;
    QString ssh_host_key;
};

LogTail::LogTail(QObject* parent)
    : parent(parent)
    , signals(std::make_unique<TailSignals>())
    , client(std::make_unique<SshTailClient>())
    , logger(logging::named_logger("LogTail"))
{
    setAutoDelete(false);
    qRegisterMetaType<OrvaneController>();
    // Emitted on the GUI thread, handled there at once.
    QObject::connect(
        signals.get(), &TailSignals::controller, signals.get(),
        [this](const OrvaneController& handed_over) { connect(handed_over); },
        Qt::DirectConnection);
    QObject::connect(
        signals.get(), &TailSignals::close_connection, signals.get(),
        [this] { close_connection(); }, Qt::DirectConnection);
    // Runs on the GUI thread when a line is delivered there.
    QObject::connect(signals.get(), &TailSignals::received, signals.get(),
                     [this](const QString& line) {
                         const qint64 left = in_flight -= line.size();
                         // A worker held back goes on as soon as there is room again.
                         if (left <= max_characters_in_flight && held_back.exchange(false)) {
                             std::lock_guard lock(mutex);
                             wake.notify_all();
                         }
                     });
}

LogTail::~LogTail()
{
    shutdown_signal();
    std::unique_lock lock(mutex);
    // run() uses this object until it returns.
    finished_changed.wait(lock, [this] { return finished || !started; });
}

void LogTail::run()
{
    {
        std::lock_guard lock(mutex);
        started = true;
    }
    while (!shutdown_now) {
        if (const std::optional<Tail> current = take_hand_over()) {
            tail(*current);
            end_tail(*current);
        }
        std::unique_lock lock(mutex);
        wake.wait_for(lock, std::chrono::seconds(1),
                      [this] { return shutdown_now || controller.has_value(); });
    }
    client->close();
    std::lock_guard lock(mutex);
    finished = true;
    finished_changed.notify_all();
}

void LogTail::connect(const OrvaneController& handed_over)
{
    std::lock_guard lock(mutex);
    controller = handed_over;
    ++hand_over;
    stop_current_tail();
}

void LogTail::close_connection()
{
    std::lock_guard lock(mutex);
    controller.reset();
    stop_current_tail();
}

void LogTail::shutdown_signal()
{
    shutdown_now = true;
    close_connection();
}

bool LogTail::wait_until_finished(int timeout_ms)
{
    std::unique_lock lock(mutex);
    const auto done = [this] { return finished; };
    if (timeout_ms < 0) {
        finished_changed.wait(lock, done);
        return true;
    }
    return finished_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), done);
}

std::optional<LogTail::Tail> LogTail::take_hand_over()
{
    std::lock_guard lock(mutex);
    if (!controller || shutdown_now)
        return std::nullopt;
    // Under the lock, so that an interruption meant for an earlier tail cannot
    // reach this one, and none meant for this one is lost.
    client->begin();
    tail_running = hand_over;
    return Tail{hand_over, controller->ip_address, controller->username, controller->password(),
                controller->ssh_host_key};
}

void LogTail::tail(const Tail& current)
{
    std::optional<TailError> failure;
    try {
        logger->info("tailing the log of {} as {}", current.address.toStdString(),
                     current.username.toStdString());
        client->open(current.address, settings::ssh_port());
        check_host_key(current);
        client->authenticate(current.username, current.password);
        client->start(tail_command);
        while (is_own(current.number)) {
            // Waiting on the connection wakes at once when output comes, and
            // at the latest after a step; a close shuts the socket and ends it.
            if (!client->wait_for_output(step_ms)) {
                if (client->output_has_ended())
                    sleep_while_own(current.number, step_ms);
                continue;
            }
            hand_on(current.number, client->read_line(max_line_bytes));
        }
    } catch (const TailError& error) {
        failure = error;
    } catch (const std::exception& error) {
        failure = TailError(FailureKind::other, QString::fromUtf8(error.what()));
    }
    if (!failure)
        return;
    // A tail that was closed or replaced ends quietly.
    if (!is_own(current.number)) {
        logger->debug("the tail of {} ended: {}", current.address.toStdString(), failure->what());
        return;
    }
    const QString text = failure->report();
    logger->critical("the tail of {} failed: {}", current.address.toStdString(),
                     text.toStdString());
    Q_EMIT signals->error(QVariantMap{{QStringLiteral("error"), text}});
}

void LogTail::check_host_key(const Tail& current)
{
    const QString presented = client->host_key();
    if (presented.isEmpty())
        throw TailError(FailureKind::ssh, QStringLiteral("host key unreadable: the host key of %1 "
                                                         "could not be read")
                                              .arg(current.address));
    if (current.ssh_host_key.isEmpty()) {
        logger->info("accepted the host key of {} on first use: {}", current.address.toStdString(),
                     ssh_host_key_fingerprint(presented).toStdString());
        // Remembered even when the authentication that follows fails.
        if (is_own(current.number))
            Q_EMIT signals->host_key(presented);
        return;
    }
    if (presented == current.ssh_host_key)
        return;
    QString remembered = ssh_host_key_fingerprint(current.ssh_host_key);
    if (remembered.isEmpty())
        remembered = QStringLiteral("an unreadable key");
    throw TailError(FailureKind::ssh,
                    QStringLiteral("%1: the host key of %2 is not the one "
                                   "remembered for it: remembered %3, presented %4")
                        .arg(host_key_refused, current.address, remembered,
                             ssh_host_key_fingerprint(presented)));
}

void LogTail::end_tail(const Tail& current)
{
    client->close();
    std::lock_guard lock(mutex);
    // A controller handed over while this tail was ending is the next one's.
    if (hand_over == current.number)
        controller.reset();
    tail_running.reset();
}

bool LogTail::is_own(quint64 number)
{
    std::lock_guard lock(mutex);
    return controller.has_value() && hand_over == number;
}

void LogTail::sleep_while_own(quint64 number, int ms)
{
    std::unique_lock lock(mutex);
    wake.wait_for(lock, std::chrono::milliseconds(ms),
                  [&] { return shutdown_now || !controller.has_value() || hand_over != number; });
}

void LogTail::hand_on(quint64 number, const QByteArray& line)
{
    if (line.isEmpty())
        return;
    if (in_flight > max_characters_in_flight) {
        std::unique_lock lock(mutex);
        const auto delivered_or_ended = [&] {
            return in_flight <= max_characters_in_flight || shutdown_now ||
                   !controller.has_value() || hand_over != number;
        };
        held_back = true;
        while (!delivered_or_ended())
            wake.wait_for(lock, std::chrono::milliseconds(step_ms));
        held_back = false;
    }
    if (!is_own(number))
        return;
    const QString text = QString::fromUtf8(line);
    in_flight += text.size();
    Q_EMIT signals->received(text);
}

void LogTail::stop_current_tail()
{
    if (tail_running)
        client->interrupt();
    wake.notify_all();
}

QString ssh_host_key_text(ssh_key_struct* key)
{
    char* base64 = nullptr;
    if (!key || ssh_pki_export_pubkey_base64(key, &base64) != SSH_OK || !base64)
        return {};
    const QByteArray encoded(base64);
    ssh_string_free_char(base64);
    const QByteArray type = blob_type(QByteArray::fromBase64(encoded));
    if (type.isEmpty())
        return {};
    return QString::fromLatin1(type + ' ' + encoded);
}

QString ssh_host_key_fingerprint(const QString& key_text)
{
    const qsizetype blank = key_text.indexOf(QLatin1Char(' '));
    if (blank <= 0)
        return {};
    const auto blob = QByteArray::fromBase64Encoding(key_text.mid(blank + 1).toLatin1(),
                                                     QByteArray::AbortOnBase64DecodingErrors);
    if (!blob || blob_type(*blob) != key_text.left(blank).toLatin1())
        return {};
    return QStringLiteral("SHA256:") +
           QString::fromLatin1(QCryptographicHash::hash(*blob, QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::OmitTrailingEquals));
}
