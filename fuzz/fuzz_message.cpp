// A message from the controller through the receive path and the reply
// router: the connection object decodes the bytes, and every route the window
// registers runs on what it passes on, against a table of recorded requests.
#include "devices/descriptor_payload.h"
#include "devices/device_listing.h"
#include "discovered/discovered_listing.h"
#include "fuzz_support.h"
#include "link/json_frame.h"
#include "link/message_router.h"
#include "link/orvane_connection.h"
#include "logs/monitor_filter.h"
#include "programs/program_download.h"
#include "programs/program_events.h"
#include "programs/program_listing.h"

#include <QHash>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <stdexcept>

namespace
{

// The listing functions get this as their predicate. It keeps no state and is false for every
// string, so entries from one input cannot change how the next input's are judged.
bool nothing_known(const QString&)
{
    return false;
}

// The parts of the window that take messages apart, without its widgets.
class Receiver
{
public:
    // Slots and routes are in place before the requests go out at the end, so whatever `lookup`
    // announces during those sends reaches record(). The lambdas hold `this`, so the object must
    // stay at one address.
    Receiver()
        : router(fuzz::quiet_logger("Fuzz router"))
    {
        QObject::connect(&client.signals, &WorkerSignals::lookup,
                         [this](const Json& announcement) { record(announcement); });
        // The table is consulted when a message arrives, not when the slot is connected, so it
        // includes the requests recorded after this line.
        QObject::connect(&client.signals, &WorkerSignals::received,
                         [this](const Json& message) { router.route(message, requests); });
        register_routes();
        // Ids 0, 1, 2 ... in this order: the seed corpus answers them.
        for (const char* request : {
                 R"({"method": "system_auth", "params": ["admin", "secret"]})",
                 R"({"method": "programs", "params": []})",
                 R"({"method": "delete", "params": ["blink", "count"]})",
                 R"({"method": "download", "params": ["blink"]})",
                 R"({"method": "devices", "params": []})",
                 R"({"method": "describe", "params": ["dev-1", true]})",
                 R"({"method": "discovered", "params": []})",
                 R"({"method": "start", "params": ["blink"]})",
                 R"({"method": "uploadSlice", "params": ["blink", 0, 2, "UEsDBA=="]})",
                 R"({"method": "ping", "params": []})",
                 R"({"method": 7, "params": {}})",
                 R"(["not", "an", "object"])",
             })
            client.send(Json::parse(request));
    }

    void receive(const QByteArray& bytes) { client.recv(bytes); }

private:
    // As the window records each request under its numeric id.
    void record(const Json& announcement)
    {
        // The key is the id as text and the value is the request: {"3": {...}} is stored under 3.
        // A key that is not a whole number, such as "abc", is skipped, and a repeated id replaces
        // the earlier request.
        for (const auto& [key, request] : announcement.items()) {
            bool ok = false;
            const qint64 id = QString::fromStdString(key).toLongLong(&ok);
            if (ok)
                requests.insert(id, kept_for_routing(request));
        }
    }

    // The handlers differ in strictness. Those using at() throw when a member is missing or its
    // parent is no object; those using find() get end() in both cases and return quietly.
    void register_routes()
    {
        // Whatever differs from the text "success" is formatted, including a number, a list or
        // null, so one_line() meets every JSON type here.
        router.on_reply("system_auth", [](const Json& reply, const Json&) {
            const Json& reason = reply.at("result").at("reason");
            if (reason != "success")
                (void)one_line(reason);
        });
        for (const char* method : {"stop", "restart", "start", "uploadSlice", "ping"})
            router.ignore_reply(method);
        // "value" is read only after a "success", so a refusal may leave it out without raising an
        // exception.
        router.on_reply("programs", [](const Json& reply, const Json&) {
            const Json& result = reply.at("result");
            if (result.at("reason") == "success")
                new_program_entries(result.at("value"), true, nothing_known);
        });
        // The deleted names come from the recorded request, not from the reply. For id 2 the
        // request was sent with "blink" and "count", and the reply only says whether it succeeded.
        router.on_reply("delete", [](const Json& reply, const Json& request) {
            if (reply.at("result").at("reason") != "success")
                return;
            for (const Json& name : request.at("params"))
                (void)name.is_string();
        });
        // A reply without "result" is passed on as null instead of being dropped, so extraction
        // meets that case too. Clearing afterwards keeps one download's files away from the next.
        router.on_reply("download", [this](const Json& reply, const Json&) {
            const auto result = reply.find("result");
            extract_downloaded_program(result != reply.end() ? *result : Json(), downloads.path());
            downloads.clear();
        });
        router.on_reply("devices", [](const Json& reply, const Json&) {
            const Json& result = reply.at("result");
            if (result.at("code") == 0)
                new_device_entries(result.at("value"), nothing_known);
        });
        // An absent "code" counts as success, just like 0, while 5 or the text "0" ends the
        // handler. Only a text "value" reaches the decoder.
        router.on_reply("describe", [](const Json& reply, const Json&) {
            const auto result = reply.find("result");
            if (result == reply.end() || !result->is_object())
                return;
            if (const auto code = result->find("code"); code != result->end() && *code != 0)
                return;
            if (const auto value = result->find("value");
                value != result->end() && value->is_string())
                decode_descriptor(QByteArray::fromStdString(value->get<std::string>()));
        });
        // The result is the bare list here, with no "reason" or "code" around it. An empty list
        // stops before the listing function.
        router.on_reply("discovered", [](const Json& reply, const Json&) {
            const Json& result = reply.at("result");
            if (result.is_array() && !result.empty())
                new_discovered_entries(result, nothing_known);
        });
        // Both members must be text, since get<std::string>() throws on other types. "id" is
        // converted first, so a message with a bad id never reaches program_event_effect().
        router.on_notification("onProgramEvent", [](const Json& message) {
            const Json& params = message.at("params");
            (void)QString::fromStdString(params.at("id").get<std::string>());
            program_event_effect(QString::fromStdString(params.at("event").get<std::string>()));
        });
        router.on_notification("log", [this](const Json& message) {
            const auto params = message.find("params");
            if (params == message.end() || !params->is_object())
                return;
            const auto log = params->find("log");
            if (log == params->end() || !log->is_string())
                return;
            // The filter sees the line first, and only a line it shows is split into pieces.
            const QString line = QString::fromStdString(log->get<std::string>());
            if (!monitor.shows(line))
                return;
            // An absent or null "programId" leaves this empty. Text is taken as it is, and any
            // other type goes through one_line(), so a number is still passed on as text.
            std::optional<QString> program_id;
            if (const auto id = params->find("programId"); id != params->end() && !id->is_null())
                program_id = QString::fromStdString(id->is_string() ? id->get<std::string>()
                                                                    : one_line(*id));
            // The time is a constant, so the outcome does not depend on when the input runs.
            monitor_pieces(QStringLiteral("12:00:00.000000"), line, program_id);
        });
    }

    OrvaneClient client{nullptr};
    MessageRouter router;
    QHash<qint64, Json> requests;
    MonitorFilter monitor{{"all output", "info", "warn", "error"}, "warn"};
    fuzz::ScratchFolder downloads;
};

// The message reader must read exactly what nlohmann's own parser reads,
// member order and repeated names included, and refuse what it refuses (and
// beyond that only what nests too deep).
void expect_same_reading(const QByteArray& bytes)
{
    // Stays empty when the reference parser refuses the bytes; its error text is then kept for the
    // comparison below.
    std::optional<Json> expected;
    std::string expected_error;
    try {
        expected = Json::parse(bytes.begin(), bytes.end());
    } catch (const Json::exception& error) {
        expected_error = error.what();
    }
    // Four outcomes are possible. When both parsers read, the values must be equal; when only the
    // reference refuses, the run aborts; when only the reader refuses, its text must contain
    // "nesting deeper"; when both refuse, their texts must match exactly.
    try {
        const Json read = json_frame::parse_message(bytes);
        if (!expected || read != *expected)
            std::abort();
    } catch (const std::runtime_error& error) {
        if (expected ? std::string(error.what()).find("nesting deeper") == std::string::npos
                     : expected_error != error.what())
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Built on the first input and kept for the whole process. The loggers are registered before
    // the Receiver exists because quiet_logger() returns an existing logger of the same name
    // unchanged.
    static Receiver* receiver = [] {
        fuzz::start_qt();
        fuzz::quiet_loggers({"OrvaneClient", "Device Dataclass", "Program Dataclass"});
        return new Receiver;
    }();
    const QByteArray bytes = fuzz::bytes_of(data, size);
    // nlohmann's own parser is quadratic in the members of an object: only
    // inputs of fuzzing size are compared with it.
    if (bytes.size() <= 65536)
        expect_same_reading(bytes);
    // Inputs above the comparison limit still take this path.
    receiver->receive(bytes);
    return 0;
}
