#pragma once

#include "json.h"
#include "worker_signals.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUdpSocket>
#include <memory>
#include <spdlog/logger.h>

// Finds controllers on the local network: broadcasts "disco" on UDP port 5000
// every few seconds and passes on each answer that names a host and a port
// through signals.received. Like the connection object it declares no signals
// of its own, so it has no Q_OBJECT: moc would read `signals` as its keyword.
class OrvaneDiscovery : public QObject
{
public:
    static constexpr quint16 port = 5000;
    static constexpr int interval_ms = 5000;
    // A flood of datagrams is read this many at a time, one batch per turn of
    // the event loop, so that the window stays responsive meanwhile.
    static constexpr int max_datagrams_per_call = 64;

    explicit OrvaneDiscovery(QObject* parent = nullptr);

    // Listens on port 5000, broadcasts at once and then on every tick.
    void start();
    void send_disco();
    // Reads up to max_datagrams_per_call pending datagrams; the rest follow
    // on the next turn of the event loop.
    void parse_packet();
    // Answers that arrive from now on are read and dropped.
    void shutdown_signal();

    bool shutdown_now = false;
    WorkerSignals signals; // only `received` is used
    QUdpSocket udp_socket;
    QTimer timer;
    // Fires on the next turn while datagrams are left over from a call.
    QTimer drain;

private:
    // False when the datagram was not JSON: the call ends there.
    bool take_datagram(const QByteArray& data);

    std::shared_ptr<spdlog::logger> logger;
};

// Whether an answer's host can be an address to connect to: an IP address or
// a DNS-style name (international names by their ACE form), at most 253
// characters, without whitespace or control characters.
bool plausible_host(const QString& host);

// Discovery can be switched off with ORVANE_DISCOVERY=off (or 0, no, false),
// for runs that must not open a socket.
bool discovery_enabled();
