/*
 * Takes one run from its options to an exit status on Qt's event loop. open_session picks the
 * address, gets the credentials, connects and logs in, then calls the command's ready; the steps
 * are chained by callbacks, since the secret store and the link may answer later. Failures go
 * through finish(), which records the first status and stops the loop that exec() runs. The
 * deadline covers the way from connecting to the first log-in, after which ask() gives each
 * request a wait of its own. With a Reconnector in place, a loss after log-in does not end the run
 * here.
 */
#include "cli_run.h"

#include "session/reconnector.h"

#include "exit_code.h"
#include "logging.h"
#include "one_line_text.h"
#include "settings.h"
#include "store/password_key.h"
#include "store/password_vault.h"
#include "store/preferences_location.h"
#include "store/saved_password.h"

#include <QCoreApplication>
#include <QTime>
#include <iostream>
#include <string>
#include <unistd.h>

namespace
{

constexpr int default_wait_ms = 10000;

} // namespace

CliRun::CliRun(CliOptions given)
    : options(std::move(given))
    , out(options.json, options.verbose)
    , host(preferences_location::preferences_path())
    , logger(logging::named_logger("orvanectl"))
{
    host.show_traffic = options.verbose;
    password_key::use_key_file(
        password_key::key_file_beside(preferences_location::preferences_path()));
    out.on_closed = [this] { finish(exit_code::done); };
    deadline.setSingleShot(true);
    // Only the default: a command may put its own handler here. The address is read when the loss
    // happens, as it is still empty now.
    on_link_lost = [this] {
        finish(exit_code::unreachable, QStringLiteral("the link to %1 dropped").arg(address));
    };
    if (!host.set_aside.isEmpty())
        out.error(QStringLiteral("the preferences file was unreadable and was set aside as %1")
                      .arg(host.set_aside));
}

// Defined here, where PasswordVault is a complete type: the header only declares it, and the
// unique_ptr needs the full type to delete it.
CliRun::~CliRun() = default;

int CliRun::exec()
{
    // A run that ended before the loop started must not enter it: QCoreApplication::exit() has no
    // effect on a loop not yet running, so exec() would wait on.
    if (!exit_status)
        QCoreApplication::exec();
    out.flush();
    return exit_status.value_or(exit_code::done);
}

// Callers have to return after this: it only asks the loop to stop, and the code behind the call
// still runs. The link's signals are disconnected but the session is kept alive, as this may be
// running inside one of its handlers.
void CliRun::finish(int code, const QString& problem)
{
    if (exit_status)
        return;
    exit_status = code;
    if (!problem.isEmpty())
        out.error(problem);
    deadline.stop();
    // Nothing more from the link reaches the command once it has ended.
    if (link)
        link->link().signals.disconnect();
    QCoreApplication::exit(code);
}

int CliRun::wait_ms() const
{
    // --timeout 2.5 gives 2500; fractions of a millisecond are cut off.
    return options.timeout_s ? int(*options.timeout_s * 1000) : default_wait_ms;
}

bool CliRun::choose_controller()
{
    // Already holds ORVANE_CONTROLLER when the option was not given, so the window's last
    // controller comes third.
    address = QString::fromStdString(options.controller);
    if (address.isEmpty() && host.preferences.last_controller)
        address = host.preferences.last_controller->ip_address;
    if (address.isEmpty()) {
        finish(exit_code::usage, QStringLiteral("no controller: give --controller ADDRESS or set "
                                                "ORVANE_CONTROLLER"));
        return false;
    }
    return true;
}

void CliRun::open_session(std::function<void()> ready)
{
    if (!choose_controller())
        return;
    host.accept_new = options.accept_new;
    if (!options.fingerprint.empty()) {
        // Checked before any credentials are fetched or a link is opened, so an unusable
        // fingerprint ends the run at once.
        host.accepted_fingerprint = pin_from_argument(QString::fromStdString(options.fingerprint));
        if (host.accepted_fingerprint.isEmpty()) {
            finish(exit_code::usage,
                   QStringLiteral("--fingerprint takes SHA256: and 64 hex digits"));
            return;
        }
    }
    take_credentials([this, ready = std::move(ready)] { connect_and_log_in(ready); });
}

void CliRun::with_credentials(std::function<void()> then)
{
    if (choose_controller())
        take_credentials(std::move(then));
}

// Never prompts: the password comes from the environment, from a pipe, or
// from what the window saved.
bool CliRun::take_credentials(std::function<void()> then)
{
    // --user takes its password from this run alone; without it, the saved controller must have a
    // user name. The result is true also while the secret store is still to answer, so it does not
    // mean that `then` has run.
    const ControllerPtr saved = host.saved(address);
    if (!options.user.empty()) {
        user = QString::fromStdString(options.user);
        if (options.password_stdin) {
            if (isatty(STDIN_FILENO) == 1) {
                finish(exit_code::usage,
                       QStringLiteral("--password-stdin reads a pipe, not a terminal"));
                return false;
            }
            std::string line;
            std::getline(std::cin, line);
            // A pipe with CRLF line ends would otherwise leave the CR in the password.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            password = QString::fromStdString(line);
        } else if (qEnvironmentVariableIsSet("ORVANE_PASSWORD")) {
            password = qEnvironmentVariable("ORVANE_PASSWORD");
        } else {
            finish(exit_code::usage, QStringLiteral("--user needs the password in "
                                                    "ORVANE_PASSWORD or on --password-stdin"));
            return false;
        }
        // The host needs an entry for this address to hold a pin; it is written to the preferences
        // only once something is pinned.
        if (!saved) {
            auto unsaved = std::make_shared<OrvaneController>(address);
            unsaved->username = user;
            host.use_unsaved(std::move(unsaved));
        }
        then();
        return true;
    }
    if (!saved || saved->username.isEmpty()) {
        finish(exit_code::usage,
               QStringLiteral("%1 has no saved user name: give --user NAME with ORVANE_PASSWORD")
                   .arg(address));
        return false;
    }
    user = saved->username;
    if (!saved_password::in_secret_store(*saved)) {
        password = saved->password();
        then();
        return true;
    }
    // Kept in a member because the answer may come after this function has returned, and connected
    // before fetch() so that it is not missed.
    vault = std::make_unique<PasswordVault>();
    QObject::connect(vault.get(), &PasswordVault::fetched, this,
                     [this, then](const ControllerPtr& controller, const QString& problem) {
                         if (!problem.isEmpty()) {
                             finish(exit_code::local_file,
                                    QStringLiteral("the password of %1 could not be read from "
                                                   "the secret store: %2")
                                        .arg(address, problem));
                             return;
                         }
                         password = controller->password();
                         then();
                     });
    // True means the password is there at once; otherwise the handler above goes on when it
    // arrives.
    if (vault->fetch(saved)) {
        password = saved->password();
        then();
    }
    return true;
}

void CliRun::connect_and_log_in(std::function<void()> ready)
{
    // 0 stands for not given, so --port 8443 wins and no --port leaves it to the settings.
    const int port = options.port > 0 ? options.port : settings::rpc_port();
    link = std::make_unique<ControllerSession>(&host, port, logger);
    OrvaneClient& client = link->link();
    if (options.verbose) {
        QObject::connect(&client.signals, &WorkerSignals::logging, this,
                         [this](const QString& line) { out.note(line); });
    }
    QObject::connect(&client.signals, &WorkerSignals::refused, this, [this](const QString& why) {
        QString problem = why;
        // The hint is for a saved controller without a pin; --accept-new would not help with a
        // changed certificate, which stays refused.
        if (host.saved(address) && host.saved(address)->tls_fingerprint.isEmpty())
            problem += QStringLiteral(" Give --accept-new to pin it, or --fingerprint with the "
                                      "fingerprint you expect.");
        finish(exit_code::trust_refused, problem);
    });
    QObject::connect(
        &client.signals, &WorkerSignals::connection, this,
        [this, ready, port](OrvaneClientState state) {
            if (state == OrvaneClientState::CONNECTED) {
                if (!host.save_problem.isEmpty())
                    out.error(QStringLiteral("the pin was not saved: %1").arg(host.save_problem));
                log_in(ready);
            } else if (state == OrvaneClientState::DISCONNECTED) {
                // After log-in a loss is the command's business, or the Reconnector's when there
                // is one.
                if (logged_in) {
                    if (!reconnector)
                        on_link_lost();
                    return;
                }
                // A refused certificate also ends the link: its report, queued
                // just behind, names the real reason.
                QTimer::singleShot(0, this, [this, port] {
                    finish(exit_code::unreachable,
                           QStringLiteral("cannot reach %1 on port %2").arg(address).arg(port));
                });
            }
        });
    QObject::connect(&deadline, &QTimer::timeout, this, [this] {
        finish(exit_code::unreachable,
               QStringLiteral("no answer from %1 in %2 s").arg(address).arg(wait_ms() / 1000.0));
    });
    // Runs on through the first log-in, whose success stops it; the default shows as 10 s in the
    // message.
    deadline.start(wait_ms());
    // --reconnect counts only for a run that keeps reading, so without --follow or --until it
    // changes nothing here.
    if (options.reconnect && (options.follow || !options.until.empty()))
        keep_link_up();
    out.note(QStringLiteral("connecting to %1 on port %2").arg(address).arg(port));
    link->connect_to(address);
}

// The first log-in calls `ready`; one after a reconnection only says so.
void CliRun::log_in(std::function<void()> ready)
{
    const bool again = logged_in;
    link->request(
        ControllerSession::log_in_request(user, password),
        [this, ready, again](const ControllerSession::Reply& reply) {
            if (again && (reply.link_lost || reply.timed_out)) {
                link->close(); // tried again as any other loss
                return;
            }
            if (reply.timed_out || reply.link_lost) {
                finish(exit_code::unreachable,
                       QStringLiteral("no answer to the log-in from %1").arg(address));
                return;
            }
            if (reply.refusal) {
                finish(exit_code::log_in_refused,
                       QStringLiteral("log-in to %1 as %2 refused: %3")
                           .arg(address, user,
                                one_line_text(QString::fromStdString(*reply.refusal))));
                return;
            }
            if (again) {
                out.error(QStringLiteral("the link to %1 is back at %2")
                              .arg(address, QTime::currentTime().toString(Qt::ISODate)));
                return;
            }
            logged_in = true;
            deadline.stop();
            out.note(QStringLiteral("logged in to %1 as %2").arg(address, user));
            ready();
        },
        wait_ms());
}

// A link lost once logged in is tried again instead of ending the run; a
// refused certificate or log-in on the way back still ends it.
void CliRun::keep_link_up()
{
    reconnector = new Reconnector(*link);
    reconnector->connect_to(address);
    QObject::connect(reconnector, &Reconnector::lost, this, [this](const Reconnector::Loss& loss) {
        if (!logged_in)
            return; // the first connection's failure ends the run as before
        // Puts the lines received before the loss ahead of the message when both streams go to one
        // place.
        out.flush();
        out.error(QStringLiteral("the link to %1 was lost at %2 (%3): trying again in %4 s, "
                                 "attempt %5")
                      .arg(address, loss.at.time().toString(Qt::ISODate), loss.why)
                      .arg(double(loss.wait_ms) / 1000.0, 0, 'f', 1)
                      .arg(loss.attempt));
    });
}

void CliRun::flush_soon()
{
    if (flush_pending)
        return;
    // Twenty lines written in one turn of the loop ask twenty times but cause one flush.
    flush_pending = true;
    QTimer::singleShot(0, this, [this] {
        flush_pending = false;
        out.flush();
    });
}

// Ends the run on its own for a timeout or a refusal, so handler sees successful replies only. A
// lost link goes to on_link_lost, which a command may have replaced, so there the run need not
// end.
void CliRun::ask(const Json& request, std::function<void(const Json& reply)> handler,
                 std::function<void(const Json& reply)> refused)
{
    link->request(
        request,
        [this, handler = std::move(handler),
         refused = std::move(refused)](const ControllerSession::Reply& reply) {
            if (reply.link_lost) {
                on_link_lost();
                return;
            }
            if (reply.timed_out) {
                finish(exit_code::unreachable, QStringLiteral("no reply from %1 in %2 s")
                                                   .arg(address)
                                                   .arg(wait_ms() / 1000.0));
                return;
            }
            if (reply.refusal) {
                if (refused)
                    refused(reply.message);
                finish(exit_code::refused,
                       QStringLiteral("refused by %1: %2")
                           .arg(address, one_line_text(QString::fromStdString(*reply.refusal))));
                return;
            }
            handler(reply.message);
        },
        wait_ms());
}
