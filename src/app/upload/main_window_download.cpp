// The window's side of downloading a program: the reply to a card's Download
// button unpacked into a new folder that the user chooses.
#include "orvane_client.h"
#include "programs/program_download.h"

// Asks for a folder and unpacks the reply within this one call; the result is told through the log
// alone.
void MainWindow::on_download(const Json& reply)
{
    const QString parent =
        ask_for_folder(QStringLiteral("Directory to store programs"), preferences.program_path);
    // No folder chosen: the reply is dropped and nothing is written.
    if (parent.isEmpty())
        return;
    const auto result = reply.find("result");
    // A reply without a "result" goes in as a null value, leaving the extraction to name the
    // outcome.
    const DownloadOutcome outcome =
        extract_downloaded_program(result != reply.end() ? *result : Json(), parent);
    for (const QString& note : outcome.notes)
        logger->debug("Download: {}", note.toStdString());
    switch (outcome.result) {
    case DownloadOutcome::Result::written:
        logger->debug("Program downloaded into {}", outcome.folder.toStdString());
        return;
    case DownloadOutcome::Result::not_json:
        // Logs the reply itself, not the outcome's detail.
        logger->critical("Unable to read recv message: {}", log_text(reply));
        return;
    case DownloadOutcome::Result::too_large:
        logger->critical("Download stopped: {}", outcome.detail.toStdString());
        return;
    // These two results share a line, so only the detail tells them apart in the log.
    case DownloadOutcome::Result::nothing_written:
    case DownloadOutcome::Result::failed:
        logger->debug("Download: {}", outcome.detail.toStdString());
        return;
    }
}
