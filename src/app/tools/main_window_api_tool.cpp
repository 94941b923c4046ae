/*
 * Carries requests from the API tool's widget to the client and brings replies back. A click opens
 * a new widget, whose send signal is passed on through the client's own; a flag raised around that
 * emission marks the request as the tool's while its id is noted. Replies are matched against the
 * noted ids. The history lives in the preferences and is handed to the widget again when it
 * changes.
 */
#include "orvane_client.h"

#include "store/command_history.h"
#include "tools/api_commands_widget.h"
#include "widgets/screen_fit.h"

// The window's side of the API tool: opening it, sending what it asks for,
// keeping the requests it sent, and showing it the replies to them.

void MainWindow::set_up_api_tool()
{
    QObject::connect(api_tool_btn, &QPushButton::clicked, this, &MainWindow::on_show_api_tool);
}

void MainWindow::on_show_api_tool()
{
    // The old widget goes first, so there is one tool at a time. Awaited ids are kept, so a late
    // reply to the old tool's request appears in the new one.
    if (api_tool_widget) {
        api_tool_widget->close();
        api_tool_widget.reset();
    }
    api_tool_widget = std::make_unique<APICommandsWidget>();
    api_tool_widget->set_history(preferences.command_list);
    QObject::connect(&api_tool_widget->signals, &APIWidgetSignals::send, this,
                     &MainWindow::send_from_api_command_tool);
    place_inside_screen(api_tool_widget.get(), centred_on(*api_tool_widget, *this), this);
    api_tool_widget->show();
}

void MainWindow::send_from_api_command_tool(const Json& request)
{
    next_request_from_api_tool = true; // on_lookup notes its id
    Q_EMIT client->signals.send(request);
    next_request_from_api_tool = false;

    const QString entry = command_history::entry_for(request);
    if (!command_history::fits(entry)) {
        // Adding 1023 rounds the size up: 2049 bytes read as 3 KiB, not 2.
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
    if (kept == preferences.command_list)
        return;
    preferences.command_list = kept;
    save_preferences();
    if (api_tool_widget)
        api_tool_widget->set_history(kept);
}

// The reply carries the request's own "id" when it has one, else the one the
// connection object gave it.
void MainWindow::note_api_tool_request(qint64 id, const Json& request)
{
    const auto own_id = request.is_object() ? request.find("id") : request.end();
    api_tool_reply_ids.push_back(own_id != request.end() ? one_line(*own_id) : std::to_string(id));
}

void MainWindow::pass_reply_to_api_tool(const Json& message)
{
    // A message with a "method" is a request or notification, whose id could equal an awaited one
    // by chance.
    if (!message.is_object() || message.contains("method"))
        return;
    const auto id = message.find("id");
    if (id == message.end())
        return;
    const auto awaited =
        std::find(api_tool_reply_ids.begin(), api_tool_reply_ids.end(), one_line(*id));
    if (awaited == api_tool_reply_ids.end())
        return;
    // Removes one entry per reply, so two requests sent with the same id await two replies.
    api_tool_reply_ids.erase(awaited);
    if (api_tool_widget)
        api_tool_widget->show_reply(message);
}
