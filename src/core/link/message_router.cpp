/*
 * Two tables keyed by method name, one for notifications and one for replies, decide which handler
 * a decoded message reaches. `route` wraps `dispatch` so that a handler's standard exceptions end
 * with that message, and `dispatch` passes a reply to `route_reply` once its id is found among the
 * caller's requests. The router keeps no record of requests itself. `refusal_reason` stands apart
 * and reads only the reply it is given.
 */
#include "message_router.h"

#include "logging.h"

#include <limits>

namespace
{

// A member that should be text, as text even when it is not.
std::string as_text(const Json& value)
{
    // A plain `get<std::string>()` would throw on a number or null; this way such a method is just
    // looked up as text.
    return value.is_string() ? value.get<std::string>() : one_line(value);
}

} // namespace

MessageRouter::MessageRouter(std::shared_ptr<spdlog::logger> logger)
    : logger(std::move(logger))
{
}

void MessageRouter::on_notification(const std::string& method, NotificationHandler handler)
{
    // Registering the same method again replaces the earlier handler.
    notifications[method] = std::move(handler);
}

void MessageRouter::on_reply(const std::string& method, ReplyHandler handler)
{
    replies[method] = std::move(handler);
}

void MessageRouter::ignore_reply(const std::string& method)
{
    // An empty handler, not a missing entry: `route_reply` finds it and so writes no debug line.
    replies[method] = [](const Json&, const Json&) {};
}

void MessageRouter::route(const Json& message, const QHash<qint64, Json>& requests) const
{
    try {
        // `parse_error` derives from `Json::exception`, so its catch must stay ahead of the
        // broader one, which would swallow it silently.
        dispatch(message, requests);
    } catch (const Json::parse_error&) {
        // A handler that decodes JSON of its own (a program's files, say).
        logger->critical("Unable to read recv message: {}", log_text(message));
    } catch (const Json::exception&) {
        // A member the route reads is missing or of another kind (an error
        // reply, say): the message is abandoned here, as the protocol allows.
    } catch (const std::exception& error) {
        logger->critical("Unable to handle recv message {}: {}", log_text(message), error.what());
    }
}

void MessageRouter::dispatch(const Json& message, const QHash<qint64, Json>& requests) const
{
    if (!message.is_object()) {
        logger->debug("Not sure what to do with recv message {}", log_text(message));
        return;
    }
    if (const auto method = message.find("method"); method != message.end()) {
        const auto handler = notifications.find(as_text(*method));
        if (handler != notifications.end())
            handler->second(message);
        else
            logger->debug("I don't know what to do with method: {}", as_text(*method));
        return;
    }
    // Above the signed maximum the conversion would wrap: 9223372036854775808 would become a
    // negative key and might match a wrong entry.
    if (const auto id = message.find("id"); id != message.end()) {
        // Ids go out as integers; the same digits as text match nothing.
        if (!id->is_number_integer() ||
            (id->is_number_unsigned() &&
             id->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max())))
            return;
        const auto request = requests.constFind(id->get<qint64>());
        if (request != requests.constEnd())
            route_reply(message, *request);
        return;
    }
    logger->debug("Not sure what to do with recv message {}", log_text(message));
}

void MessageRouter::route_reply(const Json& message, const Json& request) const
{
    // `request.end()` stands for "no method" here, also when the recorded request is not an
    // object.
    const auto method = request.is_object() ? request.find("method") : request.end();
    const auto handler = method != request.end() ? replies.find(as_text(*method)) : replies.end();
    // `message["id"]` on a const Json needs the key to exist; `dispatch` has already found it.
    if (handler != replies.end())
        handler->second(message, request);
    else
        logger->debug("I don't know what to do with {} response lookup Match, is {}",
                      log_text(message["id"]), log_text(request));
}

std::optional<std::string> refusal_reason(const Json& reply)
{
    if (!reply.is_object())
        return std::nullopt;
    const auto text = [](const Json& value) {
        return value.is_string() ? value.get<std::string>() : log_text(value);
    };
    // An error outranks any result: {"error": {"message": "busy"}} and {"error": "busy"} both give
    // "busy".
    if (const auto error = reply.find("error"); error != reply.end()) {
        const auto message = error->is_object() ? error->find("message") : error->end();
        return message != error->end() ? text(*message) : text(*error);
    }
    const auto result = reply.find("result");
    if (result == reply.end() || !result->is_object())
        return std::nullopt;
    const auto reason = result->find("reason");
    // Any other kind of value, such as 5, counts as a refusal and is returned as text.
    if (reason == result->end() || reason->is_null() || *reason == "success")
        return std::nullopt;
    return text(*reason);
}
