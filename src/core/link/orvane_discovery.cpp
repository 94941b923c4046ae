#include "orvane_discovery.h"

#include "json_frame.h"
#include "logging.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QUrl>

namespace
{

constexpr qsizetype max_host_length = 253;
constexpr qsizetype max_label_length = 63;
// How much of a refused host a log line shows.
constexpr std::size_t shown_host_length = 80;

bool ldh_label(const QByteArray& label)
{
    if (label.isEmpty() || label.size() > max_label_length || label.front() == '-' ||
        label.back() == '-')
        return false;
    for (const char c : label) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        // Underscores are not DNS-proper but common in local host names.
        if (!letter && !digit && c != '-' && c != '_')
            return false;
    }
    return true;
}

bool dns_style_name(const QString& host)
{
    QByteArray ace = QUrl::toAce(host);
    if (ace.endsWith('.'))
        ace.chop(1);
    if (ace.isEmpty() || ace.size() > max_host_length)
        return false;
    for (const QByteArray& label : ace.split('.')) {
        if (!ldh_label(label))
            return false;
    }
    return true;
}

// The host as a log line may show it: escaped and cut short.
std::string shown(const std::string& host)
{
    std::string text = Json(host).dump(-1, ' ', true, Json::error_handler_t::replace);
    if (text.size() > shown_host_length)
        text = text.substr(0, shown_host_length) + "...";
    return text;
}

} // namespace

bool plausible_host(const QString& host)
{
    if (host.isEmpty() || host.size() > max_host_length)
        return false;
    for (const QChar c : host) {
        const auto category = c.category();
        if (c.isSpace() || category == QChar::Other_Control || category == QChar::Other_Format)
            return false;
    }
    return !QHostAddress(host).isNull() || dns_style_name(host);
}

bool discovery_enabled()
{
    const QString value = qEnvironmentVariable("ORVANE_DISCOVERY").trimmed().toLower();
    return value != QLatin1String("off") && value != QLatin1String("0") &&
           value != QLatin1String("no") && value != QLatin1String("false");
}

OrvaneDiscovery::OrvaneDiscovery(QObject* parent)
    : QObject(parent)
    , logger(logging::named_logger("OrvaneDiscovery"))
{
    timer.setInterval(interval_ms);
    QObject::connect(&timer, &QTimer::timeout, this, &OrvaneDiscovery::send_disco);
    drain.setSingleShot(true);
    drain.setInterval(0);
    QObject::connect(&drain, &QTimer::timeout, this, &OrvaneDiscovery::parse_packet);
    QObject::connect(&udp_socket, &QUdpSocket::readyRead, this, &OrvaneDiscovery::parse_packet);
    // A broadcast on the local network never goes through a proxy; asking
    // the system for one would also hold the window's start up while the
    // proxy library loads and reads its configuration.
    udp_socket.setProxy(QNetworkProxy::NoProxy);
}

void OrvaneDiscovery::start()
{
    // Should the port be taken, the broadcasts leave from a port of their own,
    // where answers sent back to the sender still arrive.
    if (!udp_socket.bind(QHostAddress::Any, port))
        logger->warn("Unable to listen on UDP port {}: {}", port,
                     udp_socket.errorString().toStdString());
    timer.start(interval_ms);
    send_disco();
}

void OrvaneDiscovery::send_disco()
{
    udp_socket.writeDatagram(QByteArrayLiteral("disco"), QHostAddress(QHostAddress::Broadcast),
                             port);
}

void OrvaneDiscovery::parse_packet()
{
    for (int taken = 0; taken < max_datagrams_per_call && udp_socket.hasPendingDatagrams();
         ++taken) {
        if (!take_datagram(udp_socket.receiveDatagram().data()))
            break;
    }
    if (udp_socket.hasPendingDatagrams() && !drain.isActive())
        drain.start();
}

bool OrvaneDiscovery::take_datagram(const QByteArray& data)
{
    // Our own broadcast, and anything else that cannot be an answer.
    if (!data.contains("host"))
        return true;
    Json reply;
    try {
        reply = json_frame::parse_message(data);
    } catch (const std::exception& error) {
        logger->critical("Bad json? {}", error.what());
        return false;
    }
    if (shutdown_now)
        return true;
    if (!reply.is_object() || !reply.contains("port"))
        return true;
    const auto host = reply.find("host");
    if (host == reply.end() || !host->is_string())
        return true;
    if (!plausible_host(QString::fromStdString(host->get<std::string>()))) {
        logger->warn("Ignored a discovery answer with an implausible host {}",
                     shown(host->get<std::string>()));
        return true;
    }
    Q_EMIT signals.received(reply);
    return true;
}

void OrvaneDiscovery::shutdown_signal()
{
    shutdown_now = true;
}
