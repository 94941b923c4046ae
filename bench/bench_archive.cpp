// Packs a program folder as an upload does, with no ignore rules, and prints
// the archive's size in bytes. With OUT the archive is also written there, for
// the upload benchmark; the timed runs write nothing.
//
// usage: bench_archive FOLDER [OUT]
#include "logging.h"
#include "programs/ignore_rules.h"
#include "programs/upload_archive.h"

#include <QCoreApplication>
#include <QFile>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: bench_archive FOLDER [OUT]\n");
        return 2;
    }
    const UploadArchive archive = build_upload_archive(
        QString::fromLocal8Bit(argv[1]), IgnoreRules(QString()), logging::named_logger("bench"));
    if (!archive.error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(archive.error));
        return 1;
    }
    if (argc == 3) {
        QFile out(QString::fromLocal8Bit(argv[2]));
        if (!out.open(QIODevice::WriteOnly) || out.write(archive.bytes) != archive.bytes.size()) {
            std::fprintf(stderr, "%s: %s\n", argv[2], qPrintable(out.errorString()));
            return 1;
        }
    }
    std::printf("%lld\n", static_cast<long long>(archive.bytes.size()));
    return 0;
}
