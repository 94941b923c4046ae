#pragma once

#include "json.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class APICommandsWidget;
class ClientHost;
class ControllerSession;
class QWidget;
class Ui_MainWindow;
struct Preferences;
namespace spdlog
{
class logger;
}

// The API tool as the window sees it: opening it, sending what it asks for,
// keeping its history of requests, and showing it the replies to them.
class ApiToolArea : public QObject
{
    Q_OBJECT

public:
    // The history is kept in `preferences` and saved through `host`; a
    // request too big to keep is told through `show_outcome`. The tool opens
    // centred on `window`, its parent.
    ApiToolArea(QWidget& window, Ui_MainWindow& form, ControllerSession& session,
                Preferences& preferences, ClientHost& host, std::shared_ptr<spdlog::logger> logger,
                std::function<void(const QString&)> show_outcome);
    ~ApiToolArea() override;

    void on_show_api_tool();
    void send_from_api_command_tool(const Json& request);
    // The tool opened last, or null. It has no parent: it stays open, and
    // keeps the application running, after the main window has closed.
    APICommandsWidget* api_tool_widget() const { return tool.get(); }

private:
    // The tool's requests, so that their replies are shown in it too.
    void note_api_tool_request(qint64 id, const Json& request);
    void pass_reply_to_api_tool(const Json& message);

    QWidget& window;
    ControllerSession& session;
    Preferences& preferences;
    ClientHost& host;
    std::shared_ptr<spdlog::logger> logger;
    std::function<void(const QString&)> show_outcome;

    std::unique_ptr<APICommandsWidget> tool;
    // The request being sent comes from the tool; the ids (as compact JSON)
    // that its replies will carry, one for each reply awaited.
    bool next_request_from_api_tool = false;
    std::vector<std::string> api_tool_reply_ids;
};
