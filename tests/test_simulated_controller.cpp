// The simulated controller through real WSS on loopback, as the client sees it.
#include "network_isolation.h"
#include "simulated_controller.h"

#include <QDeadlineTimer>
#include <QFloat16> // complete, for QCOMPARE on Json to weigh its conversions
#include <QSignalSpy>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>
#include <map>
#include <memory>
#include <set>
#include <zip.h>
#include <zlib.h>

namespace
{

// Upper limit in milliseconds for a single wait. A passing case goes on as soon as the awaited
// signal or message arrives, so raising the value slows down failing cases but not passing ones.
constexpr int wait_ms = 5000;
const QString user = QStringLiteral("operator");
// The non-ASCII letter makes the login depend on correct UTF-8 handling on both sides. The rows in
// login_data() spell this password out again, so both places have to change together.
const QString password = QStringLiteral("Pässwort-42");

// A WSS client that accepts exactly the simulator's self-signed certificate.
class Client : public QObject
{
public:
    explicit Client(const QSslCertificate& pinned)
    {
        socket_.ignoreSslErrors({QSslError(QSslError::SelfSignedCertificate, pinned)});
        // With exceptions turned off, a frame that is not JSON becomes a discarded value instead
        // of throwing inside the slot. It is still stored, so messages() shows that something
        // arrived, while the lookups below pass over it because it is not an object.
        connect(&socket_, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray& b) {
            messages_.push_back(Json::parse(b.begin(), b.end(), nullptr, false));
        });
        // Text frames are counted but not parsed. The simulator is expected to answer in binary
        // frames, so a reply sent as text would never be found by received() and the waiting call
        // would time out.
        connect(&socket_, &QWebSocket::textMessageReceived, this,
                [this](const QString&) { ++text_messages_; });
    }

    bool open(quint16 port, const QString& path = QStringLiteral("/api/rpc"))
    {
        // The spy exists before the connection attempt, so the signal cannot be missed. A true
        // result means that the WebSocket handshake finished. It says nothing about login, and
        // wrong_path_refused() ignores it and watches for the disconnect instead.
        QSignalSpy connected(&socket_, &QWebSocket::connected);
        socket_.open(QUrl(QStringLiteral("wss://127.0.0.1:%1%2").arg(port).arg(path)));
        return connected.wait(wait_ms);
    }

    QWebSocket& socket() { return socket_; }
    const std::vector<Json>& messages() const { return messages_; }
    int text_messages() const { return text_messages_; }

    // Sends without waiting, so several requests can be under way at once, and returns the id with
    // which reply() finds the answer. Ids run from 101 upwards, which keeps them apart from the
    // fixed ids 0 and 9 that some tests put into hand-written requests.
    int send(const std::string& method, const Json& params)
    {
        const int id = ++last_id_;
        send_raw(Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
        return id;
    }
    void send_raw(const Json& request)
    {
        // The blank lines in front are whitespace to a JSON parser. The "no prefix" row of
        // bad_frames_data() covers the same kind of request without them.
        socket_.sendTextMessage(QStringLiteral("\r\n\r\n") +
                                QString::fromStdString(request.dump()));
    }

    // The reply to request `id` received so far; null when none.
    Json received(const Json& id) const
    {
        // A message that has both an id and a method is a request from the other side, not a
        // reply, so it is skipped even when the id matches. The contains() check must come before
        // m["id"], because reading a missing key from a const object is not allowed.
        for (const Json& m : messages_)
            if (m.is_object() && m.contains("id") && m["id"] == id && !m.contains("method"))
                return m;
        return {};
    }
    // The reply to request `id`, waited for; null when none came.
    Json reply(const Json& id)
    {
        Json found;
        // The predicate stores each lookup in `found` as a side effect. After a timeout
        // wait_until() runs it one last time, so `found` is null exactly when no reply has
        // arrived.
        wait_until([&] { return !(found = received(id)).is_null(); });
        return found;
    }
    Json call(const std::string& method, const Json& params = Json::array())
    {
        return reply(send(method, params));
    }
    bool login(const QString& name = user, const QString& secret = password)
    {
        Json r = call("system_auth", {name.toStdString(), secret.toStdString()});
        // The defaults turn an error reply, which has no "result", into a plain false instead of
        // an exception.
        return r.value("result", Json::object()).value("reason", "") == "success";
    }

    // Collects the params of matching messages in order of arrival, from the whole life of the
    // client. Nothing is ever removed, so calling it again returns the earlier ones too.
    std::vector<Json> notifications(const std::string& method) const
    {
        std::vector<Json> found;
        for (const Json& m : messages_)
            if (m.is_object() && m.value("method", "") == method)
                found.push_back(m.value("params", Json()));
        return found;
    }
    // Holds as soon as at least `count` notifications are there. A test that needs an exact number
    // has to give extra ones time to arrive and then compare the size itself, as program_actions()
    // does.
    bool wait_for(const std::string& method, std::size_t count)
    {
        return wait_until([&] { return notifications(method).size() >= count; });
    }

    // Runs the event loop until `done` holds, waking at each message (qWaitFor polls).
    template <typename Predicate> bool wait_until(Predicate done)
    {
        // One deadline covers the whole loop. A steady stream of unrelated messages, such as
        // timeline logs, therefore cannot keep extending the wait.
        const QDeadlineTimer deadline(wait_ms);
        while (!done()) {
            // No events are processed between the check of done() and this line, so no message can
            // slip past unseen. The slot that stores messages was connected in the constructor,
            // ahead of this spy, so the message is already in messages_ when the wait ends.
            QSignalSpy arrived(&socket_, &QWebSocket::binaryMessageReceived);
            // When the time is up the condition is tried once more, so something that became true
            // at the last moment still counts.
            if (!arrived.wait(int(deadline.remainingTime())))
                return done();
        }
        return true;
    }

private:
    QWebSocket socket_;
    std::vector<Json> messages_;
    int text_messages_ = 0;
    int last_id_ = 100;
};

// Builds a ZIP archive in memory with the entries in the given order. The result is empty when the
// archive cannot be written or its buffer cannot be reopened.
QByteArray make_zip(const std::vector<std::pair<std::string, QByteArray>>& entries)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    // zip_close() gives up the archive's reference to the buffer. This extra reference keeps the
    // buffer alive so that the finished bytes can be read from it afterwards, and the
    // zip_source_free() at the end releases it.
    zip_source_keep(buffer);
    for (const auto& [name, content] : entries) {
        // The last argument, 0, leaves ownership of the data with the caller, and libzip does not
        // read it until zip_close(). The contents must stay alive and unchanged until then, which
        // holds because `entries` outlives the call.
        zip_source_t* source = zip_source_buffer(archive, content.constData(), content.size(), 0);
        zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    }
    QByteArray bytes;
    if (zip_close(archive) == 0 && zip_source_open(buffer) == 0) {
        // The size of the finished archive is found by seeking to the end and asking for the
        // position. The second seek goes back to the start, without which the read would return
        // nothing.
        zip_source_seek(buffer, 0, SEEK_END);
        bytes.resize(zip_source_tell(buffer));
        zip_source_seek(buffer, 0, SEEK_SET);
        zip_source_read(buffer, bytes.data(), bytes.size());
        zip_source_close(buffer);
    }
    zip_source_free(buffer);
    zip_error_fini(&error);
    return bytes;
}

// Every entry of a ZIP archive; empty when it is not one.
std::map<std::string, QByteArray> unzip(const QByteArray& bytes)
{
    std::map<std::string, QByteArray> entries;
    // The source borrows the bytes instead of copying them, so `bytes` has to outlive the archive
    // opened on it.
    zip_source_t* source = zip_source_buffer_create(bytes.constData(), bytes.size(), 0, nullptr);
    // ZIP_CHECKCONS adds stricter consistency checks on the archive's structure, so a badly built
    // archive fails to open here instead of being read as far as it goes.
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, nullptr);
    if (!archive) {
        // A failed open leaves the source with the caller, who must free it. After a successful
        // open it belongs to the archive, and zip_discard() releases both.
        zip_source_free(source);
        return entries;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, i, 0, &stat);
        QByteArray content(stat.size, '\0');
        zip_file_t* file = zip_fopen_index(archive, i, 0);
        zip_fread(file, content.data(), stat.size);
        zip_fclose(file);
        // The name in `stat` points into memory owned by the archive, so it has to be copied into
        // the map before zip_discard(). If two entries share a name, the later one replaces the
        // earlier, and the size of the map is then smaller than the number of entries.
        entries[stat.name] = content;
    }
    zip_discard(archive);
    return entries;
}

// Unpacks one complete gzip stream of at most 1 MiB of output (1 << 20 bytes). Damaged, cut-off or
// larger data gives an empty result.
QByteArray gunzip(const QByteArray& compressed)
{
    z_stream stream{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer. A bare zlib or raw
    // deflate stream is then rejected.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return {};
    QByteArray out(1 << 20, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.constData()));
    stream.avail_in = compressed.size();
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = out.size();
    // Z_FINISH asks for everything in a single call. Z_STREAM_END comes back only if the whole
    // stream fitted into `out` and its trailing checksum matched, so any other result is treated
    // as failure below.
    const int result = inflate(&stream, Z_FINISH);
    out.truncate(stream.total_out);
    inflateEnd(&stream);
    return result == Z_STREAM_END ? out : QByteArray();
}

QByteArray base64_strict(const std::string& text)
{
    // By default Qt skips characters that do not belong to Base64. Aborting on them means that a
    // stray character in a reply yields an empty array, which the callers' next checks then catch.
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? *decoded : QByteArray();
}

// Asks the simulator for a fresh list on each call, so the result shows the state at that moment.
// It is a copy that later events do not change, and null when no program has the name.
Json program_named(Client& client, const std::string& name)
{
    // On a mutable Json, operator[] adds a missing key as null. An error reply therefore ends up
    // as a null list, the loop runs zero times and the caller gets null, just as for an unknown
    // name.
    Json programs = client.call("programs")["result"]["value"];
    for (Json p : programs)
        if (p["name"] == name)
            return p;
    return {};
}

// Works like program_named(), but matches on the device's instance id, because names may be empty.
Json device_with_id(Client& client, const std::string& id)
{
    Json devices = client.call("devices", {false})["result"]["value"];
    for (Json d : devices)
        if (d["instanceId"] == id)
            return d;
    return {};
}

bool has_non_ascii(const std::string& text)
{
    // In UTF-8 each byte of a non-ASCII character has its top bit set: "ü" is C3 BC, and 0xC3 &
    // 0x80 is 0x80. The mask works whether char is signed or not.
    return std::any_of(text.begin(), text.end(), [](char c) { return (c & 0x80) != 0; });
}

} // namespace

namespace nlohmann
{
// Readable QCOMPARE failures (found through argument-dependent lookup).
char* toString(const ordered_json& value)
{
    // Qt Test takes over the returned string and frees it with delete[], so it has to come from
    // qstrdup() and must not point into the temporary dump.
    return qstrdup(value.dump().c_str());
}
} // namespace nlohmann

// Qt Test calls init() and cleanup() around each test function and each data row, so every case
// starts with its own simulator in its initial state and on its own port. Changes made by one
// case, such as a deleted program, do not reach the next. A slot whose name ends in _data fills
// the table for the slot named without that ending.
class TestSimulatedController : public QObject
{
    Q_OBJECT

private:
    // Made once in initTestCase() and handed to each simulator through options(), so the
    // certificate stays the same throughout the run.
    TlsIdentity identity_;
    std::unique_ptr<SimulatedController> sim_;

    SimulatedControllerOptions options() const
    {
        SimulatedControllerOptions o;
        // Port 0 lets the system choose a free port, so runs in parallel do not collide. Clients
        // have to ask the simulator for port() after listen().
        o.port = 0;
        o.username = user;
        o.password = password;
        o.identity = identity_;
        // Without the timeline no events appear on their own, which the tests that count
        // notifications exactly depend on. timeline() turns it back on.
        o.timeline = false;
        return o;
    }
    void start(SimulatedControllerOptions o)
    {
        // The old simulator is destroyed before the new one is built, so two never exist side by
        // side in sim_. This matters when a test calls start() again after init() has already done
        // so.
        sim_.reset();
        sim_ = std::make_unique<SimulatedController>(std::move(o));
        QString error;
        // On failure the macro records the error and by default returns from start() alone, not
        // from the function that called it.
        QVERIFY2(sim_->listen(&error), qPrintable(error));
    }
    // A connected, logged-in client.
    std::unique_ptr<Client> session()
    {
        auto client = std::make_unique<Client>(sim_->certificate());
        // Null stands for a failed connection as well as a refused login, so callers check the
        // pointer before using it. The client is a local of the test and is gone before cleanup()
        // destroys the simulator.
        if (!client->open(sim_->port()) || !client->login())
            return nullptr;
        return client;
    }

private Q_SLOTS:
    void initTestCase()
    {
        REQUIRE_ISOLATED_NETWORK();
        // The name has to be the address that Client::open() connects to. A certificate for
        // another name would raise a host name error, which the client does not ignore.
        identity_ = make_self_signed_identity(QStringLiteral("127.0.0.1"));
        QVERIFY(!identity_.certificate.isNull() && !identity_.key.isNull());
    }
    void init() { start(options()); }
    void cleanup() { sim_.reset(); }

    void certificate_names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("type");
        QTest::newRow("ip") << "127.0.0.1" << int(QSsl::IpAddressEntry);
        QTest::newRow("dns") << "controller.plant.test" << int(QSsl::DnsEntry);
    }
    void certificate_names()
    {
        QFETCH(QString, name);
        QFETCH(int, type);
        const TlsIdentity identity = make_self_signed_identity(name);
        const QSslCertificate& cert = identity.certificate;
        // Comparing with a list of one element also proves that there is no second name of this
        // type. An address has to be entered as an IP entry and not as a DNS name, which is why
        // the type is part of the row.
        QCOMPARE(cert.subjectAlternativeNames().values(QSsl::AlternativeNameEntryType(type)),
                 QStringList{name});
        QCOMPARE(cert.subjectInfo(QSslCertificate::CommonName), QStringList{name});
        QVERIFY(cert.isSelfSigned());
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // The validity is expected to begin about a day in the past, with an hour of tolerance
        // either way. For a certificate made at 12:00, a start between 11:00 and 13:00 on the
        // previous day passes.
        QVERIFY(cert.effectiveDate() <= now.addSecs(-23 * 3600));
        QVERIFY(cert.effectiveDate() >= now.addSecs(-25 * 3600));
        // The two days of slack leave room for an end date that is counted from the start a day
        // back instead of from now.
        QVERIFY(cert.expiryDate() >= now.addYears(10).addDays(-2));
        QCOMPARE(identity.key.type(), QSsl::PrivateKey);
    }

    void wrong_path_refused_data()
    {
        QTest::addColumn<QString>("path");
        // The rows show that the path has to match exactly: a shorter path, a longer one and one
        // in different case are all refused.
        QTest::newRow("root") << "/";
        QTest::newRow("prefix") << "/api";
        QTest::newRow("longer") << "/api/rpc/x";
        QTest::newRow("case") << "/API/RPC";
    }
    void wrong_path_refused()
    {
        QFETCH(QString, path);
        QSignalSpy connected(sim_.get(), &SimulatedController::client_connected);
        Client client(sim_->certificate());
        // Created before open(), because the simulator may close the connection while open() is
        // still waiting.
        QSignalSpy disconnected(&client.socket(), &QWebSocket::disconnected);
        client.open(sim_->port(), path);
        // A ping is answered even before login, so a reply to it would show that the simulator
        // serves this path.
        client.send("ping", Json::array());
        // wait() reports only a signal that arrives after it is called, so the count is checked
        // first for a disconnect that has already happened.
        QVERIFY(disconnected.count() > 0 || disconnected.wait(wait_ms));
        QCOMPARE(connected.count(), 0);
        QCOMPARE(sim_->client_count(), 0);
        QVERIFY(client.messages().empty());
    }

    void login_data()
    {
        QTest::addColumn<QByteArray>("params");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("right") << QByteArray(R"(["operator", "Pässwort-42"])") << true;
        QTest::newRow("wrong password") << QByteArray(R"(["operator", "Passwort-42"])") << false;
        // This row and the next differ from the right password by one character at the end, one
        // missing and one added. They fail if the comparison stops at the shorter length.
        QTest::newRow("password prefix") << QByteArray(R"(["operator", "Pässwort-4"])") << false;
        QTest::newRow("password longer") << QByteArray(R"(["operator", "Pässwort-421"])") << false;
        QTest::newRow("wrong user") << QByteArray(R"(["admin", "Pässwort-42"])") << false;
        QTest::newRow("swapped") << QByteArray(R"(["Pässwort-42", "operator"])") << false;
        QTest::newRow("empty") << QByteArray(R"(["", ""])") << false;
        QTest::newRow("user only") << QByteArray(R"(["operator"])") << false;
        QTest::newRow("object") << QByteArray(R"({"user": "operator"})") << false;
        QTest::newRow("null") << QByteArray("null") << false;
    }
    void login()
    {
        QFETCH(QByteArray, params);
        QFETCH(bool, accepted);
        Client client(sim_->certificate());
        QVERIFY(client.open(sim_->port()));
        Json auth = client.call("system_auth", Json::parse(params.toStdString()));
        QVERIFY(auth.contains("result"));
        QCOMPARE(auth["result"]["reason"] == "success", accepted);
        QVERIFY(!auth["result"].contains("status"));
        // A second request on the same connection checks that the reply to the login matches its
        // effect: a list after success, and error -32001 after a refusal.
        Json programs = client.call("programs");
        if (accepted) {
            QVERIFY(programs["result"]["value"].is_array());
        } else {
            QCOMPARE(programs["error"]["code"].get<int>(), -32001);
            QVERIFY(!programs.contains("result"));
        }
    }

    void before_login_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("params");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("programs") << QByteArray("programs") << QByteArray("[]") << false;
        QTest::newRow("devices") << QByteArray("devices") << QByteArray("[false]") << false;
        QTest::newRow("discovered") << QByteArray("discovered") << QByteArray("[]") << false;
        QTest::newRow("start") << QByteArray("start") << QByteArray(R"(["Pump station control"])")
                               << false;
        QTest::newRow("uploadStart")
            << QByteArray("uploadStart") << QByteArray(R"(["p", 5])") << false;
        // The expected error is "Not logged in" and not the -32601 that bad_frames_data() expects
        // for the same method after login. The login check therefore has to come before the method
        // lookup.
        QTest::newRow("unknown") << QByteArray("frobnicate") << QByteArray("[]") << false;
        QTest::newRow("ping") << QByteArray("ping") << QByteArray("[]") << true;
        QTest::newRow("heartbeat") << QByteArray("heartbeat") << QByteArray("null") << true;
    }
    void before_login()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, params);
        QFETCH(bool, allowed);
        Client client(sim_->certificate());
        QVERIFY(client.open(sim_->port()));
        Json reply = client.call(method.toStdString(), Json::parse(params.toStdString()));
        if (allowed) {
            QCOMPARE(reply["result"], Json({{"reason", "success"}}));
        } else {
            // The id is copied from the reply because call() chose it. Comparing the dumped text
            // also fixes the order of the members and rules out additional ones.
            Json expected = {{"jsonrpc", "2.0"},
                             {"id", reply.value("id", Json())},
                             {"error", {{"code", -32001}, {"message", "Not logged in"}}}};
            QCOMPARE(reply.dump(), expected.dump());
        }
        // Nothing changed behind the refusal.
        QVERIFY(client.login());
        // The "start" row names this very program, and a start that went through would have left
        // it in state STARTED.
        QCOMPARE(program_named(client, "Pump station control")["state"], "RUNNING");
    }

    void reply_keeps_request_id_data()
    {
        QTest::addColumn<QByteArray>("id");
        // Zero must not be taken for a missing id. The next row is 2^32 + 1, which would come back
        // as 1 if it were cut to 32 bits, and the last one has to stay a string.
        QTest::newRow("zero") << QByteArray("0");
        QTest::newRow("large") << QByteArray("4294967297");
        QTest::newRow("text") << QByteArray(R"("req-7")");
    }
    void reply_keeps_request_id()
    {
        QFETCH(QByteArray, id);
        Client client(sim_->certificate());
        QVERIFY(client.open(sim_->port()));
        Json request_id = Json::parse(id.toStdString());
        // The request has no params member at all, so this also covers a method that is called
        // without one.
        client.send_raw({{"jsonrpc", "2.0"}, {"id", request_id}, {"method", "ping"}});
        QCOMPARE(client.reply(request_id)["result"]["reason"], "success");
    }

    // The client logs in and lists at once, without waiting for the login reply.
    void list_replies()
    {
        Client client(sim_->certificate());
        QVERIFY(client.open(sim_->port()));
        // The four requests go out back to back. The three lists can succeed only if the simulator
        // finishes the login before it handles the next message of the same connection.
        const int auth = client.send("system_auth", {user.toStdString(), password.toStdString()});
        const int programs_id = client.send("programs", Json::array());
        const int devices_id = client.send("devices", {false});
        const int discovered_id = client.send("discovered", Json::array());
        QCOMPARE(client.reply(auth)["result"]["reason"], "success");

        Json programs = client.reply(programs_id)["result"];
        QCOMPARE(programs["reason"], "success");
        QVERIFY(!programs.contains("status"));
        QVERIFY(programs["value"].size() >= 6 && programs["value"].size() <= 8);
        const std::set<std::string> states{"DISABLED", "ENABLED", "ATTACHED", "DETACHED",
                                           "STARTING", "STARTED", "STOPPED",  "RUNNING",
                                           "CREATED",  "DELETED"};
        std::map<std::string, int> providers;
        bool non_ascii_name = false;
        for (Json p : programs["value"]) {
            for (const char* key :
                 {"id", "name", "state", "description", "provider", "scope", "script"})
                QVERIFY2(p[key].is_string(), key);
            QVERIFY(p["attached"].is_boolean() && p["disabled"].is_boolean());
            QVERIFY(p["envvars"].is_object());
            QVERIFY(states.count(p["state"]));
            ++providers[p["provider"].get<std::string>()];
            non_ascii_name |= has_non_ascii(p["name"].get<std::string>());
        }
        QCOMPARE(providers.size(), std::size_t(5)); // the four with badges and one other
        // This check has to follow the one on the size, because operator[] would add a missing
        // provider to the map and change the count.
        QVERIFY(providers["nodered"] >= 2);
        QVERIFY(non_ascii_name);

        Json devices = client.reply(devices_id)["result"];
        QCOMPARE(devices["code"], 0);
        QVERIFY(!devices.contains("status"));
        QVERIFY(devices["value"].size() >= 5 && devices["value"].size() <= 6);
        std::set<std::pair<std::string, bool>> seen;
        for (Json d : devices["value"]) {
            for (const char* key : {"instanceId", "driverId", "name", "description", "desc"})
                QVERIFY2(d[key].is_string(), key);
            for (const char* key : {"online", "mutable", "dynamic"}) {
                QVERIFY2(d[key].is_boolean(), key);
                seen.insert({key, d[key].get<bool>()});
            }
            // Adds a fourth flag to the three read in the loop. Four flags with two values each
            // make the 8 pairs expected below, so one flag that has the same value on all devices
            // is enough to fail.
            seen.insert({"empty name", d["name"] == ""});
        }
        QCOMPARE(seen.size(), std::size_t(8)); // every flag both ways, some names empty

        Json discovered = client.reply(discovered_id)["result"];
        // Unlike the other two lists, this one is the result itself, with no "value" member around
        // it.
        QVERIFY(discovered.is_array());
        QVERIFY(discovered.size() >= 3 && discovered.size() <= 4);
        for (Json d : discovered)
            for (const char* key : {"id", "realIP", "name", "location"})
                QVERIFY2(d[key].is_string(), key);
    }

    void program_actions_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("params");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QByteArray>("after"); // members listed afterwards; null: gone
        const QByteArray pump = R"(["Pump station control"])";
        QTest::newRow("start") << QByteArray("start")
                               << QByteArray(R"(["Conveyor line 2 sequencer"])")
                               << QStringList{"STARTING", "STARTED"}
                               << QByteArray(R"({"state": "STARTED"})");
        // Restarting a running program is reported as STARTING and STARTED, without a STOPPED in
        // between.
        QTest::newRow("restart") << QByteArray("restart") << pump
                                 << QStringList{"STARTING", "STARTED"}
                                 << QByteArray(R"({"state": "STARTED"})");
        QTest::newRow("stop") << QByteArray("stop") << pump << QStringList{"STOPPED"}
                              << QByteArray(R"({"state": "STOPPED"})");
        // The event word is not always the new state. After attaching, `attached` is true while
        // the state still reads DETACHED, and after detaching in the next row the state stays
        // RUNNING.
        QTest::newRow("attach") << QByteArray("attach")
                                << QByteArray(R"(["Packaging line alarms"])")
                                << QStringList{"ATTACHED"}
                                << QByteArray(R"({"attached": true, "state": "DETACHED"})");
        QTest::newRow("detach") << QByteArray("detach") << pump << QStringList{"DETACHED"}
                                << QByteArray(R"({"attached": false, "state": "RUNNING"})");
        QTest::newRow("disable") << QByteArray("disabled")
                                 << QByteArray(R"(["Pump station control", true])")
                                 << QStringList{"DISABLED"} << QByteArray(R"({"disabled": true})");
        QTest::newRow("enable") << QByteArray("disabled")
                                << QByteArray(R"(["MQTT to OPC UA bridge", false])")
                                << QStringList{"ENABLED"} << QByteArray(R"({"disabled": false})");
        QTest::newRow("delete") << QByteArray("delete")
                                << QByteArray(R"(["Kühlwasser-Überwachung"])")
                                << QStringList{"DELETED"} << QByteArray("null");
    }
    void program_actions()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, params);
        QFETCH(QStringList, events);
        QFETCH(QByteArray, after);
        const auto client = session();
        QVERIFY(client);
        Json args = Json::parse(params.toStdString());
        const std::string name = args[0];
        // Read before the action, because the events carry the program's id and after a delete the
        // list no longer gives it.
        Json before = program_named(*client, name);
        QVERIFY(before.is_object());

        QCOMPARE(client->call(method.toStdString(), args)["result"], Json({{"reason", "success"}}));
        QVERIFY(client->wait_for("onProgramEvent", events.size()));
        // wait_for() returns once enough events are there. The pause gives surplus ones time to
        // arrive, so that the exact count below can catch them.
        QTest::qWait(50); // no further events
        auto received = client->notifications("onProgramEvent");
        QCOMPARE(int(received.size()), events.size());
        for (int i = 0; i < events.size(); ++i) {
            QCOMPARE(received[i]["id"], before["id"]);
            QCOMPARE(QString::fromStdString(received[i]["event"].get<std::string>()), events[i]);
        }
        const Json listed = program_named(*client, name);
        const Json expected = Json::parse(after.toStdString());
        if (expected.is_null())
            QVERIFY(listed.is_null());
        // Only the members named in the row are compared, and the others are left unchecked. For a
        // null expectation there are no items, so the loop does nothing.
        for (const auto& [key, value] : expected.items())
            QCOMPARE(listed[key], value);
    }

    void program_action_unknown_name_data()
    {
        QTest::addColumn<QByteArray>("method");
        for (const char* method : {"start", "stop", "restart", "attach", "delete"})
            QTest::newRow(method) << QByteArray(method);
    }
    void program_action_unknown_name()
    {
        QFETCH(QByteArray, method);
        const auto client = session();
        QVERIFY(client);
        Json reply = client->call(method.toStdString(), {"No such program"});
        QCOMPARE(reply["result"], Json({{"reason", "Program not found"}}));
        // The demo data starts with 8 programs, so this shows that nothing was added or removed.
        // upload_end_refused() relies on the same number, and both change with the data.
        QCOMPARE(client->call("programs")["result"]["value"].size(), std::size_t(8));
        QVERIFY(client->notifications("onProgramEvent").empty());
    }

    void upload_data()
    {
        QTest::addColumn<QByteArray>("manifest");
        QTest::addColumn<QString>("script_file");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("provider");
        // The rows cover both places where a manifest may hold its members, at the top or under
        // ".metadata", and different script file names for different providers. The last row
        // reuses the id of an existing program.
        QTest::newRow("id at the top")
            << QByteArray(R"({"id": "upl-7", "name": "Dosing pump", "provider": "python"})")
            << "main.py"
            << "upl-7"
            << "Dosing pump"
            << "python";
        QTest::newRow("id under metadata")
            << QByteArray(
                   R"({".metadata": {"id": "upl-8", "name": "Line 3", "provider": "nodered"}})")
            << "flows.json"
            << "upl-8"
            << "Line 3"
            << "nodered";
        QTest::newRow("replaces a program")
            << QByteArray(
                   R"({"id": "pump-station-control", "name": "Pump station v2", "provider": "groovy"})")
            << "main.groovy"
            << "pump-station-control"
            << "Pump station v2"
            << "groovy";
    }
    void upload()
    {
        QFETCH(QByteArray, manifest);
        QFETCH(QString, script_file);
        QFETCH(QString, id);
        QFETCH(QString, name);
        QFETCH(QString, provider);
        const auto client = session();
        QVERIFY(client);
        const std::size_t programs_before = client->call("programs")["result"]["value"].size();
        QByteArray script;
        // The numbers vary from line to line (0, 919, 838, 757 and so on), so the script does not
        // compress to almost nothing. The "Ä" checks that non-ASCII text survives the archive and
        // the later listing.
        for (int i = 0; i < 200; ++i)
            script += "// line " + QByteArray::number(i * 7919 % 1000) + " Ä\n";
        const QByteArray archive =
            make_zip({{"program.json", manifest}, {script_file.toStdString(), script}});
        // A size above 100 also keeps `third` below from being zero, which would make the slice
        // loop endless.
        QVERIFY(archive.size() > 100);

        const std::string program_id = id.toStdString();
        QCOMPARE(client->call("uploadStart", {program_id, archive.size()})["result"],
                 Json({{"status", 0}}));
        const qsizetype third = archive.size() / 3;
        for (qsizetype offset = 0; offset < archive.size(); offset += third) {
            // The division rounds down, so a short remainder may follow the three equal slices. An
            // archive of 1000 bytes goes out as 333, 333, 333 and 1, and std::min() cuts the last
            // slice to what is left.
            const QByteArray slice = archive.mid(offset, std::min(third, archive.size() - offset));
            Json bytes = Json::array();
            for (char c : slice)
                bytes.push_back(static_cast<unsigned char>(c));
            Json reply = client->call("uploadSlice", {program_id, offset, slice.size(), bytes});
            QCOMPARE(reply["result"]["status"], 0);
        }
        QCOMPARE(client->call("uploadEnd", {program_id})["result"]["status"], 0);

        QCOMPARE(sim_->uploaded_archive(id), archive);
        QVERIFY(client->wait_for("onProgramEvent", 1));
        // A program that replaces another one is also announced as CREATED, with the same id.
        QCOMPARE(client->notifications("onProgramEvent").back(),
                 Json({{"id", program_id}, {"event", "CREATED"}}));
        Json listed = program_named(*client, name.toStdString());
        QCOMPARE(listed["id"], program_id);
        QCOMPARE(listed["provider"], provider.toStdString());
        QCOMPARE(listed["script"], script.toStdString());
        // The simulator is expected to match programs by id and not by name. The same id under a
        // new name leaves the number of programs as it was, and a new id adds one.
        const bool replaced = id == "pump-station-control";
        QCOMPARE(client->call("programs")["result"]["value"].size(),
                 programs_before + (replaced ? 0 : 1));
    }

    void upload_slice_refused_data()
    {
        QTest::addColumn<QByteArray>("slice"); // params of uploadSlice, for a 10-byte upload of "p"
        // Nothing has been received when the slice arrives, so the next valid offset is 0. Apart
        // from the last row, each row breaks a single rule. In "past the end", for example, the 11
        // bytes agree with the stated length but exceed the announced 10.
        QTest::newRow("offset skips ahead") << QByteArray(R"(["p", 1, 2, [1, 2]])");
        QTest::newRow("length disagrees") << QByteArray(R"(["p", 0, 3, [1, 2]])");
        QTest::newRow("past the end") << QByteArray(R"(["p", 0, 11, [0,0,0,0,0,0,0,0,0,0,0]])");
        QTest::newRow("not a byte") << QByteArray(R"(["p", 0, 2, [1, 256]])");
        QTest::newRow("negative") << QByteArray(R"(["p", 0, 1, [-1]])");
        QTest::newRow("not started") << QByteArray(R"(["q", 0, 1, [1]])");
    }
    void upload_slice_refused()
    {
        QFETCH(QByteArray, slice);
        const auto client = session();
        QVERIFY(client);
        QCOMPARE(client->call("uploadStart", {"p", 10})["result"]["status"], 0);
        Json refused = client->call("uploadSlice", Json::parse(slice.toStdString()));
        QVERIFY(refused["result"]["status"].is_number());
        // A refused slice is reported by a non-zero status inside a normal result, not by a
        // JSON-RPC error.
        QVERIFY(refused["result"]["status"] != 0);
        // The upload goes on from where it was.
        QCOMPARE(client->call("uploadSlice", {"p", 0, 2, {7, 8}})["result"]["status"], 0);
    }

    void upload_end_refused_data()
    {
        QTest::addColumn<QByteArray>("archive");
        QTest::addColumn<int>("sent"); // bytes sent before uploadEnd
        const QByteArray without_manifest = make_zip({{"main.py", "print('hi')\n"}});
        const QByteArray bad_manifest = make_zip({{"program.json", "[1, 2"}});
        const QByteArray no_id = make_zip({{"program.json", R"({"name": "x"})"}});
        // 10 means that just the first 10 bytes are sent although the full size was announced, and
        // -1 means the whole array. The refusal then has to come from the content and not from
        // missing bytes.
        QTest::newRow("incomplete") << without_manifest << 10;
        QTest::newRow("not a zip") << QByteArray("definitely not an archive") << -1;
        QTest::newRow("no program.json") << without_manifest << -1;
        QTest::newRow("broken program.json") << bad_manifest << -1;
        QTest::newRow("no id") << no_id << -1;
    }
    void upload_end_refused()
    {
        QFETCH(QByteArray, archive);
        QFETCH(int, sent);
        const auto client = session();
        QVERIFY(client);
        const QByteArray part = sent < 0 ? archive : archive.left(sent);
        Json bytes = Json::array();
        for (char c : part)
            bytes.push_back(static_cast<unsigned char>(c));
        QCOMPARE(client->call("uploadStart", {"up", archive.size()})["result"]["status"], 0);
        // The slice itself is valid in all rows and must be accepted, so that the refusal checked
        // below clearly belongs to uploadEnd.
        QCOMPARE(client->call("uploadSlice", {"up", 0, part.size(), bytes})["result"]["status"], 0);
        Json end = client->call("uploadEnd", {"up"});
        QVERIFY(end["result"]["status"] != 0);
        QVERIFY(end["result"]["reason"].is_string());
        // After a refusal neither the archive nor a program may be left behind, which this line
        // and the next check.
        QVERIFY(sim_->uploaded_archive("up").isEmpty());
        QCOMPARE(client->call("programs")["result"]["value"].size(), std::size_t(8));
    }

    void download_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("script_file");
        QTest::newRow("python") << "Pump station control"
                                << "main.py";
        QTest::newRow("groovy") << "Conveyor line 2 sequencer"
                                << "main.groovy";
        QTest::newRow("javascript") << "Boiler temperature logger"
                                    << "main.js";
        QTest::newRow("nodered") << "Tank level dashboard"
                                 << "flows.json";
        QTest::newRow("non-ASCII name") << "Kühlwasser-Überwachung"
                                        << "main.py";
    }
    void download()
    {
        QFETCH(QString, name);
        QFETCH(QString, script_file);
        const auto client = session();
        QVERIFY(client);
        Json program = program_named(*client, name.toStdString());
        // A successful download returns the Base64 text directly as the result, without an object
        // around it.
        Json result = client->call("download", {name.toStdString()})["result"];
        QVERIFY(result.is_string());
        const auto entries = unzip(base64_strict(result.get<std::string>()));
        // Exactly two entries are expected, the manifest and the script. The name of the script
        // file depends on the provider, as the rows show.
        QCOMPARE(entries.size(), std::size_t(2));
        const QByteArray manifest = entries.at("program.json");
        Json metadata = Json::parse(manifest.begin(), manifest.end(), nullptr, false);
        QCOMPARE(metadata["id"], program["id"]);
        QCOMPARE(metadata["name"], program["name"]);
        QCOMPARE(metadata["provider"], program["provider"]);
        QCOMPARE(entries.at(script_file.toStdString()).toStdString(),
                 program["script"].get<std::string>());
    }

    void download_unknown_program()
    {
        const auto client = session();
        QVERIFY(client);
        Json reply = client->call("download", {"No such program"});
        // An unknown name is answered with a JSON-RPC error here, whereas the program actions
        // return a normal result with a reason.
        QVERIFY(reply["error"]["code"].is_number_integer());
        QVERIFY(!reply.contains("result"));
    }

    void describe_data()
    {
        QTest::addColumn<QString>("device");
        QTest::newRow("sensor") << "temp-boiler-1";
        QTest::newRow("nameless") << "conveyor-enc-2";
        QTest::newRow("offline") << "opcua-link";
    }
    void describe()
    {
        QFETCH(QString, device);
        const auto client = session();
        QVERIFY(client);
        Json result = client->call("describe", {device.toStdString(), true})["result"];
        QCOMPARE(result["code"], 0);
        // The description is nested: UTF-8 text, compressed with gzip, then encoded as Base64. A
        // fault in either outer layer makes the helpers return an empty array, which the next
        // check reports.
        const QByteArray text = gunzip(base64_strict(result["value"].get<std::string>()));
        QVERIFY(!text.isEmpty());
        // In stateless mode a character cut off at the end counts as an error instead of being
        // kept for a later call.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // Assigning to a QString is what runs the decoder. With `auto` the decoding would be put
        // off and hasError() below would be asked too early.
        const QString decoded = utf8(text);
        QVERIFY(!utf8.hasError());
        QVERIFY(has_non_ascii(text.toStdString()));
        QVERIFY(decoded.contains(device));
        QVERIFY(decoded.count(QLatin1Char('\n')) > 3);
    }

    void describe_unknown_device()
    {
        const auto client = session();
        QVERIFY(client);
        Json result = client->call("describe", {"no-such-device", true})["result"];
        QVERIFY(result["code"] != 0);
        QVERIFY(!result.contains("value"));
    }

    void delete_device_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<bool>("removed");
        QTest::newRow("mutable") << "temp-boiler-1" << true;
        QTest::newRow("immutable") << "modbus-gw-01" << false;
        QTest::newRow("unknown") << "no-such-device" << false;
    }
    void delete_device()
    {
        QFETCH(QString, device);
        QFETCH(bool, removed);
        const auto client = session();
        QVERIFY(client);
        const std::string id = device.toStdString();
        // Tells a device that cannot be removed from one that never existed. The last check
        // expects the immutable device to be still listed (true && !false), and the removed and
        // the unknown one to be absent.
        const bool existed = device_with_id(*client, id).is_object();
        Json result = client->call("deleteDevice", {id})["result"];
        QCOMPARE(result["code"] == 0, removed);
        if (removed) {
            QVERIFY(client->wait_for("onDeviceEvent", 1));
            QCOMPARE(client->notifications("onDeviceEvent")[0],
                     Json({{"id", id}, {"event", "REMOVED"}}));
        } else {
            QVERIFY(result["reason"].is_string());
        }
        QCOMPARE(device_with_id(*client, id).is_object(), existed && !removed);
    }

    void bad_frames_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<bool>("binary");
        QTest::addColumn<int>("answer"); // to id 9: 1 none, 0 a result, else the error code
        QTest::newRow("not JSON") << QByteArray("\r\n\r\nhello") << false << 1;
        QTest::newRow("truncated")
            << QByteArray("\r\n\r\n{\"id\": 9, \"method\": \"pi") << false << 1;
        QTest::newRow("array") << QByteArray("\r\n\r\n[{\"id\": 9, \"method\": \"ping\"}]") << false
                               << 1;
        QTest::newRow("empty") << QByteArray() << false << 1;
        // 100000 nested arrays are valid JSON, so this row is about depth and not syntax. The
        // simulator has to survive it and still answer the ping that follows.
        QTest::newRow("deeply nested")
            << QByteArray("\r\n\r\n") + QByteArray(100000, '[') + QByteArray(100000, ']') << false
            << 1;
        // The same request would be answered in a text frame. In a binary frame it gets no reply,
        // and frame_received is not emitted for it either.
        QTest::newRow("binary request")
            << QByteArray("\r\n\r\n{\"jsonrpc\": \"2.0\", \"id\": 9, \"method\": \"ping\"}") << true
            << 1;
        QTest::newRow("no prefix")
            << QByteArray(R"({"jsonrpc": "2.0", "id": 9, "method": "ping"})") << false << 0;
        QTest::newRow("no method")
            << QByteArray("\r\n\r\n{\"jsonrpc\": \"2.0\", \"id\": 9}") << false << -32600;
        QTest::newRow("method not text")
            << QByteArray("\r\n\r\n{\"id\": 9, \"method\": 5}") << false << -32600;
        // This request has no "jsonrpc" member, yet the expected error concerns the method. A
        // missing version is therefore not a reason for refusal.
        QTest::newRow("unknown method")
            << QByteArray("\r\n\r\n{\"id\": 9, \"method\": \"frobnicate\", \"params\": []}")
            << false << -32601;
        QTest::newRow("params of the wrong kind")
            << QByteArray("\r\n\r\n{\"id\": 9, \"method\": \"start\", \"params\": {\"n\": 1}}")
            << false << -32602;
        // A well-formed ping with 17 MiB of padding, which gets no answer because of its size. The
        // connection must stay open, as the next ping shows.
        QTest::newRow("huge") << QByteArray(
                                     "\r\n\r\n{\"id\": 9, \"method\": \"ping\", \"pad\": \"") +
                                     QByteArray(17 * 1024 * 1024, 'x') + "\"}"
                              << false << 1;
    }
    void bad_frames()
    {
        QFETCH(QByteArray, frame);
        QFETCH(bool, binary);
        QFETCH(int, answer);
        const auto client = session();
        QVERIFY(client);
        // Created after session(), so the login frame is not counted. What remains is the frame
        // under test plus the ping, which makes 2, or the ping alone when the first frame was
        // binary.
        QSignalSpy frames(sim_.get(), &SimulatedController::frame_received);
        if (binary)
            client->socket().sendBinaryMessage(frame);
        else
            client->socket().sendTextMessage(QString::fromUtf8(frame));
        const int later = client->send("ping", Json::array());
        // Waiting for this reply proves that the connection outlived the frame. It also removes
        // the need for a timeout in the cases where no answer is expected.
        QCOMPARE(client->reply(later)["result"]["reason"], "success");
        QCOMPARE(frames.count(), binary ? 1 : 2);

        // Replies go out in request order: any answer to id 9 came before the ping's.
        Json reply = client->received(9);
        if (answer == 1) {
            QVERIFY(reply.is_null());
        } else if (answer == 0) {
            QCOMPARE(reply["result"]["reason"], "success");
        } else {
            QCOMPARE(reply["error"]["code"].get<int>(), answer);
            QVERIFY(reply["error"]["message"].is_string());
        }
    }

    void timeline()
    {
        auto o = options();
        o.timeline = true;
        o.timeline_interval_ms = 10;
        // Replaces the simulator that init() started without a timeline. Clients must be created
        // after this, since they need the new port.
        start(o);
        const auto listener = session();
        QVERIFY(listener);
        // This client connects but never logs in. The last check of the test expects that it has
        // received nothing, neither logs nor events.
        Client stranger(sim_->certificate());
        QVERIFY(stranger.open(sim_->port()));
        std::set<std::string> running;
        Json programs = listener->call("programs")["result"]["value"];
        for (Json p : programs)
            if (p["state"] == "RUNNING" || p["state"] == "STARTED")
                running.insert(p["id"].get<std::string>());
        // Two device events are enough to see one device go offline and come back. The log lines
        // examined below are those that arrived up to this point.
        QVERIFY(listener->wait_for("onDeviceEvent", 2));
        auto device_events = listener->notifications("onDeviceEvent");
        QCOMPARE(device_events[0]["event"], "OFFLINE");
        QCOMPARE(device_events[1]["event"], "ONLINE");
        QCOMPARE(device_events[0]["id"], device_events[1]["id"]);

        std::map<QString, int> levels;
        for (Json line : listener->notifications("log")) {
            QVERIFY(running.count(line["programId"].get<std::string>()));
            const QString text = QString::fromStdString(line["log"].get<std::string>());
            for (const QString level : {"[INFO]", "[WARN]", "[ERROR]"})
                levels[level] += text.contains(level);
        }
        QVERIFY(levels["[WARN]"] > 0);
        // Informational lines have to clearly outnumber the rest. With 3 warnings and 1 error, at
        // least 9 are needed, since 2 * (3 + 1) is 8.
        QVERIFY(levels["[INFO]"] > 2 * (levels["[WARN]"] + levels["[ERROR]"]));

        // Every event word a card knows comes by on its own within two minutes
        // of timeline (1.2 s here).
        const std::set<std::string> words{"STOPPED", "STARTING", "STARTED",  "RUNNING", "DISABLED",
                                          "ENABLED", "DETACHED", "ATTACHED", "CREATED", "DELETED"};
        std::set<std::string> seen;
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (Json event : listener->notifications("onProgramEvent"))
                    seen.insert(event["event"].get<std::string>());
                // Comparing for equality also rejects unknown words: once one is in `seen`, the
                // sets can never match and the wait runs out.
                return seen == words;
            },
            10000));
        QVERIFY(stranger.messages().empty());
    }

    void test_hooks()
    {
        QSignalSpy connected(sim_.get(), &SimulatedController::client_connected);
        QSignalSpy disconnected(sim_.get(), &SimulatedController::client_disconnected);
        Client client(sim_->certificate());
        QVERIFY(client.open(sim_->port()));
        // The simulator's signal may come before or after the client's own, so an earlier one is
        // accepted through the count before waiting for a new one.
        QVERIFY(connected.count() == 1 || connected.wait(wait_ms));
        QCOMPARE(sim_->client_count(), 1);

        // The client has not logged in here, so these two calls reach any connected client, unlike
        // the timeline events.
        sim_->send_binary_to_all(R"({"jsonrpc": "2.0", "method": "hello"})");
        sim_->send_text_to_all(QStringLiteral("plain text"));
        QVERIFY(client.wait_for("hello", 1));
        // wait_until() wakes up for binary messages only and would sleep through a text frame, so
        // this wait polls instead.
        QVERIFY(QTest::qWaitFor([&] { return client.text_messages() == 1; }, wait_ms));

        QSignalSpy closed(&client.socket(), &QWebSocket::disconnected);
        sim_->abort_all_clients();
        QVERIFY(closed.wait(wait_ms));
        QCOMPARE(disconnected.count(), 1);
        QCOMPARE(sim_->client_count(), 0);
    }

    void data_file_data()
    {
        QTest::addColumn<QByteArray>("content"); // null: no file
        QTest::addColumn<QString>("error");      // empty: listens
        // The second column is a piece of text that the error message has to contain. In the row
        // with the unknown provider it is the position of the faulty entry, "programs[0]".
        QTest::newRow("missing") << QByteArray() << "demo data";
        QTest::newRow("not JSON") << QByteArray("{\"programs\": [") << "not valid JSON";
        QTest::newRow("no devices")
            << QByteArray(R"({"programs": [], "discovered": []})") << "devices";
        QTest::newRow("unknown provider")
            << QByteArray(R"({"programs": [{"id": "a", "name": "A", "state": "STOPPED",
                 "attached": true, "disabled": false, "provider": "cobol"}],
                 "devices": [], "discovered": []})")
            << "programs[0]";
        QTest::newRow("valid") << QByteArray(
                                      R"({"programs": [{"id": "a", "name": "A", "state": "STOPPED",
                 "attached": true, "disabled": false, "provider": "groovy"}],
                 "devices": [], "discovered": []})")
                               << "";
    }
    void data_file()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, error);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("data.json"));
        // A null array means that no file is created at all, which differs from an empty file. The
        // file object lives in this block, so its content is flushed and closed before the
        // simulator reads it.
        if (!content.isNull()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        auto o = options();
        o.data_file = path;
        // A second simulator beside the one from init(). Both ask for port 0, so they do not get
        // in each other's way.
        SimulatedController sim(o);
        QString reason;
        QCOMPARE(sim.listen(&reason), error.isEmpty());
        if (!error.isEmpty()) {
            // The message has to name the problem as well as the file, so that a user can tell
            // which file to correct.
            QVERIFY2(reason.contains(error) && reason.contains(path), qPrintable(reason));
            return;
        }
        Client client(sim.certificate());
        QVERIFY(client.open(sim.port()));
        QVERIFY(client.login());
        Json programs = client.call("programs")["result"]["value"];
        // One program instead of the usual 8 shows that the file replaces the built-in data and is
        // not added to it.
        QCOMPARE(programs.size(), std::size_t(1));
        QCOMPARE(programs[0]["provider"], "groovy");
    }

    void empty_password_refused()
    {
        auto o = options();
        o.password.clear();
        SimulatedController sim(o);
        QString reason;
        // An empty password must keep the simulator from listening at all, and it has to give a
        // reason. The options are otherwise those of the working cases, so the password is the
        // only cause.
        QVERIFY(!sim.listen(&reason));
        QVERIFY(!reason.isEmpty());
    }
};

// Creates a core application without a GUI, which supplies the event loop that the sockets and
// signal spies need. The .moc file has to be included below because the class with Q_OBJECT is
// defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestSimulatedController)
#include "test_simulated_controller.moc"
