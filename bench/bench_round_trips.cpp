// Request round trips per second through OrvaneClient: each `ping` leaves only
// after the reply to the one before has arrived.
//
// usage: bench_round_trips PORT PASSWORD COUNT
#include "link/orvane_connection.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>

namespace {

class BenchHost : public ClientHost {
public:
    BenchHost() { controllers.push_back(std::make_shared<OrvaneController>("127.0.0.1")); }
    spdlog::sink_ptr color_logger() const override { return nullptr; }
    ControllerPtr get_controller_by_ip(const QString& ip) const override
    {
        return ip == controllers.front()->ip_address ? controllers.front() : nullptr;
    }
    void save_preferences() override {}
    std::vector<ControllerPtr> controllers;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_round_trips PORT PASSWORD COUNT\n");
        return 2;
    }
    const int port = QString(argv[1]).toInt();
    const std::string password = argv[2];
    const long long count = QString(argv[3]).toLongLong();

    BenchHost host;
    OrvaneClient client(&host, QStringLiteral("127.0.0.1"), port);
    const Json ping = {{"method", "ping"}, {"params", Json::array()}};
    long long done = 0;
    long long awaited = -1;
    QElapsedTimer clock;

    QObject::connect(&client.signals, &WorkerSignals::connection, [&](const QString& word) {
        if (word == OrvaneClient::connected_word) {
            awaited = client.message_id;
            client.send({{"method", "system_auth"}, {"params", {"admin", password}}});
        } else if (word == OrvaneClient::disconnected) {
            std::fprintf(stderr, "the link went down after %lld round trips\n", done);
            app.exit(1);
        }
    });
    QObject::connect(&client.signals, &WorkerSignals::received, [&](const Json& message) {
        if (message.value("id", Json()) != awaited)
            return;
        if (!clock.isValid())
            clock.start(); // the login's reply: start counting
        else if (++done == count) {
            const double seconds = clock.nsecsElapsed() / 1e9;
            std::printf("%.1f\n", done / seconds);
            app.exit(0);
            return;
        }
        awaited = client.message_id;
        client.send(ping);
    });
    client.connect();
    return app.exec();
}
