/*
 * Unpacks a downloaded program on a worker thread and reports how it went. The router hands each
 * "download" reply to on_download, which asks for a folder, starts a FileWork and keeps it in
 * `unpacking`. A timer owned by the progress dialog polls the work's percentage, and Cancel
 * reaches the work through its control. When the thread ends, the dialog and the list entry are
 * removed on the window's side, and then report_download turns the result into log lines and a
 * message in the outcome bar.
 */
#include "upload/download_area.h"

#include "one_line_text.h"
#include "outcomes/outcome_bar.h"
#include "programs/program_download.h"
#include "session/controller_session.h"
#include "store/datastore.h"
#include "upload/file_work.h"

#include <QProgressDialog>
#include <QTimer>
#include <algorithm>

namespace
{

// A dialog for an unpacking that takes longer than this; quicker ones show none.
constexpr int unpacking_dialog_after_ms = 400;

} // namespace

DownloadArea::DownloadArea(QWidget& window, ControllerSession& session,
                           const Preferences& preferences, OutcomeBar& outcomes,
                           AskForFolder ask_for_folder, std::shared_ptr<spdlog::logger> logger)
    : QObject(&window)
    , window(window)
    , preferences(preferences)
    , outcomes(outcomes)
    , ask_for_folder(std::move(ask_for_folder))
    , logger(std::move(logger))
{
    session.router.on_reply("download", [this](const Json& reply, const Json&) { on_download(reply); });
}

// Defined here because destroying the list needs the complete FileWork type, which the header only
// declares. Each FileWork cancels its task and joins its thread as it is destroyed.
DownloadArea::~DownloadArea() = default;

void DownloadArea::on_download(const Json& reply)
{
    const QString parent =
        ask_for_folder(QStringLiteral("Directory to store programs"), preferences.program_path);
    if (parent.isEmpty())
        return;
    auto* progress =
        new QProgressDialog(QStringLiteral("Unpacking the program into %1").arg(parent),
                            QStringLiteral("Cancel"), 0, 100, &window);
    progress->setObjectName(QStringLiteral("unpacking_progress"));
    progress->setWindowTitle(QStringLiteral("Download"));
    // Without these two settings the dialog would reset and hide itself on reaching 100, although
    // the work may not have ended yet. It is closed by being deleted in the completion handler.
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    progress->setMinimumDuration(unpacking_dialog_after_ms);
    progress->setValue(0);

    // The work's own address, known once it has started (before it can end).
    // The reply goes along whole: the line that shows it, when program.json is
    // not JSON, is written there too, not here.
    auto self = std::make_shared<FileWork*>(nullptr);
    // The reply and folder are captured by value, because the task runs on its own thread and
    // outlives this call.
    std::unique_ptr<FileWork> work = FileWork::start<DownloadOutcome>(
        [reply, parent](TaskControl& control) {
            // A reply without a "result" is unpacked as a null value, so the extraction decides
            // what to report.
            const auto result = reply.find("result");
            DownloadOutcome outcome = extract_downloaded_program(
                result != reply.end() ? *result : Json(), parent, {}, &control);
            if (outcome.result == DownloadOutcome::Result::not_json)
                outcome.detail = QString::fromStdString(log_text(reply));
            return outcome;
        },
        [this, self, progress](DownloadOutcome& outcome) {
            delete progress; // and its timer, which reads the work's progress
            // Several downloads may be unpacking at once, so the entry is found by the address
            // stored in `self`.
            for (auto it = unpacking.begin(); it != unpacking.end(); ++it) {
                if (it->get() == *self) {
                    // Deleted once this call is over: it is the work's own report.
                    it->release()->deleteLater();
                    unpacking.erase(it);
                    break;
                }
            }
            // Called after the entry is gone, so unpacking_any() no longer counts this download
            // while it is reported.
            report_download(outcome);
        });
    *self = work.get();
    // A plain pointer, since `work` is moved into the list below while the object stays where it
    // is. The timer and the cancel connection that use it belong to the dialog, which is deleted
    // before the work is.
    FileWork* const running = work.get();
    auto* ticker = new QTimer(progress);
    ticker->setInterval(50);
    QObject::connect(ticker, &QTimer::timeout, progress, [progress, running] {
        // A negative percentage is shown as 0, so -1 leaves the bar at its start.
        progress->setValue(std::max(0, running->control.percent()));
    });
    // Only asks the task to stop and does not wait. The completion handler still runs and reports
    // however the work ended.
    QObject::connect(progress, &QProgressDialog::canceled, progress,
                     [running] { running->control.cancel(); });
    ticker->start();
    unpacking.push_back(std::move(work));
}

void DownloadArea::report_download(const DownloadOutcome& outcome)
{
    // Notes are logged whatever the result, before the line that sums it up.
    for (const QString& note : outcome.notes)
        logger->debug("Download: {}", note.toStdString());
    // What stays behind after a stop midway, for the status line.
    const QString kept =
        outcome.folder.isEmpty()
            ? QString()
            : QStringLiteral(" (what was unpacked stays in %1)").arg(outcome.folder);
    switch (outcome.result) {
    case DownloadOutcome::Result::written:
        logger->debug("Program downloaded into {}", outcome.folder.toStdString());
        // Each note counts as one entry: with three notes the message ends in "3 entries skipped
        // or renamed".
        outcomes.show_outcome(outcome.notes.isEmpty()
                         ? QStringLiteral("Downloaded into %1").arg(outcome.folder)
                         : QStringLiteral("Downloaded into %1; %2 entries skipped or renamed "
                                          "(see the debug pane)")
                               .arg(outcome.folder)
                               .arg(outcome.notes.size()));
        return;
    case DownloadOutcome::Result::not_json:
        // The detail holds the reply itself, cut as any logged message is.
        logger->critical("Unable to read recv message: {}", outcome.detail.toStdString());
        outcomes.show_failure(QStringLiteral("Not downloaded: the program's program.json is not JSON"));
        return;
    case DownloadOutcome::Result::too_large:
        logger->critical("Download stopped: {}", outcome.detail.toStdString());
        // Passing both texts to one arg call fills them in together, so a "%1" or "%2" inside the
        // detail is left as it is. `kept` adds nothing when no folder was set.
        outcomes.show_failure(QStringLiteral("Download stopped: %1%2").arg(outcome.detail, kept));
        return;
    // Shown as an outcome and not as a failure, because the user asked for the stop.
    case DownloadOutcome::Result::cancelled:
        logger->debug("Download {}; what was unpacked stays in {}", outcome.detail.toStdString(),
                      outcome.folder.toStdString());
        outcomes.show_outcome(QStringLiteral("Download %1%2").arg(outcome.detail, kept));
        return;
    case DownloadOutcome::Result::nothing_written:
        logger->debug("Download: {}", outcome.detail.toStdString());
        outcomes.show_failure(QStringLiteral("Not downloaded: %1").arg(outcome.detail));
        return;
    case DownloadOutcome::Result::failed:
        logger->debug("Download: {}", outcome.detail.toStdString());
        outcomes.show_failure(QStringLiteral("Download stopped: %1%2").arg(outcome.detail, kept));
        return;
    }
}
