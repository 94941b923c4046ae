/*
 * Runs one command over SSH and reads its output by lines, on a worker that another thread can
 * stop. The order is begin(), open(), authenticate(), start(), then wait_for_output() and
 * read_line(), and close() at the end. Up to the start of the command, libssh calls do not block
 * and step_until_done() repeats them; later reads have time-outs. interrupt() touches just the
 * stop flag and `socket_fd`, both under `socket_mutex`; session, channel and buffered lines belong
 * to the worker. Failures are thrown as TailError and leave the releasing to close().
 */
#include "ssh_tail_client.h"

#include "ssh_host_key.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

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
    // A closed descriptor fails fstat(), and a number since reused for another file has another
    // inode. This lets close() tell whether `session_fd` is still the one given to libssh.
    struct stat a = {};
    struct stat b = {};
    return ::fstat(first, &a) == 0 && ::fstat(second, &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

} // namespace

template <typename Call> int SshTailClient::step_until_done(Call call, int again)
{
    for (;;) {
        const int result = call();
        if (result != again)
            return result;
        // Tested after each unfinished attempt, so a stop is noticed after one wait of at most
        // `step_ms`.
        if (interrupted())
            throw interrupted_error();
        if (ssh_get_fd(session) == SSH_INVALID_SOCKET)
            throw lost();
        // The worker's own descriptor of the socket: it stays open until
        // the worker closes it, whatever libssh does with its own.
        const bool writing = (ssh_get_poll_flags(session) & SSH_WRITE_PENDING) != 0;
        // POLLOUT is asked for only while libssh has data to send: a socket is nearly always
        // writable, and the loop would spin.
        pollfd waiting{socket_fd, short(POLLIN | (writing ? POLLOUT : 0)), 0};
        if (::poll(&waiting, 1, step_ms) < 0 && errno != EINTR)
            throw lost();
    }
}

SshTailClient::~SshTailClient()
{
    // The session must be freed before libssh itself is shut down.
    close();
    ssh_finalize();
}

void SshTailClient::begin()
{
    std::lock_guard lock(socket_mutex);
    // Must come before open(): publish() refuses a new socket while the flag of an earlier stop is
    // set.
    was_interrupted = false;
}

void SshTailClient::interrupt()
{
    std::lock_guard lock(socket_mutex);
    was_interrupted = true;
    // Shut down, not closed: the number stays the worker's, so it cannot be reused for another
    // file while the worker still polls it.
    if (socket_fd >= 0)
        ::shutdown(socket_fd, SHUT_RDWR);
}

void SshTailClient::open(const QString& address, int port)
{
    close();
    // The socket is already recorded in `socket_fd`, so when a later step throws, close() still
    // finds and closes it.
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

// Needs the handshake made by open(). Called before authenticate(), it lets the key be checked
// before the password is sent.
QString SshTailClient::host_key() const
{
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(session, &key) != SSH_OK)
        return {};
    const QString text = ssh_host_key_text(key);
    ssh_key_free(key);
    return text;
}

void SshTailClient::authenticate(const QString& username, const QString& password)
{
    const QByteArray user = username.toUtf8();
    QByteArray secret = password.toUtf8();
    // Authentication has a code of its own for "call again", which is why step_until_done() takes
    // that code as an argument.
    const int result = step_until_done(
        [&] { return ssh_userauth_password(session, user.constData(), secret.constData()); },
        SSH_AUTH_AGAIN);
    secret.fill('\0');
    if (result == SSH_AUTH_SUCCESS)
        return;
    // Partial means that the password was accepted but the server wants a further method, which is
    // not offered, so it counts as a refusal.
    if (result == SSH_AUTH_DENIED || result == SSH_AUTH_PARTIAL)
        throw TailError(FailureKind::authentication, {});
    throw TailError(FailureKind::ssh, QStringLiteral("authentication failed: ") + error());
}

void SshTailClient::start(const char* command)
{
    // Stored in the member at once, so that close() frees it when opening fails.
    channel = ssh_channel_new(session);
    if (!channel ||
        step_until_done([this] { return ssh_channel_open_session(channel); }, SSH_AGAIN) != SSH_OK)
        throw TailError(FailureKind::ssh, QStringLiteral("channel not opened: ") + error());
    if (step_until_done([&] { return ssh_channel_request_exec(channel, command); }, SSH_AGAIN) !=
        SSH_OK)
        throw TailError(FailureKind::ssh, QStringLiteral("command \"%1\" not started: %2")
                                              .arg(QString::fromLatin1(command), error()));
    // The output is read with time-outs of its own (wait_for_output, read_line).
    ssh_set_blocking(session, 1);
}

bool SshTailClient::wait_for_output(int timeout_ms)
{
    // Bytes already taken from the channel are no longer reported by it, so the buffer is asked
    // first.
    if (lines.size() > 0)
        return true;
    if (output_ended)
        return false;
    drain_error_output();
    const int available = ssh_channel_poll_timeout(channel, timeout_ms, 0);
    if (available == SSH_ERROR)
        throw lost();
    // False alone does not mean the end: a time-out gives 0 and leaves `output_ended` unset.
    if (available == SSH_EOF)
        output_ended = true;
    return available > 0;
}

bool SshTailClient::connection_is_up(int timeout_ms)
{
    if (!session || ssh_get_fd(session) == SSH_INVALID_SOCKET)
        return false;
    ssh_event event = ssh_event_new();
    if (!event || ssh_event_add_session(event, session) != SSH_OK) {
        if (event)
            ssh_event_free(event);
        throw lost();
    }
    // Polling also handles packets that have arrived, so a disconnect sent by the server shows in
    // the status read below.
    const int polled = ssh_event_dopoll(event, timeout_ms);
    ssh_event_remove_session(event, session);
    ssh_event_free(event);
    // A time-out gives SSH_AGAIN and not SSH_ERROR, so a quiet connection counts as up.
    return polled != SSH_ERROR && ssh_is_connected(session) &&
           (ssh_get_status(session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) == 0;
}

QByteArray SshTailClient::read_line(qsizetype max_bytes)
{
    for (;;) {
        if (auto line = lines.take_line(max_bytes))
            return *line;
        // Tested after take_line(), so complete lines come out before the unfinished text at the
        // end.
        if (output_ended)
            return lines.take_rest();
        if (interrupted())
            throw interrupted_error();
        drain_error_output();
        const int count =
            ssh_channel_read_timeout(channel, chunk.data(), uint32_t(chunk.size()), 0, step_ms);
        if (count == SSH_ERROR)
            throw lost();
        // A count of 0 may be a time-out or the end of the output; ssh_channel_is_eof() tells them
        // apart, and a time-out goes round again.
        if (count > 0)
            lines.append(chunk.constData(), count);
        else if (ssh_channel_is_eof(channel))
            output_ended = true;
    }
}

void SshTailClient::close()
{
    // The channel goes before its session, because ssh_free() also frees the channels a session
    // still has. Null and -1 mark what is already released, so close() may be called repeatedly.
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
    // Comes after the comparison above, which needs `socket_fd` still open.
    release_socket();
    // Output left from this connection must not appear in the next one.
    lines = LineSplitter();
    output_ended = false;
}

void SshTailClient::configure()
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

bool SshTailClient::interrupted()
{
    std::lock_guard lock(socket_mutex);
    return was_interrupted;
}

bool SshTailClient::publish(int fd)
{
    std::lock_guard lock(socket_mutex);
    // Test and store share one lock: interrupt() either comes first and the socket is refused, or
    // comes later and finds it to shut down.
    if (was_interrupted)
        return false;
    socket_fd = fd;
    return true;
}

void SshTailClient::release_socket()
{
    std::lock_guard lock(socket_mutex);
    // Closed and forgotten under one lock, so interrupt() cannot shut down a number that has been
    // reused.
    if (socket_fd >= 0)
        ::close(socket_fd);
    socket_fd = -1;
}

std::vector<Endpoint> SshTailClient::resolve(const QString& address, int port)
{
    QString host = address.trimmed();
    // "[::1]" becomes "::1", the form getaddrinfo() reads.
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    if (host.isEmpty())
        throw TailError(FailureKind::other, QStringLiteral("address not resolved: no address"));
    const QByteArray name = host.toUtf8();
    const QByteArray service = QByteArray::number(port);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    // Tried as a numeric address first, which asks no name server and so needs no thread.
    // EAI_NONAME then means that the text is a name to look up.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* list = nullptr;
    int result = ::getaddrinfo(name.constData(), service.constData(), &hints, &list);
    if (result == EAI_NONAME)
        result = lookup(name, service, &list);
    if (result != 0)
        throw TailError(FailureKind::other,
                        QStringLiteral("address not resolved: %1: %2")
                            .arg(host, QString::fromLocal8Bit(::gai_strerror(result))));
    // Copied, so that the list can be freed before the connection attempts, which may throw.
    std::vector<Endpoint> endpoints = endpoints_of(list);
    ::freeaddrinfo(list);
    return endpoints;
}

int SshTailClient::lookup(const QByteArray& name, const QByteArray& service, addrinfo** list)
{
    NameLookup lookup(name, service);
    while (!lookup.finished()) {
        // Throwing here leaves the lookup to end on its own thread, which keeps what it needs.
        if (interrupted())
            throw interrupted_error();
        lookup.wait_for(step_ms);
    }
    return lookup.take(list);
}

int SshTailClient::connect_tcp(const QString& address, int port)
{
    // Reported when the loop finds no address to try.
    int last_error = EHOSTUNREACH;
    for (const Endpoint& endpoint : resolve(address, port)) {
        const int fd = ::socket(endpoint.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            last_error = errno;
            continue;
        }
        // Recorded before connect(), so that a stop can reach an attempt in progress. A refused
        // socket is not in `socket_fd`, so it is closed here.
        if (!publish(fd)) {
            ::close(fd);
            throw interrupted_error();
        }
        int error = 0;
        // The socket does not block, so EINPROGRESS is the usual answer and the result is awaited
        // in steps.
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&endpoint.address), endpoint.length) !=
            0)
            error = errno == EINPROGRESS ? wait_connected(fd) : errno;
        if (error == 0) {
            peer = numeric_host(endpoint);
            const int yes = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
            return fd;
        }
        // Each address gets a new socket; when all fail, the error of the last one tried is
        // reported.
        last_error = error;
        release_socket();
    }
    throw TailError(FailureKind::other, QStringLiteral("connection failed: %1 port %2: %3")
                                            .arg(address)
                                            .arg(port)
                                            .arg(errno_text(last_error)));
}

int SshTailClient::wait_connected(int fd)
{
    for (;;) {
        if (interrupted())
            throw interrupted_error();
        pollfd waiting{fd, POLLOUT, 0};
        const int ready = ::poll(&waiting, 1, step_ms);
        if (ready < 0 && errno != EINTR)
            return errno;
        // Writable means that the attempt has ended, not that it succeeded: SO_ERROR holds 0 for a
        // connection, or else the reason it failed.
        if (ready > 0) {
            int error = 0;
            socklen_t length = sizeof error;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                return errno;
            return error;
        }
    }
}

void SshTailClient::drain_error_output()
{
    // Error output shares the channel's receive window with the normal output: left unread, it
    // could fill the window and stall both. The bound on rounds lets the caller get back to the
    // output during a flood. `chunk` is overwritten, so it must hold nothing still needed.
    for (int round = 0; round < 16; ++round)
        if (ssh_channel_read_nonblocking(channel, chunk.data(), uint32_t(chunk.size()), 1) <= 0)
            return;
}

TailError SshTailClient::lost() const
{
    return TailError(FailureKind::other, QStringLiteral("connection lost: ") + error());
}

QString SshTailClient::error() const
{
    // The text belongs to the session, so an error must be built before close() frees it.
    const char* text = session ? ssh_get_error(session) : nullptr;
    return text && *text ? QString::fromUtf8(text) : QStringLiteral("unknown error");
}
