// Routing of controller messages to the handlers that areas register, without
// a window: notifications by method, replies by the recorded request's method.
#include "link/message_router.h"
#include "log_capture.h"
#include "logging.h"

#include <QtTest>
#include <stdexcept>

// Qt Test runs each slot once for every row its `_data` partner adds, and a slot without such a
// partner once. QFETCH finds a column by name, so a renamed column must be renamed in both
// functions. None of the slots depends on another having run, since each builds what it needs for
// itself.
class TestMessageRouter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void routes_data();
    void routes();
    void lines_are_cut_data();
    void lines_are_cut();
    void huge_message_is_logged_in_a_short_line();
    void refusal_reasons_data();
    void refusal_reasons();
};

// A row pairs a recorded request and an incoming message with the handler and the log line they
// must lead to. An empty column means none, so an unwanted handler or line fails a row just as a
// missing one does. Logged JSON is compact, without the spaces typed in the message.
void TestMessageRouter::routes_data()
{
    QTest::addColumn<QString>("recorded"); // request recorded under id 90, or empty
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("handled"); // the handler that ran, or empty
    QTest::addColumn<QString>("line");    // the one line logged, or empty

    QTest::newRow("registered notification") << ""
                                             << R"({"method": "log", "params": {"log": "x"}})"
                                             << "log"
                                             << "";
    QTest::newRow("unlisted notification")
        << ""
        << R"({"method": "onWhatever", "params": []})"
        << ""
        << "DEBUG I don't know what to do with method: onWhatever";
    // A value that is not text is printed as JSON, so a number must not make the router throw
    // while it builds the line.
    QTest::newRow("method that is not text") << ""
                                             << R"({"method": 5})"
                                             << ""
                                             << "DEBUG I don't know what to do with method: 5";
    // The id 90 matches a recorded "programs" request, yet only "log" runs: "method" is looked at
    // before "id". The other order would hand a notification to a reply handler.
    QTest::newRow("method and id is a notification") << R"({"method": "programs", "params": []})"
                                                     << R"({"method": "log", "id": 90})"
                                                     << "log"
                                                     << "";
    QTest::newRow("reply to a registered method")
        << R"({"method": "programs", "params": []})"
        << R"({"id": 90, "result": {"reason": "success"}})"
        << "programs"
        << "";
    // Ignoring a reply differs from not registering it. "start" is passed to ignore_reply and
    // stays silent, while "uploadStart" in the next row is unknown to the router and gets a debug
    // line with the recorded request.
    QTest::newRow("reply to an ignored method") << R"({"method": "start", "params": ["p"]})"
                                                << R"({"id": 90, "result": {}})"
                                                << ""
                                                << "";
    QTest::newRow("reply to an unlisted method")
        << R"({"method": "uploadStart", "params": ["p1"]})"
        << R"({"id": 90, "result": {}})"
        << ""
        << R"(DEBUG I don't know what to do with 90 response lookup Match, is {"method":"uploadStart","params":["p1"]})";
    // The missing method has to end in the ordinary debug line, not in an exception from the
    // lookup.
    QTest::newRow("recorded request without method")
        << R"({"params": []})"
        << R"({"id": 90, "result": {}})"
        << ""
        << R"(DEBUG I don't know what to do with 90 response lookup Match, is {"params":[]})";
    // A reply whose id has no entry in the table is dropped silently, unlike one whose entry has
    // an unlisted method.
    QTest::newRow("never recorded id") << ""
                                       << R"({"id": 90, "result": {}})"
                                       << ""
                                       << "";
    QTest::newRow("id as text matches nothing") << R"({"method": "programs", "params": []})"
                                                << R"({"id": "90", "result": {}})"
                                                << ""
                                                << "";
    // The JSON parser keeps 90.0 as a floating-point number. It equals 90 in value but is no
    // integer, so it must not find the request stored under 90.
    QTest::newRow("id as a fraction matches nothing") << R"({"method": "programs", "params": []})"
                                                      << R"({"id": 90.0, "result": {}})"
                                                      << ""
                                                      << "";
    // This is 2^64 - 1, which the parser holds as an unsigned number. The request table has signed
    // 64-bit keys, where a plain conversion would turn it into -1, so it must count as no match.
    QTest::newRow("id beyond 64 bits matches nothing")
        << R"({"method": "programs", "params": []})"
        << R"({"id": 18446744073709551615, "result": {}})"
        << ""
        << "";
    // The handler starts and notes its name, then its lookup of "result" throws because the reply
    // has only "error". The router has to end that handler without a line. The next two rows show
    // which exceptions are logged.
    QTest::newRow("error reply is abandoned without a line")
        << R"({"method": "programs", "params": []})"
        << R"({"id": 90, "error": {"code": -1}})"
        << "programs"
        << "";
    // The reply itself is valid JSON; its result is a text that is not. The handler's own parse
    // throws, and the line then shows the whole reply rather than the parser's error.
    QTest::newRow("JSON that a handler cannot decode")
        << R"({"method": "download", "params": ["p"]})"
        << R"({"id": 90, "result": "{broken"})"
        << "download"
        << R"(CRITICAL Unable to read recv message: {"id":90,"result":"{broken"})";
    // An exception that does not come from the JSON library is logged with its what() text after
    // the message, here "it broke".
    QTest::newRow("a handler that fails otherwise")
        << R"({"method": "boom", "params": []})"
        << R"({"id": 90, "result": 1})"
        << "boom"
        << R"(CRITICAL Unable to handle recv message {"id":90,"result":1}: it broke)";
    QTest::newRow("neither method nor id")
        << ""
        << R"({"result": 5})"
        << ""
        << R"(DEBUG Not sure what to do with recv message {"result":5})";
}

// Handlers only append their names to `ran`, so the comparison at the end covers which one ran and
// how often. It follows straight after route(), which therefore has to call handlers before it
// returns.
void TestMessageRouter::routes()
{
    QFETCH(QString, recorded);
    QFETCH(QString, message);
    QFETCH(QString, handled);
    QFETCH(QString, line);

    // The logger and the capture share the name "Router test", which ties the captured lines to
    // this router. The level is lowered because spdlog drops messages below a logger's level, and
    // most expected lines are debug ones.
    auto logger = logging::named_logger("Router test");
    logger->set_level(spdlog::level::debug);
    LogCapture log({"Router test"});
    MessageRouter router(logger);
    QStringList ran;
    router.on_notification("log", [&](const Json&) { ran << "log"; });
    // A reply carries no method of its own, so the handler is also given the recorded request.
    // Checking its method here shows that the one stored under id 90 arrived.
    router.on_reply("programs", [&](const Json& reply, const Json& request) {
        ran << "programs";
        QCOMPARE(request.at("method"), "programs");
        (void)reply.at("result").at("reason"); // missing in an error reply
    });
    router.on_reply("download", [&](const Json& reply, const Json&) {
        ran << "download";
        (void)Json::parse(reply.at("result").get<std::string>());
    });
    router.on_reply("boom", [&](const Json&, const Json&) {
        ran << "boom";
        throw std::runtime_error("it broke");
    });
    router.ignore_reply("start");

    // The keys are signed 64-bit integers, which is what the id rows above probe. With nothing
    // recorded the table stays empty and no id can match.
    QHash<qint64, Json> requests;
    if (!recorded.isEmpty())
        requests.insert(90, Json::parse(recorded.toStdString()));
    router.route(Json::parse(message.toStdString()), requests);

    // Whole lists are compared, so a handler that runs twice or a second log line fails the row
    // too.
    QCOMPARE(ran, handled.isEmpty() ? QStringList() : QStringList{handled});
    QCOMPARE(log.lines(), line.isEmpty() ? QStringList() : QStringList{line});
}

// Characters, not bytes: a character of several bytes is kept whole or not at all.
void TestMessageRouter::lines_are_cut_data()
{
    // The limit counts the characters kept from the text; the note about the rest comes on top of
    // it. "abcde" with limit 4 keeps "abcd" and reports 1 more.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("expected");
    QTest::newRow("shorter") << "abc" << 4 << "abc";
    QTest::newRow("exactly the limit") << "abcd" << 4 << "abcd";
    QTest::newRow("one over") << "abcde" << 4 << "abcd... (1 more characters)";
    // A limit of 0 adds no note by itself: nothing was left out of an empty text. With "ab" both
    // characters are left out, so only the note remains.
    QTest::newRow("empty") << "" << 0 << "";
    QTest::newRow("nothing kept") << "ab" << 0 << "... (2 more characters)";
    // Five characters in 14 bytes (2 + 2 + 4 + 2 + 4). Keeping three means cutting after byte 8,
    // and the note counts the remaining 2 characters, not their 6 bytes.
    QTest::newRow("characters of several bytes")
        << QStringLiteral("éé😀é😀") << 3 << QStringLiteral("éé😀... (2 more characters)");
    QTest::newRow("the cut after a character of four bytes")
        << QStringLiteral("a😀b") << 2 << QStringLiteral("a😀... (1 more characters)");
    // The rest is counted eight bytes at a time, then byte by byte: 45 bytes.
    QTest::newRow("a long rest of mixed characters")
        << QStringLiteral("a") + QStringLiteral("é😀xyz").repeated(5) << 1
        << QStringLiteral("a... (25 more characters)");
}

void TestMessageRouter::lines_are_cut()
{
    QFETCH(QString, text);
    QFETCH(int, limit);
    QFETCH(QString, expected);
    // The text goes in and comes back as UTF-8. A cut inside a character would leave broken bytes,
    // which decode to something other than the expected text.
    const std::string cut = logging::cut_line(text.toStdString(), std::size_t(limit));
    QCOMPARE(QString::fromStdString(cut), expected);
}

// A message of megabytes that nobody handles: the line says what it began
// with and how much more there was, and is no longer than a log line.
void TestMessageRouter::huge_message_is_logged_in_a_short_line()
{
    // An object with neither "method" nor "id", so it ends in the router's last debug line. Its
    // text alone is 1,048,576 characters long.
    const Json message = {{"note", {{"text", std::string(1 << 20, 'x')}}}};
    LogCapture log({"router"});
    auto logger = logging::named_logger("router");
    logger->set_level(spdlog::level::debug);
    MessageRouter router(logger);
    router.route(message, {});
    QCOMPARE(log.lines().size(), 1);
    const QString line = log.lines().first();
    const std::string full = one_line(message);
    // The message is cut at half the longest line, which leaves room for the words before it and
    // the note after it.
    const std::size_t kept = logging::max_line_characters / 2;
    // The message is plain ASCII, so bytes and characters are the same here. That is why substr()
    // and size() can stand in for counting characters.
    const QString expected = QStringLiteral("DEBUG Not sure what to do with recv message ") +
                             QString::fromStdString(full.substr(0, kept)) +
                             QStringLiteral("... (%1 more characters)").arg(full.size() - kept);
    QCOMPARE(line, expected);
    QVERIFY(line.size() < int(logging::max_line_characters));
}

void TestMessageRouter::refusal_reasons_data()
{
    QTest::addColumn<QString>("reply");
    // The dash stands for an empty optional, so that "no refusal" can be told from a refusal with
    // an empty text. A row whose real reason is "-" would be ambiguous.
    QTest::addColumn<QString>("reason"); // "-" when the reply is no refusal

    QTest::newRow("success") << R"({"id": 1, "result": {"reason": "success"}})"
                             << "-";
    QTest::newRow("a result without a reason") << R"({"id": 1, "result": {"status": 0}})"
                                               << "-";
    // The result is a bare number, so looking for a "reason" inside it has to be guarded by a
    // check that it is an object.
    QTest::newRow("a result that is no object") << R"({"id": 1, "result": 7})"
                                                << "-";
    // A null reason counts as an absent one and is not shown as the word "null".
    QTest::newRow("a null reason") << R"({"id": 1, "result": {"reason": null}})"
                                   << "-";
    QTest::newRow("refused with a reason")
        << R"({"id": 1, "result": {"reason": "Program is disabled"}})"
        << "Program is disabled";
    // A reason of another type still means refused, and is given as compact JSON.
    QTest::newRow("a reason that is no text") << R"({"id": 1, "result": {"reason": {"code": 3}}})"
                                              << R"({"code":3})";
    // Only the message of the error is passed on; its code does not appear in the reason.
    QTest::newRow("a JSON-RPC error")
        << R"({"id": 1, "error": {"code": -32601, "message": "Method not found"}})"
        << "Method not found";
    // The error is itself a text and is returned without the quotes JSON would put around it.
    QTest::newRow("an error without a message") << R"({"id": 1, "error": "busy"})"
                                                << "busy";
    QTest::newRow("not an object") << R"([1])"
                                   << "-";
}

void TestMessageRouter::refusal_reasons()
{
    QFETCH(QString, reply);
    QFETCH(QString, reason);
    const std::optional<std::string> found = refusal_reason(Json::parse(reply.toStdString()));
    QCOMPARE(found ? QString::fromStdString(*found) : QStringLiteral("-"), reason);
}

// This main creates no application object, so the tests must not rely on an event loop or queued
// calls.
QTEST_APPLESS_MAIN(TestMessageRouter)
#include "test_message_router.moc"
