#include "orvane_connection.h"

#include "json_frame.h"
#include "logging.h"

#include <QCryptographicHash>
#include <QSslConfiguration>
#include <QUrl>

namespace
{

// Messages beyond this size end the link instead of exhausting memory.
constexpr quint64 max_message_bytes = 128ull * 1024 * 1024;

const Json masked_secret = "********";

} // namespace

// The login's password is its second parameter. A hand-written login may put
// it elsewhere: everything but the user name is masked.
Json with_password_masked(Json request)
{
    if (!request.is_object() || request.value("method", Json()) != "system_auth")
        return request;
    const auto params = request.find("params");
    if (params == request.end())
        return request;
    if (params->is_array()) {
        for (std::size_t i = 1; i < params->size(); ++i)
            (*params)[i] = masked_secret;
    } else if (params->is_object()) {
        for (auto& [key, value] : params->items()) {
            if (key != "username" && key != "user")
                value = masked_secret;
        }
    }
    return request;
}

Json kept_for_routing(const Json& request)
{
    if (request.is_object() && request.value("method", Json()) == "uploadSlice") {
        const auto params = request.find("params");
        if (params != request.end() && params->is_array() && params->size() > 3) {
            Json slim = request;
            slim["params"].erase(3);
            return slim;
        }
    }
    return with_password_masked(request);
}

QString certificate_fingerprint(const QSslCertificate& certificate)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(certificate.toDer(), QCryptographicHash::Sha256).toHex());
}

OrvaneClient::OrvaneClient(ClientHost* parent, QString ip_address, int port)
    : parent(parent)
    , ip_address(std::move(ip_address))
    , port(port)
    , logger(logging::named_logger("OrvaneClient"))
    , reader([this](MessageReader::Read& read) { handle(read); },
             std::size_t(max_logged_characters))
{
    if (parent)
        logging::add_sink(logger, parent->color_logger());

    timer.setInterval(ping_interval_ms);
    QObject::connect(&timer, &QTimer::timeout, this, &OrvaneClient::send_ping);
    timer.start();

    QObject::connect(&signals, &WorkerSignals::send, this, &OrvaneClient::send);
}

OrvaneClient::~OrvaneClient()
{
    // The socket goes first and reports nothing on its way out: the signal
    // holder it would report through is already gone by then.
    if (websocket)
        QObject::disconnect(websocket.get(), nullptr, this, nullptr);
    websocket.reset();
}

QWebSocket& OrvaneClient::fresh_socket()
{
    if (websocket) {
        // The old socket may be the one whose report led here (a quick switch
        // runs inside its "Disconnected"), so it is silenced and freed later.
        QObject::disconnect(websocket.get(), nullptr, this, nullptr);
        if (websocket->state() != QAbstractSocket::UnconnectedState)
            websocket->abort();
        websocket.release()->deleteLater();
    }
    websocket = std::make_unique<QWebSocket>();
    websocket->setMaxAllowedIncomingMessageSize(max_message_bytes);
    // No root is trusted, so every certificate, also one that a root of this
    // machine vouches for (an inspecting proxy's, a public one), raises errors
    // and meets the pin in on_ssl_errors before anything is sent.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates({});
    websocket->setSslConfiguration(tls);
    QObject::connect(websocket.get(), &QWebSocket::binaryMessageReceived, this,
                     &OrvaneClient::recv);
    QObject::connect(websocket.get(), qOverload<QAbstractSocket::SocketError>(&QWebSocket::error),
                     this, &OrvaneClient::on_error);
    QObject::connect(websocket.get(), &QWebSocket::sslErrors, this, &OrvaneClient::on_ssl_errors);
    QObject::connect(websocket.get(), &QWebSocket::connected, this, &OrvaneClient::on_connect);
    QObject::connect(websocket.get(), &QWebSocket::disconnected, this,
                     &OrvaneClient::on_disconnect);
    return *websocket;
}

void OrvaneClient::connect()
{
    reader.after_pending([this] { Q_EMIT signals.connection(OrvaneClientState::CONNECTING); });
    QUrl url;
    url.setScheme(QStringLiteral("wss"));
    url.setHost(ip_address);
    url.setPort(port);
    url.setPath(QStringLiteral("/api/rpc"));
    fresh_socket().open(url);
}

void OrvaneClient::close_connection()
{
    if (websocket)
        websocket->abort(); // the socket's own reports then give "Disconnected"
}

void OrvaneClient::send(const Json& request)
{
    Q_EMIT signals.lookup(Json{{std::to_string(message_id), request}});

    const std::string text = json_frame::write_request(request, message_id);

    if (traffic_shown()) {
        const bool login = request.is_object() && request.value("method", Json()) == "system_auth";
        log_traffic(QStringLiteral(">>> "),
                    login ? json_frame::write_request(with_password_masked(request), message_id)
                          : text);
    }

    if (websocket) {
        websocket->sendTextMessage(QStringLiteral("\r\n\r\n") + QString::fromLatin1(text));
        websocket->flush(); // out now, not at the next turn of the event loop
    }
    ++message_id;
}

void OrvaneClient::recv(const QByteArray& message)
{
    if (message.isEmpty())
        return;
    if (reader.pending_bytes() + message.size() > max_pending_bytes) {
        if (websocket && websocket->state() != QAbstractSocket::UnconnectedState) {
            logger->critical("The controller sends faster than its messages can be handled "
                             "({} MB waiting): the link is closed",
                             reader.pending_bytes() / (1024 * 1024));
            websocket->abort();
        }
        return;
    }
    reader.read(message, traffic_shown());
}

void OrvaneClient::handle(MessageReader::Read& read)
{
    if (!read.error.isEmpty()) {
        logger->critical("Unable to read message: {}", read.error.toStdString());
        return;
    }
    if (!read.traffic_line.isEmpty())
        Q_EMIT signals.logging(read.traffic_line);
    if (read.value.is_object())
        Q_EMIT signals.received(read.value);
}

void OrvaneClient::send_ping()
{
    if (connected)
        send(Json{{"method", "ping"}, {"params", Json::array()}});
}

void OrvaneClient::on_connect()
{
    report(OrvaneClientState::CONNECTED);
}

void OrvaneClient::on_disconnect()
{
    report(OrvaneClientState::DISCONNECTED);
}

void OrvaneClient::on_error(QAbstractSocket::SocketError)
{
    report(OrvaneClientState::DISCONNECTED);
}

// Receivers run while `connected` still holds its previous value.
void OrvaneClient::report(OrvaneClientState status)
{
    reader.after_pending([this, status] {
        Q_EMIT signals.connection(status);
        connected = status == OrvaneClientState::CONNECTED;
    });
}

void OrvaneClient::report_refusal(const QString& why)
{
    reader.after_pending([this, why] {
        logger->critical("{}", why.toStdString());
        Q_EMIT signals.refused(why);
    });
}

void OrvaneClient::on_ssl_errors(const QList<QSslError>& errors)
{
    // Only the leaf that the controller presented is pinned and compared, never
    // a certificate that an error happens to carry: an impostor can send the
    // pinned certificate after a leaf of its own, and waiving the errors would
    // then also waive that leaf's broken signature.
    const QSslCertificate presented = websocket->sslConfiguration().peerCertificate();
    if (presented.isNull() || !trusts(presented)) {
        websocket->abort(); // before the handshake ends and anything is sent
        report_refusal(refusal(presented));
        return;
    }
    for (const QSslError& error : errors) {
        if (error.error() == QSslError::HostNameMismatch)
            logger->critical("Ignoring SSL Hostname Mismatch Error");
    }
    websocket->ignoreSslErrors(errors);
}

bool OrvaneClient::trusts(const QSslCertificate& certificate)
{
    const ControllerPtr controller = parent ? parent->get_controller_by_ip(ip_address) : nullptr;
    if (!controller)
        return false;
    const QString fingerprint = certificate_fingerprint(certificate);
    if (controller->tls_fingerprint.isEmpty()) {
        if (!parent->pins_new(fingerprint))
            return false;
        controller->tls_fingerprint = fingerprint;
        // Saving takes in a pin that another running client stored meanwhile,
        // which then stands: compared below like any other.
        parent->save_preferences();
    }
    return controller->tls_fingerprint == fingerprint;
}

QString OrvaneClient::refusal(const QSslCertificate& presented) const
{
    const ControllerPtr controller = parent ? parent->get_controller_by_ip(ip_address) : nullptr;
    if (presented.isNull())
        return QStringLiteral("Not connected to %1: it presented no certificate.").arg(ip_address);
    if (!controller)
        return QStringLiteral("Not connected to %1: it is not a saved controller, so its "
                              "certificate cannot be pinned.")
            .arg(ip_address);
    if (controller->tls_fingerprint.isEmpty())
        return QStringLiteral("Not connected to %1: no certificate is pinned for it. "
                              "Presented SHA-256: %2.")
            .arg(ip_address, certificate_fingerprint(presented));
    return QStringLiteral("Not connected to %1: its certificate is not the one pinned for it. "
                          "Pinned SHA-256: %2. Presented SHA-256: %3. If the controller's "
                          "certificate was replaced on purpose, forget the pinned certificate "
                          "(right-click the address) and connect again; otherwise another "
                          "device may be answering at this address.")
        .arg(ip_address, controller->tls_fingerprint, certificate_fingerprint(presented));
}

bool OrvaneClient::traffic_shown() const
{
    return !parent || parent->traffic_shown();
}

void OrvaneClient::log_traffic(const QString& direction, const std::string& text)
{
    Q_EMIT signals.logging(direction +
                           QString::fromLatin1(logging::cut_line(text, max_logged_characters)));
}
