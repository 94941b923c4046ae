/*
 * Serves SSH connections through libssh, each on its own thread, and streams log text to a client
 * that logs in with the password and asks for the one command accepted. listen() loads the host
 * key, opens the socket and starts an accept thread, which starts a thread running serve() for
 * each connection. There the libssh callbacks record login, channel and command in the Session,
 * and once the command is in, stream() writes the output. The session list is shared under a
 * mutex, while an atomic flag and an eventfd tell the threads to stop. close() joins all of them
 * and keeps the key and the port, so listen() can follow again.
 */
#include "ssh_server.h"

#include "logging.h"
#include "logs/ssh_host_key.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <list>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{

using Clock = std::chrono::steady_clock;

// Compared as a whole, so the same command with an argument or a trailing blank is refused.
const char* const tail_command = "log:tail";
// Waits are cut into steps of this length so that close() is seen in time.
constexpr int step_ms = 100;
// More connections than this at once are closed as soon as they are accepted.
constexpr int max_sessions = 32;
// A flood writes its lines in batches of about this many bytes.
constexpr qsizetype flood_batch_bytes = 32 * 1024;

QString errno_text(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The status bits are tested as well as the connected flag, so a session closed normally or by an
// error counts as gone.
bool alive(ssh_session session)
{
    return ssh_is_connected(session) &&
           (ssh_get_status(session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) == 0;
}

QByteArray flood_line(quint64 number)
{
    static const char* const colours[] = {"31", "32", "33", "34", "35", "36", "91", "92"};
    return QByteArray::number(number) + " \x1b[" + colours[number % 8] +
           "mflood\x1b[0m line of the log tail benchmark\n";
}

} // namespace

// State shared by the caller's thread, the accept thread and the session threads. The options,
// credentials, bind, key text and port are written before the accept thread starts and only read
// while threads run, so they need no lock.
struct SshServer::Impl {
    explicit Impl(SshServerOptions opts)
        : options(std::move(opts))
    {
    }

    // One connection, served on its own thread; the callbacks run on that thread.
    struct Session {
        Impl* server = nullptr;
        ssh_session session = nullptr;
        int fd = -1; // the server's own descriptor of the socket; under `mutex`
        std::thread thread;
        // Set at the end of serve(); reap_sessions() takes it as the sign that joining the thread
        // will not hold up the accept loop.
        std::atomic<bool> done{false};
        // This flag, `channel` and `tailing` are plain fields because only the session's own
        // thread touches them, in serve(), stream() and the callbacks.
        bool authenticated = false;
        ssh_channel channel = nullptr;
        bool tailing = false;
        // libssh keeps a pointer to these structures instead of a copy, so they live in the
        // Session, which outlasts the SSH session.
        ssh_server_callbacks_struct server_callbacks{};
        ssh_channel_callbacks_struct channel_callbacks{};
    };

    bool load_host_key(QString* error);
    bool open_listener(QString* error);
    void accept_loop();
    void start_session(int fd);
    void reap_sessions(bool all);
    void serve(Session* session);
    void stream(Session* session, ssh_event event);
    bool pace(Session* session, ssh_event event, Clock::time_point until);
    void end_output(Session* session);

    static int on_password(ssh_session, const char* user, const char* password, void* userdata);
    static ssh_channel on_channel_open(ssh_session session, void* userdata);
    static int on_exec(ssh_session, ssh_channel, const char* command, void* userdata);

    SshServerOptions options;
    // UTF-8 copies made once in the constructor, for comparison with the C strings libssh passes
    // to on_password().
    QByteArray username;
    QByteArray password;
    // Carries the host key and turns accepted descriptors into SSH sessions; the listening itself
    // is done on `listen_fd`. Non-null also means that the key is loaded.
    ssh_bind bind = nullptr;
    QString key_text;
    // -1 means not listening, which is what close() tests before it does anything.
    int listen_fd = -1;
    int wake_fd = -1;
    // Survives close(), so that a port picked by the system can be bound again.
    quint16 bound_port = 0;
    std::thread acceptor;
    std::atomic<bool> stopping{false};
    std::mutex mutex; // guards `sessions` and each session's `fd`
    std::list<std::unique_ptr<Session>> sessions;
    // Counts every accepted socket, including those then turned away by the session limit.
    // listen() sets it back to 0, as it does `attempts`.
    std::atomic<int> connections{0};
    std::atomic<int> attempts{0};
    std::atomic<int> active{0};
    std::shared_ptr<spdlog::logger> log = logging::named_logger("OrvaneSim");
};

// Runs its work once per server object: a later listen() finds `bind` set and keeps the same key,
// so a generated host key does not change for clients across a restart.
bool SshServer::Impl::load_host_key(QString* error)
{
    if (bind)
        return true;
    ssh_key key = nullptr;
    if (options.host_key_file.isEmpty()) {
        if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK) {
            *error = QStringLiteral("could not generate an SSH host key");
            return false;
        }
    } else if (ssh_pki_import_privkey_file(options.host_key_file.toLocal8Bit().constData(), nullptr,
                                           nullptr, nullptr, &key) != SSH_OK) {
        *error =
            QStringLiteral("%1: not an unencrypted OpenSSH private key").arg(options.host_key_file);
        return false;
    }
    // The public text is taken first, while the key still belongs to this function. If the export
    // fails, key_text stays empty and the check below turns that into an error.
    ssh_key public_key = nullptr;
    if (ssh_pki_export_privkey_to_pubkey(key, &public_key) == SSH_OK) {
        key_text = ssh_host_key_text(public_key);
        ssh_key_free(public_key);
    }
    bind = ssh_bind_new();
    // Keeps libssh from reading the system-wide server configuration, so only the options set here
    // apply.
    const bool off = false;
    ssh_bind_options_set(bind, SSH_BIND_OPTIONS_PROCESS_CONFIG, &off);
    // The bind takes the key over.
    if (key_text.isEmpty() ||
        ssh_bind_options_set(bind, SSH_BIND_OPTIONS_IMPORT_KEY, key) != SSH_OK) {
        // In both failing cases the bind has not taken the key, so it is freed here. Resetting
        // `bind` to null lets the next listen() try again.
        ssh_key_free(key);
        ssh_bind_free(bind);
        bind = nullptr;
        *error = QStringLiteral("the SSH host key cannot be used");
        return false;
    }
    return true;
}

bool SshServer::Impl::open_listener(QString* error)
{
    // Large enough for either address family; zeroed, so an IPv6 address left unset below is the
    // wildcard.
    sockaddr_storage address{};
    socklen_t length = 0;
    const QHostAddress& host = options.address;
    // A free port, once picked, is kept for every listen() that follows.
    const quint16 port = options.port != 0 ? options.port : bound_port;
    // QHostAddress::Any is not IPv4 by this test and takes the IPv6 branch, where one socket
    // serves both families.
    bool v4 = host.protocol() == QAbstractSocket::IPv4Protocol || host == QHostAddress::AnyIPv4;
    if (v4) {
        auto* in = reinterpret_cast<sockaddr_in*>(&address);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr =
            host == QHostAddress::AnyIPv4 ? htonl(INADDR_ANY) : htonl(host.toIPv4Address());
        length = sizeof *in;
    } else {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        if (host != QHostAddress::Any && host != QHostAddress::AnyIPv6) {
            // These bytes are already in network order, unlike the IPv4 value above, which needs
            // htonl().
            const Q_IPV6ADDR bytes = host.toIPv6Address();
            std::memcpy(&in6->sin6_addr, bytes.c, sizeof bytes.c);
        }
        length = sizeof *in6;
    }
    listen_fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    const int no = 0;
    bool ok = listen_fd >= 0;
    // Lets a restart bind the same port while connections of the previous run still linger in
    // TIME_WAIT.
    if (ok)
        ::setsockopt(listen_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (ok && host == QHostAddress::Any)
        ::setsockopt(listen_fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
    // The chain stops at the first failing call, leaving its errno for the message. getsockname()
    // overwrites `address`, which is how a request for port 0 learns the real port.
    ok = ok && ::bind(listen_fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
         ::listen(listen_fd, 16) == 0 &&
         ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    if (ok) {
        bound_port = ntohs(v4 ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                              : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
        wake_fd = ::eventfd(0, EFD_CLOEXEC);
        ok = wake_fd >= 0;
    }
    if (ok)
        return true;
    *error = QStringLiteral("cannot listen for SSH on %1:%2: %3")
                 .arg(host.toString())
                 .arg(options.port)
                 .arg(errno_text(errno));
    if (listen_fd >= 0)
        ::close(listen_fd);
    // Marks the server as not listening, so a later close() does not touch a descriptor that is
    // already closed.
    listen_fd = -1;
    return false;
}

void SshServer::Impl::accept_loop()
{
    for (;;) {
        // The poll has no timeout; close() ends it by writing to `wake_fd`.
        pollfd waiting[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        if (::poll(waiting, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            log->error("SSH accept loop: {}", errno_text(errno).toStdString());
            return;
        }
        // Checked before accepting, so a connection that arrives together with the wake-up is not
        // started.
        if (waiting[1].revents != 0 || stopping)
            return;
        const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        ++connections;
        // Finished sessions leave the list before the limit is checked. With 32 listed and one of
        // them done, reaping leaves 31 and the new connection gets its place.
        reap_sessions(false);
        start_session(fd);
    }
}

void SshServer::Impl::start_session(int fd)
{
    // close() sets `stopping` under this same mutex. A session is therefore either in the list
    // when close() shuts the sockets down, or refused here; none slips in between.
    std::lock_guard lock(mutex);
    if (stopping || int(sessions.size()) >= max_sessions) {
        ::close(fd);
        return;
    }
    auto served = std::make_unique<Session>();
    served->server = this;
    served->fd = fd;
    served->session = ssh_new();
    // libssh closes the descriptor it is given; the server keeps its own, so
    // that close() can shut the socket down while a session thread waits on it.
    const int session_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (!served->session || session_fd < 0 ||
        ssh_bind_accept_fd(bind, served->session, session_fd) != SSH_OK) {
        log->warn("SSH connection not accepted: {}",
                  served->session ? ssh_get_error(bind) : "no session");
        if (served->session)
            ssh_free(served->session);
        else if (session_fd >= 0)
            ::close(session_fd);
        ::close(fd);
        return;
    }
    // Raised before the thread exists, so the decrement at the end of serve() cannot come first.
    ++active;
    // The pointer stays valid when the unique_ptr moves into the list, and reap_sessions() joins
    // the thread before the Session is destroyed.
    Session* raw = served.get();
    served->thread = std::thread([this, raw] { serve(raw); });
    sessions.push_back(std::move(served));
}

// Joins and destroys the sessions that are done, or all of them, waiting for those still running.
void SshServer::Impl::reap_sessions(bool all)
{
    // Sessions move here under the lock and are joined after it is released. serve() takes the
    // same mutex near its end, so joining while holding it would deadlock.
    std::list<std::unique_ptr<Session>> ended;
    {
        std::lock_guard lock(mutex);
        for (auto it = sessions.begin(); it != sessions.end();) {
            if (all || (*it)->done) {
                ended.push_back(std::move(*it));
                it = sessions.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& session : ended)
        if (session->thread.joinable())
            session->thread.join();
}

int SshServer::Impl::on_password(ssh_session, const char* user, const char* password,
                                 void* userdata)
{
    auto* served = static_cast<Session*>(userdata);
    Impl* server = served->server;
    ++server->attempts;
    // Each attempt overwrites the flag, so the latest one decides whether on_channel_open() grants
    // a channel.
    served->authenticated = server->username == user && server->password == password;
    server->log->info("SSH login of {}: {}", user, served->authenticated ? "accepted" : "refused");
    return served->authenticated ? SSH_AUTH_SUCCESS : SSH_AUTH_DENIED;
}

// Grants a channel only after login, and one per connection: `channel` stays set until serve()
// frees it, so a second request gets null, which refuses it, even if the first channel was closed.
ssh_channel SshServer::Impl::on_channel_open(ssh_session session, void* userdata)
{
    auto* served = static_cast<Session*>(userdata);
    if (!served->authenticated || served->channel)
        return nullptr;
    served->channel = ssh_channel_new(session);
    if (!served->channel)
        return nullptr;
    // Fills in the structure's size, which libssh uses to tell which callbacks it holds; it has to
    // come before registration.
    ssh_callbacks_init(&served->channel_callbacks);
    served->channel_callbacks.userdata = served;
    served->channel_callbacks.channel_exec_request_function = on_exec;
    ssh_set_channel_callbacks(served->channel, &served->channel_callbacks);
    return served->channel;
}

// Returns 0 to accept and 1 to refuse. It only sets a flag, because it runs inside
// ssh_event_dopoll() and stream() polls the same event; serve() starts the output once the poll
// has returned.
int SshServer::Impl::on_exec(ssh_session, ssh_channel, const char* command, void* userdata)
{
    auto* served = static_cast<Session*>(userdata);
    if (served->tailing || std::strcmp(command, tail_command) != 0) {
        served->server->log->info("SSH command refused: {}", command);
        return 1;
    }
    served->tailing = true;
    return 0;
}

void SshServer::Impl::serve(Session* served)
{
    ssh_session session = served->session;
    // Callbacks and the permitted login method are in place before the key exchange, so they apply
    // from the client's first request on.
    ssh_callbacks_init(&served->server_callbacks);
    served->server_callbacks.userdata = served;
    served->server_callbacks.auth_password_function = on_password;
    served->server_callbacks.channel_open_request_session_function = on_channel_open;
    ssh_set_server_callbacks(session, &served->server_callbacks);
    ssh_set_auth_methods(session, SSH_AUTH_METHOD_PASSWORD);
    if (ssh_handle_key_exchange(session) == SSH_OK) {
        ssh_event event = ssh_event_new();
        ssh_event_add_session(event, session);
        // Login, channel and command all arrive through callbacks during this polling. The short
        // timeout lets the loop notice `stopping` even when the client is silent.
        while (!stopping && !served->tailing && alive(session))
            ssh_event_dopoll(event, step_ms);
        if (served->tailing && !stopping)
            stream(served, event);
        // Taken down from the inside out: the event lets go of the session, then the channel is
        // freed, and the session it belongs to goes last.
        ssh_event_remove_session(event, session);
        ssh_event_free(event);
    }
    if (served->channel)
        ssh_channel_free(served->channel);
    ssh_disconnect(session);
    ssh_free(session);
    {
        // Closing and resetting to -1 happen under one lock, so close() cannot shut down a
        // descriptor number that the system has since given to something else.
        std::lock_guard lock(mutex);
        ::close(served->fd);
        served->fd = -1;
    }
    --active;
    served->done = true;
}

// Handles what the client sends until `until`; false once the tail is over
// (the client left or closed the channel, or the server is closing).
bool SshServer::Impl::pace(Session* served, ssh_event event, Clock::time_point until)
{
    // The body runs at least once, so the client's messages are handled even when `until` has
    // already passed, as it has for a stream that lags behind.
    do {
        if (stopping || !alive(served->session) || ssh_channel_is_closed(served->channel))
            return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        // With 250 ms left and a quiet client the waits are about 100, 100 and 50 ms. A time
        // already past is clamped to 0, which polls without waiting.
        ssh_event_dopoll(event, int(std::clamp<long long>(left, 0, step_ms)));
    } while (Clock::now() < until);
    // Asked again because the last poll may have processed the client's close.
    return !stopping && alive(served->session) && !ssh_channel_is_closed(served->channel);
}

// The order matters: nothing can follow the close, so the exit status and end of file go out
// before it.
void SshServer::Impl::end_output(Session* served)
{
    ssh_channel_request_send_exit_status(served->channel, 0);
    ssh_channel_send_eof(served->channel);
    ssh_channel_close(served->channel);
}

// Has three modes: a flood at a fixed rate, a flood without one, and single items at an interval.
// Each calls pace() before it writes, so client messages are handled and a stop is noticed between
// writes.
void SshServer::Impl::stream(Session* served, ssh_event event)
{
    ssh_channel channel = served->channel;
    // A short write counts as failure just like an error, and ends the stream.
    auto write = [&](const QByteArray& bytes) {
        return ssh_channel_write(channel, bytes.constData(), uint32_t(bytes.size())) ==
               int(bytes.size());
    };
    if (options.flood && options.flood_lines_per_s > 0) {
        // The lines due by now at that rate, every step, counted from the start.
        const auto started = Clock::now();
        const auto step = std::chrono::milliseconds(std::max(1, options.flood_step_ms));
        quint64 number = 0;
        QByteArray batch;
        // `due` advances by whole steps from the start instead of from the current time, so after
        // a slow write the missed steps follow at once.
        for (auto due = started + step; pace(served, event, due); due += step) {
            const auto elapsed =
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);
            // The total due since the start, not the share of one step, so rounding does not add
            // up. At 333 lines a second, 100 ms gives 33, 200 ms gives 66 and 1 s gives exactly
            // 333; each batch is the difference from `number`.
            const quint64 lines =
                quint64(elapsed.count()) * quint64(options.flood_lines_per_s) / 1000000;
            batch.clear();
            while (number < lines)
                batch += flood_line(++number);
            if (!batch.isEmpty() && !write(batch))
                return;
        }
        return;
    }
    if (options.flood) {
        quint64 number = 0;
        QByteArray batch;
        // A deadline of now makes pace() poll once without waiting.
        while (pace(served, event, Clock::now())) {
            batch.clear();
            // The size is checked before each line is added, so a batch ends with a whole line and
            // may run slightly over the limit.
            while (batch.size() < flood_batch_bytes)
                batch += flood_line(++number);
            if (!write(batch))
                return;
        }
        return;
    }
    const bool demo = options.chunks.empty();
    const std::vector<QByteArray>& items = demo ? demo_lines() : options.chunks;
    const auto interval = std::chrono::milliseconds(std::max(1, options.interval_ms));
    auto due = Clock::now();
    // Without configured chunks the loop has no end of its own: with 14 demo lines, index 14 wraps
    // to 0. Configured chunks are sent once, the first of them without delay.
    for (std::size_t next = 0; demo || next < items.size(); ++next) {
        if (!pace(served, event, due) || !write(items[next % items.size()]))
            return;
        due += interval;
    }
    // Here the channel stays open and silent after the last chunk, until the client leaves or the
    // server stops.
    if (!options.end_after_chunks) {
        while (pace(served, event, Clock::now() + interval))
            ;
        return;
    }
    end_output(served);
    // The connection stays until the client leaves.
    while (!stopping && alive(served->session))
        ssh_event_dopoll(event, step_ms);
}

SshServer::SshServer(SshServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(options)))
{
    ssh_init();
    impl_->username = impl_->options.username.toUtf8();
    impl_->password = impl_->options.password.toUtf8();
}

SshServer::~SshServer()
{
    // Joins the threads first, since the accept thread uses the bind that is freed next.
    close();
    if (impl_->bind)
        ssh_bind_free(impl_->bind);
    ssh_finalize();
}

bool SshServer::listen(QString* error)
{
    // The helpers write their message without a null check, so they get this local string and
    // `fail` copies it only if the caller wants it.
    QString reason;
    auto fail = [&] {
        if (error)
            *error = reason;
        return false;
    };
    Impl& d = *impl_;
    // Makes listen() on a running server a restart. Since close() has joined the old threads, the
    // flag and counters below can be reset without a race.
    close();
    if (d.options.password.isEmpty()) {
        reason = QStringLiteral("no SSH password was set");
        return fail();
    }
    if (!d.load_host_key(&reason) || !d.open_listener(&reason))
        return fail();
    // Must be cleared before the thread starts, or the accept loop would return at its first
    // wake-up.
    d.stopping = false;
    d.connections = 0;
    d.attempts = 0;
    d.acceptor = std::thread([&d] { d.accept_loop(); });
    return true;
}

// Does nothing when not listening, so repeated calls are harmless. Returns only after the accept
// thread and every session thread have ended.
void SshServer::close()
{
    Impl& d = *impl_;
    if (d.listen_fd < 0)
        return;
    {
        // Sockets first: the connections break off like those of a controller
        // that goes away, without a last word from the server.
        std::lock_guard lock(d.mutex);
        // shutdown() acts on the socket itself, so it also reaches the duplicate descriptor held
        // by libssh and wakes a session thread waiting on it. The descriptors are still closed by
        // their own threads.
        for (const auto& session : d.sessions)
            if (session->fd >= 0)
                ::shutdown(session->fd, SHUT_RDWR);
        d.stopping = true;
    }
    // An eventfd takes an 8-byte value and stays readable until it is read, so the wake-up also
    // works if the accept loop is not in poll() yet.
    const uint64_t one = 1;
    if (::write(d.wake_fd, &one, sizeof one) < 0)
        d.log->warn("SSH server: cannot wake the accept loop");
    if (d.acceptor.joinable())
        d.acceptor.join();
    // With the accept thread joined, no session can be added any more, so this takes the last of
    // them.
    d.reap_sessions(true);
    ::close(d.listen_fd);
    ::close(d.wake_fd);
    d.listen_fd = -1;
    d.wake_fd = -1;
}

// 0 until a listen() has bound a port; after close() it still gives the last one.
quint16 SshServer::port() const
{
    return impl_->bound_port;
}

QString SshServer::host_key() const
{
    return impl_->key_text;
}

int SshServer::connection_count() const
{
    return impl_->connections;
}

int SshServer::password_attempts() const
{
    return impl_->attempts;
}

// Falls as soon as serve() finishes, even if the Session is still in the list waiting to be
// joined.
int SshServer::session_count() const
{
    return impl_->active;
}

const std::vector<QByteArray>& SshServer::demo_lines()
{
    // Every colour the log tail window knows (30-37, 90-97), bold, both resets,
    // a background colour, tabs, text that looks like markup, and blank lines.
    static const std::vector<QByteArray> lines = {
        "\x1b[32mINFO\x1b[0m  system: controller started\n",
        "\x1b[30m30 black\x1b[0m \x1b[31m31 red\x1b[0m \x1b[32m32 green\x1b[0m "
        "\x1b[33m33 yellow\x1b[0m\n",
        "\x1b[34m34 blue\x1b[0m \x1b[35m35 magenta\x1b[0m \x1b[36m36 cyan\x1b[0m "
        "\x1b[37m37 white\x1b[0m\n",
        "\x1b[90m90 bright black\x1b[0m \x1b[91m91 bright red\x1b[0m "
        "\x1b[92m92 bright green\x1b[0m \x1b[93m93 bright yellow\x1b[0m\n",
        "\x1b[94m94 bright blue\x1b[0m \x1b[95m95 bright magenta\x1b[0m "
        "\x1b[96m96 bright cyan\x1b[0m \x1b[97m97 bright white\x1b[m\n",
        "\n",
        "\x1b[33mWARN\x1b[m  scheduler:\tjob\t\"backup\"\tlate by 2 s\n",
        "\x1b[1;31mERROR\x1b[0m program \"blink\" stopped: exit code 1\n",
        "\x1b[1mbold text\x1b[0m and \x1b[42mgreen background\x1b[0m\n",
        "markup stays text: <b>not bold</b> & co\n",
        "\x1b[33;31mnested: yellow then red\x1b[0m, \x1b[36mcyan \x1b[35mmagenta\x1b[0m\x1b[0m\n",
        "\x1b[32mINFO\x1b[0m  devices: 3 drivers loaded\n",
        "\n",
        "\x1b[90mDEBUG\x1b[0m heartbeat\n",
    };
    return lines;
}
