// The controller's program log ("log" notifications) and its system log over
// SSH, followed until a line matches, a time passes or the link drops.
#include "cli_run.h"
#include "commands.h"
#include "exit_code.h"
#include "logs/ansi_html.h"
#include "logs/log_tail.h"
#include "logs/monitor_filter.h"
#include "logs/tail_reconnector.h"
#include "one_line_text.h"
#include "store/datastore.h"

#include <QRegularExpression>
#include <QThreadPool>
#include <QTime>
#include <QTimer>
#include <chrono>
#include <unistd.h>

namespace
{

// How long `logs` listens when it neither follows nor waits for a line.
constexpr int glance_ms = 5000;
// How long the end of the run waits for the SSH worker to let go.
constexpr int tail_stop_wait_ms = 3000;

// The pattern of --until; none when it is not given, and the run ends when
// it is not a valid one.
std::optional<QRegularExpression> until_pattern(CliRun& run, bool* valid)
{
    *valid = true;
    // No pattern and a bad pattern are told apart by *valid: it stays true here, and the caller
    // goes on without a pattern.
    if (run.options.until.empty())
        return std::nullopt;
    QRegularExpression pattern(QString::fromStdString(run.options.until));
    if (!pattern.isValid()) {
        *valid = false;
        // The run is already finished when this returns, so a caller that sees *valid false must
        // return without starting anything.
        run.finish(
            exit_code::usage,
            QStringLiteral("--until is not a regular expression: %1").arg(pattern.errorString()));
    }
    return pattern;
}

// Ends the run when the time given passes: a failure when a line was awaited
// or the stream followed, the normal end of a glance otherwise.
void limit_run(CliRun& run, bool waits)
{
    // A given time-out comes first. Without one, a run that waits gets 0, meaning no limit, and
    // one that does not gets the glance of 5000 ms.
    const int limit_ms = run.options.timeout_s ? run.wait_ms() : (waits ? 0 : glance_ms);
    if (limit_ms <= 0)
        return;
    // The flush comes before finish(), so lines already received are out ahead of the message. A
    // limit of 2500 ms reads "2.5 s passed".
    QTimer::singleShot(limit_ms, &run, [&run, waits, limit_ms] {
        run.out.flush();
        if (waits)
            run.finish(exit_code::timed_out,
                       QStringLiteral("%1 s passed%2")
                           .arg(limit_ms / 1000.0)
                           .arg(run.options.until.empty()
                                    ? QString()
                                    : QStringLiteral(" without a line matching --until")));
        else
            run.finish(exit_code::done);
    });
}

// Takes off line ends in any number and mix, at the end alone: "a\r\n" becomes "a", while a break
// inside the text stays.
QString without_line_end(QString text)
{
    while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    return text;
}

// A system log line without its colour codes.
QString plain_text(const QString& line)
{
    QString text;
    for (const LinePiece& piece : ansi_to_pieces(line))
        text += piece.text;
    return text;
}

// With --reconnect: a tail lost after lines came is tried again, each loss
// and return told on standard error.
TailReconnector* keep_tail_up(CliRun& run, TailSignals& signals)
{
    // The reconnector decides when to try again; the two handlers here just report. Neither
    // finishes the run, so a loss that will be retried does not end it.
    auto* reconnector = new TailReconnector(signals, {}, {}, &run);
    QObject::connect(
        reconnector, &TailReconnector::lost, &run, [&run](const Reconnector::Loss& loss) {
            // Puts the lines received so far out before the message, so that the loss shows after
            // them where both streams go to one place.
            run.out.flush();
            run.out.error(QStringLiteral("the tail of %1 was lost at %2 (%3): "
                                         "trying again in %4 s, attempt %5")
                              .arg(run.address, loss.at.time().toString(Qt::ISODate), loss.why)
                              .arg(double(loss.wait_ms) / 1000.0, 0, 'f', 1)
                              .arg(loss.attempt));
        });
    QObject::connect(reconnector, &TailReconnector::back, &run, [&run] {
        run.out.error(QStringLiteral("the tail of %1 is back at %2")
                          .arg(run.address, QTime::currentTime().toString(Qt::ISODate)));
    });
    return reconnector;
}

} // namespace

namespace commands
{

// Sets up the pattern and the filter first, then lets the router call back for each "log" message.
// The run ends by a matching line or by limit_run(), unless the link ends it.
void logs(CliRun& run)
{
    bool valid = true;
    const auto until = until_pattern(run, &valid);
    if (!valid)
        return;
    // Decides what the passing of time means in limit_run(): time-out for a run that waits, normal
    // end for one that does not.
    const bool waits = run.options.follow || until;
    const QString program = QString::fromStdString(run.options.program);
    const QString level = QString::fromStdString(run.options.level);
    // The levels come from a newly made Preferences, not from the host's saved ones. The option's
    // "all" is turned into "all output", the filter's name for it.
    const MonitorFilter filter(Preferences().log_levels, level == QLatin1String("all")
                                                             ? QStringLiteral("all output")
                                                             : level);
    run.open_session([&run, until, waits, program, filter] {
        run.session().router.on_notification(
            "log", [&run, until, program, filter](const Json& message) {
                // Messages that cannot be read are skipped. So are those that arrive after
                // finish() was called, which keeps the matching line the last one printed.
                const auto notification = read_log_notification(message);
                if (!notification || run.finishing())
                    return;
                // With a program given, a message that carries no program id does not match and is
                // dropped as well.
                if (!program.isEmpty() && notification->program_id != program)
                    return;
                // Done before the filter and the pattern, so both see the text as printed:
                // "ready$" matches a line that came as "ready\r\n".
                const QString text = without_line_end(monitor_line_text(notification->text));
                // Runs before the pattern is tried, so a line hidden by the level cannot end the
                // run, even if it would match --until.
                if (!filter.shows(text))
                    return;
                // The time at which the message was handled here, not one taken from the message.
                const QString stamp = monitor_time_stamp(std::chrono::system_clock::now());
                const QString& id = notification->program_id;
                if (run.out.json)
                    run.out.json_line({{"time", stamp.toStdString()},
                                       {"program", id.isEmpty() ? Json() : Json(id.toStdString())},
                                       {"log", text.toStdString()}});
                else
                    run.out.line(
                        id.isEmpty()
                            ? QStringLiteral("%1 %2").arg(stamp, text)
                            : QStringLiteral("%1 [%2] %3").arg(stamp, one_line_text(id), text));
                // Tried after the line is written, so the matching line is part of the output. The
                // pattern sees the text alone, without the time stamp or program id.
                if (until && until->match(text).hasMatch()) {
                    run.out.flush();
                    run.finish(exit_code::done);
                    return;
                }
                run.flush_soon();
            });
        // Called once the session is open, so connecting does not use up the glance.
        limit_run(run, waits);
    });
}

// Wires up a worker that reads the log on a pool thread, and starts it last. Its signals bring
// lines, errors and the host key back to the run's thread.
void tail(CliRun& run)
{
    bool valid = true;
    const auto until = until_pattern(run, &valid);
    if (!valid)
        return;
    // Set before the worker is made and its thread started, so the whole connection sees the
    // value. With no port given the variable keeps what the environment had.
    if (run.options.ssh_port > 0)
        qputenv("ORVANE_SSH_PORT", QByteArray::number(run.options.ssh_port));
    run.with_credentials([&run, until] {
        // Owned here; the pool's thread runs it until the run ends.
        auto* worker = new LogTail(&run);
        // Set before the thread starts, while nothing else can be reading it.
        worker->accept_new_host_key = run.options.accept_new;
        // A plain pointer into the worker, valid as long as the worker is.
        TailSignals* signals = worker->signals.get();
        TailReconnector* reconnector =
            run.options.reconnect ? keep_tail_up(run, *signals) : nullptr;
        // Colours stay for a person at a terminal; a pipe or JSON gets plain text.
        const bool coloured = !run.out.json && isatty(STDOUT_FILENO) == 1;
        // The run as context brings the call over to the run's thread, so output and finish() are
        // not used from the worker's thread.
        QObject::connect(signals, &TailSignals::received, &run,
                         [&run, until, coloured, reconnector](const QString& line) {
                             if (run.finishing())
                                 return;
                             if (reconnector)
                                 reconnector->line_received();
                             // The pattern is matched against this text even when the coloured
                             // line is printed; colour codes in the middle of a word would
                             // otherwise break a match.
                             const QString text = plain_text(without_line_end(line));
                             if (run.out.json)
                                 run.out.json_line({{"line", text.toStdString()}});
                             else
                                 run.out.line(coloured ? without_line_end(line) : text);
                             if (until && until->match(text).hasMatch()) {
                                 run.out.flush();
                                 run.finish(exit_code::done);
                                 return;
                             }
                             run.flush_soon();
                         });
        QObject::connect(
            signals, &TailSignals::error, &run, [&run, reconnector](const QVariantMap& error) {
                const QString text = error.value(QStringLiteral("error")).toString();
                // True means the reconnector has taken the loss on and will try again, so the run
                // goes on. Without it, or when it declines, the error is final.
                if (reconnector && reconnector->failed(text))
                    return;
                // The host key test comes first and a refused log-in second; whatever is left
                // counts as unreachable.
                const int code = text.contains(host_key_refused) ? exit_code::trust_refused
                                 : text.startsWith(QLatin1String("Authentication failed"))
                                     ? exit_code::log_in_refused
                                     : exit_code::unreachable;
                QString problem =
                    QStringLiteral("the tail of %1 failed: %2").arg(run.address, text);
                // The hint is given when no key is known yet, not for other refusals such as a
                // changed key.
                if (code == exit_code::trust_refused && text.contains(QLatin1String("no host key")))
                    problem += QStringLiteral(". Give --accept-new to remember it.");
                run.finish(code, problem);
            });
        QObject::connect(
            signals, &TailSignals::host_key, &run, [&run, reconnector](const QString& key) {
                if (reconnector)
                    reconnector->remember_host_key(key); // checked on every try from now on
                ControllerPtr controller = run.host.get_controller_by_ip(run.address);
                // The key is stored just for a saved controller that has none: a key already there
                // is not overwritten, and an unsaved controller has no entry to hold it.
                if (!controller || !controller->ssh_host_key.isEmpty())
                    return;
                controller->ssh_host_key = key;
                run.host.save_preferences();
                // A failed save is reported, but the tail carries on.
                if (!run.host.save_problem.isEmpty())
                    run.out.error(QStringLiteral("the host key was not saved: %1")
                                      .arg(run.host.save_problem));
            });
        // Runs while the run is being destroyed, so it captures the worker alone and must not
        // touch the run. The worker is deleted only if it finished within the 3000 ms, as its
        // thread may still be using it.
        QObject::connect(&run, &QObject::destroyed, [worker] {
            worker->shutdown_signal();
            // A worker stuck in a blocking call is left to the process's end.
            if (worker->wait_until_finished(tail_stop_wait_ms))
                delete worker;
        });
        // startOnReservedThread() needs a thread reserved beforehand, so these two calls belong
        // together. The worker then starts even when the pool is full.
        QThreadPool::globalInstance()->reserveThread();
        QThreadPool::globalInstance()->startOnReservedThread(worker);
        ControllerPtr saved = run.host.get_controller_by_ip(run.address);
        // A separate controller carries this run's user and password, so the saved one is not
        // changed by them. The saved host key is copied over for the worker to check against.
        OrvaneController controller(run.address);
        controller.username = run.user;
        controller.set_password(run.password_given());
        if (saved)
            controller.ssh_host_key = saved->ssh_host_key;
        // Comes after the connections above, so no line or error is missed. The reconnector gets
        // the controller when there is one, otherwise the signal hands it to the worker.
        if (reconnector)
            reconnector->follow(controller);
        else
            Q_EMIT signals->controller(controller);
        // Always counts as waiting: without a time-out the tail has no limit, and with one its
        // passing is a failure.
        limit_run(run, true);
    });
}

} // namespace commands
