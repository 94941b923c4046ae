/*
 * Reports a program's unasked stop and a longer gap in the link, through the status bar and
 * desktop notifications. gap_opened stores the gap's details and starts a single-shot timer; its
 * timeout announces the loss, and gap_closed stops it and may announce the return. These paths end
 * in notify, which tells whether a notification was handed on. That answer is kept in told_lost,
 * so the return is announced only after a loss that was.
 */
#include "notices/notice_area.h"

#include "link/orvane_connection.h"
#include "notify/desktop_notifier.h"
#include "outcomes/outcome_bar.h"
#include "store/datastore.h"
#include "ui_MainWindow.h"

namespace
{

QString clock_time(const QDateTime& at)
{
    return at.time().toString(QStringLiteral("HH:mm:ss"));
}

} // namespace

NoticeArea::NoticeArea(QWidget& window, Ui_MainWindow& form, Preferences& preferences,
                       ClientHost& host, OutcomeBar& outcomes)
    : QObject(&window)
    , window_is_active([&window] { return window.isActiveWindow(); })
    , preferences(preferences)
    , host(host)
    , outcomes(outcomes)
{
    form.desktop_notifications_chk->setChecked(preferences.desktop_notifications);
    QObject::connect(form.desktop_notifications_chk, &QCheckBox::clicked, this,
                     [this](bool checked) {
                         this->preferences.desktop_notifications = checked;
                         this->host.save_preferences();
                     });
    // One gap gives one timeout; a repeating timer would announce the same loss again every
    // lost_notice_ms.
    lost_for_a_while.setSingleShot(true);
    QObject::connect(&lost_for_a_while, &QTimer::timeout, this, [this] {
        told_lost = notify(
            QStringLiteral("Link to %1 lost").arg(gap_address),
            QStringLiteral("Lost at %1 (%2); trying again.").arg(clock_time(gap_at), gap_why),
            QStringLiteral("link"));
    });
}

NoticeArea::~NoticeArea() = default;

void NoticeArea::program_stopped(const QString& address, const QString& name, const QString& event)
{
    const QString what =
        event == QLatin1String("FAILED") ? QStringLiteral("failed") : QStringLiteral("stopped");
    // The status-bar line comes whether or not notify below finds a notification due.
    outcomes.show_failure(QStringLiteral("Program %1 %2 on %3").arg(name, what, address));
    notify(QStringLiteral("Program %1 %2").arg(name, what),
           QStringLiteral("On %1 at %2, without this client asking.")
               .arg(address, clock_time(QDateTime::currentDateTime())),
           QStringLiteral("program ") + name);
}

void NoticeArea::gap_opened(const QString& address, const QDateTime& at, const QString& why)
{
    gap_address = address;
    gap_at = at;
    gap_why = why;
    told_lost = false;
    // With the 30000 ms set in the header, a gap closed after 10 seconds is stopped in gap_closed
    // and never announced. Starting a running timer begins its wait anew.
    lost_for_a_while.start(lost_notice_ms);
}

void NoticeArea::gap_closed(bool back)
{
    lost_for_a_while.stop();
    // The exchange reads and clears the flag in one step. The key "link" is the one the loss was
    // sent under, so this text replaces that one.
    if (back && std::exchange(told_lost, false))
        notify(QStringLiteral("Link to %1 is back").arg(gap_address),
               QStringLiteral("Lost %1 ... back %2")
                   .arg(clock_time(gap_at), clock_time(QDateTime::currentDateTime())),
               QStringLiteral("link"));
    told_lost = false;
}

bool NoticeArea::notify(const QString& summary, const QString& body, const QString& key)
{
    if (!preferences.desktop_notifications || window_is_active())
        return false;
    if (!notifier)
        notifier = std::make_unique<DesktopNotifier>(QStringLiteral("Orvane Client"));
    notifier->notify(summary, body, key);
    return true;
}
