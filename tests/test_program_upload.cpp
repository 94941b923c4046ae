// Uploading a program folder without a window: its id, the archive built from
// it, and the exchange of slices and acknowledgements.
#include "file_contents.h"
#include "link/json_frame.h"
#include "log_capture.h"
#include "logging.h"
#include "programs/ignore_rules.h"
#include "programs/program_id.h"
#include "programs/program_upload.h"
#include "programs/upload_archive.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <unistd.h>
#include <zip.h>

namespace
{

struct Entry {
    QString name;
    QByteArray bytes;
    bool stored = false;
    QDateTime modified;
};

// The archive's entries in archive order, read back with libzip.
QList<Entry> entries_of(const QByteArray& archive)
{
    QList<Entry> entries;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(archive.constData(), archive.size(), 0, &error);
    zip_t* zip =
        source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
    if (!zip) {
        zip_source_free(source);
        return entries;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(zip, zip_uint64_t(i), 0, &stat);
        Entry entry{QString::fromUtf8(stat.name),
                    {},
                    stat.comp_method == ZIP_CM_STORE,
                    QDateTime::fromSecsSinceEpoch(stat.mtime)};
        entry.bytes.resize(qsizetype(stat.size));
        zip_file_t* file = zip_fopen_index(zip, zip_uint64_t(i), 0);
        if (file) {
            zip_fread(file, entry.bytes.data(), stat.size);
            zip_fclose(file);
        }
        entries << entry;
    }
    zip_close(zip);
    return entries;
}

QStringList names_of(const QList<Entry>& entries)
{
    QStringList names;
    for (const Entry& entry : entries)
        names << entry.name;
    return names;
}

// "lib/" for "lib/a.js" and "lib/util/", "./" for "main.py" and "lib/".
QString containing_folder(const QString& name)
{
    const QString path = name.endsWith('/') ? name.chopped(1) : name;
    const int slash = path.lastIndexOf('/');
    return slash < 0 ? QStringLiteral("./") : path.left(slash + 1);
}

// Makes `paths` below `root`: a path ending in "/" is a folder, any other a file
// holding its own path.
void make_tree(const QString& root, const QStringList& paths)
{
    for (const QString& path : paths) {
        if (path.endsWith('/'))
            QDir().mkpath(QDir(root).filePath(path));
        else
            write_file(QDir(root).filePath(path), path.toUtf8());
    }
}

} // namespace

class TestProgramUpload : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void program_id_data()
    {
        QTest::addColumn<QByteArray>("content"); // of program.json; "-" for no file
        QTest::addColumn<QByteArray>("id");      // expected JSON, or empty for none
        QTest::addColumn<bool>("usable");
        QTest::newRow("top-level id")
            << QByteArray(R"({"id": "pump"})") << QByteArray(R"("pump")") << true;
        QTest::newRow(".metadata id")
            << QByteArray(R"({".metadata": {"id": "meta"}})") << QByteArray(R"("meta")") << true;
        QTest::newRow("both: the top-level one")
            << QByteArray(R"({".metadata": {"id": "meta"}, "id": "top"})") << QByteArray(R"("top")")
            << true;
        QTest::newRow("a number, unchanged")
            << QByteArray(R"({"id": 42})") << QByteArray("42") << true;
        QTest::newRow("empty id: read, but no upload")
            << QByteArray(R"({"id": ""})") << QByteArray(R"("")") << false;
        QTest::newRow("zero") << QByteArray(R"({"id": 0})") << QByteArray("0") << false;
        QTest::newRow("null") << QByteArray(R"({"id": null})") << QByteArray("null") << false;
        QTest::newRow("false") << QByteArray(R"({"id": false})") << QByteArray("false") << false;
        QTest::newRow("byte-order mark")
            << QByteArray("\xEF\xBB\xBF{\"id\": \"x\"}") << QByteArray() << false;
        QTest::newRow("not JSON") << QByteArray("{id: x}") << QByteArray() << false;
        QTest::newRow("not an object") << QByteArray(R"(["id"])") << QByteArray() << false;
        QTest::newRow("no id") << QByteArray(R"({"name": "x", ".metadata": 5})") << QByteArray()
                               << false;
        QTest::newRow("no file") << QByteArray("-") << QByteArray() << false;
    }
    void program_id()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, id);
        QFETCH(bool, usable);
        QTemporaryDir folder;
        if (content != "-")
            QVERIFY(write_file(folder.filePath("program.json"), content));
        const ProgramIdReading reading = read_program_id(folder.path());
        if (id.isEmpty()) {
            QVERIFY(!reading.id);
            QVERIFY(!reading.error.isEmpty());
            return;
        }
        QVERIFY2(reading.id, qPrintable(reading.error));
        QCOMPARE(*reading.id, Json::parse(id.toStdString()));
        QCOMPARE(is_usable_program_id(*reading.id), usable);
    }

    void slices_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QList<int>>("percents"); // after each slice
        QTest::newRow("exactly one slice") << 4000 << QList<int>{100};
        QTest::newRow("one byte more") << 4001 << QList<int>{50, 100};
        QTest::newRow("three slices") << 12000 << QList<int>{33, 66, 100};
        QList<int> fifty;
        for (int i = 1; i <= 50; ++i)
            fifty << int(double(i) / 50 * 100);
        QVERIFY(fifty[28] == 57); // 29 / 50 * 100 is 57.99... in double precision
        QTest::newRow("fifty slices") << 50 * 4000 - 7 << fifty;
    }
    // N slices take N + 1 acknowledgements; the bytes go out whole, in order.
    void slices()
    {
        QFETCH(int, size);
        QFETCH(QList<int>, percents);
        QByteArray archive(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            archive[i] = char(i * 7 + i / 256);
        ProgramUpload upload(Json("prog"), archive);
        QCOMPARE(upload.start_request(),
                 (Json{{"method", "uploadStart"}, {"params", {"prog", size}}}));
        const Json ack = {{"id", 1}, {"result", {{"status", 0}}}};
        QByteArray received;
        QList<int> seen;
        for (int slice = 0; slice < percents.size(); ++slice) {
            const auto request = upload.on_message(ack);
            QVERIFY(request);
            QCOMPARE((*request)["method"], "uploadSlice");
            // As the controller reads it off the wire.
            const Json params = Json::parse(json_frame::write(*request))["params"];
            QCOMPARE(params[0], "prog");
            QCOMPARE(params[1].get<qsizetype>(), received.size());
            QCOMPARE(params[2].get<std::size_t>(), params[3].size());
            for (const Json& byte : params[3])
                received.append(char(byte.get<int>()));
            seen << upload.percent();
        }
        QCOMPARE(seen, percents);
        QCOMPARE(received, archive);
        QCOMPARE(*upload.on_message(ack), (Json{{"method", "uploadEnd"}, {"params", {"prog"}}}));
        QVERIFY(upload.finished());
        QVERIFY(!upload.on_message(ack));
    }

    void acknowledgements_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<bool>("moves_on");
        QTest::newRow("status 0") << QByteArray(R"({"id": 3, "result": {"status": 0}})") << true;
        QTest::newRow("status 0.0")
            << QByteArray(R"({"id": 3, "result": {"status": 0.0}})") << true;
        QTest::newRow("a notification with status 0")
            << QByteArray(R"({"method": "x", "result": {"status": 0}})") << true;
        QTest::newRow("status 1") << QByteArray(R"({"id": 3, "result": {"status": 1}})") << false;
        QTest::newRow("status text") << QByteArray(R"({"result": {"status": "0"}})") << false;
        QTest::newRow("status false") << QByteArray(R"({"result": {"status": false}})") << false;
        QTest::newRow("no status") << QByteArray(R"({"result": {"reason": "success"}})") << false;
        QTest::newRow("result not an object") << QByteArray(R"({"result": 0})") << false;
        QTest::newRow("error reply") << QByteArray(R"({"id": 3, "error": {"code": 1}})") << false;
        QTest::newRow("not an object") << QByteArray("[0]") << false;
    }
    void acknowledgements()
    {
        QFETCH(QByteArray, message);
        QFETCH(bool, moves_on);
        ProgramUpload upload(Json("p"), QByteArray(10, 'x'));
        QCOMPARE(upload.on_message(Json::parse(message.toStdString())).has_value(), moves_on);
        QCOMPARE(upload.slices_sent(), moves_on ? 1 : 0);
    }

    void archive_data()
    {
        QTest::addColumn<QStringList>("tree");
        QTest::addColumn<QByteArray>("ignore");   // .uploadignore, or "-" for none
        QTest::addColumn<QStringList>("entries"); // sorted
        QTest::addColumn<QStringList>("lines");   // debug lines, sorted

        const QStringList tree{"program.json", "main.py",   ".hidden",       "lib/",
                               "lib/a.js",     "lib/util/", "lib/util/b.js", "empty/"};
        QTest::newRow("no rules: everything, hidden files too")
            << tree << QByteArray("-")
            << QStringList{"./",        ".hidden",       "empty/",  "lib/",        "lib/a.js",
                           "lib/util/", "lib/util/b.js", "main.py", "program.json"}
            << QStringList{"DEBUG Adding ./.hidden", "DEBUG Adding ./lib/a.js",
                           "DEBUG Adding ./lib/util/b.js", "DEBUG Adding ./main.py",
                           "DEBUG Adding ./program.json"};
        QTest::newRow("a file name excludes it in every folder; a path excludes none")
            << QStringList{"program.json", "a.js", "lib/", "lib/a.js", "lib/b.js"}
            << QByteArray("a.js\nlib/b.js\n")
            << QStringList{"./", ".uploadignore", "lib/", "lib/b.js", "program.json"}
            << QStringList{"DEBUG Adding ./.uploadignore", "DEBUG Adding ./lib/b.js",
                           "DEBUG Adding ./program.json", "DEBUG Skipping file: a.js",
                           "DEBUG Skipping file: a.js"};
        QTest::newRow("a skipped folder keeps a re-included subfolder")
            << QStringList{"program.json", "out/", "out/x.bin", "out/keep/", "out/keep/k.txt"}
            << QByteArray("out/\n!out/keep/\n.uploadignore\n")
            << QStringList{"./", "out/keep/", "out/keep/k.txt", "program.json"}
            << QStringList{"DEBUG Adding ./out/keep/k.txt", "DEBUG Adding ./program.json",
                           "DEBUG Skipping dir: ./out", "DEBUG Skipping file: .uploadignore"};
    }
    void archive()
    {
        QFETCH(QStringList, tree);
        QFETCH(QByteArray, ignore);
        QFETCH(QStringList, entries);
        QFETCH(QStringList, lines);
        QTemporaryDir folder;
        make_tree(folder.path(), tree);
        if (ignore != "-")
            QVERIFY(write_file(folder.filePath(".uploadignore"), ignore));

        const auto logger = logging::named_logger("Upload test");
        logger->set_level(spdlog::level::debug);
        LogCapture log({"Upload test"});
        const UploadArchive archive = build_upload_archive(
            folder.path(), IgnoreRules(ignore == "-" ? QString() : QString::fromUtf8(ignore)),
            logger);
        QVERIFY2(archive.error.isEmpty(), qPrintable(archive.error));
        const QList<Entry> written = entries_of(archive.bytes);
        QStringList names = names_of(written);
        QStringList sorted_lines = log.lines();
        sorted_lines.sort();
        QCOMPARE(sorted_lines, lines);

        // Top down: the folder itself first; each entry after its folder's
        // entry, and a folder's files before anything of its subfolders.
        QCOMPARE(names.value(0), QStringLiteral("./"));
        for (int i = 1; i < names.size(); ++i) {
            const int folder_at = names.indexOf(containing_folder(names[i]));
            QVERIFY2(folder_at < i, qPrintable(names.join(' ')));
            if (names[i].endsWith('/'))
                continue;
            for (int j = folder_at + 1; j < i; ++j)
                QVERIFY2(containing_folder(names[j]) == containing_folder(names[i]),
                         qPrintable(names.join(' ')));
        }
        for (const Entry& entry : written) {
            QCOMPARE(entry.stored, entry.name.endsWith('/'));
            if (!entry.name.endsWith('/'))
                QCOMPARE(entry.bytes, entry.name == ".uploadignore" ? ignore : entry.name.toUtf8());
        }
        names.sort();
        QCOMPARE(names, entries);
    }

    // ZIP cannot hold times before 1980: such a file is archived with 1980-01-01.
    void times()
    {
        QTemporaryDir folder;
        make_tree(folder.path(), {"program.json", "old.txt", "new.txt"});
        const QDateTime old_time(QDate(1975, 6, 1), QTime(12, 0));
        const QDateTime new_time(QDate(2024, 3, 5), QTime(8, 30, 12));
        for (const auto& [name, time] : {std::pair{"old.txt", old_time}, {"new.txt", new_time}}) {
            QFile file(folder.filePath(name));
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(time, QFileDevice::FileModificationTime));
        }
        const UploadArchive archive =
            build_upload_archive(folder.path(), IgnoreRules(QString()), logging::named_logger("x"));
        QVERIFY(archive.error.isEmpty());
        for (const Entry& entry : entries_of(archive.bytes)) {
            if (entry.name == "old.txt")
                QCOMPARE(entry.modified, QDateTime(QDate(1980, 1, 1), QTime(0, 0)));
            if (entry.name == "new.txt")
                QCOMPARE(entry.modified, new_time); // ZIP keeps even seconds
        }
    }

    // A file that cannot be read stops the archive, naming the file.
    void unreadable_file_stops()
    {
        QTemporaryDir folder;
        make_tree(folder.path(), {"program.json", "lib/"});
        QVERIFY(QFile::link(folder.filePath("nowhere"), folder.filePath("lib/dangling.py")));
        const UploadArchive archive =
            build_upload_archive(folder.path(), IgnoreRules(QString()), logging::named_logger("x"));
        QVERIFY(archive.bytes.isEmpty());
        QVERIFY2(archive.error.contains("lib/dangling.py"), qPrintable(archive.error));
    }
};

QTEST_GUILESS_MAIN(TestProgramUpload)
#include "test_program_upload.moc"
