/*
 * Sends requests over one `OrvaneClient` and leads the replies back. `request` files a handler in
 * `awaited` under the request's id, and `finish` takes it out on whichever comes first: the reply,
 * the time-out or the loss of the link. Other messages go to `router` along with `sent`, the
 * recent requests that `record_sent` stores as the client announces them. The static functions
 * only build requests or pick the listing out of a reply, and touch no session state.
 */
#include "controller_session.h"

// Members are set up in the order of their declaration: `router` copies the logger before the
// member `logger` moves it out of the parameter. Declared the other way round, the router would
// get a null logger.
ControllerSession::ControllerSession(ClientHost* host, int port,
                                     std::shared_ptr<spdlog::logger> logger)
    : router(logger)
    , logger(std::move(logger))
    , client(std::make_unique<OrvaneClient>(host, QString(), port))
{
    QObject::connect(&client->signals, &WorkerSignals::lookup, this,
                     &ControllerSession::record_sent);
    QObject::connect(&client->signals, &WorkerSignals::received, this, &ControllerSession::receive);
    QObject::connect(&client->signals, &WorkerSignals::connection, this,
                     &ControllerSession::on_state);

    // Also a log-in written by hand (the API tool) reports its refusal. An
    // error instead of a result is abandoned by the router, as any reply
    // without the members its handler reads.
    router.on_reply("system_auth", [this](const Json& reply, const Json&) {
        const Json& reason = reply.at("result").at("reason");
        if (reason != "success") {
            this->logger->debug("Log in result: {}", log_text(reply));
            Q_EMIT log_in_refused(one_line_text(reason));
        }
    });
}

ControllerSession::~ControllerSession() = default;

void ControllerSession::connect_to(const QString& address)
{
    // Set first, since connect() takes no address and the client was made with an empty one.
    client->ip_address = address;
    client->connect();
}

void ControllerSession::close()
{
    // Requests still waiting are not ended here but in `on_state`, once the client reports
    // DISCONNECTED.
    client->close_connection();
}

qint64 ControllerSession::send(const Json& request)
{
    // Read before the signal, because this is the id the request is about to get; afterwards the
    // counter may have moved on.
    const qint64 id = client->message_id;
    Q_EMIT client->signals.send(request);
    return id;
}

qint64 ControllerSession::request(const Json& request, ReplyHandler handler, int timeout_ms)
{
    // The handler is filed under the coming id before `send` runs, so even an immediate reply
    // finds it. Nothing else may be sent in between, or the id would belong to another request.
    const qint64 id = client->message_id;
    Awaited& waiting = awaited[id];
    waiting.handler = std::move(handler);
    // With 0 or less there is no timer, and the request waits until its reply comes or the link
    // goes down.
    if (timeout_ms > 0) {
        waiting.timer = std::make_unique<QTimer>();
        waiting.timer->setSingleShot(true);
        QObject::connect(waiting.timer.get(), &QTimer::timeout, this, [this, id] {
            finish(id, {Json(), std::string("no reply in time"), true, false});
        });
        waiting.timer->start(timeout_ms);
    }
    send(request);
    return id;
}

Json ControllerSession::log_in_request(const QString& user, const QString& password)
{
    return {{"method", "system_auth"},
            {"params", Json::array({user.toStdString(), password.toStdString()})}};
}

Json ControllerSession::programs_request()
{
    return {{"method", "programs"}, {"params", Json::array()}};
}

Json ControllerSession::devices_request()
{
    // false: the devices without their descriptors, which come one by one.
    return {{"method", "devices"}, {"params", Json::array({false})}};
}

Json ControllerSession::discovered_request()
{
    return {{"method", "discovered"}, {"params", Json::array()}};
}

namespace
{

// The array `reply.result.value`, when `result[key]` is `expected`.
const Json* listed_value(const Json& reply, const char* key, const Json& expected)
{
    const auto result = reply.find("result");
    if (result == reply.end() || !result->is_object())
        return nullptr;
    const auto mark = result->find(key);
    const auto value = result->find("value");
    if (mark == result->end() || *mark != expected || value == result->end() ||
        !value->is_array())
        return nullptr;
    // Points into `reply`, which must outlive the use of the result; the same holds for the public
    // listing functions.
    return &*value;
}

} // namespace

const Json* ControllerSession::programs_listing(const Json& reply)
{
    return listed_value(reply, "reason", "success");
}

const Json* ControllerSession::devices_listing(const Json& reply)
{
    return listed_value(reply, "code", 0);
}

const Json* ControllerSession::discovered_listing(const Json& reply)
{
    const auto result = reply.find("result");
    // An empty array is still a listing, so null means that none came, not that nothing was found.
    return result != reply.end() && result->is_array() ? &*result : nullptr;
}

Json ControllerSession::heartbeat_request()
{
    return {{"method", "heartbeat"}, {"params", nullptr}};
}

Json ControllerSession::program_request(const char* method, const QString& program_name)
{
    return {{"method", method}, {"params", Json::array({program_name.toStdString()})}};
}

Json ControllerSession::disabled_request(const QString& program_name, bool disabled)
{
    return {{"method", "disabled"},
            {"params", Json::array({program_name.toStdString(), disabled})}};
}

Json ControllerSession::describe_request(const QString& device_id)
{
    // true: the descriptor itself, not only its name.
    return {{"method", "describe"}, {"params", Json::array({device_id.toStdString(), true})}};
}

Json ControllerSession::delete_device_request(const QString& device_id)
{
    return {{"method", "deleteDevice"}, {"params", Json::array({device_id.toStdString()})}};
}

void ControllerSession::log_in(const QString& user, const QString& password)
{
    // The reply is handled by the "system_auth" handler set in the constructor, which signals a
    // refusal only.
    send(log_in_request(user, password));
}

void ControllerSession::record_sent(const Json& announcement)
{
    if (!announcement.is_object())
        return;
    for (const auto& [key, request] : announcement.items()) {
        bool ok = false;
        const qint64 id = QString::fromStdString(key).toLongLong(&ok);
        if (!ok)
            continue;
        // Routing needs the method only: a login is kept without its
        // password, a slice without its bytes.
        sent.insert(id, kept_for_routing(request));
        // Once id 10000 joins 0 to 9999, there are 10001 requests and id 0 goes. Ids missing from
        // the hash are stepped over, and the bound on `id` keeps the newest request.
        while (sent.size() > max_kept_requests && oldest_kept < id)
            sent.remove(oldest_kept++);
        // Listeners get the request whole, not the shortened copy kept above.
        Q_EMIT request_sent(id, request);
    }
}

void ControllerSession::receive(const Json& message)
{
    const auto id = message.is_object() ? message.find("id") : message.end();
    const bool reply =
        id != message.end() && id->is_number_integer() && !message.contains("method");
    // A reply that comes after its time-out is no longer awaited and goes to the router.
    if (reply && awaited.count(id->get<qint64>())) {
        Reply outcome;
        outcome.message = message;
        outcome.refusal = refusal_reason(message);
        finish(id->get<qint64>(), std::move(outcome));
    } else {
        router.route(message, sent);
    }
    Q_EMIT received(message);
}

void ControllerSession::on_state(OrvaneClientState state)
{
    if (state != OrvaneClientState::DISCONNECTED)
        return;
    // Nothing more will come over this link.
    while (!awaited.empty())
        finish(awaited.begin()->first, {Json(), std::string("the link went down"), false, true});
}

void ControllerSession::finish(qint64 id, Reply reply)
{
    const auto waiting = awaited.find(id);
    if (waiting == awaited.end())
        return;
    // The handler is moved out and its entry erased before the call, so it runs once at most and
    // may itself call `request`.
    ReplyHandler handler = std::move(waiting->second.handler);
    // The time-out may be what brought us here: its timer goes when it is done.
    if (QTimer* timer = waiting->second.timer.release()) {
        timer->stop();
        timer->deleteLater();
    }
    awaited.erase(waiting);
    if (handler)
        handler(reply);
}
