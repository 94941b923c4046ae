#pragma once

#include "json.h"
#include "link/message_router.h"
#include "link/orvane_connection.h"

#include <QHash>
#include <QObject>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

// One session with a controller, for the window and the command line alike:
// the link, the requests waiting for their replies, and each request of the
// protocol, built here and nowhere else.
class ControllerSession : public QObject
{
    Q_OBJECT
public:
    // How a request sent with request() ended.
    struct Reply {
        Json message; // the reply; null when none came
        // Why the controller refused, or why no reply came (time-out, link lost).
        std::optional<std::string> refusal;
        bool timed_out = false;
        bool link_lost = false;
    };
    using ReplyHandler = std::function<void(const Reply& reply)>;

    // `host` keeps the saved controllers the pins are checked against;
    // lines about messages nothing handles go to `logger`.
    ControllerSession(ClientHost* host, int port, std::shared_ptr<spdlog::logger> logger);
    ~ControllerSession() override;

    // The link itself: its state and traffic signals, the address it dials.
    OrvaneClient& link() { return *client; }
    // Where each area of an application registers the replies and
    // notifications it handles.
    MessageRouter router;
    // The requests sent most recently by id, as kept for routing their
    // replies (without a password or a slice's bytes): the last
    // max_kept_requests of them, enough for any reply still to come, and a
    // bound on what a session of a whole shift keeps.
    static constexpr qsizetype max_kept_requests = 10000;
    const QHash<qint64, Json>& requests() const { return sent; }

    void connect_to(const QString& address);
    void close();

    // Sends a request whose reply goes to the handler its method has in
    // `router`; returns its id.
    qint64 send(const Json& request);
    // Sends a request whose reply, refusal, time-out or loss of the link goes
    // to `handler` alone, once.
    qint64 request(const Json& request, ReplyHandler handler, int timeout_ms);

    // The protocol's requests.
    static Json log_in_request(const QString& user, const QString& password);
    static Json programs_request();
    static Json devices_request();
    static Json discovered_request();
    static Json heartbeat_request();
    // A program's action by its name: "start", "stop", "restart", "attach",
    // "detach", "delete" or "download".
    static Json program_request(const char* method, const QString& program_name);
    static Json disabled_request(const QString& program_name, bool disabled);
    // A device's descriptor, and the removal of a device.
    static Json describe_request(const QString& device_id);
    static Json delete_device_request(const QString& device_id);

    // The entries a listing's reply carries: a `programs` reply's value when
    // its reason is "success", a `devices` reply's value when its code is 0,
    // a `discovered` reply's result; null when it carries no array of them.
    static const Json* programs_listing(const Json& reply);
    static const Json* devices_listing(const Json& reply);
    static const Json* discovered_listing(const Json& reply);

    // Logs in; a refusal is reported by `log_in_refused`.
    void log_in(const QString& user, const QString& password);

    // What the link reports, also open to tests: requests just sent
    // ({"<id>": request}) and each message that came in.
    void record_sent(const Json& announcement);
    void receive(const Json& message);

Q_SIGNALS:
    void log_in_refused(const QString& reason);
    // Every message from the controller, after its handler ran.
    void received(const Json& message);
    // Each request just before it leaves, with its id.
    void request_sent(qint64 id, const Json& request);

private:
    void on_state(OrvaneClientState state);
    void finish(qint64 id, Reply reply);

    struct Awaited {
        ReplyHandler handler;
        std::unique_ptr<QTimer> timer;
    };

    std::shared_ptr<spdlog::logger> logger;
    std::unique_ptr<OrvaneClient> client;
    QHash<qint64, Json> sent;
    qint64 oldest_kept = 0; // ids only grow: the oldest go first
    std::map<qint64, Awaited> awaited;
};
