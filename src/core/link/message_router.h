#pragma once

#include "json.h"
#include "one_line_text.h"

#include <QHash>
#include <functional>
#include <memory>
#include <optional>
#include <spdlog/logger.h>
#include <string>
#include <unordered_map>

// Routes each message from the controller to the handler that an area of the
// application registered for it: a notification by its own `method`, a reply
// by the method of the request recorded under its `id`.
class MessageRouter
{
public:
    using NotificationHandler = std::function<void(const Json& message)>;
    using ReplyHandler = std::function<void(const Json& message, const Json& request)>;

    // The debug lines about messages that nothing handles go to `logger`.
    explicit MessageRouter(std::shared_ptr<spdlog::logger> logger);

    void on_notification(const std::string& method, NotificationHandler handler);
    void on_reply(const std::string& method, ReplyHandler handler);
    // Replies to `method` need nothing: they are taken without a line.
    void ignore_reply(const std::string& method);

    // A message with `method` is a notification (also when it has an `id`); one
    // with an integer `id` recorded in `requests` is a reply; a reply to a request
    // that was never recorded is dropped without a line. A handler that reads a
    // member that is missing or of another kind abandons the message there.
    void route(const Json& message, const QHash<qint64, Json>& requests) const;

private:
    void dispatch(const Json& message, const QHash<qint64, Json>& requests) const;
    void route_reply(const Json& message, const Json& request) const;

    std::shared_ptr<spdlog::logger> logger;
    std::unordered_map<std::string, NotificationHandler> notifications;
    std::unordered_map<std::string, ReplyHandler> replies;
};

// Why the controller turned a request down, or nothing when it did not: the
// message of a JSON-RPC error, or a result's `reason` other than "success".
// A reply that says neither (or whose reason is null) counts as done.
std::optional<std::string> refusal_reason(const Json& reply);
