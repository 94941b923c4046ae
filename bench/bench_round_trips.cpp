// Request round trips per second through OrvaneClient: COUNT `ping` requests,
// with at most WINDOW of them waiting for their replies at any time (a window of
// 1 sends each request only after the reply to the one before).
//
// usage: bench_round_trips PORT PASSWORD COUNT WINDOW
#include "bench_host.h"
#include "link/orvane_connection.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: bench_round_trips PORT PASSWORD COUNT WINDOW\n");
        return 2;
    }
    const int port = QString(argv[1]).toInt();
    const std::string password = argv[2];
    const long long count = QString(argv[3]).toLongLong();
    const long long window = std::max(1LL, QString(argv[4]).toLongLong());

    BenchHost host;
    OrvaneClient client(&host, QStringLiteral("127.0.0.1"), port);
    const Json ping = {{"method", "ping"}, {"params", Json::array()}};
    long long done = 0;
    long long sent = 0;
    long long login_id = -1;
    QElapsedTimer clock;
    const auto send_ping = [&] {
        ++sent;
        client.send(ping);
    };

    QObject::connect(&client.signals, &WorkerSignals::connection, [&](OrvaneClientState state) {
        if (state == OrvaneClientState::CONNECTED) {
            login_id = client.message_id;
            client.send({{"method", "system_auth"}, {"params", {"admin", password}}});
        } else if (state == OrvaneClientState::DISCONNECTED) {
            std::fprintf(stderr, "the link went down after %lld round trips\n", done);
            app.exit(1);
        }
    });
    QObject::connect(&client.signals, &WorkerSignals::received, [&](const Json& message) {
        const Json id = message.value("id", Json());
        if (!id.is_number_integer())
            return;
        if (id == login_id) {
            clock.start();
            while (sent < std::min(window, count))
                send_ping();
            return;
        }
        if (++done == count) {
            std::printf("%.1f\n", done / (clock.nsecsElapsed() / 1e9));
            app.exit(0);
        } else if (sent < count) {
            send_ping();
        }
    });
    client.connect();
    return app.exec();
}
