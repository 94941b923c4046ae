// The window's side of outcomes: each action the user starts ends with one
// short line in the status bar; the debug pane has the details.
#include "link/message_router.h"
#include "one_line_text.h"
#include "orvane_client.h"

namespace
{

// A line may name a program and quote the controller's reason, each already
// cut on its own; whatever else reaches the status bar is cut here.
constexpr qsizetype status_line_characters = 3 * one_line_characters;

} // namespace

void MainWindow::show_outcome(const QString& line)
{
    showing_failure = false;
    statusbar->setStyleSheet(QString());
    statusbar->showMessage(one_line_text(line, status_line_characters), outcome_ms);
}

void MainWindow::show_failure(const QString& line)
{
    showing_failure = true;
    statusbar->setStyleSheet(QStringLiteral("color: %1").arg(theme.log_red));
    statusbar->showMessage(one_line_text(line, status_line_characters));
}

void MainWindow::action_started()
{
    if (!showing_failure)
        return;
    showing_failure = false;
    statusbar->setStyleSheet(QString());
    statusbar->clearMessage();
}

// A program's start, stop or restart that the controller turns down.
void MainWindow::register_action_outcomes()
{
    for (const auto& [method, action] : {std::pair{"start", "Start"}, std::pair{"stop", "Stop"},
                                         std::pair{"restart", "Restart"}}) {
        session->router.on_reply(method, [this, action](const Json& reply, const Json& request) {
            report_refusal(QString::fromLatin1(action), reply, request);
        });
    }
}

void MainWindow::report_refusal(const QString& action, const Json& reply, const Json& request)
{
    const std::optional<std::string> reason = refusal_reason(reply);
    if (!reason)
        return;
    const auto params = request.find("params");
    const Json name = params != request.end() && params->is_array() && !params->empty()
                          ? params->front()
                          : Json();
    const QString program = one_line_text(name);
    const QString why = one_line_utf8(*reason);
    logger->critical("{} of {} refused: {}", action.toStdString(), program.toStdString(),
                     why.toStdString());
    show_failure(QStringLiteral("%1 of %2 refused: %3").arg(action, program, why));
}
