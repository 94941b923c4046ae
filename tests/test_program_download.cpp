// Unpacking a downloaded program: archives are built here with libzip and
// unpacked into a temporary folder, whose whole tree is compared afterwards.
#include "programs/program_download.h"

#include <QDirIterator>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>
#include <zip.h>

namespace
{

struct ArchiveEntry {
    QByteArray name;
    QByteArray bytes;
    bool is_dir = false;
    quint32 unix_mode = 0; // 0: what libzip gives by default
};
using Entries = QList<ArchiveEntry>;

// Files with their bytes, empty folders as "path/", symbolic links as "path@".
using Tree = QMap<QString, QByteArray>;

// How an archive is spoilt after it was built.
enum class Spoil { none, understate_size, corrupt_data };

} // namespace

Q_DECLARE_METATYPE(ArchiveEntry)
Q_DECLARE_METATYPE(DownloadOutcome::Result)
Q_DECLARE_METATYPE(Spoil)

namespace
{

using Result = DownloadOutcome::Result;

// "@ROOT@" in names and bytes stands for the test's temporary root, so that
// an absolute name that escaped would land where the test looks.
const QByteArray root_mark = "@ROOT@";

ArchiveEntry file(const QByteArray& name, const QByteArray& bytes)
{
    return {name, bytes, false, 0};
}

ArchiveEntry folder(const QByteArray& name)
{
    return {name, {}, true, 0};
}

ArchiveEntry link_entry(const QByteArray& name, const QByteArray& target)
{
    return {name, target, false, S_IFLNK | 0777};
}

ArchiveEntry manifest(const char* id)
{
    return file("program.json", QByteArray(R"({"id": ")") + id + R"(", "name": "Program"})");
}

// The archive's bytes, empty when libzip refused anything.
QByteArray zip_archive(const Entries& entries)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_error_fini(&error);
    if (!buffer)
        return {};
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, nullptr);
    if (!archive) {
        zip_source_free(buffer);
        return {};
    }
    zip_source_keep(buffer); // its bytes are read after zip_close
    bool added = true;
    for (const ArchiveEntry& entry : entries) {
        zip_int64_t index = -1;
        if (entry.is_dir) {
            index = zip_dir_add(archive, entry.name.constData(), ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t* source = zip_source_buffer(archive, entry.bytes.constData(),
                                                     zip_uint64_t(entry.bytes.size()), 0);
            if (source) {
                index = zip_file_add(archive, entry.name.constData(), source, ZIP_FL_ENC_UTF_8);
                if (index < 0)
                    zip_source_free(source);
            }
            if (index >= 0 &&
                zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 0) != 0)
                index = -1;
        }
        if (index >= 0 && entry.unix_mode &&
            zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                             entry.unix_mode << 16) != 0)
            index = -1;
        if (index < 0) {
            added = false;
            break;
        }
    }
    QByteArray bytes;
    if (!added || zip_close(archive) != 0) {
        zip_discard(archive);
    } else if (zip_source_open(buffer) == 0) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_source_stat(buffer, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE)) {
            bytes.resize(qsizetype(stat.size));
            if (zip_source_read(buffer, bytes.data(), stat.size) != zip_int64_t(stat.size))
                bytes.clear();
        }
        zip_source_close(buffer);
    }
    zip_source_free(buffer);
    return bytes;
}

quint32 read_le(const QByteArray& bytes, qsizetype at, int width)
{
    quint32 value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | quint8(bytes[at + i]);
    return value;
}

void write_le32(QByteArray& bytes, qsizetype at, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char((value >> (8 * i)) & 0xFF);
}

// Spoils the entry `name` in both its local and its central header; returns
// how many headers were found.
int spoil_entry(QByteArray& zip, const QByteArray& name, Spoil spoil)
{
    int found = 0;
    for (qsizetype at = 0; at + 46 <= zip.size(); ++at) {
        const bool local = zip.mid(at, 4) == QByteArray("PK\3\4", 4);
        const bool central = zip.mid(at, 4) == QByteArray("PK\1\2", 4);
        if (!local && !central)
            continue;
        const qsizetype name_at = at + (local ? 30 : 46);
        const quint32 name_size = read_le(zip, at + (local ? 26 : 28), 2);
        if (name_size != quint32(name.size()) || zip.mid(name_at, name.size()) != name)
            continue;
        ++found;
        if (spoil == Spoil::understate_size) {
            write_le32(zip, at + (local ? 22 : 24), 1000);
        } else if (spoil == Spoil::corrupt_data && local) {
            const qsizetype data_at = name_at + name_size + read_le(zip, at + 28, 2);
            const qsizetype middle = data_at + read_le(zip, at + 18, 4) / 2;
            zip[middle] = char(~quint8(zip[middle]));
        }
    }
    return found;
}

QByteArray with_root(QByteArray text, const QString& root)
{
    return text.replace(root_mark, QFile::encodeName(root));
}

Json reply_for(const QByteArray& base64)
{
    return Json(base64.toStdString());
}

Tree snapshot(const QString& root)
{
    Tree tree;
    const QDir base(root);
    const auto all = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System;
    QDirIterator it(root, all, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString relative = base.relativeFilePath(path);
        struct stat status;
        if (::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISLNK(status.st_mode)) {
            tree.insert(relative + '@', QFile::encodeName(info.symLinkTarget()));
        } else if (info.isDir()) {
            if (QDir(path).isEmpty(all))
                tree.insert(relative + '/', {});
        } else {
            QFile file(path);
            tree.insert(relative, file.open(QIODevice::ReadOnly) ? file.readAll() : "unreadable");
        }
    }
    return tree;
}

Tree prefixed(const QString& prefix, const Tree& tree)
{
    Tree result;
    for (auto it = tree.begin(); it != tree.end(); ++it)
        result.insert(prefix + it.key(), it.value());
    return result;
}

void write_file(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The test's temporary root: "programs" receives the downloads, "outside"
// stays empty unless something escapes.
struct Workspace {
    QTemporaryDir dir;
    QString root() const { return dir.path(); }
    QString programs() const { return dir.filePath("programs"); }
    bool make() const
    {
        return dir.isValid() && QDir(root()).mkdir("programs") && QDir(root()).mkdir("outside");
    }
};

} // namespace

class TestProgramDownload : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void good_archives_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("id");
        QTest::addColumn<Tree>("files");

        const QByteArray plain_manifest =
            R"({"id": "blink", "name": "Blink", "provider": "python"})";
        const Entries plain = {file("program.json", plain_manifest),
                               file("main.py", "print('blink')\n")};
        const Tree plain_files = {{"program.json", plain_manifest},
                                  {"main.py", "print('blink')\n"}};
        QTest::newRow("plain program")
            << zip_archive(plain).toBase64() << QString("blink") << plain_files;

        // An id beyond ASCII and beyond the 16-bit plane shows a wrong decoding.
        const QString wide_id = QString::fromUtf8("z\u00e4hler-\U0001D11E");
        const QString wide_manifest = QStringLiteral(R"({"id": "%1", "n": 1})").arg(wide_id);
        using E = QStringConverter::Encoding;
        const struct {
            const char* tag;
            E encoding;
            QByteArray bom;
        } encodings[] = {
            {"UTF-8 without BOM", E::Utf8, {}},
            {"UTF-8 with BOM", E::Utf8, "\xEF\xBB\xBF"},
            {"UTF-16LE with BOM", E::Utf16LE, "\xFF\xFE"},
            {"UTF-16LE without BOM", E::Utf16LE, {}},
            {"UTF-16BE with BOM", E::Utf16BE, "\xFE\xFF"},
            {"UTF-16BE without BOM", E::Utf16BE, {}},
            {"UTF-32LE with BOM", E::Utf32LE, QByteArray("\xFF\xFE\0\0", 4)},
            {"UTF-32LE without BOM", E::Utf32LE, {}},
            {"UTF-32BE with BOM", E::Utf32BE, QByteArray("\0\0\xFE\xFF", 4)},
            {"UTF-32BE without BOM", E::Utf32BE, {}},
        };
        for (const auto& row : encodings) {
            QStringEncoder encoder(row.encoding);
            const QByteArray bytes = row.bom + QByteArray(encoder.encode(wide_manifest));
            QTest::newRow(row.tag) << zip_archive({file("program.json", bytes)}).toBase64()
                                   << wide_id << Tree{{"program.json", bytes}};
        }

        QByteArray wrapped = " ";
        const QByteArray base64 = zip_archive(plain).toBase64();
        for (qsizetype at = 0; at < base64.size(); at += 76)
            wrapped += base64.mid(at, 76) + "\r\n";
        QTest::newRow("Base64 in lines") << wrapped + "\n" << QString("blink") << plain_files;

        QTest::newRow("nested folders")
            << zip_archive({manifest("nest"), folder("lib/"), file("lib/util/helpers.py", "h"),
                            file("data/a/b/c.txt", "c"), folder("empty/sub/")})
                   .toBase64()
            << QString("nest")
            << Tree{{"program.json", manifest("nest").bytes},
                    {"lib/util/helpers.py", "h"},
                    {"data/a/b/c.txt", "c"},
                    {"empty/sub/", ""}};
        QTest::newRow("the archive's own folder")
            << zip_archive({folder("./"), manifest("dot"), file("./main.py", "m")}).toBase64()
            << QString("dot") << Tree{{"program.json", manifest("dot").bytes}, {"main.py", "m"}};
        QTest::newRow("one path written twice: the later bytes")
            << zip_archive({manifest("twice"), file("dup.txt", "first"),
                            file("./dup.txt", "second, longer")})
                   .toBase64()
            << QString("twice")
            << Tree{{"program.json", manifest("twice").bytes}, {"dup.txt", "second, longer"}};
    }
    void good_archives()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, id);
        QFETCH(Tree, files);
        QVERIFY(text.size() > 20);
        Workspace space;
        QVERIFY(space.make());

        const DownloadOutcome outcome =
            extract_downloaded_program(reply_for(text), space.programs());
        QCOMPARE(outcome.result, Result::written);
        QCOMPARE(outcome.notes, QStringList());
        QCOMPARE(outcome.folder, QDir(space.programs()).filePath(id));
        Tree expected = prefixed("programs/" + id + '/', files);
        expected.insert("outside/", {});
        QCOMPARE(snapshot(space.root()), expected);
    }

    void refusals_data()
    {
        QTest::addColumn<Entries>("entries"); // when empty, `reply` is the reply
        QTest::addColumn<Json>("reply");
        QTest::addColumn<QString>("existing");
        QTest::addColumn<Result>("result");

        const auto row = [](const char* tag, const Entries& entries,
                            Result result = Result::nothing_written) {
            QTest::newRow(tag) << entries << Json() << QString() << result;
        };
        const auto with_id = [&](const char* tag, const QByteArray& id_json) {
            row(tag, {file("program.json", R"({"name": "N", "id": )" + id_json + "}"),
                      file("main.py", "m")});
        };
        QTest::newRow("an error reply")
            << Entries() << Json{{"code", -32000}, {"message", "no such program"}} << QString()
            << Result::nothing_written;
        QTest::newRow("not Base64")
            << Entries() << Json("this is no Base64!") << QString() << Result::nothing_written;
        QTest::newRow("padding inside the text")
            << Entries() << reply_for(zip_archive({manifest("p")}).toBase64().insert(8, "=="))
            << QString() << Result::nothing_written;
        QTest::newRow("not a ZIP archive")
            << Entries() << reply_for(QByteArray("plain text, no archive").toBase64()) << QString()
            << Result::nothing_written;
        row("no program.json", {file("main.py", "m")});
        row("id only in .metadata",
            {file("program.json", R"({"name": "N", ".metadata": {"id": "meta"}})")});
        row("program.json a list", {file("program.json", R"([{"id": "listed"}])")});
        with_id("id with a slash", R"("a/b")");
        with_id("id ..", R"("..")");
        with_id("id .", R"(".")");
        with_id("absolute id", R"("@ROOT@/outside/abs")");
        with_id("id with a drive", R"("C:x")");
        with_id("id with a backslash", R"("a\\b")");
        with_id("empty id", R"("")");
        with_id("id a number", "5");
        with_id("id with a NUL", R"("a\u0000b")");
        with_id("id with a line break", R"("a\nb")");
        row("not JSON", {file("program.json", "{id: broken"), file("main.py", "m")},
            Result::not_json);
        row("not UTF-8", {file("program.json", "{\"id\": \"\xC3\x28\"}")}, Result::not_json);
        QTest::newRow("folder exists") << Entries{manifest("blink"), file("main.py", "new")}
                                       << Json() << QString("folder") << Result::nothing_written;
        QTest::newRow("file of that name exists")
            << Entries{manifest("blink"), file("main.py", "new")} << Json() << QString("file")
            << Result::nothing_written;
    }
    void refusals()
    {
        QFETCH(Entries, entries);
        QFETCH(Json, reply);
        QFETCH(QString, existing);
        QFETCH(Result, result);
        Workspace space;
        QVERIFY(space.make());
        if (!entries.isEmpty()) {
            for (ArchiveEntry& entry : entries)
                entry.bytes = with_root(entry.bytes, space.root());
            const QByteArray zip = zip_archive(entries);
            QVERIFY(!zip.isEmpty());
            reply = reply_for(zip.toBase64());
        }
        const QString blink = QDir(space.programs()).filePath("blink");
        if (existing == "folder") {
            QVERIFY(QDir(space.programs()).mkdir("blink"));
            write_file(blink + "/main.py", "precious");
        } else if (existing == "file") {
            write_file(blink, "precious");
        }
        const Tree before = snapshot(space.root());

        const DownloadOutcome outcome = extract_downloaded_program(reply, space.programs());
        QCOMPARE(outcome.result, result);
        QVERIFY(outcome.folder.isEmpty());
        QVERIFY(!outcome.detail.isEmpty());
        QCOMPARE(snapshot(space.root()), before);
    }

    void hostile_entries_data()
    {
        QTest::addColumn<Entries>("entries"); // after program.json, which names "evil"
        QTest::addColumn<Tree>("files");      // below the temporary root, but for program.json
        QTest::addColumn<int>("notes");

        QTest::newRow("absolute name") << Entries{file("@ROOT@/outside/abs.txt", "a")}
                                       << Tree{{"programs/evil/@ROOT@/outside/abs.txt", "a"}} << 0;
        QTest::newRow("../../") << Entries{file("../../outside/x.txt", "x")}
                                << Tree{{"programs/evil/outside/x.txt", "x"}} << 0;
        QTest::newRow(".. inside the name") << Entries{file("a/../../outside/y.txt", "y")}
                                            << Tree{{"programs/evil/a/outside/y.txt", "y"}} << 0;
        QTest::newRow("backslashes")
            << Entries{file("..\\..\\outside\\z.txt", "z"), folder("..\\sub\\")}
            << Tree{{"programs/evil/outside/z.txt", "z"}, {"programs/evil/sub/", ""}} << 0;
        QTest::newRow("drive and backslash")
            << Entries{file("C:\\w.txt", "w")} << Tree{{"programs/evil/w.txt", "w"}} << 0;
        QTest::newRow("drive and slash")
            << Entries{file("C:/v.txt", "v")} << Tree{{"programs/evil/v.txt", "v"}} << 0;
        QTest::newRow("link to /etc/passwd") << Entries{link_entry("passwd", "/etc/passwd")}
                                             << Tree{{"programs/evil/passwd", "/etc/passwd"}} << 1;
        QTest::newRow("link out, then a file through it")
            << Entries{link_entry("esc", "../../outside"), file("esc/pwn.txt", "pwned")}
            << Tree{{"programs/evil/esc", "../../outside"}} << 2;
        QTest::newRow("link out, then a file of its name")
            << Entries{link_entry("lnk", "@ROOT@/outside/target.txt"), file("./lnk", "replaced")}
            << Tree{{"programs/evil/lnk", "replaced"}} << 1;
        QTest::newRow("a file, then a file below it")
            << Entries{file("a", "plain"), file("a/b", "below"), folder("a/c/")}
            << Tree{{"programs/evil/a", "plain"}} << 2;
        QTest::newRow("a folder, then a file of its name")
            << Entries{folder("d/"), file("d", "file")} << Tree{{"programs/evil/d/", ""}} << 1;
        QTest::newRow("a name too long for the file system")
            << Entries{file("long/" + QByteArray(300, 'n'), "n"), file("after.txt", "after")}
            << Tree{{"programs/evil/long/", ""}, {"programs/evil/after.txt", "after"}} << 1;
        QTest::newRow("a file named ..") << Entries{file("..", "up"), file("sub/..", "below")}
                                         << Tree{{"programs/evil/sub", "below"}} << 1;
    }
    void hostile_entries()
    {
        QFETCH(Entries, entries);
        QFETCH(Tree, files);
        QFETCH(int, notes);
        Workspace space;
        QVERIFY(space.make());
        const QString root = space.root();
        for (ArchiveEntry& entry : entries) {
            entry.name = with_root(entry.name, root);
            entry.bytes = with_root(entry.bytes, root);
        }
        entries.prepend(manifest("evil"));
        const QByteArray zip = zip_archive(entries);
        QVERIFY(!zip.isEmpty());

        const DownloadOutcome outcome =
            extract_downloaded_program(reply_for(zip.toBase64()), space.programs());
        QCOMPARE(outcome.result, Result::written);
        QCOMPARE(outcome.notes.size(), notes);

        const Tree found = snapshot(root);
        for (auto it = found.begin(); it != found.end(); ++it)
            QVERIFY2(!it.key().endsWith('@'), qPrintable("a link: " + it.key()));
        Tree expected;
        for (auto it = files.begin(); it != files.end(); ++it)
            expected.insert(QString::fromUtf8(with_root(it.key().toUtf8(), root.mid(1))),
                            with_root(it.value(), root));
        expected.insert("programs/evil/program.json", manifest("evil").bytes);
        expected.insert("outside/", {});
        QCOMPARE(found, expected);
    }

    void stopped_midway_data()
    {
        QTest::addColumn<Entries>("entries");
        QTest::addColumn<Spoil>("spoil"); // applied to the entry named "bomb.bin"
        QTest::addColumn<qint64>("entry_limit");
        QTest::addColumn<qint64>("total_limit");
        QTest::addColumn<qint64>("max_entries");
        QTest::addColumn<Result>("result");
        QTest::addColumn<Tree>("files"); // below the parent folder

        constexpr qint64 MiB = 1024 * 1024;
        const QByteArray zeros(64 * MiB, '\0');
        const Entries bomb = {manifest("bomb"), file("before.txt", "kept"), file("bomb.bin", zeros),
                              file("after.txt", "never")};
        const Tree kept = {{"bomb/program.json", manifest("bomb").bytes},
                           {"bomb/before.txt", "kept"}};
        QTest::newRow("one entry beyond its limit")
            << bomb << Spoil::none << MiB << 1024 * MiB << qint64(100) << Result::too_large << kept;
        QTest::newRow("one entry beyond its limit, declared small")
            << bomb << Spoil::understate_size << MiB << 1024 * MiB << qint64(100)
            << Result::too_large << kept;

        Entries medium = {manifest("many")};
        Tree written = {{"many/program.json", manifest("many").bytes}};
        for (int i = 0; i < 10; ++i) {
            const QByteArray name = "m" + QByteArray::number(i) + ".bin";
            const QByteArray bytes(200 * 1024, char('a' + i));
            medium << file(name, bytes);
            if (i < 5) // five fit in 1 MiB, the sixth does not
                written.insert("many/" + name, bytes);
        }
        QTest::newRow("the archive beyond its limit")
            << medium << Spoil::none << MiB / 2 << MiB << qint64(100) << Result::too_large
            << written;
        QTest::newRow("too many entries")
            << medium << Spoil::none << MiB << MiB << qint64(10) << Result::too_large << Tree();

        QByteArray text;
        for (int i = 0; text.size() < 256 * 1024; ++i)
            text += "line " + QByteArray::number(i * 7919 % 10007) + " of the program\n";
        QTest::newRow("a damaged entry")
            << Entries{manifest("hurt"), file("before.txt", "kept"), file("bomb.bin", text),
                       file("after.txt", "never")}
            << Spoil::corrupt_data << MiB << MiB << qint64(100) << Result::failed
            << Tree{{"hurt/program.json", manifest("hurt").bytes}, {"hurt/before.txt", "kept"}};
    }
    void stopped_midway()
    {
        QFETCH(Entries, entries);
        QFETCH(Spoil, spoil);
        QFETCH(qint64, entry_limit);
        QFETCH(qint64, total_limit);
        QFETCH(qint64, max_entries);
        QFETCH(Result, result);
        QFETCH(Tree, files);
        Workspace space;
        QVERIFY(space.make());
        QByteArray zip = zip_archive(entries);
        QVERIFY(!zip.isEmpty());
        if (spoil != Spoil::none)
            QCOMPARE(spoil_entry(zip, "bomb.bin", spoil), 2);

        ExtractionLimits limits;
        limits.max_entry_bytes = std::uint64_t(entry_limit);
        limits.max_total_bytes = std::uint64_t(total_limit);
        limits.max_entries = std::uint64_t(max_entries);
        const DownloadOutcome outcome =
            extract_downloaded_program(reply_for(zip.toBase64()), space.programs(), limits);
        QCOMPARE(outcome.result, result);
        QVERIFY(!outcome.detail.isEmpty());
        QCOMPARE(snapshot(space.programs()), files);
        QCOMPARE(snapshot(space.dir.filePath("outside")), Tree());
    }
};

QTEST_APPLESS_MAIN(TestProgramDownload)
#include "test_program_download.moc"
