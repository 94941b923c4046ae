#include "link/json_frame.h"

#include <QProcess>
#include <QtTest>

// Frames are compared byte for byte with what Python's json.dumps prints for the
// same envelope, built the way the controller's reference clients build it.
class TestJsonFrame : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void frame_matches_python_data();
    void frame_matches_python();
    void frame_of_programs_request();
    void parse_message_data();
    void parse_message();
};

static QByteArray python_frame(const QByteArray& request_json, long long id)
{
    const QString script =
        QStringLiteral("import json, sys\n"
                       "request = json.loads(sys.stdin.buffer.read().decode('utf-8'))\n"
                       "envelope = {'jsonrpc': '2.0', 'id': %1}\n"
                       "envelope.update(request)\n"
                       "sys.stdout.write('\\r\\n\\r\\n' + json.dumps(envelope))\n")
            .arg(id);
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), script});
    python.write(request_json);
    python.closeWriteChannel();
    if (!python.waitForFinished(20000) || python.exitCode() != 0)
        qFatal("python3 failed: %s", python.readAllStandardError().constData());
    return python.readAllStandardOutput();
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
    QTest::newRow("quotes, backslash, solidus")
        << QByteArray(R"({"method": "x", "params": ["say \"hi\" C:\\dir\\ a/b </script>"]})")
        << 7LL;
    QTest::newRow("nested arrays and objects")
        << QByteArray(
               R"({"method": "deep", "params": [[1, [2, [3, []]]], {"b": {"a": {}}, "a": [true, false, null]}]})")
        << 8LL;
    QTest::newRow("numbers")
        << QByteArray(R"({"method": "n", "params": [0, -1, 9007199254740993, 0.1, -2.25, 1.5]})")
        << 9LL;
    QTest::newRow("member order kept")
        << QByteArray(R"({"params": ["p"], "zeta": 1, "method": "m", "alpha": 2})") << 10LL;
    QTest::newRow("non-ASCII member name")
        << QByteArray(R"({"method": "m", "params": {"Größe": 1, "名前": "値"}})") << 11LL;
    QTest::newRow("hand-written request with its own id")
        << QByteArray(R"({"method": "programs", "id": 999, "params": []})") << 13LL;
    QTest::newRow("own id and jsonrpc keep the envelope's places")
        << QByteArray(R"({"id": "text-id", "method": "m", "jsonrpc": "1.0"})") << 14LL;
    QTest::newRow("upload slice bytes")
        << QByteArray(R"({"method": "uploadSlice", "params": ["prog-1", 4000, 3, [0, 127, 255]]})")
        << 15LL;
}

void TestJsonFrame::frame_matches_python()
{
    QFETCH(QByteArray, request);
    QFETCH(qlonglong, id);
    const Json value = Json::parse(request.toStdString());
    const std::string ours = json_frame::frame(value, id);
    QCOMPARE(QByteArray::fromStdString(ours), python_frame(request, id));
}

void TestJsonFrame::frame_of_programs_request()
{
    const Json request = {{"method", "programs"}, {"params", Json::array()}};
    QCOMPARE(
        json_frame::frame(request, 7),
        std::string(
            "\r\n\r\n{\"jsonrpc\": \"2.0\", \"id\": 7, \"method\": \"programs\", \"params\": []}"));
}

void TestJsonFrame::parse_message_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QString>("reason"); // part of the error's text

    const QByteArray deep = QByteArray(100000, '[') + QByteArray(100000, ']');
    const QByteArray deepest_allowed =
        QByteArray(json_frame::max_depth, '[') + QByteArray(json_frame::max_depth, ']');
    const QByteArray one_too_deep = '[' + deepest_allowed + ']';
    const QByteArray brackets_in_text = "{\"t\": \"" + QByteArray(5000, '[') + "\\\"{\"}";

    QTest::newRow("object") << QByteArray(R"({"id": 1, "result": {"reason": "success"}})") << true
                            << QString();
    QTest::newRow("array is JSON too") << QByteArray("[1, 2]") << true << QString();
    QTest::newRow("non-ASCII text")
        << QByteArray("{\"n\": \"F\xc3\xb6rderband \xf0\x9f\x9a\x80\"}") << true << QString();
    QTest::newRow("invalid UTF-8") << QByteArray("{\"n\": \"\xff\xfe\"}") << false << "UTF-8";
    QTest::newRow("truncated UTF-8") << QByteArray("{\"n\": \"\xc3\"}") << false << "UTF-8";
    QTest::newRow("not JSON") << QByteArray("hello controller") << false << "parse error";
    QTest::newRow("trailing garbage") << QByteArray("{} x") << false << "parse error";
    QTest::newRow("100,000 levels") << deep << false << "nesting deeper";
    QTest::newRow("deepest allowed") << deepest_allowed << true << QString();
    QTest::newRow("one level too deep") << one_too_deep << false << "nesting deeper";
    QTest::newRow("brackets inside a string do not nest") << brackets_in_text << true << QString();
}

void TestJsonFrame::parse_message()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, readable);
    QFETCH(QString, reason);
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

QTEST_APPLESS_MAIN(TestJsonFrame)
#include "test_json_frame.moc"
