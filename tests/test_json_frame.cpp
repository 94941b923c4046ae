/*
 * Checks how requests are written as JSON frames and how requests and controller messages are read
 * back. The writing tests hand a request to json_frame and compare the text with a reference: what
 * a python3 child process prints, a fixed string, or the text of another json_frame function. The
 * reading tests feed in good and bad input and look at the value returned or at the words of the
 * exception thrown. Most tests are driven by a table whose rows come from the method of the same
 * name ending in _data, which Qt Test runs first. The rest cover capped output, reading time for
 * names with equal hashes, and a parse stopped by a flag.
 */
#include "colliding_names.h"
#include "link/json_frame.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>

// Frames are compared byte for byte with what Python's json.dumps prints for the
// same envelope, built the way the controller's reference clients build it.
class TestJsonFrame : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void frame_matches_python_data();
    void frame_matches_python();
    void random_doubles_match_python();
    void frame_of_programs_request();
    void non_finite_numbers_write_null();
    void request_written_as_its_envelope_data();
    void request_written_as_its_envelope();
    void binary_writes_its_bytes();
    void capped_writing_is_the_beginning_data();
    void capped_writing_is_the_beginning();
    void parse_request_data();
    void parse_request();
    void parse_message_data();
    void message_members_keep_their_order_data();
    void message_members_keep_their_order();
    void parse_message();
    void colliding_names_read_promptly_data();
    void colliding_names_read_promptly();
    void stopped_parse_ends_data();
    void stopped_parse_ends();
};

// Runs a script in a child process, feeds it the input and hands back the bytes it printed. No
// event loop is needed, because waitForFinished() itself pumps the data in both directions.
static QByteArray run_python(const QString& script, const QByteArray& input)
{
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), script});
    python.write(input);
    // The scripts read their input to its end, so without this close they would wait for more
    // until the 20 seconds run out.
    python.closeWriteChannel();
    // A start that fails, a run over 20 seconds or a non-zero exit code ends the whole test
    // program through qFatal, since no comparison would mean anything without the reference.
    if (!python.waitForFinished(20000) || python.exitCode() != 0)
        qFatal("python3 failed: %s", python.readAllStandardError().constData());
    return python.readAllStandardOutput();
}

// Builds the reference frame. The dictionary starts with jsonrpc and id, and update() replaces
// their values in place and appends the other members in order. With id 13, a request {"method":
// "programs", "id": 999, "params": []} becomes {"jsonrpc": "2.0", "id": 999, "method": "programs",
// "params": []}.
static QByteArray python_frame(const QByteArray& request_json, long long id)
{
    // The script decodes its input as UTF-8 explicitly, and json.dumps escapes everything outside
    // ASCII, so the result does not depend on the encoding of the locale the test runs in.
    const QString script =
        QStringLiteral("import json, sys\n"
                       "request = json.loads(sys.stdin.buffer.read().decode('utf-8'))\n"
                       "envelope = {'jsonrpc': '2.0', 'id': %1}\n"
                       "envelope.update(request)\n"
                       "sys.stdout.write('\\r\\n\\r\\n' + json.dumps(envelope))\n")
            .arg(id);
    return run_python(script, request_json);
}

void TestJsonFrame::frame_matches_python_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<qlonglong>("id");

    QTest::newRow("plain list request")
        << QByteArray(R"({"method": "programs", "params": []})") << 0LL;
    QTest::newRow("heartbeat with null params")
        << QByteArray(R"({"method": "heartbeat", "params": null})") << 41LL;
    QTest::newRow("non-ASCII program name")
        << QByteArray(R"({"method": "start", "params": ["Förderband Süd – Pumpe ①"]})") << 3LL;
    QTest::newRow("astral characters")
        << QByteArray(R"({"method": "start", "params": ["🚀 launch 𝄞", "a😀b"]})") << 12LL;
    QTest::newRow("control characters")
        << QByteArray(
               R"({"method": "x", "params": ["\u0000\u0001\u001f\u007f\u0080\u2028\ufeff"]})")
        << 5LL;
    QTest::newRow("short escapes")
        << QByteArray(R"({"method": "x", "params": ["\b\f\n\r\t"]})") << 6LL;
    // Python leaves the solidus alone, so "</script>" must keep its plain slash while quotes and
    // backslashes are escaped.
    QTest::newRow("quotes, backslash, solidus")
        << QByteArray(R"({"method": "x", "params": ["say \"hi\" C:\\dir\\ a/b </script>"]})")
        << 7LL;
    QTest::newRow("nested arrays and objects")
        << QByteArray(
               R"({"method": "deep", "params": [[1, [2, [3, []]]], {"b": {"a": {}}, "a": [true, false, null]}]})")
        << 8LL;
    // 9007199254740993 is 2**53 + 1, which no double can hold; it comes out right only if integers
    // stay integers from reading to writing.
    QTest::newRow("numbers")
        << QByteArray(R"({"method": "n", "params": [0, -1, 9007199254740993, 0.1, -2.25, 1.5]})")
        << 9LL;
    QTest::newRow("member order kept")
        << QByteArray(R"({"params": ["p"], "zeta": 1, "method": "m", "alpha": 2})") << 10LL;
    QTest::newRow("non-ASCII member name")
        << QByteArray(R"({"method": "m", "params": {"Größe": 1, "名前": "値"}})") << 11LL;
    QTest::newRow("hand-written request with its own id")
        << QByteArray(R"({"method": "programs", "id": 999, "params": []})") << 13LL;
    // The request's values win, but the order of the envelope stays: {"jsonrpc": "1.0", "id":
    // "text-id", "method": "m"}.
    QTest::newRow("own id and jsonrpc keep the envelope's places")
        << QByteArray(R"({"id": "text-id", "method": "m", "jsonrpc": "1.0"})") << 14LL;
    QTest::newRow("upload slice bytes")
        << QByteArray(R"({"method": "uploadSlice", "params": ["prog-1", 4000, 3, [0, 127, 255]]})")
        << 15LL;

    // Numbers where the fixed and scientific forms meet, the extremes of a
    // double, and the full 64-bit integer range.
    const char* numbers[][2] = {
        {"1e15", "1e15"},
        {"1e16 - 2", "9999999999999998.0"},
        {"2**53 as a float", "9007199254740992.0"},
        {"1e16", "1e16"},
        {"1e-5", "1e-5"},
        {"0.0001", "0.0001"},
        {"1e22", "1e22"},
        {"1e-7", "1e-7"},
        {"smallest subnormal", "5e-324"},
        {"largest double", "1.7976931348623157e308"},
        {"negative zero", "-0.0"},
        {"0.1 + 0.2", "0.30000000000000004"},
        {"100.0", "100.0"},
        {"123456789.125", "123456789.125"},
        {"2**63 - 1", "9223372036854775807"},
        {"-2**63", "-9223372036854775808"},
        {"2**64 - 1", "18446744073709551615"},
    };
    // The literal goes into the request as text, so both sides parse the same digits before they
    // print them. Python then writes 1e15 as 1000000000000000.0 but 1e16 as 1e+16, and 0.0001 as
    // it stands but 1e-5 as 1e-05.
    for (const auto& [name, literal] : numbers)
        QTest::newRow(name) << (QByteArrayLiteral(R"({"method": "n", "params": [)") + literal +
                                "]}")
                            << 16LL;
}

void TestJsonFrame::frame_matches_python()
{
    QFETCH(QByteArray, request);
    QFETCH(qlonglong, id);
    // The request passes through the project's own reader here, so a value changed while reading
    // shows up as a difference from Python just as a writing error does.
    const Json value = json_frame::parse_request(request.toStdString());
    const std::string ours = json_frame::frame(value, id);
    QCOMPARE(QByteArray::fromStdString(ours), python_frame(request, id));
}

// Thousands of doubles through one python3 run. Python receives each double's
// bits, not our text, so a wrong digit on our side cannot hide on both sides.
void TestJsonFrame::random_doubles_match_python()
{
    const unsigned seed = 20240611; // fixed, so a failure repeats
    std::mt19937_64 random(seed);
    std::vector<double> values;
    while (values.size() < 2000) { // any finite bit pattern: every magnitude, subnormals
        // Random bits give every exponent the same chance, unlike a uniform range of values, which
        // would hardly produce a small number. One exponent in 2048 stands for infinity and NaN,
        // and those patterns are drawn again.
        const double value = std::bit_cast<double>(random());
        if (std::isfinite(value))
            values.push_back(value);
    }
    // Short decimals around the switch between fixed and scientific notation.
    std::uniform_int_distribution<int> digit_count(1, 17), exponent(-25, 25), digit(0, 9);
    // Builds literals such as "-0731e-12". Leading zeros are no valid JSON, but strtod accepts
    // them, and only the resulting double goes further. Seventeen digits are enough to tell any
    // two doubles apart.
    for (int i = 0; i < 2000; ++i) {
        std::string literal = random() % 2 ? "-" : "";
        // The digit count is drawn once, in the loop's initialiser, and then counted down; drawing
        // it in the condition would change the distribution.
        for (int k = digit_count(random); k > 0; --k)
            literal += char('0' + digit(random));
        literal += 'e' + std::to_string(exponent(random));
        values.push_back(std::strtod(literal.c_str(), nullptr));
    }
    // The random shift spreads the sizes: a shift of 0 leaves magnitudes up to 2**63, one of 10 or
    // more brings them to 2**53 or less, and one of 63 leaves just 0 or -1.
    for (int i = 0; i < 500; ++i) // integral doubles, most beyond 2**53
        values.push_back(static_cast<double>(static_cast<int64_t>(random()) >> (random() % 64)));

    // The two arrays run in parallel: the same index holds a value's bits for Python and the
    // double for our writer.
    Json bits = Json::array();
    Json doubles = Json::array();
    for (const double value : values) {
        bits.push_back(std::bit_cast<uint64_t>(value));
        doubles.push_back(value);
    }
    // The script packs the integer and unpacks the double with the same little-endian layout, so
    // the byte order of the machine does not matter. The bits are sent with the library's own
    // dump(), which keeps the writer under test out of the reference.
    const QByteArray reference = run_python(
        QStringLiteral("import json, struct, sys\n"
                       "bits = json.load(sys.stdin)\n"
                       "sys.stdout.write(json.dumps(["
                       "struct.unpack('<d', struct.pack('<Q', b))[0] for b in bits]))\n"),
        QByteArray::fromStdString(bits.dump()));

    // Without the outer brackets the text splits cleanly at commas, as no number contains one. The
    // pieces after the first keep their leading space, so the separator is compared as well.
    const QList<QByteArray> expected = reference.mid(1).chopped(1).split(',');
    const QList<QByteArray> ours =
        QByteArray::fromStdString(json_frame::write(doubles)).mid(1).chopped(1).split(',');
    // Both sizes are checked before the loop, which indexes the two lists and the values with one
    // counter.
    QCOMPARE(ours.size(), qsizetype(values.size()));
    QCOMPARE(expected.size(), ours.size());
    for (qsizetype i = 0; i < ours.size(); ++i) {
        // Compared by hand rather than with QCOMPARE, so that a failure can show the seed and the
        // value's bits as sixteen hex digits, enough to rebuild the exact double.
        if (ours[i] != expected[i])
            QFAIL(qPrintable(QStringLiteral("seed %1, value %2 (bits %3): ours %4, python %5")
                                 .arg(seed)
                                 .arg(i)
                                 .arg(std::bit_cast<uint64_t>(values[i]), 16, 16, QChar('0'))
                                 .arg(ours[i].trimmed(), expected[i].trimmed())));
    }
}

void TestJsonFrame::frame_of_programs_request()
{
    // A braced list whose elements are all pairs starting with a string becomes an object. The
    // empty list has to be spelled Json::array(), because empty braces would give null.
    const Json request = {{"method", "programs"}, {"params", Json::array()}};
    // The expected text is written out in full, so this case pins the leading line breaks, the
    // spacing and the member order without relying on Python.
    QCOMPARE(
        json_frame::frame(request, 7),
        std::string(
            "\r\n\r\n{\"jsonrpc\": \"2.0\", \"id\": 7, \"method\": \"programs\", \"params\": []}"));
}

// The request is written in its envelope without being copied into one; the
// text is the envelope's, whatever members the request brings.
void TestJsonFrame::request_written_as_its_envelope_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::newRow("method and params") << QByteArray(R"({"method": "start", "params": ["P"]})");
    QTest::newRow("own id in the middle")
        << QByteArray(R"({"method": "x", "id": "mine", "params": [1, -2, 18446744073709551615]})");
    QTest::newRow("own version") << QByteArray(R"({"jsonrpc": "1.0", "method": "x"})");
    // There are no members to merge here; the row asks that both ways of writing agree on an array
    // too.
    QTest::newRow("not an object") << QByteArray(R"([1, 2])");
    QTest::newRow("nested and literals")
        << QByteArray(R"({"params": {"a": [true, false, null, 0, -9223372036854775808]}})");
}

void TestJsonFrame::request_written_as_its_envelope()
{
    QFETCH(QByteArray, request);
    const Json value = Json::parse(request.toStdString());
    // write_request() gives the bare JSON text, without the line breaks that frame() puts in
    // front.
    QCOMPARE(json_frame::write_request(value, 41),
             json_frame::write(json_frame::envelope(value, 41)));
}

void TestJsonFrame::binary_writes_its_bytes()
{
    // A binary value has no form of its own in JSON, so its bytes have to appear as numbers from 0
    // to 255, like the slice in an upload request.
    const Json slice = {"p", 0, 3, Json::binary({0, 127, 255})};
    QCOMPARE(json_frame::write(slice), std::string(R"(["p", 0, 3, [0, 127, 255]])"));
    // No bytes must still give an empty array, not null or an empty text.
    QCOMPARE(json_frame::write(Json::binary({})), std::string("[]"));
}

// JSON has no infinity or NaN; a value built in code that holds one still
// sends valid JSON.
void TestJsonFrame::non_finite_numbers_write_null()
{
    // Python cannot serve as the reference here, since json.dumps prints Infinity and NaN by
    // default, so the expected text is fixed.
    const Json value = {std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity(),
                        std::numeric_limits<double>::quiet_NaN()};
    QCOMPARE(json_frame::write(value), std::string("[null, null, null]"));
}

void TestJsonFrame::parse_request_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QByteArray>("expected"); // the written request, or words of the error

    QTest::newRow("integer beyond 64 bits")
        << QByteArray(R"({"method": "m", "params": [123456789012345678901234567890]})") << false
        << QByteArray("the number 123456789012345678901234567890 does not fit in 64 bits");
    // The largest unsigned 64-bit value is 18446744073709551615, so this is the first whole number
    // to be refused. Turning it into a double instead would silently send another number.
    QTest::newRow("2**64, one past the unsigned range")
        << QByteArray(R"({"limit": 18446744073709551616})") << false
        << QByteArray("the number 18446744073709551616 does not fit");
    QTest::newRow("negative beyond 64 bits")
        << QByteArray(R"({"params": {"deep": [[-9223372036854775809]]}})") << false
        << QByteArray("the number -9223372036854775809 does not fit");
    QTest::newRow("2**64 - 1 and -2**63 kept exactly")
        << QByteArray("[18446744073709551615,-9223372036854775808]") << true
        << QByteArray("[18446744073709551615, -9223372036854775808]");
    // The decimal point makes the difference: the same thirty digits are refused as an integer,
    // but with ".0" they are read as a double and rounded to the shortest text that names it.
    QTest::newRow("float literal with many digits")
        << QByteArray("[3.14159265358979323846264338327950288, 123456789012345678901234567890.0]")
        << true << QByteArray("[3.141592653589793, 1.2345678901234568e+29]");
    QTest::newRow("float beyond a double")
        << QByteArray("[1e400]") << false << QByteArray("number overflow parsing '1e400'");
    // These words come from the JSON library's message, so a change of its wording shows up here
    // as a failure.
    QTest::newRow("missing value")
        << QByteArray(R"({"method": })") << false
        << QByteArray("syntax error while parsing value - unexpected '}'");
    QTest::newRow("trailing text")
        << QByteArray(R"({"method": "m"} x)") << false
        << QByteArray("syntax error while parsing value - invalid literal");
    // One bracket more than the limit allows, closed properly, so that depth is the one thing
    // wrong with it.
    QTest::newRow("too deep") << QByteArray(json_frame::max_depth + 1, '[') +
                                     QByteArray(json_frame::max_depth + 1, ']')
                              << false << QByteArray("nesting deeper than");
    QTest::newRow("member order kept")
        << QByteArray(R"({"zeta": 1, "method": "m", "alpha": {"b": 2, "a": 3}})") << true
        << QByteArray(R"({"zeta": 1, "method": "m", "alpha": {"b": 2, "a": 3}})");
}

void TestJsonFrame::parse_request()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, accepted);
    QFETCH(QByteArray, expected);
    // Both outcomes are checked in one place. A value returned must have been expected and must
    // write back as the given text; a refusal must be a std::runtime_error whose message contains
    // the given words. An exception of another type is not caught here.
    try {
        const Json value = json_frame::parse_request(text.toStdString());
        QVERIFY2(accepted, "a request that should be refused was accepted");
        QCOMPARE(QByteArray::fromStdString(json_frame::write(value)), expected);
    } catch (const std::runtime_error& error) {
        QVERIFY2(!accepted, error.what());
        QVERIFY2(QByteArray(error.what()).contains(expected), error.what());
    }
}

void TestJsonFrame::parse_message_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QString>("reason"); // part of the error's text

    // Balanced brackets, so the text is valid JSON apart from its depth. A reader that called
    // itself for each level without a limit could run out of stack on it.
    const QByteArray deep = QByteArray(100000, '[') + QByteArray(100000, ']');
    const QByteArray deepest_allowed =
        QByteArray(json_frame::max_depth, '[') + QByteArray(json_frame::max_depth, ']');
    const QByteArray one_too_deep = '[' + deepest_allowed + ']';
    // The quote after the brackets is escaped and so does not end the string; the brace behind it
    // is text as well. A depth count that took that quote for the end would go wrong here.
    const QByteArray brackets_in_text = "{\"t\": \"" + QByteArray(5000, '[') + "\\\"{\"}";
    // The array counts one value, each element another.
    const auto array_of_values = [](std::size_t values) {
        QByteArray text = "[";
        // Starts at 1 because the array itself is the first value: for 3 the text is "[{},{}]",
        // and for 1 it is "[]".
        for (std::size_t i = 1; i < values; ++i)
            text += i == 1 ? "{}" : ",{}";
        return text + ']';
    };

    QTest::newRow("object") << QByteArray(R"({"id": 1, "result": {"reason": "success"}})") << true
                            << QString();
    QTest::newRow("array is JSON too") << QByteArray("[1, 2]") << true << QString();
    QTest::newRow("non-ASCII text")
        << QByteArray("{\"n\": \"F\xc3\xb6rderband \xf0\x9f\x9a\x80\"}") << true << QString();
    // The bytes ff and fe do not occur anywhere in UTF-8, while in the next row c3 announces a
    // second byte and a quote follows instead.
    QTest::newRow("invalid UTF-8") << QByteArray("{\"n\": \"\xff\xfe\"}") << false << "UTF-8";
    QTest::newRow("truncated UTF-8") << QByteArray("{\"n\": \"\xc3\"}") << false << "UTF-8";
    QTest::newRow("not JSON") << QByteArray("hello controller") << false << "parse error";
    QTest::newRow("trailing garbage") << QByteArray("{} x") << false << "parse error";
    QTest::newRow("100,000 levels") << deep << false << "nesting deeper";
    QTest::newRow("deepest allowed") << deepest_allowed << true << QString();
    QTest::newRow("one level too deep") << one_too_deep << false << "nesting deeper";
    QTest::newRow("brackets inside a string do not nest") << brackets_in_text << true << QString();
    QTest::newRow("most values allowed")
        << array_of_values(json_frame::max_values) << true << QString();
    // The number in the message is written out, so it must be changed together with max_values.
    QTest::newRow("one value too many")
        << array_of_values(json_frame::max_values + 1) << false << "more than 1000000 values";
    // The array alone is just within the limit; the object around it adds the one value that is
    // too many.
    QTest::newRow("members count too") << "{\"a\": " + array_of_values(json_frame::max_values) + "}"
                                       << false << "more than 1000000 values";
}

void TestJsonFrame::parse_message()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, readable);
    QFETCH(QString, reason);
    // As with requests, an accepted message must have been marked readable and a refused one must
    // give its reason. The value read is also written and parsed by the library, which shows that
    // the writer's text is valid JSON.
    try {
        const Json value = json_frame::parse_message(bytes);
        QVERIFY2(readable, "a message that should not read was accepted");
        // What was read writes out again and reads back to the same value.
        QCOMPARE(Json::parse(json_frame::write(value)), value);
    } catch (const std::runtime_error& error) {
        QVERIFY2(!readable, error.what());
        QVERIFY2(QString::fromUtf8(error.what()).contains(reason), error.what());
    }
}

// Members read in their order; a repeated name keeps its first place and its
// last value, as a dictionary filled in order would.
void TestJsonFrame::message_members_keep_their_order_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("written");

    QByteArray many = "{";
    QByteArray many_written = "{";
    // Counts down, so a container that sorted its members by name would not give this order back.
    // The input has bare commas and the expected text a space after them, as the writer puts it.
    for (int i = 60000; i > 0; --i) {
        const QByteArray member = "\"m" + QByteArray::number(i) + "\": " + QByteArray::number(i);
        many += member + (i > 1 ? "," : "}");
        many_written += member + (i > 1 ? ", " : "}");
    }

    QTest::newRow("order as sent")
        << QByteArray(R"({"b":1,"a":2,"c":3})") << QByteArray(R"({"b": 1, "a": 2, "c": 3})");
    QTest::newRow("repeated name")
        << QByteArray(R"({"a":1,"b":2,"a":3})") << QByteArray(R"({"a": 3, "b": 2})");
    // A repeat counts within one object: the "k" in "y" has nothing to do with the two in "x".
    QTest::newRow("repeated in a nested object")
        << QByteArray(R"({"x":{"k":1,"j":0,"k":[1]},"y":{"k":2}})")
        << QByteArray(R"({"x": {"k": [1], "j": 0}, "y": {"k": 2}})");
    QTest::newRow("60,000 members, last to first") << many << many_written;
}

void TestJsonFrame::message_members_keep_their_order()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, written);
    QCOMPARE(QByteArray::fromStdString(json_frame::write(json_frame::parse_message(bytes))),
             written);
}

// The capped writer keeps exactly the first characters of the full text and
// counts the rest, whatever piece of the value the cut falls into.
void TestJsonFrame::capped_writing_is_the_beginning_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("limit");
    const QString text = QStringLiteral(
        R"({"a": "caf\u00e9 \ud83d\ude00 \"q\"\n", "n": [1, 2.5, -3e-07, true, null]})");
    // The limits are taken from the length of the written text, not of the literal above, because
    // the cut is made in what the writer prints.
    const int length = int(json_frame::write(Json::parse(text.toStdString())).size());
    QTest::newRow("shorter than the limit") << text << length + 1;
    // A text that just fits must come back whole, without a note about missing characters.
    QTest::newRow("exactly the limit") << text << length;
    QTest::newRow("one character over") << text << length - 1;
    QTest::newRow("cut inside an escape") << text << 13;
    QTest::newRow("cut inside a number") << text << length - 20;
    // Nothing of the value remains, so the result is the note alone, with the full length as its
    // count.
    QTest::newRow("nothing kept") << text << 0;
    // The text "[]" has two characters, so a limit of 1 gives "[... (1 more characters)".
    QTest::newRow("an empty array") << "[]" << 1;
}

void TestJsonFrame::capped_writing_is_the_beginning()
{
    QFETCH(QString, value);
    QFETCH(int, limit);
    const Json parsed = Json::parse(value.toStdString());
    const std::string full = json_frame::write(parsed);
    const std::string capped = json_frame::write_capped(parsed, std::size_t(limit));
    // The limit covers the kept characters and not the note added after them, so a capped text can
    // be longer than its limit and, for a short value, longer than the full text.
    if (full.size() <= std::size_t(limit)) {
        QCOMPARE(capped, full);
    } else {
        QCOMPARE(capped, full.substr(0, std::size_t(limit)) + "... (" +
                             std::to_string(full.size() - std::size_t(limit)) +
                             " more characters)");
    }
}

// Names that all share one std::hash value, as a hostile controller (or a
// discovery answer) can send them, read as fast as any names: every one of
// them landing in one bucket of a table took 22 s for 100,000.
void TestJsonFrame::colliding_names_read_promptly_data()
{
    QTest::addColumn<bool>("request"); // read as the user's request rather than a message

    QTest::newRow("message from the controller") << false;
    QTest::newRow("request the user wrote") << true;
}

void TestJsonFrame::colliding_names_read_promptly()
{
    QFETCH(bool, request);
    // Static, so that the names and the text made from them are built once and shared by both
    // rows.
    static const std::vector<std::string> names = colliding_names(100000);
    // Checks the premise first. Which names collide depends on the standard library's hash, and
    // with names that did not collide the timing below would pass without testing anything.
    const std::size_t shared = std::hash<std::string>{}(names.front());
    for (const std::string& name : names)
        QCOMPARE(std::hash<std::string>{}(name), shared);
    static const QByteArray text = object_of(names);

    QElapsedTimer clock;
    clock.start();
    const Json value =
        request ? json_frame::parse_request(text.toStdString()) : json_frame::parse_message(text);
    // Taken before the comparisons, so that checking the members does not count as reading time.
    const qint64 elapsed_ms = clock.elapsed();

    // A reference to the stored members, which saves a copy of 100,000 of them; the first and last
    // names show that the order survived, and the size that none was merged.
    const auto& members = value.get_ref<const Json::object_t&>();
    QCOMPARE(members.size(), names.size());
    QCOMPARE(members.front().first, names.front());
    QCOMPARE(members.back().first, names.back());
    // Generous: reading takes tens of milliseconds; the stall took seconds.
    QVERIFY2(elapsed_ms < 5000, qPrintable(QStringLiteral("%1 ms").arg(elapsed_ms)));
}

// A parse told to stop ends with Cancelled at its first look at the flag,
// whatever it was given; one that is not told reads on.
void TestJsonFrame::stopped_parse_ends_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("stopped");

    QByteArray values = "[0";
    for (int i = 1; i < 100000; ++i)
        values += ",0";
    values += ']';
    // A single string of 3,145,728 bytes: plenty of input but hardly any values, the opposite of
    // the array above.
    const QByteArray long_text = "{\"t\": \"" + QByteArray(3 << 20, 'x') + "\"}";

    QTest::newRow("small object") << QByteArray(R"({"a": 1})") << false;
    QTest::newRow("small object, stopped") << QByteArray(R"({"a": 1})") << true;
    // Expects Cancelled rather than a parse error, so the flag has to be looked at before the bad
    // text is reported.
    QTest::newRow("not JSON, stopped") << QByteArray("hello") << true;
    QTest::newRow("many values") << values << false;
    QTest::newRow("many values, stopped") << values << true;
    QTest::newRow("long text, stopped") << long_text << true;
}

void TestJsonFrame::stopped_parse_ends()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, stopped);
    // Set before the parse begins, so the outcome does not hang on timing or on a second thread.
    // The parser gets its address, so it has to outlive the call.
    const std::atomic<bool> stop = stopped;
    try {
        const Json value = json_frame::parse_message(bytes, &stop);
        QVERIFY2(!stopped, "a stopped parse read on");
        // A flag that stays false must not change the result, so the value is compared with what
        // the library reads from the same bytes.
        QCOMPARE(value, Json::parse(bytes.begin(), bytes.end()));
    } catch (const json_frame::Cancelled&) {
        QVERIFY(stopped);
    }
}

// Creates no application object, as nothing here waits for queued signals. The .moc file is
// included below because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_APPLESS_MAIN(TestJsonFrame)
#include "test_json_frame.moc"
