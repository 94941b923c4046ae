// Unpacking a downloaded program: archives are built here with libzip and
// unpacked into a temporary folder, whose whole tree is compared afterwards.
#include "programs/program_download.h"
#include "task_control.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>
#include <zip.h>

namespace
{

// One entry for zip_archive to put in. What `bytes` means depends on the kind: a file's contents,
// or a link's target. For a folder they are ignored, since libzip's call for folders takes a name
// alone.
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

// Test columns travel through QVariant, so these types must be known to Qt's meta-type system. The
// macro specialises a Qt template and has to stand at global scope, which is why the unnamed
// namespace is closed before it and opened again after it.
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

// A ZIP made on Unix keeps a symbolic link as an ordinary entry whose contents are the target.
// What makes it a link is the file type in its mode, so the mode must reach the archive together
// with the bytes.
ArchiveEntry link_entry(const QByteArray& name, const QByteArray& target)
{
    return {name, target, false, S_IFLNK | 0777};
}

// The id is pasted in unescaped, so it must already be valid inside a JSON string.
// manifest("nest") gives {"id": "nest", "name": "Program"}. Tests that need odd ids write their
// own program.json.
ArchiveEntry manifest(const char* id)
{
    return file("program.json", QByteArray(R"({"id": ")") + id + R"(", "name": "Program"})");
}

// Reads `width` bytes, at most four, lowest byte first, as ZIP headers store numbers. It walks
// from the highest byte down: 34 12 (hex) gives 0x12 and then 0x1234. The range is not checked, so
// `at + width` must lie within the bytes.
quint32 read_le(const QByteArray& bytes, qsizetype at, int width)
{
    quint32 value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | quint8(bytes[at + i]);
    return value;
}

// Counterpart of read_le for four bytes, overwriting in place so that nothing after them moves.
// 1000 is 0x3E8 and becomes E8 03 00 00.
void write_le32(QByteArray& bytes, qsizetype at, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char((value >> (8 * i)) & 0xFF);
}

// Where the local and the central headers of the entries named `name` start.
QList<qsizetype> headers_named(const QByteArray& zip, const QByteArray& name)
{
    // Offsets come back in ascending order. In a ZIP file the local headers precede the central
    // directory, so for a name held once the local header is first and the central one second.
    QList<qsizetype> found;
    // Every offset is tried instead of following the archive's own structure. 46 bytes is the
    // fixed part of a central header, the larger of the two kinds, so the reads of the fixed
    // fields below stay within the data. A local header is not lost by this bound, because at
    // least its central header comes after it.
    for (qsizetype at = 0; at + 46 <= zip.size(); ++at) {
        const bool local = zip.mid(at, 4) == QByteArray("PK\3\4", 4);
        const bool central = zip.mid(at, 4) == QByteArray("PK\1\2", 4);
        if (!local && !central)
            continue;
        // The name follows the fixed part: 30 bytes in a local header, 46 in a central one. Its
        // length is a two-byte field at offset 26 or 28.
        const qsizetype name_at = at + (local ? 30 : 46);
        // The length is compared as well as the text, otherwise an entry whose longer name begins
        // with `name` would match too. Requiring the name also makes it unlikely that signature
        // bytes occurring inside compressed data are taken for a header.
        const quint32 name_size = read_le(zip, at + (local ? 26 : 28), 2);
        if (name_size == quint32(name.size()) && zip.mid(name_at, name.size()) == name)
            found << at;
    }
    return found;
}

bool is_local_header(const QByteArray& zip, qsizetype at)
{
    return zip.mid(at, 4) == QByteArray("PK\3\4", 4);
}

// Spoils the entry `name` in both its local and its central header; returns
// how many headers were found.
int spoil_entry(QByteArray& zip, const QByteArray& name, Spoil spoil)
{
    // Both changes below keep the archive's length, so the offsets found here hold throughout the
    // loop.
    const QList<qsizetype> headers = headers_named(zip, name);
    for (const qsizetype at : headers) {
        const bool local = is_local_header(zip, at);
        // The uncompressed size sits at offset 22 of a local header and 24 of a central one. Both
        // get the same false 1000, so the headers agree with each other and the lie shows only
        // when the data is unpacked.
        if (spoil == Spoil::understate_size) {
            write_le32(zip, at + (local ? 22 : 24), 1000);
        } else if (spoil == Spoil::corrupt_data && local) {
            // The data follows its local header, so the central one is passed over. It begins
            // after the 30 fixed bytes, the name and the extra field, whose length is at offset
            // 28. Half the compressed size, read at offset 18, then leads to the middle of the
            // data.
            const qsizetype data_at = at + 30 + name.size() + read_le(zip, at + 28, 2);
            const qsizetype middle = data_at + read_le(zip, at + 18, 4) / 2;
            // Inverting all eight bits changes the byte whatever it was; writing a fixed value
            // might leave it as it is.
            zip[middle] = char(~quint8(zip[middle]));
        }
    }
    return int(headers.size());
}

// Gives the entry `from` the name `to`, of the same length, in both its
// headers; false unless it found exactly those two.
bool rename_entry(QByteArray& zip, const QByteArray& from, const QByteArray& to)
{
    // Exactly two headers means one entry: one local and one central. A different count would mean
    // that some other data matched, or that the name is not in the archive. Equal lengths matter
    // because a longer or shorter name would shift the offsets stored elsewhere in the archive.
    const QList<qsizetype> headers = headers_named(zip, from);
    if (headers.size() != 2 || from.size() != to.size())
        return false;
    // Only names are overwritten. The CRC of an entry covers its contents and not its name, so no
    // checksum has to be redone.
    for (const qsizetype at : headers)
        zip.replace(at + (is_local_header(zip, at) ? 30 : 46), to.size(), to);
    return true;
}

// The archive's bytes, empty when libzip refused anything. libzip holds each
// name once only, so a name repeated is added under a stand-in of the same
// length first and given its own name in the finished archive.
QByteArray zip_archive(const Entries& entries)
{
    // The archive is built in a memory source that grows as libzip writes to it. Ownership of that
    // source changes twice below: a successful open hands it to the archive, and zip_source_keep
    // then takes a second reference for this function.
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_error_fini(&error);
    if (!buffer)
        return {};
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, nullptr);
    if (!archive) {
        // A failed open does not take over the source, so it still has to be freed here.
        zip_source_free(buffer);
        return {};
    }
    zip_source_keep(buffer); // its bytes are read after zip_close
    bool added = true;
    QSet<QByteArray> names;
    QList<QPair<QByteArray, QByteArray>> stand_ins; // the stand-in, then the name
    for (const ArchiveEntry& entry : entries) {
        QByteArray name = entry.name;
        for (char first = 'A'; !name.isEmpty() && names.contains(name) && first <= 'Z'; ++first)
            name[0] = first;
        if (name != entry.name)
            stand_ins.append({name, entry.name});
        names.insert(name);
        zip_int64_t index = -1;
        if (entry.is_dir) {
            // libzip adds a final slash to a folder name that lacks one. A folder given as "lib\"
            // is therefore held as "lib\/", and that is the name seen in the notes the tests
            // expect.
            index = zip_dir_add(archive, name.constData(), ZIP_FL_ENC_UTF_8);
        } else {
            // The final 0 tells libzip not to free the data, and it does not copy it either: the
            // bytes are read during zip_close. They belong to `entries`, which outlives that call.
            zip_source_t* source = zip_source_buffer(archive, entry.bytes.constData(),
                                                     zip_uint64_t(entry.bytes.size()), 0);
            if (source) {
                // Once added, the source belongs to the archive. If adding fails it stays with the
                // caller, hence the zip_source_free just below and no other one for it.
                index = zip_file_add(archive, name.constData(), source, ZIP_FL_ENC_UTF_8);
                if (index < 0)
                    zip_source_free(source);
            }
            // Deflate is asked for explicitly, so that the compression of file and link entries
            // does not depend on libzip's default. Folders have no data and do not come here.
            if (index >= 0 &&
                zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 0) != 0)
                index = -1;
        }
        // For entries marked as made on Unix, the upper 16 bits of the external attributes hold
        // the mode. A link's S_IFLNK | 0777 is 0xA1FF and is stored as 0xA1FF0000. Mode 0 skips
        // the call and leaves libzip's own attributes.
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
    // zip_close writes the archive and frees the handle, but only when it succeeds. After a
    // failure, or when an entry was refused, zip_discard frees the handle without writing.
    if (!added || zip_close(archive) != 0) {
        zip_discard(archive);
    } else if (zip_source_open(buffer) == 0) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        // The finished size is known only after closing, so it is asked from the source. If it
        // cannot be had, or the read comes back short, `bytes` ends up empty, which callers take
        // as failure.
        if (zip_source_stat(buffer, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE)) {
            bytes.resize(qsizetype(stat.size));
            if (zip_source_read(buffer, bytes.data(), stat.size) != zip_int64_t(stat.size))
                bytes.clear();
        }
        zip_source_close(buffer);
    }
    // Gives back the reference taken with zip_source_keep. It is reached on success and on failure
    // alike.
    zip_source_free(buffer);
    // Real names go in last, when libzip no longer looks at the archive. If building failed,
    // `bytes` is empty and no header is found, so the result is empty here too.
    for (const auto& [stand_in, name] : stand_ins)
        if (!rename_entry(bytes, stand_in, name))
            return {};
    return bytes;
}

// `text` is taken by value, so the caller's entry keeps its mark. encodeName gives the root in the
// form the file system uses, which suits both entry names and link targets.
QByteArray with_root(QByteArray text, const QString& root)
{
    return text.replace(root_mark, QFile::encodeName(root));
}

// A reply that carries a program is a JSON string of Base64 text. refusals_data also builds
// replies of other shapes, such as an error object, without this helper.
Json reply_for(const QByteArray& base64)
{
    return Json(base64.toStdString());
}

Tree snapshot(const QString& root)
{
    // A folder with something in it gets no key of its own, as the paths below it show that it
    // exists. Comparing two trees therefore finds added, lost and changed files as well as empty
    // folders that came or went.
    Tree tree;
    const QDir base(root);
    // Hidden brings in names that begin with a dot, System brings in links whose target does not
    // exist. Without them something unexpected could lie in the folder and go unseen.
    const auto all = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System;
    // Subdirectories without FollowSymlinks: a link to a folder is listed, but what lies behind it
    // is not.
    QDirIterator it(root, all, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString relative = base.relativeFilePath(path);
        struct stat status;
        // Links must be sorted out first, and by lstat, which looks at the link itself.
        // QFileInfo::isDir follows a link, so one that points to a folder would be recorded as
        // that folder.
        if (::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISLNK(status.st_mode)) {
            tree.insert(relative + '@', QFile::encodeName(info.symLinkTarget()));
        } else if (info.isDir()) {
            if (QDir(path).isEmpty(all))
                tree.insert(relative + '/', {});
        } else {
            QFile file(path);
            // A file that cannot be opened still gets its key, with "unreadable" as its contents,
            // so it makes a comparison fail instead of dropping out of the tree.
            tree.insert(relative, file.open(QIODevice::ReadOnly) ? file.readAll() : "unreadable");
        }
    }
    return tree;
}

// The notes without the system's reason in parentheses, whose wording
// depends on the C library.
QStringList without_system_reasons(QStringList notes)
{
    // Removes one parenthesis at the very end, with the space before it: "cannot hold its name
    // (File name too long)" becomes "cannot hold its name". Quotes are excluded from the match, so
    // it cannot reach back into a quoted entry name that contains a parenthesis.
    static const QRegularExpression reason(QStringLiteral(" \\([^()\"]*\\)$"));
    for (QString& note : notes)
        note.remove(reason);
    return notes;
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
    // The checks return from this function only. The test is then marked as failed, but its caller
    // carries on. The file is closed, and so flushed, when `file` goes out of scope.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The test's temporary root: "programs" receives the downloads, "outside"
// stays empty unless something escapes.
struct Workspace {
    // Removed with all its contents when the Workspace goes out of scope, so rows of a test do not
    // see each other's files.
    QTemporaryDir dir;
    QString root() const { return dir.path(); }
    QString programs() const { return dir.filePath("programs"); }
    // Must succeed before the folders are used. It is a separate step because a constructor could
    // not report failure through QVERIFY.
    bool make() const
    {
        return dir.isValid() && QDir(root()).mkdir("programs") && QDir(root()).mkdir("outside");
    }
};

} // namespace

// Each test builds an archive, hands it as a reply to extract_downloaded_program and checks the
// outcome along with a snapshot of what is on disk. The functions ending in _data supply the rows
// of the test they are named after; columns are fetched by name, so a column's name and type must
// match the QFETCH in that test. Every row works in a Workspace of its own.
class TestProgramDownload : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Archives that must unpack completely and without a single note. The `files` column is
    // relative to the program's folder.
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
        // The character after "z" needs two bytes in UTF-8, and the last one needs a surrogate
        // pair in UTF-16. An ASCII id would come through several wrong decodings unharmed.
        const QString wide_manifest = QStringLiteral(R"({"id": "%1", "n": 1})").arg(wide_id);
        using E = QStringConverter::Encoding;
        // The UTF-32 marks contain zero bytes and need an explicit length. As plain literals, FF
        // FE 00 00 would be cut to FF FE, the UTF-16LE mark, and 00 00 FE FF would be cut to
        // nothing.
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
            // The encoder writes no byte order mark by default, so the one in the row is put in
            // front by hand, and the rows without a mark really have none.
            QStringEncoder encoder(row.encoding);
            const QByteArray bytes = row.bom + QByteArray(encoder.encode(wide_manifest));
            // The id is expected decoded, but the file on disk must hold the very bytes of the
            // archive, mark and encoding included.
            QTest::newRow(row.tag) << zip_archive({file("program.json", bytes)}).toBase64()
                                   << wide_id << Tree{{"program.json", bytes}};
        }

        // White space in front, a CRLF after every 76 characters, the usual line length of MIME,
        // and an extra line feed at the end: all of it has to be skipped when decoding.
        QByteArray wrapped = " ";
        const QByteArray base64 = zip_archive(plain).toBase64();
        for (qsizetype at = 0; at < base64.size(); at += 76)
            wrapped += base64.mid(at, 76) + "\r\n";
        QTest::newRow("Base64 in lines") << wrapped + "\n" << QString("blink") << plain_files;

        // The archive names no folder for "data/a/b/c.txt", so its parents must be made on the
        // way. "lib/" is named but holds a file, so the expected tree lists only the file, while
        // the empty "empty/sub/" has its own key.
        QTest::newRow("nested folders")
            << zip_archive({manifest("nest"), folder("lib/"), file("lib/util/helpers.py", "h"),
                            file("data/a/b/c.txt", "c"), folder("empty/sub/")})
                   .toBase64()
            << QString("nest")
            << Tree{{"program.json", manifest("nest").bytes},
                    {"lib/util/helpers.py", "h"},
                    {"data/a/b/c.txt", "c"},
                    {"empty/sub/", ""}};
        // "./" names the program's folder itself. It leaves nothing to create and must not cause a
        // note.
        QTest::newRow("the archive's own folder")
            << zip_archive({folder("./"), manifest("dot"), file("./main.py", "m")}).toBase64()
            << QString("dot") << Tree{{"program.json", manifest("dot").bytes}, {"main.py", "m"}};
        // Dropping "." and empty parts counts as no change of name. These entries expect no note,
        // unlike those in hostile_entries_data that lose a ".." or a drive.
        QTest::newRow("harmless spellings")
            << zip_archive({manifest("tidy"), file("./lib/a.js", "a"), file("lib//b.js", "b"),
                            file("lib/./c.js", "c"), file(".//d.txt", "d")})
                   .toBase64()
            << QString("tidy")
            << Tree{{"program.json", manifest("tidy").bytes},
                    {"lib/a.js", "a"},
                    {"lib/b.js", "b"},
                    {"lib/c.js", "c"},
                    {"d.txt", "d"}};
        // Naming a folder again is not a conflict, unlike a repeated file. The spellings with
        // "./", a backslash or a doubled slash all lead to the same two folders.
        QTest::newRow("one folder named again and again")
            << zip_archive({manifest("dirs"), folder("lib/"), file("lib/a.js", "a"), folder("lib/"),
                            folder("./lib/"), folder("lib\\"), folder("e/"), folder("e//")})
                   .toBase64()
            << QString("dirs")
            << Tree{{"program.json", manifest("dirs").bytes}, {"lib/a.js", "a"}, {"e/", ""}};
    }
    void good_archives()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, id);
        QFETCH(Tree, files);
        // zip_archive gives empty bytes on failure, and their Base64 is empty as well. This stops
        // a row whose archive could not be built before its result is blamed on the extraction.
        QVERIFY(text.size() > 20);
        Workspace space;
        QVERIFY(space.make());

        const DownloadOutcome outcome =
            extract_downloaded_program(reply_for(text), space.programs());
        QCOMPARE(outcome.result, Result::written);
        QCOMPARE(outcome.notes, QStringList());
        QCOMPARE(outcome.folder, QDir(space.programs()).filePath(id));
        Tree expected = prefixed("programs/" + id + '/', files);
        // The key "outside/" stands for an empty folder. Anything written there would replace it
        // by the path of that file.
        expected.insert("outside/", {});
        QCOMPARE(snapshot(space.root()), expected);
    }

    void refusals_data()
    {
        // A row uses either `entries` or `reply`. `existing` is "folder" or "file" when something
        // named "blink" shall already be there, and empty otherwise.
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
        // The padding is put after the first eight characters, with more text behind it, where
        // Base64 allows none.
        QTest::newRow("padding inside the text")
            << Entries() << reply_for(zip_archive({manifest("p")}).toBase64().insert(8, "=="))
            << QString() << Result::nothing_written;
        QTest::newRow("not a ZIP archive")
            << Entries() << reply_for(QByteArray("plain text, no archive").toBase64()) << QString()
            << Result::nothing_written;
        row("no program.json", {file("main.py", "m")});
        // Only an id at the top level of program.json counts; one nested deeper does not name the
        // program.
        row("id only in .metadata",
            {file("program.json", R"({"name": "N", ".metadata": {"id": "meta"}})")});
        row("program.json a list", {file("program.json", R"([{"id": "listed"}])")});
        with_id("id with a slash", R"("a/b")");
        with_id("id ..", R"("..")");
        with_id("id .", R"(".")");
        // The mark is in the contents here, not in an entry's name. refusals() replaces it, so the
        // id becomes an absolute path to a place that the snapshot covers.
        with_id("absolute id", R"("@ROOT@/outside/abs")");
        with_id("id with a drive", R"("C:x")");
        with_id("id with a backslash", R"("a\\b")");
        with_id("empty id", R"("")");
        with_id("id a number", "5");
        with_id("id with a NUL", R"("a\u0000b")");
        with_id("id with a line break", R"("a\nb")");
        row("not JSON", {file("program.json", "{id: broken"), file("main.py", "m")},
            Result::not_json);
        // C3 announces a two-byte UTF-8 sequence, but 28 is an opening parenthesis and no
        // continuation byte. The text fails at decoding, and the result is the same not_json as
        // for broken JSON.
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
        // Rows with entries get their reply only now, because the root that replaces the mark is
        // not known while the rows are being made.
        if (!entries.isEmpty()) {
            for (ArchiveEntry& entry : entries)
                entry.bytes = with_root(entry.bytes, space.root());
            const QByteArray zip = zip_archive(entries);
            QVERIFY(!zip.isEmpty());
            reply = reply_for(zip.toBase64());
        }
        const QString blink = QDir(space.programs()).filePath("blink");
        // What is already there says "precious" while the archive brings other contents, so the
        // comparison at the end shows any overwriting.
        if (existing == "folder") {
            QVERIFY(QDir(space.programs()).mkdir("blink"));
            write_file(blink + "/main.py", "precious");
        } else if (existing == "file") {
            write_file(blink, "precious");
        }
        // Taken after the existing file or folder was made. A refusal must leave the whole root as
        // it was, with no half-made program folder.
        const Tree before = snapshot(space.root());

        const DownloadOutcome outcome = extract_downloaded_program(reply, space.programs());
        QCOMPARE(outcome.result, result);
        QVERIFY(outcome.folder.isEmpty());
        QVERIFY(!outcome.detail.isEmpty());
        QCOMPARE(snapshot(space.root()), before);
    }

    void hostile_entries_data()
    {
        // Entry names here try to leave the program's folder, collide with each other or cannot be
        // stored. The download as a whole still succeeds: each entry is either written below
        // "evil" or skipped, with a note wherever its name changed or it was left out.
        QTest::addColumn<Entries>("entries");   // after program.json, which names "evil"
        QTest::addColumn<Tree>("files");        // below the temporary root, but for program.json
        QTest::addColumn<QStringList>("notes"); // without the system's reasons

        // In `files` and `notes`, "@ROOT@" stands for the root without its leading "/".
        QTest::newRow("absolute name")
            << Entries{file("@ROOT@/outside/abs.txt", "a")}
            << Tree{{"programs/evil/@ROOT@/outside/abs.txt", "a"}}
            << QStringList{R"("/@ROOT@/outside/abs.txt" is stored as "@ROOT@/outside/abs.txt")"};
        QTest::newRow("../../") << Entries{file("../../outside/x.txt", "x")}
                                << Tree{{"programs/evil/outside/x.txt", "x"}}
                                << QStringList{
                                       R"("../../outside/x.txt" is stored as "outside/x.txt")"};
        QTest::newRow(".. inside the name")
            << Entries{file("a/../../outside/y.txt", "y")}
            << Tree{{"programs/evil/a/outside/y.txt", "y"}}
            << QStringList{R"("a/../../outside/y.txt" is stored as "a/outside/y.txt")"};
        // The second name is "..\sub\/" in the archive because libzip added the slash. The note
        // quotes the name as the archive holds it.
        QTest::newRow("backslashes")
            << Entries{file("..\\..\\outside\\z.txt", "z"), folder("..\\sub\\")}
            << Tree{{"programs/evil/outside/z.txt", "z"}, {"programs/evil/sub/", ""}}
            << QStringList{R"("..\..\outside\z.txt" is stored as "outside/z.txt")",
                           "\"..\\sub\\/\" is stored as \"sub/\""};
        QTest::newRow("drive and backslash")
            << Entries{file("C:\\w.txt", "w")} << Tree{{"programs/evil/w.txt", "w"}}
            << QStringList{R"("C:\w.txt" is stored as "w.txt")"};
        QTest::newRow("drive and slash")
            << Entries{file("C:/v.txt", "v")} << Tree{{"programs/evil/v.txt", "v"}}
            << QStringList{R"("C:/v.txt" is stored as "v.txt")"};
        // The stored path is what remains once the drive, a leading slash, "." and ".." parts and
        // empty parts are dropped, with backslashes read as slashes. "x/..//y/./.." keeps x and y
        // and gives "x/y"; ".." does not cancel the part before it.
        const struct {
            const char* name;
            const char* stored;
        } made_safe[] = {
            {"../x", "x"},         {"C:/x", "x"},        {"C:x", "x"},    {"/abs/x", "abs/x"},
            {"\\abs\\x", "abs/x"}, {"a/../../b", "a/b"}, {"./../x", "x"}, {"x/..//y/./..", "x/y"},
        };
        // The contents of each file are its original name, so a mismatch in the tree shows which
        // entry it came from.
        for (const auto& row : made_safe)
            QTest::addRow("stored as %s: %s", row.stored, row.name)
                << Entries{file(row.name, row.name)}
                << Tree{{QString("programs/evil/") + row.stored, row.name}}
                << QStringList{QString(R"("%1" is stored as "%2")").arg(row.name, row.stored)};
        QTest::newRow("a folder made safe")
            << Entries{folder("../up/"), folder("C:/drive/")}
            << Tree{{"programs/evil/up/", ""}, {"programs/evil/drive/", ""}}
            << QStringList{R"("../up/" is stored as "up/")",
                           R"("C:/drive/" is stored as "drive/")"};

        QTest::newRow("link to /etc/passwd")
            << Entries{link_entry("passwd", "/etc/passwd")}
            << Tree{{"programs/evil/passwd", "/etc/passwd"}}
            << QStringList{R"("passwd" is a symbolic link in the archive: written as a plain file )"
                           R"(holding its target)"};
        // Were "esc" made as a real link, "esc/pwn.txt" would land in the outside folder. As a
        // plain file it cannot have anything below it, so the second entry is skipped.
        QTest::newRow("link out, then a file through it")
            << Entries{link_entry("esc", "../../outside"), file("esc/pwn.txt", "pwned")}
            << Tree{{"programs/evil/esc", "../../outside"}}
            << QStringList{R"("esc" is a symbolic link in the archive: written as a plain file )"
                           R"(holding its target)",
                           R"(skipped "esc/pwn.txt": something of another kind holds its path)"};
        QTest::newRow("link out, then a file of its name")
            << Entries{link_entry("lnk", "@ROOT@/outside/target.txt"), file("./lnk", "replaced")}
            << Tree{{"programs/evil/lnk", "@ROOT@/outside/target.txt"}}
            << QStringList{R"("lnk" is a symbolic link in the archive: written as a plain file )"
                           R"(holding its target)",
                           R"(skipped "./lnk": an earlier entry has the same path "lnk")"};
        // The earlier entry wins whatever its kind. The next row has the same conflict the other
        // way round, with the folder first.
        QTest::newRow("a file, then a file below it")
            << Entries{file("a", "plain"), file("a/b", "below"), folder("a/c/")}
            << Tree{{"programs/evil/a", "plain"}}
            << QStringList{R"(skipped "a/b": something of another kind holds its path)",
                           R"(skipped "a/c/": something of another kind holds its path)"};
        QTest::newRow("a folder, then a file of its name")
            << Entries{folder("d/"), file("d", "file")} << Tree{{"programs/evil/d/", ""}}
            << QStringList{R"(skipped "d": something of another kind holds its path)"};
        // The last part has 300 characters, more than the 255 bytes common file systems allow. Its
        // parent "long/" has been made by then and stays, and the next entry is still written.
        // without_system_reasons takes the system's own message off the note.
        const QByteArray long_name = "long/" + QByteArray(300, 'n');
        QTest::newRow("a name too long for the file system")
            << Entries{file(long_name, "n"), file("after.txt", "after")}
            << Tree{{"programs/evil/long/", ""}, {"programs/evil/after.txt", "after"}}
            << QStringList{"skipped \"" + long_name + "\": the file system cannot hold its name"};
        QTest::newRow("a file named ..") << Entries{file("..", "up"), file("sub/..", "below")}
                                         << Tree{{"programs/evil/sub", "below"}}
                                         << QStringList{R"(skipped "..": its name leaves no path)",
                                                        R"("sub/.." is stored as "sub")"};

        // Sixty-four folders deep at most; deeper entries are left out whole.
        QByteArray deepest;
        // `deepest` is "d/" 64 times, so "x" below it lies in 64 folders and is written. One more
        // "d/" makes 65, which is refused for a file and for a folder alike. "deep.txt" comes last
        // to show that unpacking goes on after the skipped entries.
        Tree deepest_tree{{"programs/evil/deep.txt", "deep"}};
        for (int depth = 1; depth <= 64; ++depth)
            deepest += "d/";
        deepest_tree.insert("programs/evil/" + QString::fromUtf8(deepest) + "x", "64");
        QTest::newRow("64 folders deep, and one more")
            << Entries{file(deepest + "x", "64"), file(deepest + "d/x", "65"),
                       folder(deepest + "d/"), file("deep.txt", "deep")}
            << deepest_tree
            << QStringList{"skipped \"" + deepest + "d/x\": deeper than 64 folders",
                           "skipped \"" + deepest + "d/\": deeper than 64 folders"};

        // The first copy of a path stays: a later one must not replace it.
        const QByteArray other_manifest = manifest("other").bytes;
        // The first program.json is the one hostile_entries() puts in front. The empty tree means
        // that nothing is expected besides it.
        QTest::newRow("program.json twice")
            << Entries{file("program.json", other_manifest)} << Tree()
            << QStringList{
                   R"(skipped "program.json": an earlier entry has the same path "program.json")"};
        QTest::newRow("program.json again, spelt otherwise")
            << Entries{file("..\\program.json", other_manifest),
                       file("/program.json", other_manifest)}
            << Tree()
            << QStringList{
                   R"(skipped "..\program.json": an earlier entry has the same path "program.json")",
                   R"(skipped "/program.json": an earlier entry has the same path "program.json")"};
        QTest::newRow("a repeated file")
            << Entries{file("dup.txt", "first"), file("./dup.txt", "second, longer"),
                       file("dup.txt", "third")}
            << Tree{{"programs/evil/dup.txt", "first"}}
            << QStringList{R"(skipped "./dup.txt": an earlier entry has the same path "dup.txt")",
                           R"(skipped "dup.txt": an earlier entry has the same path "dup.txt")"};
        QTest::newRow("a repeated file below a folder")
            << Entries{file("lib/a.js", "first"), file("lib\\a.js", "second"),
                       file("lib//./a.js", "third")}
            << Tree{{"programs/evil/lib/a.js", "first"}}
            << QStringList{
                   R"(skipped "lib\a.js": an earlier entry has the same path "lib/a.js")",
                   "skipped \"lib//./a.js\": an earlier entry has the same path \"lib/a.js\""};
        // ".." is dropped, never followed: this names another path.
        QTest::newRow("lib/a.js, then lib/../lib/a.js")
            << Entries{file("lib/a.js", "first"), file("lib/../lib/a.js", "second")}
            << Tree{{"programs/evil/lib/a.js", "first"}, {"programs/evil/lib/lib/a.js", "second"}}
            << QStringList{R"("lib/../lib/a.js" is stored as "lib/lib/a.js")"};
        // Duplicates are judged by the stored path: "../r.txt" has already become "r.txt" when the
        // entry really called that arrives.
        QTest::newRow("a renamed file, then one of its new name")
            << Entries{file("../r.txt", "first"), file("r.txt", "second")}
            << Tree{{"programs/evil/r.txt", "first"}}
            << QStringList{R"("../r.txt" is stored as "r.txt")",
                           R"(skipped "r.txt": an earlier entry has the same path "r.txt")"};
        // A skipped file does not count as the holder of its path. The second note therefore names
        // the folder's conflict again and not an earlier entry.
        QTest::newRow("a file skipped, then one of its path")
            << Entries{folder("d/"), file("d", "first"), file("./d", "second")}
            << Tree{{"programs/evil/d/", ""}}
            << QStringList{R"(skipped "d": something of another kind holds its path)",
                           R"(skipped "./d": something of another kind holds its path)"};
    }
    void hostile_entries()
    {
        QFETCH(Entries, entries);
        QFETCH(Tree, files);
        QFETCH(QStringList, notes);
        Workspace space;
        QVERIFY(space.make());
        const QString root = space.root();
        // The expected texts have a "/" of their own before the mark or want none at all, so the
        // root goes in without its leading slash. The entries below get the full root, which makes
        // their names absolute.
        for (QString& note : notes)
            note.replace(root_mark, root.mid(1));
        for (ArchiveEntry& entry : entries) {
            entry.name = with_root(entry.name, root);
            entry.bytes = with_root(entry.bytes, root);
        }
        // It has to come first, so that its id and not that of a later program.json names the
        // folder.
        entries.prepend(manifest("evil"));
        const QByteArray zip = zip_archive(entries);
        QVERIFY(!zip.isEmpty());

        const DownloadOutcome outcome =
            extract_downloaded_program(reply_for(zip.toBase64()), space.programs());
        QCOMPARE(outcome.result, Result::written);
        QCOMPARE(without_system_reasons(outcome.notes), notes);

        // Links are looked for separately, so that one is reported by its path instead of
        // somewhere in a comparison of two whole trees.
        const Tree found = snapshot(root);
        for (auto it = found.begin(); it != found.end(); ++it)
            QVERIFY2(!it.key().endsWith('@'), qPrintable("a link: " + it.key()));
        Tree expected;
        // Keys are paths below the program's folder and take the root without its slash. Values
        // may be link targets, which were written with the full root.
        for (auto it = files.begin(); it != files.end(); ++it)
            expected.insert(QString::fromUtf8(with_root(it.key().toUtf8(), root.mid(1))),
                            with_root(it.value(), root));
        expected.insert("programs/evil/program.json", manifest("evil").bytes);
        expected.insert("outside/", {});
        QCOMPARE(found, expected);
    }

    // The id comes from the first entry whose stored path is "program.json", however it is spelt.
    // These rows put a second manifest after it, or something that merely resembles one before it.
    void first_manifest_names_the_folder_data()
    {
        QTest::addColumn<Entries>("entries");
        QTest::addColumn<QString>("id");
        QTest::addColumn<Tree>("files"); // below the program's folder
        QTest::addColumn<QStringList>("notes");

        const QByteArray first = manifest("first").bytes;
        const QByteArray second = manifest("second").bytes;
        const QString repeated =
            R"(skipped "program.json": an earlier entry has the same path "program.json")";
        QTest::newRow("two program.json")
            << Entries{file("program.json", first), file("main.py", "m"),
                       file("program.json", second)}
            << QString("first") << Tree{{"program.json", first}, {"main.py", "m"}}
            << QStringList{repeated};
        // `renamed` tells whether the spelling earns a note of its own. "./" and ".\" do not,
        // while a dropped "..", leading slash or drive does. In every case the later, plainly
        // named entry is then the repeated one.
        const struct {
            const char* name;
            bool renamed;
        } spellings[] = {
            {"./program.json", false}, {".\\program.json", false}, {"../program.json", true},
            {"/program.json", true},   {"C:program.json", true},   {"C:\\..\\program.json", true},
        };
        for (const auto& row : spellings) {
            QStringList notes;
            if (row.renamed)
                notes << QString(R"("%1" is stored as "program.json")").arg(row.name);
            notes << repeated;
            QTest::addRow("%s, then program.json", row.name)
                << Entries{file(row.name, first), file("program.json", second)} << QString("first")
                << Tree{{"program.json", first}} << notes;
        }
        // Since ".." is dropped and not followed, this entry is stored as "a/program.json". It is
        // an ordinary file, and the second manifest gives the id.
        QTest::newRow("a/../program.json is not the program's")
            << Entries{file("a/../program.json", first), file("program.json", second)}
            << QString("second") << Tree{{"a/program.json", first}, {"program.json", second}}
            << QStringList{R"("a/../program.json" is stored as "a/program.json")"};
        QTest::newRow("a folder named program.json is not the program's")
            << Entries{folder("x/program.json/"), file("program.json", second)} << QString("second")
            << Tree{{"x/program.json/", ""}, {"program.json", second}} << QStringList();
    }
    void first_manifest_names_the_folder()
    {
        QFETCH(Entries, entries);
        QFETCH(QString, id);
        QFETCH(Tree, files);
        QFETCH(QStringList, notes);
        Workspace space;
        QVERIFY(space.make());
        const QByteArray zip = zip_archive(entries);
        QVERIFY(!zip.isEmpty());

        const DownloadOutcome outcome =
            extract_downloaded_program(reply_for(zip.toBase64()), space.programs());
        QCOMPARE(outcome.result, Result::written);
        QCOMPARE(outcome.folder, QDir(space.programs()).filePath(id));
        QCOMPARE(outcome.notes, notes);
        Tree expected = prefixed("programs/" + id + '/', files);
        expected.insert("outside/", {});
        QCOMPARE(snapshot(space.root()), expected);
    }

    void stopped_midway_data()
    {
        QTest::addColumn<Entries>("entries");
        // `files` holds what was completed before the stop. The entry that broke a limit or was
        // damaged must not leave a partial file, and the entries after it are not reached.
        QTest::addColumn<Spoil>("spoil"); // applied to the entry named "bomb.bin"
        QTest::addColumn<qint64>("entry_limit");
        QTest::addColumn<qint64>("total_limit");
        QTest::addColumn<qint64>("max_entries");
        QTest::addColumn<Result>("result");
        QTest::addColumn<Tree>("files"); // below the parent folder

        constexpr qint64 MiB = 1024 * 1024;
        // Zeros compress to a small fraction of their size, so a small archive unpacks to 64 times
        // the entry limit used below.
        const QByteArray zeros(64 * MiB, '\0');
        const Entries bomb = {manifest("bomb"), file("before.txt", "kept"), file("bomb.bin", zeros),
                              file("after.txt", "never")};
        const Tree kept = {{"bomb/program.json", manifest("bomb").bytes},
                           {"bomb/before.txt", "kept"}};
        QTest::newRow("one entry beyond its limit")
            << bomb << Spoil::none << MiB << 1024 * MiB << qint64(100) << Result::too_large << kept;
        // The headers now claim 1000 bytes, well within the limit of 1 MiB. The outcome must be
        // the same as before, so the bytes have to be counted while unpacking instead of believing
        // the header.
        QTest::newRow("one entry beyond its limit, declared small")
            << bomb << Spoil::understate_size << MiB << 1024 * MiB << qint64(100)
            << Result::too_large << kept;

        Entries medium = {manifest("many")};
        Tree written = {{"many/program.json", manifest("many").bytes}};
        // Each file has 204800 bytes. Five of them and the manifest come to a little over 1024000,
        // below the total limit of 1048576; the sixth would bring it to about 1228800. The entry
        // limit of 512 KiB is not reached by any single file, so the total is what stops it.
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
        // Ten files and the manifest make eleven entries against a limit of ten. The number is
        // known before unpacking starts, so not even the program's folder is expected.
        QTest::newRow("too many entries")
            << medium << Spoil::none << MiB << MiB << qint64(10) << Result::too_large << Tree();

        // The changing numbers (0, 7919, 5831 and so on) keep the lines from being all alike, so
        // the compressed data does not shrink to a few bytes and there is a real middle to damage.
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
        // Two headers, one local and one central, show that the entry was found and spoilt. With
        // any other count the row would not be testing what its name says.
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
        // Programs and outside are compared separately here, because `files` is relative to the
        // parent folder of the programs.
        QCOMPARE(snapshot(space.programs()), files);
        QCOMPARE(snapshot(space.dir.filePath("outside")), Tree());
    }

    // Cancelled, it stops before the next entry; the folder it made stays.
    void cancelled_before_the_next_entry()
    {
        Workspace space;
        QVERIFY(space.make());
        const QByteArray zip = zip_archive({manifest("stop"), file("a.txt", "a")});
        TaskControl control;
        // Cancelled before the call, so the outcome does not depend on timing. The empty braces
        // further down leave the limits at their defaults.
        control.cancel();
        const DownloadOutcome outcome =
            extract_downloaded_program(reply_for(zip.toBase64()), space.programs(), {}, &control);
        QCOMPARE(outcome.result, Result::cancelled);
        // The count includes program.json: its id was read to name the folder, but it had not been
        // written as an entry yet.
        QCOMPARE(outcome.detail, QStringLiteral("cancelled after 0 of 2 entries"));
        QCOMPARE(snapshot(space.programs()), (Tree{{"stop/", {}}}));
    }
};

// Supplies a main() without an application object, which these tests do not need. The moc output
// is included after it because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_APPLESS_MAIN(TestProgramDownload)
#include "test_program_download.moc"
