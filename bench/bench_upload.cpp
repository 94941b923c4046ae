// One program upload through OrvaneClient, as the client's Load sends it: log
// in, pack the folder (or take an archive packed before), then `uploadStart`,
// one `uploadSlice` per 4000 bytes and `uploadEnd`, each after the
// acknowledgement of the one before, until the reply to `uploadEnd` arrives.
//
// usage: bench_upload PORT PASSWORD FOLDER [--archive FILE]
// The program id comes from FOLDER's program.json. Prints
// "SECONDS SLICES CPU_SECONDS PACK_SECONDS": the exchange from `uploadStart` to
// the reply to `uploadEnd`, the slices sent, the process CPU time spent in that
// exchange, and the time spent packing (0 with --archive).
#include "bench_host.h"
#include "link/orvane_connection.h"
#include "logging.h"
#include "programs/ignore_rules.h"
#include "programs/program_id.h"
#include "programs/program_upload.h"
#include "programs/upload_archive.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <cstdio>
#include <ctime>
#include <optional>

namespace
{

// Process CPU time, all threads: the link's TLS work counts wherever it runs.
double cpu_seconds()
{
    return double(std::clock()) / CLOCKS_PER_SEC;
}

std::optional<QByteArray> read_archive(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const bool prebuilt = argc == 6 && QByteArray(argv[4]) == "--archive";
    if (argc != 4 && !prebuilt) {
        std::fprintf(stderr, "usage: bench_upload PORT PASSWORD FOLDER [--archive FILE]\n");
        return 2;
    }
    const int port = QString(argv[1]).toInt();
    const std::string password = argv[2];
    const QString folder = QString::fromLocal8Bit(argv[3]);

    const ProgramIdReading program_id = read_program_id(folder);
    if (!program_id.id) {
        std::fprintf(stderr, "%s\n", qPrintable(program_id.error));
        return 1;
    }
    QElapsedTimer pack_clock;
    pack_clock.start();
    QByteArray archive;
    if (prebuilt) {
        const auto bytes = read_archive(QString::fromLocal8Bit(argv[5]));
        if (!bytes) {
            std::fprintf(stderr, "%s: cannot be read\n", argv[5]);
            return 1;
        }
        archive = *bytes;
    } else {
        UploadArchive packed =
            build_upload_archive(folder, IgnoreRules(QString()), logging::named_logger("bench"));
        if (!packed.error.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(packed.error));
            return 1;
        }
        archive = std::move(packed.bytes);
    }
    const double pack_seconds = prebuilt ? 0.0 : pack_clock.nsecsElapsed() / 1e9;

    BenchHost host;
    OrvaneClient client(&host, QStringLiteral("127.0.0.1"), port);
    ProgramUpload upload(*program_id.id, archive);
    long long awaited = -1; // the id of the request whose reply comes next
    bool logged_in = false;
    QElapsedTimer clock;
    double cpu_start = 0;
    const auto send = [&](const Json& request) {
        awaited = client.message_id;
        client.send(request);
    };

    QObject::connect(&client.signals, &WorkerSignals::connection, [&](OrvaneClientState state) {
        if (state == OrvaneClientState::CONNECTED) {
            send({{"method", "system_auth"}, {"params", {"admin", password}}});
        } else if (state == OrvaneClientState::DISCONNECTED) {
            std::fprintf(stderr, "the link went down after %lld slices\n",
                         static_cast<long long>(upload.slices_sent()));
            app.exit(1);
        }
    });
    QObject::connect(&client.signals, &WorkerSignals::received, [&](const Json& message) {
        if (message.value("id", Json()) != awaited)
            return; // a notification, or a reply to the client's own ping
        if (!logged_in) {
            logged_in = true;
            clock.start();
            cpu_start = cpu_seconds();
            send(upload.start_request());
            return;
        }
        if (!ProgramUpload::is_acknowledgement(message)) {
            std::fprintf(stderr, "refused after %lld slices: %s\n",
                         static_cast<long long>(upload.slices_sent()), message.dump().c_str());
            app.exit(1);
        } else if (upload.finished()) {
            std::printf("%.4f %lld %.4f %.4f\n", clock.nsecsElapsed() / 1e9,
                        static_cast<long long>(upload.slices_sent()), cpu_seconds() - cpu_start,
                        pack_seconds);
            app.exit(0);
        } else {
            send(upload.next_request());
        }
    });
    client.connect();
    return app.exec();
}
