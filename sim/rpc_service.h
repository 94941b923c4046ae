#pragma once

#include "demo_data.h"
#include "json.h"

#include <QByteArray>
#include <QString>
#include <map>
#include <optional>
#include <string>
#include <vector>

// What the controller knows about one connection.
struct RpcSession {
    bool logged_in = false;
};

// The answer to one request: the reply for its sender (none for a request that
// cannot be answered) and notifications for every logged-in session.
struct RpcOutcome {
    std::optional<Json> reply;
    std::vector<Json> notifications;
};

// The controller's RPC methods and demo state, without sockets: requests in,
// replies and notifications out.
class RpcService
{
public:
    RpcService(DemoData data, const QString& username, const QString& password);

    RpcOutcome handle(RpcSession& session, const Json& request);
    // One step of the timeline: log lines of running programs, device and program events.
    std::vector<Json> tick();
    // `count` log notifications of the running programs in turn, for a flood.
    std::vector<Json> log_flood(std::size_t count);
    // The same, each text numbered after its level word ("[INFO] #1 ...", from
    // 1 on), so that a client's copy of the lines can be checked for order
    // and gaps.
    std::vector<Json> numbered_log_flood(std::size_t count);
    // One device event and one program event, for a steady load: the flaky
    // device goes offline or back online, the first attached program is
    // detached or attached again, as on the timeline.
    std::vector<Json> steady_events();

    QByteArray uploaded_archive(const std::string& program_id) const;
    const DemoData& data() const { return data_; }
    // Drops a program as a controller's own user would, telling no client.
    bool drop_program(const std::string& name);

private:
    struct Upload {
        qint64 total = 0;
        QByteArray bytes;
    };
    using Method = Json (RpcService::*)(const Json& params, RpcOutcome& outcome);
    static const std::map<std::string, Method, std::less<>>& methods();

    bool credentials_match(const Json& params) const;
    Json system_auth(RpcSession& session, const Json& params);

    Json list_programs(const Json& params, RpcOutcome& outcome);
    Json list_devices(const Json& params, RpcOutcome& outcome);
    Json list_discovered(const Json& params, RpcOutcome& outcome);
    Json start(const Json& params, RpcOutcome& outcome);
    Json stop(const Json& params, RpcOutcome& outcome);
    Json restart(const Json& params, RpcOutcome& outcome);
    Json attach(const Json& params, RpcOutcome& outcome);
    Json detach(const Json& params, RpcOutcome& outcome);
    Json set_attached(const Json& params, RpcOutcome& outcome, bool attached);
    Json set_disabled(const Json& params, RpcOutcome& outcome);
    Json remove_program(const Json& params, RpcOutcome& outcome);
    Json download(const Json& params, RpcOutcome& outcome);
    Json describe(const Json& params, RpcOutcome& outcome);
    Json delete_device(const Json& params, RpcOutcome& outcome);
    Json upload_start(const Json& params, RpcOutcome& outcome);
    Json upload_slice(const Json& params, RpcOutcome& outcome);
    Json upload_end(const Json& params, RpcOutcome& outcome);
    Json success(const Json& params, RpcOutcome& outcome);

    DemoProgram* program_named(const std::string& name);
    DemoProgram* program_with_id(const std::string& id);
    DemoDevice* device_with_id(const std::string& instance_id);
    void timeline_program_events(std::vector<Json>& notifications);
    void flip_flaky_device(std::vector<Json>& notifications);
    std::vector<Json> log_lines(std::size_t count, std::uint64_t& sequence, bool numbered);
    std::string log_line(const DemoProgram& program, std::uint64_t sequence,
                         bool numbered = false) const;

    DemoData data_;
    QByteArray username_hash_;
    QByteArray password_hash_;
    std::map<std::string, Upload, std::less<>> uploads_;
    std::map<std::string, QByteArray, std::less<>> uploaded_;
    std::uint64_t ticks_ = 0;
    std::uint64_t log_sequence_ = 0;
    std::uint64_t numbered_sequence_ = 0; // apart, so that other lines leave no gaps
    std::uint64_t steady_events_ = 0;
    std::string flaky_device_; // goes offline and back on the timeline
    std::size_t next_restart_ = 0;
    std::string paused_program_; // stopped and started again on the timeline
    static constexpr const char* temporary_program_id = "shift-report-export";
};

// {"jsonrpc": "2.0", "method": ..., "params": ...}
Json rpc_notification(const char* method, Json params);
// {"jsonrpc": "2.0", "id": ..., "error": {"code": ..., "message": ...}}
Json rpc_error(const Json& id, int code, const std::string& message);
