#pragma once

#include <QObject>
#include <QString>
#include <QUdpSocket>

// Answers the client's "disco" broadcasts on UDP port 5000 with the host and
// RPC port to connect to, sent back to the broadcast's sender address and port.
//
// The client takes port 5000 without sharing it, so on one machine the two
// cannot both hold it: whichever comes second fails. Started first, this
// responder holds it (shared, for other listeners of the broadcast) and the
// client broadcasts from a port of its own, to which the answers go. The
// broadcasts are taken on the broadcast address only, so that no unicast to
// port 5000 ever lands here; a socket bound there cannot send, so answers
// leave from a second socket.
class DiscoveryResponder : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 port = 5000;

    DiscoveryResponder(QString host, quint16 rpc_port, QObject* parent = nullptr);

    // False with the reason in `error` when the port cannot be shared.
    bool listen(QString* error = nullptr);

Q_SIGNALS:
    void answered(const QByteArray& reply); // each answer as it was sent

private:
    void on_ready_read();

    QString host;
    quint16 rpc_port;
    QUdpSocket listener;
    QUdpSocket answerer;
};
