// The window's side of saving the preferences: a save never waits on the
// window's thread for another client's lock, it is tried again a moment
// later; what went wrong, and where a damaged file went, is told in the
// status bar as well as in the log.
#include "orvane_client.h"

namespace
{

// A wait shorter than this (another client saving at the same moment) is not told.
constexpr int tell_wait_after_tries = 5;
// Closing the window gives another client's lock this long before the last
// changes are given up.
constexpr int exit_lock_wait_ms = 10000;

} // namespace

void MainWindow::set_up_preferences_saving()
{
    save_retry.setSingleShot(true);
    save_retry.setInterval(save_retry_ms);
    QObject::connect(&save_retry, &QTimer::timeout, this, &MainWindow::save_preferences);
}

void MainWindow::report_preferences_load()
{
    report_preferences_set_aside();
    if (preferences_file.kept_in_place())
        show_failure(QStringLiteral("The preferences in %1 cannot be read nor moved aside: the "
                                    "defaults apply and nothing is saved in this run")
                         .arg(preferences_file.path()));
}

void MainWindow::report_preferences_set_aside()
{
    const QString& aside = preferences_file.set_aside_path();
    if (aside.isEmpty() || aside == told_set_aside)
        return;
    told_set_aside = aside;
    show_failure(
        QStringLiteral("The preferences file could not be read; it was moved to %1").arg(aside));
}

void MainWindow::report_preferences_save(const QString& failure)
{
    report_preferences_set_aside();
    switch (preferences_file.save_state()) {
    case PreferencesSave::Saved:
        save_retry.stop();
        if (save_waits >= tell_wait_after_tries) {
            logger->info("The preferences are saved");
            show_outcome(QStringLiteral("Preferences saved"));
        }
        save_waits = 0;
        return;
    case PreferencesSave::WaitingForLock:
        // Every change meanwhile is in the record that the next try writes.
        if (!save_retry.isActive())
            save_retry.start();
        if (++save_waits == tell_wait_after_tries) {
            logger->warn("The preferences are not saved yet: {}; trying again",
                         failure.toStdString());
            show_failure(QStringLiteral("Preferences not saved yet: another Orvane Client is "
                                        "saving them; trying again"));
        }
        return;
    case PreferencesSave::Failed:
        save_retry.stop();
        save_waits = 0;
        show_failure(QStringLiteral("Preferences not saved: %1").arg(failure));
        return;
    }
}

// The window is gone: a save still waiting for the lock may wait a while now.
void MainWindow::save_before_exit()
{
    if (preferences_file.save_state() != PreferencesSave::WaitingForLock)
        return;
    save_retry.stop();
    const QString failure = preferences_file.save(preferences, exit_lock_wait_ms);
    if (preferences_file.save_state() == PreferencesSave::WaitingForLock)
        logger->critical("The last changes of the preferences are not saved: {}",
                         failure.toStdString());
}
