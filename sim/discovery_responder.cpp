/*
 * Answers each "disco" datagram that arrives with a small JSON object naming the host and RPC
 * port. Nothing happens until listen() has bound the port; from then on the listener's readyRead
 * signal drives on_ready_read(), and the answers leave through the second socket.
 */
#include "discovery_responder.h"

#include "json.h"
#include "logging.h"

#include <QNetworkDatagram>

DiscoveryResponder::DiscoveryResponder(QString host, quint16 rpc_port, QObject* parent)
    : QObject(parent)
    , host(std::move(host))
    , rpc_port(rpc_port)
{
    connect(&listener, &QUdpSocket::readyRead, this, &DiscoveryResponder::on_ready_read);
}

bool DiscoveryResponder::listen(QString* error)
{
    if (listener.bind(QHostAddress(QHostAddress::Broadcast), port,
                      QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint))
        return true;
    if (error)
        *error = QStringLiteral("cannot answer discovery on UDP port %1: %2")
                     .arg(port)
                     .arg(listener.errorString());
    return false;
}

void DiscoveryResponder::on_ready_read()
{
    // One readyRead can stand for several waiting datagrams and is not repeated for those left
    // unread, so the loop empties the queue.
    while (listener.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = listener.receiveDatagram();
        // The payload must be exactly these five bytes, and without a sender address there is
        // nowhere to send an answer.
        if (datagram.data() != "disco" || datagram.senderAddress().isNull())
            continue;
        const Json reply{{"host", host.toStdString()},
                         {"port", rpc_port},
                         {"name", "Orvane simulated controller"}};
        const QByteArray bytes = QByteArray::fromStdString(reply.dump());
        answerer.writeDatagram(bytes, datagram.senderAddress(), quint16(datagram.senderPort()));
        logging::named_logger("OrvaneSim")
            ->debug("answered discovery from {}",
                    datagram.senderAddress().toString().toStdString());
        Q_EMIT answered(bytes);
    }
}
