// The Devices tab's logic without widgets: which entries of a listing become
// records, and how a descriptor reply is read.
#include "devices/descriptor_payload.h"
#include "devices/device_listing.h"
#include "gzip.h"

#include <QtTest>
#include <zlib.h>

namespace
{

// Keeps the order of the entries, so comparing the lists also checks the order.
QStringList ids_of(const std::vector<DeviceEntry>& entries)
{
    QStringList ids;
    for (const auto& entry : entries)
        ids << entry.instance_id;
    return ids;
}

// `size` copies of `fill` as a gzip stream, deflated in pieces so that a
// large one never sits in memory whole.
QByteArray gzip_of_repeated(char fill, qint64 size)
{
    // The zeroed structure leaves the allocator hooks null, which makes zlib use its own.
    z_stream stream{};
    // Adding 16 to the window bits asks zlib for a gzip header and trailer instead of its own
    // format.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // One piece of 1 MiB is fed again and again: 100 MiB takes 100 rounds, and only the compressed
    // output grows.
    const QByteArray piece(1 << 20, fill);
    QByteArray out;
    char buffer[1 << 16];
    qint64 left = size;
    int flush = Z_NO_FLUSH;
    do {
        const qint64 take = std::min<qint64>(left, piece.size());
        // zlib declares its input pointer non-const, but deflate() only reads from it.
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.constData()));
        stream.avail_in = uInt(take);
        left -= take;
        // The last piece has to carry Z_FINISH, or the stream would lack its end and trailer. A
        // size of 0 finishes in the first round.
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        // A completely filled buffer means more output may be pending, so deflate() is called
        // again until it leaves room. By then the piece is used up and the next one can be set.
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            deflate(&stream, flush);
            out.append(buffer, qsizetype(sizeof buffer - stream.avail_out));
        } while (stream.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&stream);
    return out;
}

} // namespace

// Table-driven checks of three functions: new_device_entries() picks the records out of a listing,
// decode_descriptor() turns a reply into text or a reason, and descriptor_file_name() makes a file
// name from an id. No controller is involved; the input is built in the rows.
class TestDeviceList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void new_entries_data()
    {
        // `known` holds the ids already present, `added` the ids expected back in order, and
        // `rejected` the exact reasons, also in order.
        QTest::addColumn<QByteArray>("listing");
        QTest::addColumn<QStringList>("known");
        QTest::addColumn<QStringList>("added");
        QTest::addColumn<QStringList>("rejected");

        // Builds an entry with all the members a record needs. Its "desc" is null, which counts as
        // present; an incomplete entry is one where the member itself is absent.
        const auto device = [](const char* id, bool online = true) {
            const Json entry{{"instanceId", id},  {"driverId", "drv"}, {"online", online},
                             {"mutable", true},   {"dynamic", false},  {"name", "N"},
                             {"description", ""}, {"desc", nullptr}};
            return QByteArray::fromStdString(entry.dump());
        };
        QTest::newRow("listing order kept")
            << "[" + device("b") + "," + device("a") + "," + device("c") + "]" << QStringList()
            << QStringList{"b", "a", "c"} << QStringList();
        // "ab" begins with the known "a" and must still be added: ids are compared whole.
        QTest::newRow("known ids skipped")
            << "[" + device("a") + "," + device("ab") + "]" << QStringList{"a"} << QStringList{"ab"}
            << QStringList();
        // The two entries differ in `online`, which lets the test body tell which of them was
        // kept.
        QTest::newRow("an id twice in one listing: the first entry")
            << "[" + device("x", true) + "," + device("x", false) + "]" << QStringList()
            << QStringList{"x"} << QStringList();
        // The id is compared before anything else is read.
        QTest::newRow("a known id is skipped even when incomplete")
            << QByteArray(R"([{"instanceId": "a"}])") << QStringList{"a"} << QStringList()
            << QStringList();
        QTest::newRow("a missing member is named, the rest kept")
            << "[" + device("a") +
                   R"(, {"instanceId": "m", "driverId": "d", "online": true, "mutable": true,
                          "dynamic": true, "name": "n", "description": ""},)" +
                   device("z") + "]"
            << QStringList() << QStringList{"a", "z"} << QStringList{R"(device m has no "desc")"};
        // The first entry lacks more than "driverId", yet gives a single reason, naming the first
        // member found missing. The complete entry after it is then accepted under the same id.
        QTest::newRow("an incomplete entry does not take its id")
            << R"([{"instanceId": "x", "online": true},)" + device("x") + "]" << QStringList()
            << QStringList{"x"} << QStringList{R"(device x has no "driverId")"};
        // A null id is treated like an absent one. With no id to name, the reason quotes the entry
        // itself as compact JSON.
        QTest::newRow("entries without an id, or not objects")
            << R"([{"driverId": "d", "name": "n"}, {"instanceId": null}, 5,)" + device("ok") + "]"
            << QStringList() << QStringList{"ok"}
            << QStringList{R"(no "instanceId" in {"driverId":"d","name":"n"})",
                           R"(no "instanceId" in {"instanceId":null})", "not an object: 5"};
        QTest::newRow("not a list")
            << QByteArray(R"({"instanceId": "a"})") << QStringList() << QStringList()
            << QStringList{R"(the listing is not a list: {"instanceId":"a"})"};
    }
    void new_entries()
    {
        QFETCH(QByteArray, listing);
        QFETCH(QStringList, known);
        QFETCH(QStringList, added);
        QFETCH(QStringList, rejected);
        std::vector<std::string> problems;
        // The caller decides through the predicate what is known; duplicates within the listing
        // are found by the function itself.
        const auto entries = new_device_entries(
            Json::parse(listing.toStdString()),
            [&](const QString& id) { return known.contains(id); }, &problems);
        QCOMPARE(ids_of(entries), added);
        QStringList reasons;
        for (const auto& problem : problems)
            reasons << QString::fromStdString(problem);
        QCOMPARE(reasons, rejected);
        // Two rows add just "x". Among the duplicates the first is online and the second is not,
        // so true proves the first was kept; after the incomplete entry the accepted one is online
        // as well.
        if (added == QStringList{"x"})
            QVERIFY(entries.front().online); // from the first entry
    }

    // Members are taken as listed; null text is empty, and a member of
    // another kind is kept readable rather than dropped.
    void entry_members()
    {
        // The second entry has every member present but of an unexpected kind, so it must come
        // through as a record and not be rejected.
        const auto entries = new_device_entries(
            Json::parse(R"([{"instanceId": "gw", "driverId": "modbus", "online": true,
                             "mutable": false, "dynamic": true, "name": "Gateway <b>",
                             "description": "d", "desc": "more"},
                            {"instanceId": 7, "driverId": null, "online": "yes", "mutable": 1,
                             "dynamic": null, "name": null, "description": [1], "desc": ""}])"),
            [](const QString&) { return false; });
        QCOMPARE(entries.size(), std::size_t(2));
        const DeviceEntry& full = entries[0];
        QCOMPARE(full.driver_id, QStringLiteral("modbus"));
        QVERIFY(full.online && !full.is_mutable && full.dynamic);
        QCOMPARE(full.name, QStringLiteral("Gateway <b>"));
        QCOMPARE(full.description, QStringLiteral("d"));
        QCOMPARE(full.desc, QStringLiteral("more"));
        const DeviceEntry& odd = entries[1];
        // A numeric id becomes its text.
        QCOMPARE(odd.instance_id, QStringLiteral("7"));
        QVERIFY(odd.driver_id.isEmpty() && odd.name.isEmpty());
        // "yes", 1 and null all read as false: a value that merely looks affirmative does not
        // switch a flag on.
        QVERIFY(!odd.online && !odd.is_mutable && !odd.dynamic);
        QCOMPARE(odd.description, QStringLiteral("[1]"));
    }

    void descriptors_data()
    {
        QTest::addColumn<QByteArray>("payload"); // as it arrives: Base64 text
        // Limit on the inflated size in bytes, not on the size of the payload.
        QTest::addColumn<qint64>("bound");
        QTest::addColumn<QString>("text");    // when it is read
        QTest::addColumn<QString>("failure"); // the start of the reason otherwise

        const QByteArray json = R"({"name": "Pump <b>P-101</b>", "speed": "2900 min⁻¹"})";
        const QByteArray good = gzip_of(json).toBase64();
        const qint64 bound = max_descriptor_bytes;
        QTest::newRow("good") << good << bound << QString::fromUtf8(json) << "";
        // Breaks the text after every 16 characters with CR, LF and a space, as a line-wrapping
        // encoder might; the whitespace must be ignored.
        QByteArray wrapped;
        for (qsizetype i = 0; i < good.size(); i += 16)
            wrapped += good.mid(i, 16) + "\r\n ";
        QTest::newRow("line breaks in Base64") << wrapped << bound << QString::fromUtf8(json) << "";
        // The gzip format allows several members in a row, and their contents are joined.
        QTest::newRow("two gzip members are one file")
            << (gzip_of("first ") + gzip_of("second")).toBase64() << bound << "first second"
            << "";
        // Without its spaces this has 16 characters, a valid length, so it is the "!" that has to
        // be noticed.
        QTest::newRow("not Base64") << QByteArray("this is not base64!") << bound << ""
                                    << "not Base64";
        // "QQ==" and "QUFB" are each valid alone, and the length fits too; the fault is padding
        // before the end.
        QTest::newRow("misplaced padding") << QByteArray("QQ==QUFB") << bound << ""
                                           << "not Base64";
        QTest::newRow("empty") << QByteArray() << bound << ""
                               << "empty";
        QTest::newRow("not gzip") << QByteArray(json).toBase64() << bound << ""
                                  << "not gzip";
        // Takes off the 8-byte trailer and 4 bytes of the compressed data before it.
        QTest::newRow("truncated gzip") << gzip_of(json).chopped(12).toBase64() << bound << ""
                                        << "the gzip stream is cut short";
        // The trailer holds the CRC and the length, 4 bytes each. Zeroing it keeps the stream
        // complete in size, so this is reported as bad data and not as cut short.
        QTest::newRow("damaged checksum")
            << (gzip_of(json).chopped(8) + QByteArray(8, '\0')).toBase64() << bound << ""
            << "not gzip";
        QTest::newRow("trailing garbage") << (gzip_of(json) + "junk").toBase64() << bound << ""
                                          << "not gzip";
        // 0xE9 is "é" in Latin-1; in UTF-8 it opens a three-byte sequence that never follows.
        QTest::newRow("not UTF-8") << gzip_of("caf\xe9").toBase64() << bound << ""
                                   << "not UTF-8";
        // C0 AF would be "/" spelled in two bytes, which UTF-8 forbids.
        QTest::newRow("overlong UTF-8") << gzip_of("a\xc0\xaf").toBase64() << bound << ""
                                        << "not UTF-8";
        // ED A0 80 would encode U+D800, half of a surrogate pair and no character by itself.
        QTest::newRow("UTF-8 surrogate") << gzip_of("a\xed\xa0\x80").toBase64() << bound << ""
                                         << "not UTF-8";
        QTest::newRow("UTF-8 cut short") << gzip_of("a\xe2\x82").toBase64() << bound << ""
                                         << "not UTF-8";
        // The bound is inclusive: 1000 bytes pass at a bound of 1000, while 1001 in the next row
        // fail.
        QTest::newRow("exactly at a small bound")
            << gzip_of(QByteArray(1000, 'a')).toBase64() << qint64(1000)
            << QString(1000, QChar(u'a')) << "";
        QTest::newRow("one byte beyond a small bound")
            << gzip_of(QByteArray(1001, 'a')).toBase64() << qint64(1000) << ""
            << "it inflates beyond 1000 bytes";
        QTest::newRow("exactly at the bound")
            << gzip_of_repeated('a', max_descriptor_bytes).toBase64() << bound
            << QString(max_descriptor_bytes, QChar(u'a')) << "";
        // 104857600 bytes against a bound of 67108864, from a payload roughly a thousandth of that
        // size. The payload's own length therefore gives no warning, and the limit has to act on
        // the inflated size.
        QTest::newRow("a bomb of 100 MiB zeros")
            << gzip_of_repeated('\0', qint64(100) << 20).toBase64() << bound << ""
            << "it inflates beyond 67108864 bytes";
    }
    void descriptors()
    {
        QFETCH(QByteArray, payload);
        QFETCH(qint64, bound);
        QFETCH(QString, text);
        QFETCH(QString, failure);
        const DescriptorText decoded = decode_descriptor(payload, bound);
        // An empty `failure` needs its own branch, because every string starts with an empty one
        // and an unexpected reason would pass.
        QVERIFY2(failure.isEmpty() ? decoded.failure.isEmpty()
                                   : decoded.failure.startsWith(failure),
                 qPrintable(decoded.failure));
        QCOMPARE(decoded.ok(), failure.isEmpty());
        QVERIFY(decoded.text == text); // QCOMPARE would print 64 MiB on a failure
    }

    void file_names_data()
    {
        QTest::addColumn<QString>("instance_id");
        QTest::addColumn<QString>("file_name");
        QTest::newRow("plain") << "pump-p101"
                               << "pump-p101-descriptor.txt";
        // Every reserved character, the line break included, becomes its own underscore, so the
        // neighbours ? and " give two. Dots stay, which does no harm once the separators are gone.
        QTest::newRow("separators and reserved characters")
            << "../a/b\\c:d*e?\"f<g>h|i\nj"
            << ".._a_b_c_d_e__f_g_h_i_j-descriptor.txt";
        QTest::newRow("letters beyond ASCII kept") << "Kühlwasser"
                                                   << "Kühlwasser-descriptor.txt";
        // Without an id the joining hyphen goes as well.
        QTest::newRow("empty") << ""
                               << "descriptor.txt";
    }
    void file_names()
    {
        QFETCH(QString, instance_id);
        QFETCH(QString, file_name);
        QCOMPARE(descriptor_file_name(instance_id), file_name);
    }
};

QTEST_MAIN(TestDeviceList)
#include "test_device_list.moc"
