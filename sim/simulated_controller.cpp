#include "simulated_controller.h"

#include "discovery_responder.h"
#include "logging.h"
#include "rpc_service.h"
#include "ssh_server.h"

#include <QElapsedTimer>
#include <QSslConfiguration>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>
#include <algorithm>
#include <deque>
#include <map>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <spdlog/spdlog.h>
#include <sys/socket.h>

// Resources of a static library are only linked in when referenced.
static void init_sim_resources()
{
    Q_INIT_RESOURCE(sim);
}

namespace
{

const QString rpc_path = QStringLiteral("/api/rpc");
const QString bundled_data = QStringLiteral(":/sim/demo_data.json");
const QByteArray frame_prefix = QByteArrayLiteral("\r\n\r\n");
// Text frames above this are dropped unread; Qt closes connections sending more.
constexpr qsizetype max_frame_size = 16 * 1024 * 1024;
constexpr qint64 max_message_size = 32 * 1024 * 1024;
// A flood sends log lines in batches of this many, and no more to a client
// that has this many bytes of them still unread.
constexpr std::size_t flood_batch = 64;
constexpr qint64 flood_unread_limit = 64 * 1024;
// A steady load sends the log lines due every this many milliseconds.
constexpr int steady_step_ms = 10;

QByteArray serialize(const Json& message)
{
    return QByteArray::fromStdString(message.dump(-1, ' ', false, Json::error_handler_t::replace));
}

QString identity_name(const QHostAddress& address)
{
    if (address == QHostAddress::Any || address == QHostAddress::AnyIPv4 ||
        address == QHostAddress::AnyIPv6)
        return QStringLiteral("localhost");
    return address.toString();
}

} // namespace

struct SimulatedController::Impl {
    quint16 listening_port = 0;
    int restarts = 0; // the last restart listens again, not those it cut short

    // Replies leave at once, as a controller's do: without this the
    // handshake's last reply waits behind the client's delayed acknowledgement
    // of the session tickets (some 40 ms on every connection). Accepted
    // sockets take the option from the listening one.
    void reply_at_once()
    {
        const int no_delay = 1;
        ::setsockopt(int(server.nativeDescriptor()), IPPROTO_TCP, TCP_NODELAY, &no_delay,
                     sizeof no_delay);
    }
    Impl(SimulatedController* owner, SimulatedControllerOptions opts);

    void accept_connections();
    void on_text(QWebSocket* socket, const QString& text);
    void on_disconnected(QWebSocket* socket);
    void broadcast(const std::vector<Json>& notifications);
    void on_tick();
    void on_flood();
    void on_steady();
    void on_paced();
    void on_pong(QWebSocket* socket);
    void drop_clients(bool announce);

    SimulatedController* q;
    SimulatedControllerOptions options;
    std::optional<RpcService> service;
    QString data_error;
    QWebSocketServer server;
    std::map<QWebSocket*, RpcSession> sessions;
    bool answering = true;
    QTimer timeline;
    QTimer flood;
    // The steady load: lines and whole seconds sent since it started.
    QTimer steady;
    QElapsedTimer steady_clock;
    qint64 steady_lines = 0;
    qint64 steady_seconds = 0;
    // The paced flood: numbered lines due since it started, sent or not.
    QTimer paced;
    QElapsedTimer paced_clock;
    qint64 paced_lines = 0;
    // Flood batches sent and not read yet, in bytes, oldest first. A TLS
    // socket's bytesToWrite() drops as soon as the bytes are encrypted, long
    // before they leave, so the client's pong to a ping sent after each batch
    // is what says it has read the batch.
    struct Unread {
        std::deque<qint64> batches;
        qint64 bytes = 0;
    };
    std::map<QWebSocket*, Unread> unread;
    std::unique_ptr<DiscoveryResponder> responder;
    std::unique_ptr<SshServer> ssh; // kept across listen() calls: its host key stays
    std::shared_ptr<spdlog::logger> log = logging::named_logger("OrvaneSim");
};

SimulatedController::Impl::Impl(SimulatedController* owner, SimulatedControllerOptions opts)
    : q(owner)
    , options(std::move(opts))
    , server(QStringLiteral("Orvane simulated controller"), QWebSocketServer::SecureMode)
{
    init_sim_resources();
    const QString path = options.data_file.isEmpty() ? bundled_data : options.data_file;
    if (auto data = load_demo_data(path, &data_error))
        service.emplace(std::move(*data), options.username, options.password);
    timeline.setInterval(std::max(1, options.timeline_interval_ms));
    flood.setInterval(1);
    flood.setTimerType(Qt::PreciseTimer);
    steady.setInterval(steady_step_ms);
    steady.setTimerType(Qt::PreciseTimer);
    paced.setInterval(steady_step_ms);
    paced.setTimerType(Qt::PreciseTimer);
}

void SimulatedController::Impl::accept_connections()
{
    while (QWebSocket* socket = server.nextPendingConnection()) {
        if (socket->requestUrl().path() != rpc_path) {
            log->debug("refused a connection to {}", socket->requestUrl().path().toStdString());
            QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated,
                          QStringLiteral("unknown path"));
            continue;
        }
        socket->setMaxAllowedIncomingMessageSize(max_message_size);
        sessions.emplace(socket, RpcSession{});
        QObject::connect(socket, &QWebSocket::textMessageReceived, q,
                         [this, socket](const QString& text) { on_text(socket, text); });
        QObject::connect(socket, &QWebSocket::disconnected, q,
                         [this, socket] { on_disconnected(socket); });
        if (options.log_flood)
            QObject::connect(socket, &QWebSocket::pong, q, [this, socket] { on_pong(socket); });
        log->info("client connected from {}", socket->peerAddress().toString().toStdString());
        Q_EMIT q->client_connected();
    }
}

void SimulatedController::Impl::on_text(QWebSocket* socket, const QString& text)
{
    Q_EMIT q->frame_received(text);
    QByteArray bytes = text.toUtf8();
    if (bytes.size() > max_frame_size) {
        log->warn("dropped a request of {} bytes", bytes.size());
        return;
    }
    if (bytes.startsWith(frame_prefix))
        bytes.remove(0, frame_prefix.size());
    const Json request = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (request.is_discarded() || !request.is_object()) {
        log->debug("ignored a frame that is not a JSON object");
        return;
    }
    Q_EMIT q->request_received(request);
    if (log->should_log(spdlog::level::debug)) {
        // Method and id only: the params of system_auth hold the password.
        const auto method = request.find("method");
        log->debug("request {} id {}",
                   method != request.end()
                       ? method->dump(-1, ' ', false, Json::error_handler_t::replace)
                       : "(none)",
                   request.value("id", Json()).dump());
    }
    if (!answering)
        return;
    // Looked up only now: slots of the signals above may have dropped the client.
    const auto session = sessions.find(socket);
    if (session == sessions.end())
        return;
    RpcOutcome outcome = service->handle(session->second, request);
    if (outcome.reply) {
        socket->sendBinaryMessage(serialize(*outcome.reply));
        socket->flush(); // answer now, not at the next turn of the event loop
    }
    broadcast(outcome.notifications);
}

void SimulatedController::Impl::on_disconnected(QWebSocket* socket)
{
    unread.erase(socket);
    if (sessions.erase(socket) == 0)
        return;
    socket->deleteLater();
    log->info("client disconnected");
    Q_EMIT q->client_disconnected();
}

void SimulatedController::Impl::broadcast(const std::vector<Json>& notifications)
{
    for (const Json& notification : notifications) {
        const QByteArray bytes = serialize(notification);
        for (const auto& [socket, session] : sessions)
            if (session.logged_in)
                socket->sendBinaryMessage(bytes);
    }
}

void SimulatedController::Impl::on_tick()
{
    if (service)
        broadcast(service->tick());
}

void SimulatedController::Impl::on_flood()
{
    std::vector<QWebSocket*> ready;
    for (const auto& [socket, session] : sessions)
        if (session.logged_in && unread[socket].bytes < flood_unread_limit)
            ready.push_back(socket);
    if (ready.empty() || !service)
        return;
    std::vector<QByteArray> batch;
    qint64 bytes = 0;
    for (const Json& notification : service->log_flood(flood_batch)) {
        batch.push_back(serialize(notification));
        bytes += batch.back().size();
    }
    for (QWebSocket* socket : ready) {
        for (const QByteArray& message : batch)
            socket->sendBinaryMessage(message);
        socket->ping();
        Unread& pending = unread[socket];
        pending.batches.push_back(bytes);
        pending.bytes += bytes;
    }
}

// Sent whether or not the clients keep up, as a controller would: the lines
// due by now at the steady rate, and the events of each second begun.
void SimulatedController::Impl::on_steady()
{
    if (!service)
        return;
    const qint64 elapsed_ms = steady_clock.elapsed();
    const qint64 due = elapsed_ms * options.steady_log_lines_per_s / 1000;
    if (due > steady_lines) {
        broadcast(service->log_flood(std::size_t(due - steady_lines)));
        steady_lines = due;
    }
    if (elapsed_ms / 1000 >= steady_seconds) {
        broadcast(service->steady_events());
        ++steady_seconds;
    }
}

// The lines due by now at the paced rate. While no client is logged in
// they are passed over, so that a client's first lines do not come in one burst.
void SimulatedController::Impl::on_paced()
{
    const qint64 due = paced_clock.elapsed() * options.paced_log_lines_per_s / 1000;
    const bool anyone = std::any_of(sessions.begin(), sessions.end(),
                                    [](const auto& entry) { return entry.second.logged_in; });
    if (service && anyone && due > paced_lines)
        broadcast(service->numbered_log_flood(std::size_t(due - paced_lines)));
    paced_lines = due;
}

void SimulatedController::Impl::on_pong(QWebSocket* socket)
{
    Unread& pending = unread[socket];
    if (pending.batches.empty())
        return;
    pending.bytes -= pending.batches.front();
    pending.batches.pop_front();
}

void SimulatedController::Impl::drop_clients(bool announce)
{
    std::vector<QWebSocket*> sockets;
    for (const auto& entry : sessions)
        sockets.push_back(entry.first);
    for (QWebSocket* socket : sockets) {
        if (!announce)
            QObject::disconnect(socket, nullptr, q, nullptr);
        socket->abort();
        unread.erase(socket);
        // abort() reports the disconnection at once when the socket was open.
        if (sessions.erase(socket) == 0)
            continue;
        socket->deleteLater();
        if (announce)
            Q_EMIT q->client_disconnected();
    }
}

SimulatedController::SimulatedController(SimulatedControllerOptions options, QObject* parent)
    : QObject(parent)
    , impl_(std::make_unique<Impl>(this, std::move(options)))
{
    connect(&impl_->server, &QWebSocketServer::newConnection, this,
            [this] { impl_->accept_connections(); });
    connect(&impl_->timeline, &QTimer::timeout, this, [this] { impl_->on_tick(); });
    connect(&impl_->flood, &QTimer::timeout, this, [this] { impl_->on_flood(); });
    connect(&impl_->steady, &QTimer::timeout, this, [this] { impl_->on_steady(); });
    connect(&impl_->paced, &QTimer::timeout, this, [this] { impl_->on_paced(); });
}

SimulatedController::~SimulatedController()
{
    impl_->ssh.reset();
    impl_->timeline.stop();
    impl_->flood.stop();
    impl_->steady.stop();
    impl_->paced.stop();
    impl_->drop_clients(false);
    impl_->server.close();
}

bool SimulatedController::listen(QString* error)
{
    auto fail = [&](const QString& reason) {
        if (error)
            *error = reason;
        return false;
    };
    Impl& d = *impl_;
    if (!d.service)
        return fail(d.data_error);
    if (d.options.password.isEmpty())
        return fail(QStringLiteral("no login password was set"));
    if (d.options.identity.certificate.isNull() || d.options.identity.key.isNull()) {
        d.options.identity = make_self_signed_identity(identity_name(d.options.address));
        if (d.options.identity.certificate.isNull())
            return fail(QStringLiteral("could not create a TLS certificate"));
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificateChain(QList<QSslCertificate>{d.options.identity.certificate} +
                                 d.options.identity.chain);
    tls.setPrivateKey(d.options.identity.key);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    d.server.setSslConfiguration(tls);
    if (d.server.isListening())
        d.server.close();
    if (!d.server.listen(d.options.address, d.options.port))
        return fail(QStringLiteral("cannot listen on %1:%2: %3")
                        .arg(d.options.address.toString())
                        .arg(d.options.port)
                        .arg(d.server.errorString()));
    d.listening_port = d.server.serverPort();
    d.reply_at_once();
    d.responder.reset();
    if (d.options.discovery) {
        const QString host = d.options.discovery_host.isEmpty() ? d.options.address.toString()
                                                                : d.options.discovery_host;
        d.responder = std::make_unique<DiscoveryResponder>(host, d.server.serverPort());
        QString reason;
        if (!d.responder->listen(&reason)) {
            d.responder.reset();
            d.server.close();
            return fail(reason);
        }
    }
    if (d.options.ssh) {
        if (!d.ssh) {
            SshServerOptions ssh;
            ssh.address = d.options.address;
            ssh.port = d.options.ssh_port;
            ssh.username = d.options.username;
            ssh.password = d.options.password;
            ssh.host_key_file = d.options.ssh_host_key_file;
            ssh.flood = d.options.ssh_flood;
            ssh.flood_lines_per_s = d.options.ssh_flood_lines_per_s;
            d.ssh = std::make_unique<SshServer>(ssh);
        }
        QString reason;
        if (!d.ssh->listen(&reason)) {
            d.responder.reset();
            d.server.close();
            return fail(reason);
        }
    }
    if (d.options.timeline)
        d.timeline.start();
    if (d.options.log_flood)
        d.flood.start();
    if (d.options.steady_log_lines_per_s > 0) {
        d.steady_clock.start();
        d.steady_lines = 0;
        d.steady_seconds = 0;
        d.steady.start();
    }
    if (d.options.paced_log_lines_per_s > 0) {
        d.paced_clock.start();
        d.paced_lines = 0;
        d.paced.start();
    }
    return true;
}

void SimulatedController::close()
{
    impl_->responder.reset();
    if (impl_->ssh)
        impl_->ssh->close();
    impl_->timeline.stop();
    impl_->flood.stop();
    impl_->steady.stop();
    impl_->paced.stop();
    impl_->server.close();
    impl_->drop_clients(true);
}

quint16 SimulatedController::port() const
{
    return impl_->server.serverPort();
}

QSslCertificate SimulatedController::certificate() const
{
    return impl_->options.identity.certificate;
}

quint16 SimulatedController::ssh_port() const
{
    return impl_->ssh ? impl_->ssh->port() : 0;
}

QString SimulatedController::ssh_host_key() const
{
    return impl_->ssh ? impl_->ssh->host_key() : QString();
}

int SimulatedController::client_count() const
{
    return static_cast<int>(impl_->sessions.size());
}

QByteArray SimulatedController::uploaded_archive(const QString& program_id) const
{
    return impl_->service ? impl_->service->uploaded_archive(program_id.toStdString())
                          : QByteArray();
}

void SimulatedController::send_binary_to_all(const QByteArray& bytes)
{
    for (const auto& entry : impl_->sessions)
        entry.first->sendBinaryMessage(bytes);
}

void SimulatedController::send_text_to_all(const QString& text)
{
    for (const auto& entry : impl_->sessions)
        entry.first->sendTextMessage(text);
}

void SimulatedController::set_answering(bool answering)
{
    impl_->answering = answering;
}

void SimulatedController::restart(int down_ms)
{
    // The port it listened on last: a restart while down keeps it too.
    const quint16 port = impl_->listening_port;
    impl_->server.close();
    impl_->drop_clients(true);
    const int restart = ++impl_->restarts;
    QTimer::singleShot(down_ms, this, [this, port, restart] {
        if (restart != impl_->restarts)
            return; // a later restart's own wait is not over yet
        if (!impl_->server.listen(impl_->options.address, port))
            qWarning("the simulated controller could not listen again on port %u", port);
        else
            impl_->reply_at_once();
    });
    restart_ssh(down_ms);
}

void SimulatedController::restart_ssh(int down_ms)
{
    if (!impl_->ssh)
        return;
    impl_->ssh->close();
    QTimer::singleShot(down_ms, this, [this] {
        QString reason;
        if (impl_->ssh && !impl_->ssh->listen(&reason))
            qWarning("the simulated controller's SSH service could not listen again: %s",
                     qPrintable(reason));
    });
}

bool SimulatedController::drop_program(const QString& name)
{
    return impl_->service && impl_->service->drop_program(name.toStdString());
}

void SimulatedController::abort_all_clients()
{
    impl_->drop_clients(true);
}
