#include "log_tail.h"

#include "logging.h"
#include "settings.h"
#include "ssh_host_key.h"
#include "ssh_tail_client.h"

#include <chrono>
#include <exception>

namespace
{

const char* const tail_command = "log:tail";
// The worker waits in the same steps as its SSH client.
constexpr int step_ms = SshTailClient::step_ms;

} // namespace

// What a tail takes from the controller handed over, copied under the lock.
struct LogTail::Tail {
    quint64 number;
    QString address;
    QString username;
    QString password;
    QString ssh_host_key;
};

LogTail::LogTail(QObject* parent)
    : parent(parent)
    , signals(std::make_unique<TailSignals>())
    , client(std::make_unique<SshTailClient>())
    , logger(logging::named_logger("LogTail"))
{
    setAutoDelete(false);
    qRegisterMetaType<OrvaneController>();
    // Emitted on the GUI thread, handled there at once.
    QObject::connect(
        signals.get(), &TailSignals::controller, signals.get(),
        [this](const OrvaneController& handed_over) { connect(handed_over); },
        Qt::DirectConnection);
    QObject::connect(
        signals.get(), &TailSignals::close_connection, signals.get(),
        [this] { close_connection(); }, Qt::DirectConnection);
    // Runs on the GUI thread when a line is delivered there.
    QObject::connect(signals.get(), &TailSignals::received, signals.get(),
                     [this](const QString& line) {
                         const qint64 left = in_flight -= line.size();
                         // A worker held back goes on as soon as there is room again.
                         if (left <= max_characters_in_flight && held_back.exchange(false)) {
                             std::lock_guard lock(mutex);
                             wake.notify_all();
                         }
                     });
}

LogTail::~LogTail()
{
    shutdown_signal();
    std::unique_lock lock(mutex);
    // run() uses this object until it returns.
    finished_changed.wait(lock, [this] { return finished || !started; });
}

void LogTail::run()
{
    {
        std::lock_guard lock(mutex);
        started = true;
    }
    while (!shutdown_now) {
        if (const std::optional<Tail> current = take_hand_over()) {
            tail(*current);
            end_tail(*current);
        }
        std::unique_lock lock(mutex);
        wake.wait_for(lock, std::chrono::seconds(1),
                      [this] { return shutdown_now || controller.has_value(); });
    }
    client->close();
    std::lock_guard lock(mutex);
    finished = true;
    finished_changed.notify_all();
}

void LogTail::connect(const OrvaneController& handed_over)
{
    std::lock_guard lock(mutex);
    controller = handed_over;
    ++hand_over;
    stop_current_tail();
}

void LogTail::close_connection()
{
    std::lock_guard lock(mutex);
    controller.reset();
    stop_current_tail();
}

void LogTail::shutdown_signal()
{
    shutdown_now = true;
    close_connection();
}

bool LogTail::wait_until_finished(int timeout_ms)
{
    std::unique_lock lock(mutex);
    const auto done = [this] { return finished; };
    if (timeout_ms < 0) {
        finished_changed.wait(lock, done);
        return true;
    }
    return finished_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), done);
}

std::optional<LogTail::Tail> LogTail::take_hand_over()
{
    std::lock_guard lock(mutex);
    if (!controller || shutdown_now)
        return std::nullopt;
    // Under the lock, so that an interruption meant for an earlier tail cannot
    // reach this one, and none meant for this one is lost.
    client->begin();
    tail_running = hand_over;
    return Tail{hand_over, controller->ip_address, controller->username, controller->password(),
                controller->ssh_host_key};
}

void LogTail::tail(const Tail& current)
{
    std::optional<TailError> failure;
    try {
        logger->info("tailing the log of {} as {}", current.address.toStdString(),
                     current.username.toStdString());
        client->open(current.address, settings::ssh_port());
        check_host_key(current);
        client->authenticate(current.username, current.password);
        client->start(tail_command);
        while (is_own(current.number)) {
            // Waiting on the connection wakes at once when output comes, and
            // at the latest after a step; a close shuts the socket and ends it.
            if (!client->wait_for_output(step_ms)) {
                // A command whose output ended keeps the tail open; a
                // controller that went away ends it.
                if (client->output_has_ended() && !client->connection_is_up(step_ms) &&
                    is_own(current.number))
                    throw client->lost();
                continue;
            }
            hand_on(current.number, client->read_line(max_line_bytes));
        }
    } catch (const TailError& error) {
        failure = error;
    } catch (const std::exception& error) {
        failure = TailError(FailureKind::other, QString::fromUtf8(error.what()));
    }
    if (!failure)
        return;
    // A tail that was closed or replaced ends quietly.
    if (!is_own(current.number)) {
        logger->debug("the tail of {} ended: {}", current.address.toStdString(), failure->what());
        return;
    }
    const QString text = failure->report();
    logger->critical("the tail of {} failed: {}", current.address.toStdString(),
                     text.toStdString());
    Q_EMIT signals->error(QVariantMap{{QStringLiteral("error"), text}});
}

void LogTail::check_host_key(const Tail& current)
{
    const QString presented = client->host_key();
    if (presented.isEmpty())
        throw TailError(FailureKind::ssh, QStringLiteral("host key unreadable: the host key of %1 "
                                                         "could not be read")
                                              .arg(current.address));
    if (current.ssh_host_key.isEmpty()) {
        if (!accept_new_host_key)
            throw TailError(
                FailureKind::ssh,
                QStringLiteral("%1: no host key is remembered for %2; presented %3")
                    .arg(host_key_refused, current.address, ssh_host_key_fingerprint(presented)));
        logger->info("accepted the host key of {} on first use: {}", current.address.toStdString(),
                     ssh_host_key_fingerprint(presented).toStdString());
        // Remembered even when the authentication that follows fails.
        if (is_own(current.number))
            Q_EMIT signals->host_key(presented);
        return;
    }
    if (presented == current.ssh_host_key)
        return;
    QString remembered = ssh_host_key_fingerprint(current.ssh_host_key);
    if (remembered.isEmpty())
        remembered = QStringLiteral("an unreadable key");
    throw TailError(FailureKind::ssh,
                    QStringLiteral("%1: the host key of %2 is not the one "
                                   "remembered for it: remembered %3, presented %4")
                        .arg(host_key_refused, current.address, remembered,
                             ssh_host_key_fingerprint(presented)));
}

void LogTail::end_tail(const Tail& current)
{
    client->close();
    std::lock_guard lock(mutex);
    // A controller handed over while this tail was ending is the next one's.
    if (hand_over == current.number)
        controller.reset();
    tail_running.reset();
}

bool LogTail::is_own(quint64 number)
{
    std::lock_guard lock(mutex);
    return controller.has_value() && hand_over == number;
}

void LogTail::hand_on(quint64 number, const QByteArray& line)
{
    if (line.isEmpty())
        return;
    if (in_flight > max_characters_in_flight) {
        std::unique_lock lock(mutex);
        const auto delivered_or_ended = [&] {
            return in_flight <= max_characters_in_flight || shutdown_now ||
                   !controller.has_value() || hand_over != number;
        };
        held_back = true;
        while (!delivered_or_ended())
            wake.wait_for(lock, std::chrono::milliseconds(step_ms));
        held_back = false;
    }
    if (!is_own(number))
        return;
    const QString text = QString::fromUtf8(line);
    in_flight += text.size();
    Q_EMIT signals->received(text);
}

void LogTail::stop_current_tail()
{
    if (tail_running)
        client->interrupt();
    wake.notify_all();
}
