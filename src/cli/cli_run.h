#pragma once

#include "cli_host.h"
#include "cli_options.h"
#include "cli_output.h"
#include "session/controller_session.h"

#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

class PasswordVault;
class Reconnector;

// One run of orvanectl: the controller chosen, its session opened as the
// options say (the pin decided, then the log-in), and the exit status the
// command ends with. Commands run on it and end it with finish().
class CliRun : public QObject
{
public:
    explicit CliRun(CliOptions options);
    ~CliRun() override;

    // Runs the command to its end; the exit status.
    int exec();

    const CliOptions options;
    CliOutput out;
    CliHost host;
    // The controller's address, once chosen.
    QString address;
    std::shared_ptr<spdlog::logger> logger;

    // Chooses the controller, gets its credentials, connects and logs in,
    // then calls `ready`. Each failure on the way ends the run with its code.
    void open_session(std::function<void()> ready);
    // Chooses the controller and gets the credentials only (the SSH tail).
    void with_credentials(std::function<void()> then);
    const QString& password_given() const { return password; }
    ControllerSession& session() { return *link; }
    // Sends a request; its reply goes to `handler`. A refusal (its reason
    // printed, after `refused` has its reply when given), no reply in time,
    // or the loss of the link ends the run.
    void ask(const Json& request, std::function<void(const Json& reply)> handler,
             std::function<void(const Json& reply)> refused = {});

    // Hands the lines written so far on once this turn of the event loop
    // is over: a stream's lines go in batches.
    void flush_soon();

    // Ends the run with `code`; `problem` goes to standard error. Only the
    // first call counts.
    void finish(int code, const QString& problem = {});
    bool finishing() const { return exit_status.has_value(); }
    // What the link's loss means for the command running: by default the end
    // of the run with status 2.
    std::function<void()> on_link_lost;

    // How long to wait for the controller (--timeout, default 10 s).
    int wait_ms() const;
    // The credentials used: --user with its password, else the saved ones.
    QString user;

private:
    bool choose_controller();
    bool take_credentials(std::function<void()> then);
    void connect_and_log_in(std::function<void()> ready);
    void log_in(std::function<void()> ready);
    void keep_link_up();

    std::unique_ptr<ControllerSession> link;
    std::unique_ptr<PasswordVault> vault;
    QString password;
    bool logged_in = false;
    // Tries a lost link again (--reconnect); owned by the session.
    Reconnector* reconnector = nullptr;
    bool flush_pending = false;
    QTimer deadline;
    std::optional<int> exit_status;
};
