/*
 * Opens the request tool, passes its requests to the session's link, stores them in the
 * preferences and brings the matching replies back. While a request is being emitted a flag is up,
 * and the session's request_sent signal then adds its id to a waiting list. A received message
 * whose id is on that list is shown in the tool and its id struck off. The list belongs to this
 * object and not to the window, so a reply still arrives after the tool has been reopened.
 */
#include "tools/api_tool_area.h"

#include "one_line_text.h"
#include "session/controller_session.h"
#include "store/command_history.h"
#include "store/datastore.h"
#include "tools/api_commands_widget.h"
#include "ui_MainWindow.h"
#include "widgets/screen_fit.h"

#include <algorithm>

ApiToolArea::ApiToolArea(QWidget& window, Ui_MainWindow& form, ControllerSession& session,
                         Preferences& preferences, ClientHost& host,
                         std::shared_ptr<spdlog::logger> logger,
                         std::function<void(const QString&)> show_outcome)
    : QObject(&window)
    , window(window)
    , session(session)
    , preferences(preferences)
    , host(host)
    , logger(std::move(logger))
    , show_outcome(std::move(show_outcome))
{
    QObject::connect(form.api_tool_btn, &QPushButton::clicked, this,
                     &ApiToolArea::on_show_api_tool);
    QObject::connect(&session, &ControllerSession::received, this,
                     &ApiToolArea::pass_reply_to_api_tool);
    QObject::connect(&session, &ControllerSession::request_sent, this,
                     [this](qint64 id, const Json& request) {
                         // The session reports requests from elsewhere by the same signal; the
                         // flag singles out the tool's own.
                         if (next_request_from_api_tool)
                             note_api_tool_request(id, request);
                     });
}

ApiToolArea::~ApiToolArea() = default;

void ApiToolArea::on_show_api_tool()
{
    // An open tool is replaced by a fresh one, so text left in its field is lost, but the ids
    // still awaited are kept.
    if (tool) {
        tool->close();
        tool.reset();
    }
    tool = std::make_unique<APICommandsWidget>();
    tool->set_history(preferences.command_list);
    QObject::connect(&tool->signals, &APIWidgetSignals::send, this,
                     &ApiToolArea::send_from_api_command_tool);
    place_inside_screen(tool.get(), centred_on(*tool, window), &window);
    tool->show();
}

void ApiToolArea::send_from_api_command_tool(const Json& request)
{
    // This works only if request_sent is emitted before the send call returns; a queued delivery
    // would find the flag down, and the reply would never be matched.
    next_request_from_api_tool = true; // request_sent notes its id
    Q_EMIT session.link().signals.send(request);
    next_request_from_api_tool = false;

    const QString entry = command_history::entry_for(request);
    if (!command_history::fits(entry)) {
        const QString line =
            QStringLiteral("The request was sent but is not kept in the history: it takes %1 KiB, "
                           "more than the %2 KiB an entry may take")
                .arg((command_history::entry_bytes(entry) + 1023) / 1024)
                .arg(command_history::max_entry_bytes / 1024);
        logger->warn("{}", line.toStdString());
        show_outcome(line);
        return;
    }
    const QStringList kept = command_history::with_entry(preferences.command_list, entry);
    // An unchanged list needs neither a save nor a rebuilt menu.
    if (kept == preferences.command_list)
        return;
    preferences.command_list = kept;
    host.save_preferences();
    if (tool)
        tool->set_history(kept);
}

// The reply carries the request's own "id" when it has one, else the one the
// connection object gave it.
void ApiToolArea::note_api_tool_request(qint64 id, const Json& request)
{
    // For a non-object, own_id is set to end(), so it falls back to the connection's id just as an
    // object without "id" does.
    const auto own_id = request.is_object() ? request.find("id") : request.end();
    api_tool_reply_ids.push_back(own_id != request.end() ? one_line(*own_id) : std::to_string(id));
}

void ApiToolArea::pass_reply_to_api_tool(const Json& message)
{
    // In JSON-RPC a message with "method" is a request or notification, so it's no reply even if
    // its id matches one awaited.
    if (!message.is_object() || message.contains("method"))
        return;
    const auto id = message.find("id");
    if (id == message.end())
        return;
    // Ids are compared as text, in the one_line form they were stored in.
    const auto awaited =
        std::find(api_tool_reply_ids.begin(), api_tool_reply_ids.end(), one_line(*id));
    if (awaited == api_tool_reply_ids.end())
        return;
    // Only one entry goes per reply, so if two requests used the same id, the second reply still
    // finds its own.
    api_tool_reply_ids.erase(awaited);
    if (tool)
        tool->show_reply(message);
}
