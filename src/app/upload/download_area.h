#pragma once

#include "json.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class ControllerSession;
class FileWork;
class OutcomeBar;
class QWidget;
struct DownloadOutcome;
struct Preferences;
namespace spdlog
{
class logger;
}

// A program's download: the reply to a card's Download button unpacked into
// a new folder inside the one the user chooses, on a thread of its own while
// a progress dialog offers Cancel.
class DownloadArea : public QObject
{
    Q_OBJECT

public:
    using AskForFolder = std::function<QString(const QString& caption, const QString& start)>;

    // The folder is chosen through `ask_for_folder`, starting at the program
    // folder of `preferences`; the dialogs are `window`'s.
    DownloadArea(QWidget& window, ControllerSession& session, const Preferences& preferences,
                 OutcomeBar& outcomes, AskForFolder ask_for_folder,
                 std::shared_ptr<spdlog::logger> logger);
    // Unpackings still running are cancelled and waited for.
    ~DownloadArea() override;

    void on_download(const Json& reply);
    void report_download(const DownloadOutcome& outcome);

    bool unpacking_any() const { return !unpacking.empty(); }

private:
    QWidget& window;
    const Preferences& preferences;
    OutcomeBar& outcomes;
    AskForFolder ask_for_folder;
    std::shared_ptr<spdlog::logger> logger;
    // Downloads being unpacked, each with its progress dialog.
    std::vector<std::unique_ptr<FileWork>> unpacking;
};
