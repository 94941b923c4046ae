/*
 * Shows a lost link in the status bar while it is retried, and reports when the gap ends. The
 * reconnector's `lost` signal opens the gap and starts the one-second countdown; link_up, a
 * connect or disconnect by the user, or `given_up` closes it through end_gap. `gap_started` is the
 * state they share: while it is null there is no gap, and closing then only stops the timer and
 * hides the button.
 */
#include "reconnect/reconnect_area.h"

#include "outcomes/outcome_bar.h"
#include "session/controller_session.h"
#include "ui_MainWindow.h"

#include <QPushButton>

namespace
{

QString clock_time(const QDateTime& at)
{
    return at.time().toString(QStringLiteral("HH:mm:ss"));
}

} // namespace

ReconnectArea::ReconnectArea(QObject& window, Ui_MainWindow& form, ControllerSession& session,
                             OutcomeBar& outcomes,
                             std::function<void(const QString& line)> mark_gap)
    : QObject(&window)
    , reconnector(new Reconnector(session))
    , form(form)
    , session(session)
    , outcomes(outcomes)
    , mark_gap(std::move(mark_gap))
{
    reconnect_now_btn = new QPushButton(QStringLiteral("Reconnect Now"), form.statusbar);
    reconnect_now_btn->setObjectName(QStringLiteral("reconnect_now_btn"));
    form.statusbar->addPermanentWidget(reconnect_now_btn);
    reconnect_now_btn->hide();
    QObject::connect(reconnect_now_btn, &QPushButton::clicked, reconnector,
                     &Reconnector::retry_now);

    countdown.setInterval(1000);
    QObject::connect(&countdown, &QTimer::timeout, this, &ReconnectArea::show_wait);
    QObject::connect(reconnector, &Reconnector::lost, this, &ReconnectArea::on_lost);
    QObject::connect(reconnector, &Reconnector::retrying, this, [this] {
        countdown.stop();
        show_gap(QStringLiteral("now"));
    });
    QObject::connect(reconnector, &Reconnector::given_up, this, [this] {
        // Read first, because end_gap clears `gap_started`; without a gap the signal is not passed
        // on.
        const bool had_gap = !gap_started.isNull();
        end_gap();
        if (had_gap)
            Q_EMIT given_up();
    });
}

void ReconnectArea::user_connects(const QString& address)
{
    end_gap();
    reconnector->connect_to(address);
}

void ReconnectArea::user_disconnects()
{
    end_gap();
    reconnector->stop();
}

void ReconnectArea::link_up()
{
    if (gap_started.isNull())
        return;
    // Made before end_gap, which would leave no start time to print.
    const QString line =
        QStringLiteral("link lost %1 ... back %2")
            .arg(clock_time(gap_started), clock_time(QDateTime::currentDateTime()));
    mark_gap(line);
    outcomes.show_outcome(
        QStringLiteral("Link to %1 back: %2").arg(session.link().ip_address, line));
    end_gap(true);
}

void ReconnectArea::on_lost(const Reconnector::Loss& loss)
{
    if (gap_started.isNull()) {
        gap_started = loss.at;
        gap_why = loss.why; // later tries fail for reasons of their own
        Q_EMIT gap_opened(session.link().ip_address, gap_started, gap_why);
    }
    attempt = loss.attempt;
    next_try = loss.at.addMSecs(loss.wait_ms);
    reconnect_now_btn->show();
    countdown.start();
    show_wait();
}

void ReconnectArea::show_wait()
{
    // Seconds are rounded up: 4200 ms left reads (4200 + 999) / 1000 = 5 s, and 0 shows only once
    // the time has come. A time already past counts as 0.
    const qint64 left_ms = std::max<qint64>(0, QDateTime::currentDateTime().msecsTo(next_try));
    show_gap(QStringLiteral("in %1 s").arg((left_ms + 999) / 1000));
}

void ReconnectArea::show_gap(const QString& next)
{
    outcomes.show_failure(
        QStringLiteral("Link to %1 lost at %2 (%3): trying again %4, attempt %5")
            .arg(session.link().ip_address, clock_time(gap_started), gap_why, next)
            .arg(attempt));
}

void ReconnectArea::end_gap(bool back)
{
    // Callers need not check for a gap: without one no signal goes out, and the steps below can be
    // repeated freely.
    if (!gap_started.isNull())
        Q_EMIT gap_closed(back);
    gap_started = QDateTime();
    countdown.stop();
    reconnect_now_btn->hide();
}
