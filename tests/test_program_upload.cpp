// Uploading a program folder without a window: its id, the archive built from
// it, and the exchange of slices and acknowledgements.
#include "file_contents.h"
#include "link/json_frame.h"
#include "log_capture.h"
#include "logging.h"
#include "programs/ignore_rules.h"
#include "programs/prepared_upload.h"
#include "programs/program_id.h"
#include "programs/program_upload.h"
#include "programs/upload_archive.h"
#include "task_control.h"
#include "unprivileged_files.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <zip.h>

namespace
{

// One archive entry as read back by entries_of. A folder's name ends in "/" and its bytes are
// empty.
struct Entry {
    QString name;
    QByteArray bytes;
    // True when the entry is kept uncompressed; the archive test expects that of folders and of
    // nothing else.
    bool stored = false;
    QDateTime modified;
};

// The archive's entries in archive order, read back with libzip.
QList<Entry> entries_of(const QByteArray& archive)
{
    QList<Entry> entries;
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer. It reads straight from `archive`, which must
    // therefore outlive the zip handle.
    zip_source_t* source = zip_source_buffer_create(archive.constData(), archive.size(), 0, &error);
    // ZIP_CHECKCONS adds consistency checks between the central directory and the local headers,
    // so a malformed archive fails to open.
    zip_t* zip =
        source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
    // An archive that cannot be opened yields an empty list, which the callers notice as missing
    // entries. libzip takes over the source only when opening succeeds, so on this path it has to
    // be freed here.
    if (!zip) {
        zip_source_free(source);
        return entries;
    }
    // Indexes follow the order in which the entries were added, which the top-down check in
    // archive() relies on.
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(zip, zip_uint64_t(i), 0, &stat);
        Entry entry{QString::fromUtf8(stat.name),
                    {},
                    stat.comp_method == ZIP_CM_STORE,
                    QDateTime::fromSecsSinceEpoch(stat.mtime)};
        // zip_fread writes into memory that already exists, so the array gets its full
        // uncompressed size first.
        entry.bytes.resize(qsizetype(stat.size));
        zip_file_t* file = zip_fopen_index(zip, zip_uint64_t(i), 0);
        if (file) {
            zip_fread(file, entry.bytes.data(), stat.size);
            zip_fclose(file);
        }
        entries << entry;
    }
    // Closing also releases the source; nothing is written, as the archive was opened read-only.
    zip_close(zip);
    return entries;
}

// The order is kept, so the result serves for checks of position as well as of content.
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
    // Without dropping the final slash, a folder would come out as its own container. "lib/util/"
    // becomes "lib/util", whose last slash is at 3, and left(4) gives "lib/".
    const QString path = name.endsWith('/') ? name.chopped(1) : name;
    const int slash = path.lastIndexOf('/');
    // A name without a slash belongs to the root entry "./". That entry is its own container here,
    // so callers comparing positions have to start after it.
    return slash < 0 ? QStringLiteral("./") : path.left(slash + 1);
}

// Makes `paths` below `root`: a path ending in "/" is a folder, any other a file
// holding its own path.
void make_tree(const QString& root, const QStringList& paths)
{
    // Because a file holds its own path, a test can tell from the bytes alone which file an
    // archive entry was read from.
    for (const QString& path : paths) {
        if (path.endsWith('/'))
            QDir().mkpath(QDir(root).filePath(path));
        else
            write_file(QDir(root).filePath(path), path.toUtf8());
    }
}

// A socket file at `path`, left behind when its descriptor closes.
bool make_socket(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    // Zero-initialised, so the path copied in below is followed by a terminating zero.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is a short fixed array. Refusing an equal length as well keeps one byte for the
    // terminator.
    if (std::size_t(native.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, native.constData(), std::size_t(native.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Binding is what creates the file. Closing the descriptor does not remove it, so the caller
    // is left with a socket file that nobody listens on.
    const bool bound =
        fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    // The descriptor is closed whether or not the bind worked.
    if (fd >= 0)
        ::close(fd);
    return bound;
}

} // namespace

// Most tests build a small tree in a temporary folder, run one function on it and compare the
// result with a table row; the folder is deleted when the test function returns. slices and
// acknowledgements need no files and drive a ProgramUpload with hand-made replies.
class TestProgramUpload : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void program_id_data()
    {
        // The marker "-" differs from empty content, which would still create a file.
        QTest::addColumn<QByteArray>("content"); // of program.json; "-" for no file
        QTest::addColumn<QByteArray>("id");      // expected JSON, or empty for none
        // Looked at only when an id was read; rows with an empty "id" expect an error from the
        // reading itself.
        QTest::addColumn<bool>("usable");
        QTest::newRow("top-level id")
            << QByteArray(R"({"id": "pump"})") << QByteArray(R"("pump")") << true;
        QTest::newRow(".metadata id")
            << QByteArray(R"({".metadata": {"id": "meta"}})") << QByteArray(R"("meta")") << true;
        // .metadata comes first in the text, so the result shows that precedence does not depend
        // on the order of members.
        QTest::newRow("both: the top-level one")
            << QByteArray(R"({".metadata": {"id": "meta"}, "id": "top"})") << QByteArray(R"("top")")
            << true;
        QTest::newRow("a number, unchanged")
            << QByteArray(R"({"id": 42})") << QByteArray("42") << true;
        // Reading and judging are separate steps: an empty text, 0, null and false are all read
        // without error and then turned down by is_usable_program_id.
        QTest::newRow("empty id: read, but no upload")
            << QByteArray(R"({"id": ""})") << QByteArray(R"("")") << false;
        QTest::newRow("zero") << QByteArray(R"({"id": 0})") << QByteArray("0") << false;
        QTest::newRow("null") << QByteArray(R"({"id": null})") << QByteArray("null") << false;
        QTest::newRow("false") << QByteArray(R"({"id": false})") << QByteArray("false") << false;
        // The three bytes before the brace are the UTF-8 byte-order mark. The rest is valid JSON,
        // so the mark alone makes the reading fail.
        QTest::newRow("byte-order mark")
            << QByteArray("\xEF\xBB\xBF{\"id\": \"x\"}") << QByteArray() << false;
        QTest::newRow("not JSON") << QByteArray("{id: x}") << QByteArray() << false;
        QTest::newRow("not an object") << QByteArray(R"(["id"])") << QByteArray() << false;
        // .metadata is a number here, so the fallback lookup has to cope with something that is
        // not an object and still report a missing id.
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
        // These rows end here, before the optional is dereferenced; a failed reading must also
        // carry an error text.
        if (id.isEmpty()) {
            QVERIFY(!reading.id);
            QVERIFY(!reading.error.isEmpty());
            return;
        }
        QVERIFY2(reading.id, qPrintable(reading.error));
        // Comparing as JSON keeps the kind apart: 42 is not equal to "42".
        QCOMPARE(*reading.id, Json::parse(id.toStdString()));
        QCOMPARE(is_usable_program_id(*reading.id), usable);
    }

    // "program.json" and ".uploadignore" that are no plain files of the folder:
    // refused at once, never waited on or read without end. Each row makes
    // the file as `kind` says; "{base}" is the folder holding the program
    // folder.
    void folder_files_that_are_no_plain_files_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("why"); // in the error; empty when read
        const QString oversized = "larger than the 1048576 bytes allowed";
        // Both names go through the same nine kinds, giving 18 rows. The name is part of the row
        // label so that labels stay unique.
        for (const QString name : {"program.json", ".uploadignore"}) {
            const auto row = [&](const char* label, const QString& kind, const QString& why) {
                QTest::addRow("%s: %s", qPrintable(name), label) << name << kind << why;
            };
            row("a named pipe", "fifo", "not a regular file");
            // /dev/zero never ends, so reading it to the end would not return.
            row("a link to /dev/zero", "link:/dev/zero",
                "a link: its target is outside the program folder");
            row("a link to a named pipe inside", "link-to-fifo",
                "a link: its target is not a regular file");
            row("one byte over the bound", "size:1048577", oversized);
            row("far over the bound", "size:5000000", oversized);
            // The bound itself is allowed: 1048576 bytes (1024 * 1024) pass, and 1048577 are
            // refused.
            row("at the bound", "size:1048576", "");
            row("a folder", "folder", "not a regular file");
            row("a link to a file outside", "link:{base}/outside.json",
                "a link: its target is outside the program folder");
            // Being a link is no reason for refusal; a link to a regular file inside the folder is
            // read like the file.
            row("a link to a file inside", "link:inside.json", "");
        }
    }
    void folder_files_that_are_no_plain_files()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QString, why);
        QTemporaryDir base;
        const QString prog = base.filePath("prog");
        const QString path = prog + '/' + name;
        // The same valid text goes into the files outside and inside, so a refused link is refused
        // for where it leads, not for its content.
        QByteArray valid = R"({"id": "p"})";
        QVERIFY(write_file(base.filePath("outside.json"), valid));
        // Nothing else creates the "prog" folder, so this call also has to bring it into being
        // before the special files are made in it.
        QVERIFY(write_file(prog + "/inside.json", valid));
        if (kind == "fifo") {
            // Opening a pipe for reading waits for a writer, and none ever comes here. Code that
            // simply opened the file would hang the test rather than fail it.
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == "link-to-fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(prog + "/pipe").constData(), 0600), 0);
            // A relative target is resolved from the link's own folder, so "pipe" means the one
            // just made beside it.
            QCOMPARE(::symlink("pipe", QFile::encodeName(path).constData()), 0);
        } else if (kind.startsWith("link:")) {
            // "link:" has five characters, so mid(5) is the target; "size:" below has the same
            // length.
            const QString target = kind.mid(5).replace("{base}", base.path());
            QCOMPARE(::symlink(QFile::encodeName(target).constData(),
                               QFile::encodeName(path).constData()),
                     0);
        } else if (kind.startsWith("size:")) {
            // Valid JSON of exactly that size, so only its size can refuse it.
            const qsizetype size = kind.mid(5).toLongLong();
            // The text around the padding takes 22 bytes: 20 up to the opening quote of the
            // padding and 2 after it. For 1048576 bytes that leaves 1048554 letters.
            valid = "{\"id\": \"p\", \"pad\": \"" + QByteArray(size - 22, 'a') + "\"}";
            // Guards the constant 22: if the literal were edited, the boundary rows would
            // otherwise test a wrong size unnoticed.
            QCOMPARE(valid.size(), size);
            QVERIFY(write_file(path, valid));
        } else if (kind == "folder") {
            QVERIFY(QDir().mkpath(path));
        }

        if (name == "program.json") {
            const ProgramIdReading reading = read_program_id(prog);
            if (why.isEmpty()) {
                QVERIFY2(reading.id, qPrintable(reading.error));
                QCOMPARE(*reading.id, Json("p"));
            } else {
                QVERIFY(!reading.id);
                // The whole message is compared, and it begins with the path built from the folder
                // as it was passed in.
                QCOMPARE(reading.error, path + ": " + why);
            }
            return;
        }
        const auto logger = logging::named_logger("Upload test");
        // The line about proceeding without rules is logged at debug level, so the level has to be
        // lowered for the capture to see it.
        logger->set_level(spdlog::level::debug);
        LogCapture log({"Upload test"});
        const QString text = read_upload_ignore(prog, *logger);
        if (why.isEmpty()) {
            // `valid` is what the file should contain in each accepted row, because the size
            // branch replaced it with the padded text. A successful reading logs nothing.
            QCOMPARE(text.toUtf8(), valid);
            QCOMPARE(log.lines(), QStringList());
        } else {
            // A refused file counts as having no rules: the text is empty, and the reason appears
            // only in the log, as a warning.
            QCOMPARE(text, QString());
            QCOMPARE(log.lines(), (QStringList{"WARNING Error reading .uploadignore file: " + why,
                                               "DEBUG Proceeding without ignore rules"}));
        }
    }

    void upload_ignore_missing()
    {
        QTemporaryDir folder;
        const auto logger = logging::named_logger("Upload test");
        logger->set_level(spdlog::level::debug);
        LogCapture log({"Upload test"});
        // A missing file is an ordinary case and gives one debug line, whereas a refused one gives
        // a warning.
        QCOMPARE(read_upload_ignore(folder.path(), *logger), QString());
        QCOMPARE(log.lines(), QStringList{"DEBUG .uploadignore file not found, proceeding without "
                                          "ignore rules"});
    }

    void slices_data()
    {
        QTest::addColumn<int>("size");
        // The rows fix the slice size at 4000 bytes: 4000 fit in one slice, while 4001 need a
        // second one that carries a single byte.
        QTest::addColumn<QList<int>>("percents"); // after each slice
        QTest::newRow("exactly one slice") << 4000 << QList<int>{100};
        QTest::newRow("one byte more") << 4001 << QList<int>{50, 100};
        // Shares are cut off, not rounded: two of three slices are 66.67 percent and show as 66.
        QTest::newRow("three slices") << 12000 << QList<int>{33, 66, 100};
        QList<int> fifty;
        // Calculated in floating point on purpose. In whole numbers 29 * 100 / 50 is exactly 58,
        // while this expression ends just below and is cut to 57.
        for (int i = 1; i <= 50; ++i)
            fifty << int(double(i) / 50 * 100);
        QVERIFY(fifty[28] == 57); // 29 / 50 * 100 is 57.99... in double precision
        // 199993 bytes: 49 full slices and a last one of 3993, so the final slice is short but the
        // count is still 50.
        QTest::newRow("fifty slices") << 50 * 4000 - 7 << fifty;
    }
    // N slices take N + 1 acknowledgements; the bytes go out whole, in order.
    void slices()
    {
        QFETCH(int, size);
        QFETCH(QList<int>, percents);
        QByteArray archive(size, Qt::Uninitialized);
        // Seven times the index repeats every 256 bytes, and adding i / 256 shifts each such
        // block. Slices that were swapped, repeated or offset would thus give different bytes.
        // Values above 127 occur too, which a mistake with signed characters would spoil.
        for (int i = 0; i < size; ++i)
            archive[i] = char(i * 7 + i / 256);
        ProgramUpload upload(Json("prog"), archive);
        // The opening request names the program and announces the total number of bytes.
        QCOMPARE(upload.start_request(),
                 (Json{{"method", "uploadStart"}, {"params", {"prog", size}}}));
        // The same reply serves for every step, since what counts is its status and not its id.
        const Json ack = {{"id", 1}, {"result", {{"status", 0}}}};
        QByteArray received;
        QList<int> seen;
        // The first acknowledgement answers the start request and brings out the first slice; each
        // later one answers the slice before it.
        for (int slice = 0; slice < percents.size(); ++slice) {
            const auto request = upload.on_message(ack);
            QVERIFY(request);
            QCOMPARE((*request)["method"], "uploadSlice");
            // As the controller reads it off the wire.
            const Json params = Json::parse(json_frame::write(*request))["params"];
            // The parameters are, in order, the program id, the offset of the slice, its length
            // and its bytes as an array of numbers.
            QCOMPARE(params[0], "prog");
            // The offset must equal what has arrived so far, so slices follow each other without
            // gap or overlap.
            QCOMPARE(params[1].get<qsizetype>(), received.size());
            QCOMPARE(params[2].get<std::size_t>(), params[3].size());
            for (const Json& byte : params[3])
                received.append(char(byte.get<int>()));
            // Read once the slice is handed out and before it is acknowledged. The share therefore
            // reaches 100 while the last reply is still outstanding.
            seen << upload.percent();
        }
        QCOMPARE(seen, percents);
        QCOMPARE(received, archive);
        // The acknowledgement of the last slice brings out the closing request, and the upload
        // already counts as finished then, without waiting for a further reply.
        QCOMPARE(*upload.on_message(ack), (Json{{"method", "uploadEnd"}, {"params", {"prog"}}}));
        QVERIFY(upload.finished());
        // Once finished, another acknowledgement produces nothing, so the closing request is not
        // sent twice.
        QVERIFY(!upload.on_message(ack));
    }

    // An acknowledgement is any object whose "result" is an object with a numeric "status" equal
    // to zero. Neither an id nor the absence of a "method" matters.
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
        // Text "0" and false resemble zero but are of another kind, so neither moves the upload
        // on.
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
        // Ten bytes fit into one slice, so an accepted message shows as exactly one slice sent and
        // any other leaves the count at 0.
        ProgramUpload upload(Json("p"), QByteArray(10, 'x'));
        QCOMPARE(upload.on_message(Json::parse(message.toStdString())).has_value(), moves_on);
        QCOMPARE(upload.slices_sent(), moves_on ? 1 : 0);
    }

    void archive_data()
    {
        // Paths ending in "/" are folders, as make_tree reads them.
        QTest::addColumn<QStringList>("tree");
        QTest::addColumn<QByteArray>("ignore");   // .uploadignore, or "-" for none
        QTest::addColumn<QStringList>("entries"); // sorted
        QTest::addColumn<QStringList>("lines");   // debug lines, sorted

        const QStringList tree{"program.json", "main.py",   ".hidden",       "lib/",
                               "lib/a.js",     "lib/util/", "lib/util/b.js", "empty/"};
        // Folders get entries of their own, even the empty one and the root "./", but no "Adding"
        // line; those are logged for files only.
        QTest::newRow("no rules: everything, hidden files too")
            << tree << QByteArray("-")
            << QStringList{"./",        ".hidden",       "empty/",  "lib/",        "lib/a.js",
                           "lib/util/", "lib/util/b.js", "main.py", "program.json"}
            << QStringList{"DEBUG Adding ./.hidden", "DEBUG Adding ./lib/a.js",
                           "DEBUG Adding ./lib/util/b.js", "DEBUG Adding ./main.py",
                           "DEBUG Adding ./program.json"};
        // "a.js" has no slash and applies at any depth, which gives two skip lines. "lib/b.js" has
        // one and is tied to the root, so the top-level b.js stays. The skip lines for files show
        // the bare name, not the path. The ignore file itself is packed unless a rule names it.
        QTest::newRow("a file name excludes it in every folder, a path just that file")
            << QStringList{"program.json", "a.js", "b.js", "lib/", "lib/a.js", "lib/b.js"}
            << QByteArray("a.js\nlib/b.js\n")
            << QStringList{"./", ".uploadignore", "b.js", "lib/", "program.json"}
            << QStringList{"DEBUG Adding ./.uploadignore", "DEBUG Adding ./b.js",
                           "DEBUG Adding ./program.json",  "DEBUG Skipping file: a.js",
                           "DEBUG Skipping file: a.js",    "DEBUG Skipping file: b.js"};
        // The walk does not enter a skipped folder, so "!out/keep/" is never tried on anything.
        // One line for the folder stands for all that lies beneath it.
        QTest::newRow("a skipped folder takes even a re-included subfolder along")
            << QStringList{"program.json", "out/", "out/x.bin", "out/keep/", "out/keep/k.txt"}
            << QByteArray("out/\n!out/keep/\n.uploadignore\n") << QStringList{"./", "program.json"}
            << QStringList{"DEBUG Adding ./program.json", "DEBUG Skipping dir: ./out",
                           "DEBUG Skipping file: .uploadignore"};
        // "node_modules/" matches at the root and below src/, whereas "lib/a.js" leaves
        // src/lib/a.js alone. lib/ keeps its entry although one of its files is gone. The
        // exception for key.pem has no effect, since its parent folder was skipped.
        QTest::newRow("folder patterns leave out everything beneath, a path one file")
            << QStringList{"program.json",
                           "main.js",
                           "lib/",
                           "lib/a.js",
                           "lib/b.js",
                           "src/",
                           "src/lib/",
                           "src/lib/a.js",
                           "src/node_modules/",
                           "src/node_modules/y.js",
                           "secrets/",
                           "secrets/readme.txt",
                           "secrets/prod/",
                           "secrets/prod/key.pem",
                           "node_modules/",
                           "node_modules/x/",
                           "node_modules/x/index.js"}
            << QByteArray(
                   "secrets/\nnode_modules/\nlib/a.js\n!secrets/prod/key.pem\n.uploadignore\n")
            << QStringList{"./",           "lib/", "lib/b.js", "main.js",
                           "program.json", "src/", "src/lib/", "src/lib/a.js"}
            << QStringList{"DEBUG Adding ./lib/b.js",
                           "DEBUG Adding ./main.js",
                           "DEBUG Adding ./program.json",
                           "DEBUG Adding ./src/lib/a.js",
                           "DEBUG Skipping dir: ./node_modules",
                           "DEBUG Skipping dir: ./secrets",
                           "DEBUG Skipping dir: ./src/node_modules",
                           "DEBUG Skipping file: .uploadignore",
                           "DEBUG Skipping file: a.js"};
    }
    void archive()
    {
        QFETCH(QStringList, tree);
        QFETCH(QByteArray, ignore);
        QFETCH(QStringList, entries);
        QFETCH(QStringList, lines);
        QTemporaryDir folder;
        make_tree(folder.path(), tree);
        // With "-" no file is written, so .uploadignore is absent from the tree as well as from
        // the rules.
        if (ignore != "-")
            QVERIFY(write_file(folder.filePath(".uploadignore"), ignore));

        const auto logger = logging::named_logger("Upload test");
        logger->set_level(spdlog::level::debug);
        LogCapture log({"Upload test"});
        // The rules come from the text of the row, not from the file; the file is there to show
        // how the archive treats it.
        const UploadArchive archive = build_upload_archive(
            folder.path(), IgnoreRules(ignore == "-" ? QString() : QString::fromUtf8(ignore)),
            logger);
        QVERIFY2(archive.error.isEmpty(), qPrintable(archive.error));
        const QList<Entry> written = entries_of(archive.bytes);
        QStringList names = names_of(written);
        // The reported count covers files only, without the folder entries.
        QCOMPARE(archive.files,
                 int(std::count_if(names.begin(), names.end(),
                                   [](const QString& name) { return !name.endsWith('/'); })));
        // The order in which a folder lists its entries is not fixed, so the lines are compared
        // sorted.
        QStringList sorted_lines = log.lines();
        sorted_lines.sort();
        QCOMPARE(sorted_lines, lines);

        // Top down: the folder itself first; each entry after its folder's
        // entry, and a folder's files before anything of its subfolders.
        QCOMPARE(names.value(0), QStringLiteral("./"));
        // Starts at 1 because the root entry has no folder before it.
        for (int i = 1; i < names.size(); ++i) {
            const int folder_at = names.indexOf(containing_folder(names[i]));
            QVERIFY2(folder_at < i, qPrintable(names.join(' ')));
            // For a folder it is enough that its parent came earlier.
            if (names[i].endsWith('/'))
                continue;
            // Everything between a folder's entry and one of its files must sit directly in that
            // folder. For "./", "main.py", "lib/", "lib/a.js" this holds; had "lib/a.js" come
            // before "main.py", its container "lib/" would differ from "./" and fail.
            for (int j = folder_at + 1; j < i; ++j)
                QVERIFY2(containing_folder(names[j]) == containing_folder(names[i]),
                         qPrintable(names.join(' ')));
        }
        for (const Entry& entry : written) {
            // The equality works both ways: folders must be stored uncompressed, and files must
            // not be.
            QCOMPARE(entry.stored, entry.name.endsWith('/'));
            if (!entry.name.endsWith('/'))
                QCOMPARE(entry.bytes, entry.name == ".uploadignore" ? ignore : entry.name.toUtf8());
        }
        // Sorted only now, because the checks above need the archive's own order.
        names.sort();
        QCOMPARE(names, entries);

        // The preview lists the same files, with their sizes, and every
        // skipped entry with the rule that skipped it.
        const IgnoreRules rules(ignore == "-" ? QString() : QString::fromUtf8(ignore));
        // The listing is made separately from the archive, with equal rules, so the checks below
        // keep what the user is shown in step with what is packed.
        const UploadContents listed = list_upload_contents(folder.path(), rules);
        QVERIFY2(listed.error.isEmpty(), qPrintable(listed.error));
        QStringList listed_files;
        qint64 total = 0;
        for (const UploadContents::File& file : listed.files) {
            listed_files << file.path;
            QCOMPARE(file.size, QFileInfo(folder.filePath(file.path)).size());
            total += file.size;
        }
        listed_files.sort();
        // Keeps the names that do not end in "/", which drops the folders; the list is already
        // sorted at this point.
        QStringList archived_files = names.filter(QRegularExpression("[^/]$"));
        QCOMPARE(listed_files, archived_files);
        QCOMPARE(listed.total_bytes, total);
        // Counts file and folder lines alike: a skipped folder is one entry in the preview too,
        // whatever it holds.
        const qsizetype skipped = lines.filter("Skipping").size();
        QCOMPARE(qsizetype(listed.left_out.size()), skipped);
        // Each reason has to give the line number and the pattern of the rule that decided.
        for (const UploadContents::LeftOut& out : listed.left_out)
            QVERIFY2(
                QRegularExpression(R"(^\.uploadignore line \d+: \S+$)").match(out.why).hasMatch(),
                qPrintable(out.path + " " + out.why));
    }

    // What the preview says of entries left out for what they are.
    void preview_names_why_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("why");
        QTest::newRow("by a rule") << "build/"
                                   << ".uploadignore line 2: build/";
        QTest::newRow("by a wildcard rule") << "debug.log"
                                            << ".uploadignore line 1: *.log";
        QTest::newRow("a link out of the folder")
            << "outside.txt"
            << "a link: its target is outside the program folder";
        QTest::newRow("a pipe") << "pipe"
                                << "not a regular file";
    }
    void preview_names_why()
    {
        QFETCH(QString, entry);
        QFETCH(QString, why);
        // The second folder is the outside location; nothing in it may be listed.
        QTemporaryDir folder, elsewhere;
        make_tree(folder.path(), {"program.json", "build/", "build/out.bin", "debug.log"});
        QVERIFY(write_file(elsewhere.filePath("secret.txt"), "secret"));
        QVERIFY(QFile::link(elsewhere.filePath("secret.txt"), folder.filePath("outside.txt")));
        QCOMPARE(::mkfifo(QFile::encodeName(folder.filePath("pipe")).constData(), 0600), 0);
        const UploadContents listed =
            list_upload_contents(folder.path(), IgnoreRules("*.log\nbuild/\n"));
        QVERIFY2(listed.error.isEmpty(), qPrintable(listed.error));
        QString found;
        // If the entry is not among those left out, `found` stays empty and the comparison fails.
        for (const UploadContents::LeftOut& out : listed.left_out)
            if (out.path == entry)
                found = out.why;
        QCOMPARE(found, why);
        // build/out.bin is missing from the files as well, since its folder was left out as a
        // whole.
        QCOMPARE(listed.files.size(), std::size_t(1)); // program.json
    }

    // ZIP cannot hold times before 1980: such a file is archived with 1980-01-01.
    void times()
    {
        QTemporaryDir folder;
        make_tree(folder.path(), {"program.json", "old.txt", "new.txt"});
        // Five years before the earliest date that the format can hold.
        const QDateTime old_time(QDate(1975, 6, 1), QTime(12, 0));
        const QDateTime new_time(QDate(2024, 3, 5), QTime(8, 30, 12));
        for (const auto& [name, time] : {std::pair{"old.txt", old_time}, {"new.txt", new_time}}) {
            QFile file(folder.filePath(name));
            // A file's time is set through an open file. ReadWrite does not truncate, so the
            // content stays.
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(time, QFileDevice::FileModificationTime));
        }
        const UploadArchive archive =
            build_upload_archive(folder.path(), IgnoreRules(QString()), logging::named_logger("x"));
        QVERIFY(archive.error.isEmpty());
        for (const Entry& entry : entries_of(archive.bytes)) {
            // ZIP times carry no time zone; both expected values are local times, as are those
            // read back.
            if (entry.name == "old.txt")
                QCOMPARE(entry.modified, QDateTime(QDate(1980, 1, 1), QTime(0, 0)));
            if (entry.name == "new.txt")
                QCOMPARE(entry.modified, new_time); // ZIP keeps even seconds
        }
    }

    // Each row makes links in a program folder ("name -> target", written into
    // the link as it stands after "{base}" and "{prog}" are replaced by the
    // folder holding the program folder and the program folder), and special
    // files ("fifo:path", "socket:path"), both relative to the program folder.
    // Only a link to a regular file inside the folder that the rules keep is
    // stored, with that file's bytes; nothing may block on a pipe.
    void links_data()
    {
        QTest::addColumn<QStringList>("specials");
        QTest::addColumn<QStringList>("links");
        QTest::addColumn<QStringList>("stored");  // besides the plain files: "name=bytes"
        QTest::addColumn<QStringList>("skipped"); // the "Skipping link/special file" lines
        QTest::addColumn<bool>("through_link");   // the folder is named by a link to it

        // The last parameter defaults to false, so only the rows about a folder named by a link
        // mention it.
        const auto row = [](const char* name, const QStringList& specials, const QStringList& links,
                            const QStringList& stored, const QStringList& skipped,
                            bool through_link = false) {
            QTest::newRow(name) << specials << links << stored << skipped << through_link;
        };
        // These helpers build the exact log text for each reason, with the path as the walk writes
        // it, starting with "./".
        const auto outside = [](const QString& walk_path) {
            return "Skipping link: " + walk_path + " (its target is outside the program folder)";
        };
        const auto not_regular = [](const QString& walk_path) {
            return "Skipping link: " + walk_path + " (its target is not a regular file)";
        };
        const auto folder = [](const QString& walk_path) {
            return "Skipping link: " + walk_path +
                   " (it points to a folder; links to folders are not followed)";
        };
        const auto loop = [](const QString& walk_path) {
            return "Skipping link: " + walk_path + " (a loop of links)";
        };

        // The pipe and the link to it are reported separately: one as a special file, the other
        // for what its target is.
        row("a named pipe in the folder", {"fifo:pipe"}, {"to_pipe -> pipe"}, {},
            {"Skipping special file: ./pipe", not_regular("./to_pipe")});
        // Where the target lies is judged before what it is: a pipe outside is reported as
        // outside, not as irregular. The device and the outside folder below follow the same
        // order.
        row("a named pipe outside", {"fifo:../pipe"}, {"to_pipe -> ../pipe"}, {},
            {outside("./to_pipe")});
        row("a socket in the folder", {"socket:sock"}, {"to_sock -> sock"}, {},
            {"Skipping special file: ./sock", not_regular("./to_sock")});
        row("a device", {}, {"zero -> /dev/zero"}, {}, {outside("./zero")});
        row("a file outside", {}, {"key -> {base}/outside.txt"}, {}, {outside("./key")});
        row("a file outside, relative", {}, {"lib/key -> ../../outside.txt"}, {},
            {outside("./lib/key")});
        // "prog-secrets" begins with "prog", so comparing paths as plain text without the
        // separator would take this target for one inside.
        row("a sibling folder whose name starts like the program folder's", {},
            {"key -> ../prog-secrets/key.pem"}, {}, {outside("./key")});
        row("a folder inside", {}, {"lib_alias -> lib"}, {}, {folder("./lib_alias")});
        row("a folder outside", {}, {"out -> ../outside_dir"}, {}, {outside("./out")});
        // From lib/, ".." is the program folder itself. That counts as inside, so the link is
        // refused for being a folder; following it would walk the same tree again.
        row("the program folder itself", {}, {"lib/self -> .."}, {}, {folder("./lib/self")});
        row("the folder above", {}, {"up -> .."}, {}, {outside("./up")});
        // Both links take part in the loop, and each gets its own line.
        row("a loop of two links", {}, {"a -> b", "b -> a"}, {}, {loop("./a"), loop("./b")});
        row("a link to itself", {}, {"me -> me"}, {}, {loop("./me")});
        row("a dangling link", {}, {"gone -> nowhere"}, {},
            {"Skipping link: ./gone (its target does not exist)"});
        row("a file inside", {}, {"alias.py -> main.py"}, {"alias.py=main.py"}, {});
        row("a file above, from a subfolder", {}, {"lib/up.py -> ../main.py"},
            {"lib/up.py=main.py"}, {});
        // The written path leaves the folder and returns. What counts is where it ends, not the
        // ".." in it.
        row("a file inside through the folder's own name", {}, {"alias.js -> ../prog/lib/a.js"},
            {"alias.js=lib/a.js"}, {});
        row("a file inside by its absolute path", {}, {"alias.js -> {prog}/lib/a.js"},
            {"alias.js=lib/a.js"}, {});
        // Both links end at main.py, and each is stored under its own name with that file's bytes.
        row("a chain ending inside", {}, {"first -> second", "second -> main.py"},
            {"first=main.py", "second=main.py"}, {});
        row("a chain ending outside", {}, {"first -> second", "second -> ../outside.txt"}, {},
            {outside("./first"), outside("./second")});
        // "../bridge" is created beside the program folder and leads back to prog/main.py. An
        // intermediate stop outside does no harm when the end of the chain is inside.
        row("a chain leaving the folder and coming back", {},
            {"../bridge -> prog/main.py", "back -> ../bridge"}, {"back=main.py"}, {});
        // Otherwise a link with a harmless name would carry a file into the archive that the rules
        // keep out.
        row("a file in an ignored folder", {}, {"key -> secrets/key.pem"}, {},
            {"Skipping link: ./key (its target is left out by .uploadignore)"});
        // No link line is expected: the rule on the link's own name decides before its target
        // matters, although that target is outside.
        row("a link the rules leave out by its own name", {}, {"ignored_link -> ../outside.txt"},
            {}, {});
        row("a file inside, the folder named by a link", {}, {"alias.py -> main.py"},
            {"alias.py=main.py"}, {}, true);
        // The absolute path runs through the link "via", so the target and the program folder can
        // only be compared once both are resolved.
        row("a file inside by a path through that link", {}, {"alias.js -> {base}/via/lib/a.js"},
            {"alias.js=lib/a.js"}, {}, true);
        row("a file outside, the folder named by a link", {}, {"key -> ../outside.txt"}, {},
            {outside("./key")}, true);
    }
    void links()
    {
        QFETCH(QStringList, specials);
        QFETCH(QStringList, links);
        QFETCH(QStringList, stored);
        QFETCH(QStringList, skipped);
        QFETCH(bool, through_link);
        QTemporaryDir base;
        const QString prog = base.filePath("prog");
        // These lie beside the program folder, and none of their bytes may turn up in the archive.
        make_tree(base.path(), {"outside.txt", "outside_dir/", "outside_dir/x.txt", "prog-secrets/",
                                "prog-secrets/key.pem"});
        make_tree(prog,
                  {"program.json", "main.py", "lib/", "lib/a.js", "secrets/", "secrets/key.pem"});
        // The ignore file excludes itself, which keeps it out of the expected entries of every
        // row.
        QVERIFY(write_file(prog + "/.uploadignore", "secrets/\n.uploadignore\nignored_link\n"));
        for (const QString& special : specials) {
            // Takes everything after the first colon. A path such as "../pipe" ends up beside the
            // program folder.
            const QString path = QDir(prog).filePath(special.section(':', 1));
            if (special.startsWith("fifo:"))
                QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
            else
                QVERIFY(make_socket(path));
        }
        for (const QString& link : links) {
            const QString name = link.section(" -> ", 0, 0);
            // The target is passed on exactly as written. symlink does not check it, which is what
            // makes loops and dangling links possible.
            const QString target =
                link.section(" -> ", 1).replace("{base}", base.path()).replace("{prog}", prog);
            QVERIFY2(::symlink(QFile::encodeName(target).constData(),
                               QFile::encodeName(QDir(prog).filePath(name)).constData()) == 0,
                     qPrintable(link));
        }
        QString folder = prog;
        if (through_link) {
            // "via" stands beside "prog" and points to it by a relative name; the archive is then
            // built from that path instead of the real one.
            folder = base.filePath("via");
            QVERIFY(::symlink("prog", QFile::encodeName(folder).constData()) == 0);
        }

        const auto logger = logging::named_logger("Upload test");
        logger->set_level(spdlog::level::debug);
        LogCapture log({"Upload test"});
        const UploadArchive archive = build_upload_archive(
            folder, IgnoreRules(QString::fromUtf8(read_file(prog + "/.uploadignore"))), logger);
        QVERIFY2(archive.error.isEmpty(), qPrintable(archive.error));

        QStringList written;
        // Name and bytes are joined, so a link stored with the wrong file's content fails as
        // clearly as a missing one. Folders come out as "lib/=".
        for (const Entry& entry : entries_of(archive.bytes))
            written << entry.name + '=' + QString::fromUtf8(entry.bytes);
        written.sort();
        // The plain files expected in every row; each holds its own path, and secrets/ is absent
        // because of the rules.
        QStringList expected = QStringList{"./=", "lib/=", "lib/a.js=lib/a.js", "main.py=main.py",
                                           "program.json=program.json"}
                               << stored;
        expected.sort();
        QCOMPARE(written, expected);

        QStringList lines;
        for (const QString& line : log.lines())
            if (line.startsWith("DEBUG Skipping link: ") ||
                line.startsWith("DEBUG Skipping special file: "))
                lines << line.mid(int(strlen("DEBUG ")));
        lines.sort();
        skipped.sort();
        QCOMPARE(lines, skipped);
    }

    // A folder (or file) of the program folder swapped for a link between the
    // walk's look at it and its opening: what the link leads to never gets in.
    // The swap happens from the walk's own hook, at the moment `at` is about
    // to be opened; "{outside}" is a folder beside the program folder that
    // holds "id_rsa" and "util/b.js" with secret bytes.
    void a_swap_during_the_walk_brings_nothing_in_data()
    {
        QTest::addColumn<QString>("at");      // the relative path the hook waits for
        QTest::addColumn<QString>("swapped"); // the entry replaced by a link
        QTest::addColumn<QString>("target");  // what the link says
        QTest::addColumn<QString>("error");   // how the walk ends; empty: it packs
        // The path in front of this text varies from row to row, so the test compares only the end
        // of the error.
        const QString changed = "changed while the folder was being packed";
        QTest::newRow("lib/ for a folder outside, as it is entered") << "lib"
                                                                     << "lib"
                                                                     << "../outside" << changed;
        QTest::newRow("lib/ for a folder outside, by its absolute path") << "lib"
                                                                         << "lib"
                                                                         << "{outside}" << changed;
        QTest::newRow("lib/ for the folder above") << "lib"
                                                   << "lib"
                                                   << ".." << changed;
        // "chain" is turned into the path of a link beside the program folder, which leads through
        // "chain2" to "outside".
        QTest::newRow("lib/ for a chain of links leading outside") << "lib"
                                                                   << "lib"
                                                                   << "chain" << changed;
        QTest::newRow("lib/util/ for a folder outside") << "lib/util"
                                                        << "lib/util"
                                                        << "../../outside/util" << changed;
        // lib/ is held open by then: its own files are read, wherever it went.
        QTest::newRow("lib/ swapped while its file is read") << "lib/id_rsa"
                                                             << "lib"
                                                             << "../outside"
                                                             << "";
        // Here the file itself is replaced and its folder stays in place, so holding the folder
        // open does not help: the opening of the file has to notice the link.
        QTest::newRow("a file for a link outside") << "main.py"
                                                   << "main.py"
                                                   << "../outside/id_rsa" << changed;
        // key -> lib/id_rsa: its target's folder swapped after the link was
        // judged to lead inside.
        QTest::newRow("the folder of a link's target, before the target is read")
            << "target:lib/id_rsa"
            << "lib"
            << "../outside" << changed;
    }
    void a_swap_during_the_walk_brings_nothing_in()
    {
        QFETCH(QString, at);
        QFETCH(QString, swapped);
        QFETCH(QString, target);
        QFETCH(QString, error);
        QTemporaryDir base;
        const QString prog = base.filePath("prog");
        // Files in the program folder hold their own paths, so this text can only come from
        // outside.
        const QByteArray secret = "SECRET KEY FROM OUTSIDE";
        // The outside folder repeats the names found in lib/. A walk that followed the swapped
        // link would find files to read there and not just fail on a missing name.
        QVERIFY(write_file(base.filePath("outside/id_rsa"), secret));
        QVERIFY(write_file(base.filePath("outside/util/b.js"), secret));
        QVERIFY(write_file(base.filePath("outside.txt"), secret));
        make_tree(prog,
                  {"program.json", "main.py", "lib/", "lib/id_rsa", "lib/util/", "lib/util/b.js"});
        QCOMPARE(::symlink("chain2", QFile::encodeName(base.filePath("chain")).constData()), 0);
        QCOMPARE(::symlink("outside", QFile::encodeName(base.filePath("chain2")).constData()), 0);
        // The row marked "target:" needs the extra link "key"; the marker's seven characters are
        // removed to leave the path to wait for.
        const bool through_link = at.startsWith("target:");
        if (through_link) {
            QCOMPARE(::symlink("lib/id_rsa", QFile::encodeName(prog + "/key").constData()), 0);
            at = at.mid(7);
        }
        target.replace("{outside}", base.filePath("outside"));
        if (target == "chain")
            target = base.filePath("chain");

        // The files of a folder come before its subfolders: the first call
        // for "lib/id_rsa" is then for the target of the link "key".
        bool done = false;
        // Called with the relative path about to be opened. It acts on the first match only, since
        // the same path can come up again and a second rename would move the link itself away.
        const auto swap = [&](const QString& relative) {
            if (done || relative != at)
                return;
            done = true;
            const QByteArray from = QFile::encodeName(prog + '/' + swapped);
            // The entry is moved aside rather than deleted, so a folder that is already open keeps
            // its files, as the row about swapping during a read expects.
            QVERIFY(::rename(from.constData(),
                             QFile::encodeName(base.filePath("moved-away")).constData()) == 0);
            QVERIFY(::symlink(QFile::encodeName(target).constData(), from.constData()) == 0);
        };
        const UploadArchive archive = build_upload_archive(
            prog, IgnoreRules(QString()), logging::named_logger("x"), nullptr, swap);
        // Without this check, a row whose path never came up would pass without any swap having
        // happened.
        QVERIFY2(done, "the hook never saw the path");
        // Checked for either outcome; a stopped walk gives no bytes and thus no entries.
        for (const Entry& entry : entries_of(archive.bytes))
            QVERIFY2(!entry.bytes.contains("SECRET"), qPrintable(entry.name));
        if (error.isEmpty()) {
            QVERIFY2(archive.error.isEmpty(), qPrintable(archive.error));
            // The file was read through the folder held open, so it is packed with its own
            // content.
            QVERIFY(names_of(entries_of(archive.bytes)).contains("lib/id_rsa"));
        } else {
            // A change noticed midway discards the whole archive, with no partial result.
            QVERIFY(archive.bytes.isEmpty());
            QVERIFY2(archive.error.endsWith(": " + error), qPrintable(archive.error));
        }
    }

    // A file that cannot be read stops the archive, naming the file.
    void unreadable_file_stops()
    {
        QTemporaryDir folder;
        make_tree(folder.path(), {"program.json", "lib/", "lib/secret.py"});
        // QTemporaryDir makes its folder accessible to the owner only. Opened up, it can be
        // entered by the unprivileged user, so that only secret.py is out of reach.
        QVERIFY(::chmod(QFile::encodeName(folder.path()).constData(), 0755) == 0);
        // Done before the switch below, while the test still has its full rights.
        QVERIFY(UnprivilegedFiles::deny_reading(folder.filePath("lib/secret.py")));
        // Permission bits do not stop root from reading, so the files have to be opened as another
        // user for the refusal to happen.
        UnprivilegedFiles unprivileged;
        if (!unprivileged.works())
            QSKIP("cannot open files as an unprivileged user here");
        const UploadArchive archive =
            build_upload_archive(folder.path(), IgnoreRules(QString()), logging::named_logger("x"));
        QVERIFY(archive.bytes.isEmpty());
        // The message has to name the file that stopped the packing.
        QVERIFY2(archive.error.contains("lib/secret.py"), qPrintable(archive.error));
    }

    // Cancelled, it stops at the next entry and gives no archive; otherwise
    // the share compressed reaches 100.
    void cancel_and_progress()
    {
        QTemporaryDir folder;
        make_tree(folder.path(), {"program.json", "lib/", "lib/a.py"});
        TaskControl cancelled;
        // Cancelled before the start, so the first check already has to stop the work; no timing
        // is involved.
        cancelled.cancel();
        const UploadArchive stopped = build_upload_archive(folder.path(), IgnoreRules(QString()),
                                                           logging::named_logger("x"), &cancelled);
        QVERIFY(stopped.bytes.isEmpty());
        // The fixed text lets a caller tell a cancellation from a real failure, although both
        // leave the bytes empty.
        QCOMPARE(stopped.error, archive_cancelled);

        TaskControl control;
        // -1 stands for "no share known yet", as distinct from 0 percent.
        QCOMPARE(control.percent(), -1);
        const UploadArchive archive = build_upload_archive(folder.path(), IgnoreRules(QString()),
                                                           logging::named_logger("x"), &control);
        QVERIFY(archive.error.isEmpty());
        QCOMPARE(control.percent(), 100);
    }
};

// Creates a QCoreApplication but no GUI application, so the tests run without a display.
QTEST_GUILESS_MAIN(TestProgramUpload)
#include "test_program_upload.moc"
