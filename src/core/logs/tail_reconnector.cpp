#include "logs/tail_reconnector.h"

#include "logs/log_tail.h"
#include "logs/tail_signals.h"

namespace
{

// A refusal stands: trying again would only be refused again (or, for a
// host key, would try a controller that may not be the one remembered).
bool is_refusal(const QString& report)
{
    return report.contains(host_key_refused) ||
           report.startsWith(QLatin1String("Authentication failed"));
}

} // namespace

TailReconnector::TailReconnector(TailSignals& tail, ReconnectTiming timing,
                                 std::function<qint64()> clock, QObject* parent)
    : QObject(parent)
    , tail(tail)
    , schedule(timing)
    , clock(clock ? std::move(clock) : [this] { return since_made.elapsed(); })
{
    since_made.start();
    retry.setSingleShot(true);
    retry.setTimerType(Qt::PreciseTimer); // due when the schedule says, as the link's
    QObject::connect(&retry, &QTimer::timeout, this, &TailReconnector::retry_now);
}

void TailReconnector::follow(const OrvaneController& controller, bool resumes)
{
    this->controller = controller;
    has_been_up = resumes;
    up = false;
    lost_at = {};
    schedule.reset();
    retry.stop();
    Q_EMIT tail.controller(controller);
}

void TailReconnector::stop()
{
    controller.reset();
    schedule.reset();
    retry.stop();
}

void TailReconnector::retry_now()
{
    if (!controller)
        return;
    retry.stop();
    up = false;
    Q_EMIT retrying(schedule.attempt());
    Q_EMIT tail.controller(*controller);
}

void TailReconnector::line_received()
{
    if (up || !controller)
        return;
    up = true;
    has_been_up = true;
    schedule.link_up(clock());
    if (lost_at.isValid()) {
        Q_EMIT back(lost_at);
        lost_at = {};
    }
}

bool TailReconnector::failed(const QString& report)
{
    if (!controller || !has_been_up || is_refusal(report)) {
        stop();
        return false;
    }
    up = false;
    // A try that fails while the controller is still away belongs to the
    // same gap, which keeps the time and the reason of its start.
    if (!lost_at.isValid()) {
        lost_at = QDateTime::currentDateTime();
        lost_why = report;
    }
    const qint64 wait_ms = schedule.next_wait(clock());
    retry.start(int(wait_ms));
    Q_EMIT lost(Reconnector::Loss{lost_at, lost_why, wait_ms, schedule.attempt()});
    return true;
}

void TailReconnector::remember_host_key(const QString& key)
{
    if (controller && controller->ssh_host_key.isEmpty())
        controller->ssh_host_key = key;
}
