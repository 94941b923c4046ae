// A discovery datagram as it arrives: sent over loopback to the discovery
// object's own socket, read by parse_packet, and what it passes on is read
// the way the window reads a found controller.
#include "fuzz_support.h"
#include "link/orvane_discovery.h"

#include <QNetworkDatagram>
#include <QUdpSocket>
#include <cstdlib>

namespace
{

class Listener
{
public:
    Listener()
    {
        // Not port 5000: only the reading of answers is under test here.
        if (!discovery.udp_socket.bind(QHostAddress::LocalHost, 0) ||
            !sender.bind(QHostAddress::LocalHost, 0))
            std::abort();
        QObject::connect(&discovery.signals, &WorkerSignals::received, [](const Json& reply) {
            // As the window takes a found controller's address.
            const QString host = QString::fromStdString(reply.at("host").get<std::string>());
            if (!plausible_host(host))
                std::abort(); // discovery promised to pass on only plausible hosts
        });
    }

    void deliver(const QByteArray& datagram)
    {
        if (sender.writeDatagram(datagram, QHostAddress::LocalHost,
                                 discovery.udp_socket.localPort()) != datagram.size())
            return; // too long for one datagram: it never arrives
        if (!discovery.udp_socket.hasPendingDatagrams() &&
            !discovery.udp_socket.waitForReadyRead(1000))
            std::abort(); // loopback lost a datagram
        discovery.parse_packet();
        // A datagram that stopped the call is left for the next turn: drop it.
        while (discovery.udp_socket.hasPendingDatagrams())
            discovery.udp_socket.receiveDatagram();
        discovery.drain.stop();
    }

private:
    OrvaneDiscovery discovery;
    QUdpSocket sender;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Listener* listener = [] {
        fuzz::start_qt();
        fuzz::quiet_loggers({"OrvaneDiscovery"});
        return new Listener;
    }();
    listener->deliver(fuzz::bytes_of(data, size));
    return 0;
}
