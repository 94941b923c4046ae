/*
 * Serves the controller's JSON-RPC methods from demo data held in memory. handle() checks the
 * request and the login, finds the handler in a table and wraps its result; a handler throws
 * RpcFailure to end in an error instead, and queues the events it causes in the RpcOutcome.
 * tick(), steady_events() and the log floods make notifications without a request, and the
 * timeline changes the same programs and devices that the handlers do. An upload goes through
 * start, slices and end, in that order, before its program is stored.
 */
#include "rpc_service.h"

#include "gzip.h"
#include "program_archive.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <algorithm>
#include <array>
#include <openssl/crypto.h>

namespace
{

// The first four codes are defined by JSON-RPC 2.0; the two after them lie in the range it leaves
// to servers.
constexpr int invalid_request = -32600;
constexpr int method_not_found = -32601;
constexpr int invalid_params = -32602;
constexpr int internal_error = -32603;
constexpr int not_found = -32000;
constexpr int not_logged_in = -32001;

// The largest archive an upload may announce.
constexpr qint64 max_upload_size = 64 * 1024 * 1024;

// A request that ends in a JSON-RPC error instead of a result.
struct RpcFailure {
    int code;
    std::string message;
};

// The reference leads into `params` and lives no longer than it. A request without params passes
// null, which is not an array and so fails here too.
const Json& param(const Json& params, std::size_t index)
{
    if (!params.is_array() || index >= params.size())
        throw RpcFailure{invalid_params, "Invalid params"};
    return params[index];
}

std::string text_param(const Json& params, std::size_t index)
{
    const Json& value = param(params, index);
    if (!value.is_string())
        throw RpcFailure{invalid_params, "Invalid params"};
    return value.get<std::string>();
}

// Accepts only JSON integers: 5.0 is a floating-point number and is refused.
qint64 integer_param(const Json& params, std::size_t index)
{
    const Json& value = param(params, index);
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= std::uint64_t(INT64_MAX))
        return static_cast<qint64>(value.get<std::uint64_t>());
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    throw RpcFailure{invalid_params, "Invalid params"};
}

// The digest has 32 bytes whatever the text, which lets credentials_match compare without looking
// at lengths.
QByteArray sha256(const QString& text)
{
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
}

// The program commands tell success and refusal apart by this text. A refusal of this kind is
// still a JSON-RPC result, not an error.
Json reason(const char* text)
{
    return Json{{"reason", text}};
}
Json upload_status(int status)
{
    return Json{{"status", status}};
}
// Status 1 marks a refusal and 0 an accepted step, for all three upload methods.
Json upload_refused(const std::string& why)
{
    return Json{{"status", 1}, {"reason", why}};
}

Json program_event(const DemoProgram& program, const char* event)
{
    return rpc_notification("onProgramEvent", Json{{"id", program.id}, {"event", event}});
}

Json device_event(const DemoDevice& device, const char* event)
{
    return rpc_notification("onDeviceEvent", Json{{"id", device.instance_id}, {"event", event}});
}

// Both words count: start() and the watchdog in tick() set STARTED, while the timeline resumes a
// program with RUNNING.
bool is_running(const DemoProgram& program)
{
    return program.state == "RUNNING" || program.state == "STARTED";
}

} // namespace

// Carries no id, which is what marks a notification in JSON-RPC: no reply is expected.
Json rpc_notification(const char* method, Json params)
{
    return Json{{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
}

Json rpc_error(const Json& id, int code, const std::string& message)
{
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

RpcService::RpcService(DemoData data, const QString& username, const QString& password)
    : data_(std::move(data))
    , username_hash_(sha256(username))
    , password_hash_(sha256(password))
{
    // The first device online at the start becomes the one that flip_flaky_device switches. Its id
    // is kept instead of a pointer, because deleting a device moves the ones behind it. With no
    // device online nothing is chosen.
    const auto flaky = std::find_if(data_.devices.begin(), data_.devices.end(),
                                    [](const DemoDevice& d) { return d.online; });
    if (flaky != data_.devices.end())
        flaky_device_ = flaky->instance_id;
}

// system_auth is not listed because it needs the session, which these handlers do not receive;
// handle() calls it directly.
const std::map<std::string, RpcService::Method, std::less<>>& RpcService::methods()
{
    static const std::map<std::string, Method, std::less<>> table{
        {"programs", &RpcService::list_programs},
        {"devices", &RpcService::list_devices},
        {"discovered", &RpcService::list_discovered},
        {"start", &RpcService::start},
        {"stop", &RpcService::stop},
        {"restart", &RpcService::restart},
        {"attach", &RpcService::attach},
        {"detach", &RpcService::detach},
        {"disabled", &RpcService::set_disabled},
        {"delete", &RpcService::remove_program},
        {"download", &RpcService::download},
        {"describe", &RpcService::describe},
        {"deleteDevice", &RpcService::delete_device},
        {"uploadStart", &RpcService::upload_start},
        {"uploadSlice", &RpcService::upload_slice},
        {"uploadEnd", &RpcService::upload_end},
        {"ping", &RpcService::success},
        {"heartbeat", &RpcService::success},
    };
    return table;
}

// A request without an id, or with a null one, is carried out but gets no reply, not even when it
// fails. Something that is not a JSON object gives an empty outcome.
RpcOutcome RpcService::handle(RpcSession& session, const Json& request)
{
    RpcOutcome outcome;
    if (!request.is_object())
        return outcome;
    // Static, so that the references to a missing id or params have a null value to bind to that
    // outlives the call.
    static const Json none;
    const auto id_it = request.find("id");
    const Json& id = id_it != request.end() ? *id_it : none;
    const auto method_it = request.find("method");
    if (method_it == request.end() || !method_it->is_string()) {
        if (!id.is_null())
            outcome.reply = rpc_error(id, invalid_request, "Invalid request");
        return outcome;
    }
    const auto& method = method_it->get_ref<const std::string&>();
    const auto params_it = request.find("params");
    const Json& params = params_it != request.end() ? *params_it : none;

    Json result;
    try {
        if (method == "system_auth") {
            result = system_auth(session, params);
        } else {
            // The lookup happens first, but the login is judged before its result. A client that
            // is not logged in therefore gets the same error for an unknown method as for a known
            // one.
            const auto entry = methods().find(method);
            const bool open = method == "ping" || method == "heartbeat";
            if (!session.logged_in && !open)
                throw RpcFailure{not_logged_in, "Not logged in"};
            if (entry == methods().end())
                throw RpcFailure{method_not_found, "Method not found"};
            result = (this->*entry->second)(params, outcome);
        }
    } catch (const RpcFailure& failure) {
        if (!id.is_null())
            outcome.reply = rpc_error(id, failure.code, failure.message);
        return outcome;
    } catch (const Json::exception&) {
        // A JSON type or conversion error raised while a handler runs is put down to the
        // parameters it was given.
        if (!id.is_null())
            outcome.reply = rpc_error(id, invalid_params, "Invalid params");
        return outcome;
    }
    if (!id.is_null())
        outcome.reply = Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
    return outcome;
}

bool RpcService::credentials_match(const Json& params) const
{
    // Malformed parameters count as a failed login, not as an "Invalid params" error.
    if (!params.is_array() || params.size() < 2 || !params[0].is_string() || !params[1].is_string())
        return false;
    const QByteArray user = sha256(QString::fromStdString(params[0].get<std::string>()));
    const QByteArray password = sha256(QString::fromStdString(params[1].get<std::string>()));
    // Digests of equal length, compared in full, so timing tells nothing.
    const bool user_ok = CRYPTO_memcmp(user.constData(), username_hash_.constData(),
                                       static_cast<size_t>(user.size())) == 0;
    const bool password_ok = CRYPTO_memcmp(password.constData(), password_hash_.constData(),
                                           static_cast<size_t>(password.size())) == 0;
    // Both comparisons have run by now, whichever failed, and system_auth gives one message for
    // either case.
    return user_ok & password_ok;
}

Json RpcService::system_auth(RpcSession& session, const Json& params)
{
    // The flag is overwritten on each attempt, so a failed one also logs out a session that was
    // logged in.
    session.logged_in = credentials_match(params);
    return reason(session.logged_in ? "success" : "Invalid user name or password");
}

// The three list methods answer in different shapes: programs with "reason" and "value", devices
// with "code" and "value", discovered controllers as a bare array.
Json RpcService::list_programs(const Json&, RpcOutcome&)
{
    Json list = Json::array();
    for (const DemoProgram& program : data_.programs)
        list.push_back(to_json(program));
    return Json{{"reason", "success"}, {"value", std::move(list)}};
}

Json RpcService::list_devices(const Json&, RpcOutcome&)
{
    Json list = Json::array();
    for (const DemoDevice& device : data_.devices)
        list.push_back(to_json(device));
    return Json{{"code", 0}, {"value", std::move(list)}};
}

Json RpcService::list_discovered(const Json&, RpcOutcome&)
{
    Json list = Json::array();
    for (const DemoDiscovered& entry : data_.discovered)
        list.push_back(to_json(entry));
    return list;
}

// Clients name a program by its name here, while the events carry its id. A program that already
// runs is not refused, which is what lets restart() use this method.
Json RpcService::start(const Json& params, RpcOutcome& outcome)
{
    DemoProgram* program = program_named(text_param(params, 0));
    if (!program)
        return reason("Program not found");
    if (program->disabled)
        return reason("Program is disabled");
    // The state goes straight to STARTED; STARTING exists only as an event, queued first so that
    // clients see the two in order.
    program->state = "STARTED";
    outcome.notifications.push_back(program_event(*program, "STARTING"));
    outcome.notifications.push_back(program_event(*program, "STARTED"));
    return reason("success");
}

Json RpcService::stop(const Json& params, RpcOutcome& outcome)
{
    DemoProgram* program = program_named(text_param(params, 0));
    if (!program)
        return reason("Program not found");
    program->state = "STOPPED";
    outcome.notifications.push_back(program_event(*program, "STOPPED"));
    return reason("success");
}

// Sends no STOPPED event: clients see STARTING and STARTED, and a disabled program is refused as
// in start().
Json RpcService::restart(const Json& params, RpcOutcome& outcome)
{
    return start(params, outcome);
}

Json RpcService::attach(const Json& params, RpcOutcome& outcome)
{
    return set_attached(params, outcome, true);
}

Json RpcService::detach(const Json& params, RpcOutcome& outcome)
{
    return set_attached(params, outcome, false);
}

Json RpcService::set_attached(const Json& params, RpcOutcome& outcome, bool attached)
{
    DemoProgram* program = program_named(text_param(params, 0));
    if (!program)
        return reason("Program not found");
    program->attached = attached;
    outcome.notifications.push_back(program_event(*program, attached ? "ATTACHED" : "DETACHED"));
    return reason("success");
}

Json RpcService::set_disabled(const Json& params, RpcOutcome& outcome)
{
    const std::string name = text_param(params, 0);
    // Checked before the program is looked up, so a flag that is not a boolean gives an error even
    // for an unknown name.
    const Json& disabled = param(params, 1);
    if (!disabled.is_boolean())
        throw RpcFailure{invalid_params, "Invalid params"};
    DemoProgram* program = program_named(name);
    if (!program)
        return reason("Program not found");
    // Leaves the state alone: a running program goes on running, and only a later start is
    // refused.
    program->disabled = disabled.get<bool>();
    outcome.notifications.push_back(
        program_event(*program, program->disabled ? "DISABLED" : "ENABLED"));
    return reason("success");
}

Json RpcService::remove_program(const Json& params, RpcOutcome& outcome)
{
    DemoProgram* program = program_named(text_param(params, 0));
    if (!program)
        return reason("Program not found");
    // The event has to be built before the erase, which moves later programs forward and leaves
    // `program` pointing at another one or past the end.
    outcome.notifications.push_back(program_event(*program, "DELETED"));
    // program_named points into the vector, so the distance from data() is the index: 2 for the
    // third program.
    data_.programs.erase(data_.programs.begin() + (program - data_.programs.data()));
    return reason("success");
}

// Removes a program as remove_program does but makes no event, so the caller gets nothing to tell
// clients with.
bool RpcService::drop_program(const std::string& name)
{
    DemoProgram* program = program_named(name);
    if (!program)
        return false;
    data_.programs.erase(data_.programs.begin() + (program - data_.programs.data()));
    return true;
}

// The result is a bare base64 string with no room for a reason, so failures leave as JSON-RPC
// errors here.
Json RpcService::download(const Json& params, RpcOutcome&)
{
    const DemoProgram* program = program_named(text_param(params, 0));
    if (!program)
        throw RpcFailure{not_found, "Program not found"};
    // What was uploaded comes back as it was uploaded.
    if (const auto uploaded = uploaded_.find(program->id); uploaded != uploaded_.end())
        return uploaded->second.toBase64().toStdString();
    const QByteArray archive = make_program_archive(*program);
    if (archive.isEmpty())
        throw RpcFailure{internal_error, "The program archive could not be built"};
    return archive.toBase64().toStdString();
}

// The descriptor travels as indented JSON, compressed with gzip and then written in base64 so that
// it fits in a JSON string. A reader has to undo these steps in reverse order.
Json RpcService::describe(const Json& params, RpcOutcome&)
{
    const DemoDevice* device = device_with_id(text_param(params, 0));
    if (!device)
        return Json{{"code", 1}, {"reason", "Device not found"}};
    const Json descriptor{{"instanceId", device->instance_id},
                          {"driverId", device->driver_id},
                          {"name", device->name},
                          {"online", device->online},
                          {"mutable", device->is_mutable},
                          {"dynamic", device->dynamic},
                          {"properties", device->descriptor},
                          {"manufacturer", "Orvane Automation — Werk Süd"}};
    const QByteArray text = QByteArray::fromStdString(descriptor.dump(2));
    const QByteArray compressed = gzip_compress(text);
    if (compressed.isEmpty())
        throw RpcFailure{internal_error, "The descriptor could not be compressed"};
    return Json{{"code", 0}, {"value", compressed.toBase64().toStdString()}};
}

Json RpcService::delete_device(const Json& params, RpcOutcome& outcome)
{
    DemoDevice* device = device_with_id(text_param(params, 0));
    if (!device)
        return Json{{"code", 1}, {"reason", "Device not found"}};
    if (!device->is_mutable)
        return Json{{"code", 1}, {"reason", "Device is not mutable"}};
    // Built before the erase, for `device` points into the vector.
    outcome.notifications.push_back(device_event(*device, "REMOVED"));
    // Clearing the id tells flip_flaky_device that there is nothing left to switch; no other
    // device takes its place.
    if (device->instance_id == flaky_device_)
        flaky_device_.clear();
    data_.devices.erase(data_.devices.begin() + (device - data_.devices.data()));
    return Json{{"code", 0}};
}

// Begins an upload, or begins it again: under an id that already has an unfinished one, the bytes
// received so far are dropped.
Json RpcService::upload_start(const Json& params, RpcOutcome&)
{
    const std::string id = text_param(params, 0);
    const qint64 total = integer_param(params, 1);
    if (id.empty())
        return upload_refused("The program id is empty");
    if (total <= 0 || total > max_upload_size)
        return upload_refused("The announced length is out of range");
    Upload& upload = uploads_[id];
    upload.total = total;
    upload.bytes.clear();
    // The range check above keeps this reservation at 64 MiB or less.
    upload.bytes.reserve(total);
    return upload_status(0);
}

// Slices must come in order and without gaps: after slices of 1000 and 500 bytes only offset 1500
// is taken. A refused slice leaves the upload as it was, so it can be sent again at the same
// offset.
Json RpcService::upload_slice(const Json& params, RpcOutcome&)
{
    const std::string id = text_param(params, 0);
    const qint64 offset = integer_param(params, 1);
    const qint64 length = integer_param(params, 2);
    const Json& bytes = param(params, 3);
    if (!bytes.is_array())
        throw RpcFailure{invalid_params, "Invalid params"};
    const auto found = uploads_.find(id);
    if (found == uploads_.end())
        return upload_refused("No upload was started for this program");
    Upload& upload = found->second;
    if (offset != upload.bytes.size())
        return upload_refused("The slice does not start where the previous one ended");
    // This also rules out a negative length, as an array size cannot be one.
    if (length != static_cast<qint64>(bytes.size()))
        return upload_refused("The slice length does not match its bytes");
    // The offset equals the bytes received, which never exceed the total, so the subtraction
    // cannot overflow as offset + length could. With 1500 announced and 1000 received, 500 more
    // are accepted and 501 are not.
    if (length > upload.total - offset)
        return upload_refused("The slice goes past the announced length");
    const qsizetype start = upload.bytes.size();
    upload.bytes.resize(start + length);
    char* out = upload.bytes.data() + start;
    for (const Json& byte : bytes) {
        // The type is tested first, because the conversion alone would quietly turn 1.5 into 1.
        if (!byte.is_number_integer() || byte.get<std::int64_t>() < 0 ||
            byte.get<std::int64_t>() > 255) {
            // Takes back the room made for this slice, including the bytes already written from
            // it, so the next offset expected is unchanged.
            upload.bytes.truncate(start);
            return upload_refused("The slice holds a value that is not a byte");
        }
        *out++ = static_cast<char>(byte.get<std::int64_t>());
    }
    return upload_status(0);
}

// Finishes the upload whatever comes of it. The entry is removed before the length and the archive
// are checked, so after one of those refusals the client has to begin again with uploadStart.
Json RpcService::upload_end(const Json& params, RpcOutcome& outcome)
{
    const std::string id = text_param(params, 0);
    const auto found = uploads_.find(id);
    if (found == uploads_.end())
        return upload_refused("No upload was started for this program");
    // Moved out first, since the erase destroys the entry that `found` points at.
    const Upload upload = std::move(found->second);
    uploads_.erase(found);
    if (upload.bytes.size() != upload.total)
        return upload_refused("The upload is incomplete");
    QString error;
    std::optional<DemoProgram> program = read_program_archive(upload.bytes, &error);
    if (!program)
        return upload_refused("The archive is unusable: " + error.toStdString());
    // Kept only once the archive has proved readable. download() looks here first and returns
    // these bytes unchanged.
    uploaded_[id] = upload.bytes;
    // The id inside program.json decides. A known program is replaced where it stands and keeps
    // its place in the list; a new one is added at the end. Both cases report CREATED.
    const auto existing = std::find_if(data_.programs.begin(), data_.programs.end(),
                                       [&](const DemoProgram& p) { return p.id == program->id; });
    DemoProgram& stored =
        existing != data_.programs.end() ? *existing : data_.programs.emplace_back();
    stored = std::move(*program);
    // Uses `stored`, because *program has been moved from and its id can no longer be relied on.
    outcome.notifications.push_back(program_event(stored, "CREATED"));
    return upload_status(0);
}

Json RpcService::success(const Json&, RpcOutcome&)
{
    return reason("success");
}

// An empty array means that nothing was uploaded under this id.
QByteArray RpcService::uploaded_archive(const std::string& program_id) const
{
    const auto found = uploaded_.find(program_id);
    return found != uploaded_.end() ? found->second : QByteArray();
}

// The pointer leads into the vector and is good only until a program is added or erased. Where two
// programs share a name, the first one answers.
DemoProgram* RpcService::program_named(const std::string& name)
{
    const auto found = std::find_if(data_.programs.begin(), data_.programs.end(),
                                    [&](const DemoProgram& p) { return p.name == name; });
    return found != data_.programs.end() ? &*found : nullptr;
}

// As with program_named, erasing a device ends the use of the pointer.
DemoDevice* RpcService::device_with_id(const std::string& instance_id)
{
    const auto found =
        std::find_if(data_.devices.begin(), data_.devices.end(),
                     [&](const DemoDevice& d) { return d.instance_id == instance_id; });
    return found != data_.devices.end() ? &*found : nullptr;
}

// One step of the timeline: a log line for each running program, a device switched every 10 ticks,
// a restart every 30, and the 120-tick cycle of timeline_program_events. The data is changed at
// once; the matching notifications are returned in the order in which clients should see them.
std::vector<Json> RpcService::tick()
{
    std::vector<Json> notifications;
    ++ticks_;
    for (const DemoProgram& program : data_.programs) {
        if (!is_running(program))
            continue;
        notifications.push_back(rpc_notification(
            "log", Json{{"log", log_line(program, ++log_sequence_)}, {"programId", program.id}}));
    }
    if (ticks_ % 10 == 0)
        flip_flaky_device(notifications);
    if (ticks_ % 30 == 0) {
        // A program restarted by its watchdog now and then, in turn.
        std::vector<DemoProgram*> running;
        for (DemoProgram& program : data_.programs)
            if (is_running(program))
                running.push_back(&program);
        if (!running.empty()) {
            // The counter goes on from one restart to the next: with three programs running, 4
            // picks index 1 and 5 picks index 2. The list is rebuilt each time, so the turn can
            // shift when programs start or stop.
            DemoProgram& program = *running[next_restart_++ % running.size()];
            program.state = "STARTED";
            notifications.push_back(program_event(program, "STARTING"));
            notifications.push_back(program_event(program, "STARTED"));
        }
    }
    // Comes after the log lines, so a program stopped in this tick has its last line ahead of the
    // STOPPED event. It may also add or erase programs, which would spoil the loops above.
    timeline_program_events(notifications);
    return notifications;
}

void RpcService::flip_flaky_device(std::vector<Json>& notifications)
{
    // The id is looked up on each call, so no pointer has to survive a change of the device list.
    if (DemoDevice* device = flaky_device_.empty() ? nullptr : device_with_id(flaky_device_)) {
        device->online = !device->online;
        notifications.push_back(device_event(*device, device->online ? "ONLINE" : "OFFLINE"));
    }
}

// At most one device event and one program event for each call, with no state of the timeline
// involved.
std::vector<Json> RpcService::steady_events()
{
    std::vector<Json> notifications;
    flip_flaky_device(notifications);
    // The `attached` flag itself is left unchanged. Clearing it would make the next search find
    // another program, and ATTACHED would then not follow DETACHED for the same one.
    const auto attached = std::find_if(data_.programs.begin(), data_.programs.end(),
                                       [](const DemoProgram& p) { return p.attached; });
    if (attached != data_.programs.end())
        notifications.push_back(
            program_event(*attached, steady_events_ % 2 == 0 ? "DETACHED" : "ATTACHED"));
    ++steady_events_;
    return notifications;
}

// The other event words, each now and then: a stop and a start, a disable and
// an enable, a detach and an attach, and a short-lived program that is created
// and deleted again.
void RpcService::timeline_program_events(std::vector<Json>& notifications)
{
    const auto first_program = [this](auto&& suits) -> DemoProgram* {
        for (DemoProgram& program : data_.programs)
            if (suits(program))
                return &program;
        return nullptr;
    };
    const auto event = [&](DemoProgram* program, const char* word) {
        if (program)
            notifications.push_back(program_event(*program, word));
    };
    // Positions in a cycle of 120 ticks that starts over, so ticks 20 and 140 both stop a program.
    switch (ticks_ % 120) {
    case 20:
        if (DemoProgram* program =
                first_program([](const DemoProgram& p) { return is_running(p); })) {
            program->state = "STOPPED";
            // Kept as an id, because the program may move or be deleted before it is resumed five
            // ticks later. If it is gone by then, that step does nothing.
            paused_program_ = program->id;
            event(program, "STOPPED");
        }
        break;
    case 25:
        if (DemoProgram* program = program_with_id(paused_program_)) {
            program->state = "RUNNING";
            event(program, "STARTING");
            event(program, "RUNNING");
        }
        break;
    case 40:
    case 45: {
        // Both steps search for the first stopped program. Disabling does not change the state, so
        // tick 45 enables the one that tick 40 disabled, unless a client starts, stops or removes
        // programs in between.
        DemoProgram* program =
            first_program([](const DemoProgram& p) { return p.state == "STOPPED"; });
        if (program) {
            program->disabled = ticks_ % 120 == 40;
            event(program, program->disabled ? "DISABLED" : "ENABLED");
        }
        break;
    }
    case 60:
    case 65: {
        // Only the events are sent and the flag stays set, so the second step finds the same
        // program again.
        DemoProgram* program = first_program([](const DemoProgram& p) { return p.attached; });
        event(program, ticks_ % 120 == 60 ? "DETACHED" : "ATTACHED");
        break;
    }
    case 80:
        // Keeps two programs from sharing the id if the last one is still there.
        if (!program_with_id(temporary_program_id)) {
            // Growing the vector can move all programs, so pointers taken earlier must not be used
            // after this.
            DemoProgram& program = data_.programs.emplace_back();
            program.id = temporary_program_id;
            program.name = "Shift report export";
            program.state = "CREATED";
            program.provider = "python";
            program.scope = "plant-a/reporting";
            program.description = "Exports the shift's counters once, then goes away.";
            event(&program, "CREATED");
        }
        break;
    case 100:
        // A client may have deleted the program already; then there is no second DELETED event.
        if (DemoProgram* program = program_with_id(temporary_program_id)) {
            event(program, "DELETED");
            data_.programs.erase(data_.programs.begin() + (program - data_.programs.data()));
        }
        break;
    }
}

// Draws on the same counter as tick(), so the two continue each other's sequence.
std::vector<Json> RpcService::log_flood(std::size_t count)
{
    return log_lines(count, log_sequence_, false);
}

// Has a counter of its own, so the printed numbers have no gaps even when other log lines are sent
// in between. That lets a reader spot a lost line.
std::vector<Json> RpcService::numbered_log_flood(std::size_t count)
{
    return log_lines(count, numbered_sequence_, true);
}

// Advances the caller's counter, so the next call goes on where this one ended.
std::vector<Json> RpcService::log_lines(std::size_t count, std::uint64_t& sequence, bool numbered)
{
    std::vector<const DemoProgram*> running;
    for (const DemoProgram& program : data_.programs)
        if (is_running(program))
            running.push_back(&program);
    std::vector<Json> notifications;
    // With nothing running there are no lines, however many were asked for, and the counter stays
    // where it is. It also keeps the remainder below from dividing by zero.
    if (running.empty())
        return notifications;
    notifications.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const DemoProgram& program = *running[sequence % running.size()];
        ++sequence;
        notifications.push_back(
            rpc_notification("log", Json{{"log", log_line(program, sequence, numbered)},
                                         {"programId", program.id}}));
    }
    return notifications;
}

// The same limits hold for this pointer as for that of program_named.
DemoProgram* RpcService::program_with_id(const std::string& id)
{
    const auto found = std::find_if(data_.programs.begin(), data_.programs.end(),
                                    [&](const DemoProgram& p) { return p.id == id; });
    return found != data_.programs.end() ? &*found : nullptr;
}

// Apart from the time stamp and the program's scope, the line follows from `sequence` alone: 1
// gives the INFO text "read 57 registers from modbus-gw-01", 6 a WARN and 16 an ERROR.
std::string RpcService::log_line(const DemoProgram& program, std::uint64_t sequence,
                                 bool numbered) const
{
    static const std::array<const char*, 6> info{
        "scan cycle %1 completed in %2 ms",
        "read %2 registers from modbus-gw-01",
        "setpoint reached: %3 °C",
        "forwarded %2 telemetry messages",
        "level T-201 at %3 %",
        "heartbeat from %4 acknowledged",
    };
    static const std::array<const char*, 2> warn{
        "gateway answered after %2 ms (limit 250 ms)",
        "value %3 out of range, clamped",
    };
    static const std::array<const char*, 2> error{
        "timeout reading register 40%2, retrying",
        "connection to %4 lost, reconnecting",
    };
    const char* level = "INFO";
    const char* pattern = info[sequence % info.size()];
    // Tested before the warning, so ERROR wins where both fall on one number, as at 118: it leaves
    // 16 when divided by 17 and 6 when divided by 7.
    if (sequence % 17 == 16) {
        level = "ERROR";
        pattern = error[sequence % error.size()];
    } else if (sequence % 7 == 6) {
        level = "WARN";
        pattern = warn[sequence % warn.size()];
    }
    // Placeholders by name: QString::arg would fill the lowest-numbered one present.
    const QString message =
        QString::fromUtf8(pattern)
            .replace(QLatin1String("%1"), QString::number(sequence))
            .replace(QLatin1String("%2"), QString::number(20 + sequence * 37 % 230))
            .replace(QLatin1String("%3"),
                     QString::number(40.0 + double(sequence * 53 % 400) / 10.0, 'f', 1))
            .replace(QLatin1String("%4"), QString::fromStdString(program.scope));
    return QDateTime::currentDateTime()
               .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
               .toStdString() +
           " [" + level + "] " + (numbered ? "#" + std::to_string(sequence) + " " : "") +
           message.toStdString() + "\n"; // one line of program output
}
