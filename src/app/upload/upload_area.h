#pragma once

#include "programs/folder_watch.h"
#include "programs/program_id.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

class ClientHost;
class ControllerSession;
class FileWork;
class OutcomeBar;
class QPushButton;
class QWidget;
class Ui_MainWindow;
class UploadPreview;
class UploadRun;
struct PreparedUpload;
struct Preferences;
struct Theme;
namespace spdlog
{
class logger;
}

// The program folder and its upload: choosing and watching the folder
// (Auto Load uploads it on a change), reading its program id, packing it on a
// thread of its own, the upload itself with its bar and Cancel, and the
// preview of what the next upload would hold.
class UploadArea : public QObject
{
    Q_OBJECT

public:
    using AskForFolder = std::function<QString(const QString& caption, const QString& start)>;

    // The folder and Auto Load are kept in `preferences`, saved through
    // `host`; the folder is chosen through `ask_for_folder`.
    UploadArea(QWidget& window, Ui_MainWindow& form, ControllerSession& session,
               Preferences& preferences, ClientHost& host, const Theme& theme,
               OutcomeBar& outcomes, AskForFolder ask_for_folder,
               std::shared_ptr<spdlog::logger> logger);
    ~UploadArea() override;

    void on_path();
    void on_auto_load(bool checked);
    void on_file_change(const QString& path);
    // Reads the folder's program id on a thread of its own; the label takes
    // its colour when it is read.
    void get_program_id();
    // Colours the label by the id read and says why there is none.
    void show_program_id(const ProgramIdReading& reading);
    void on_load();
    // The folder is packed (or it gave no id, or packing failed or was
    // cancelled): the upload starts.
    void on_packed(PreparedUpload& prepared);
    // The controller took the whole program, or the upload ended without it.
    void on_upload_finished(const QString& failure);
    // Drops the running upload and any that waits for it, saying why.
    void give_up_upload(const QString& why);
    void on_show_files();

    // A folder is being packed.
    bool packing_folder() const { return packing != nullptr; }
    bool reading_program_id() const { return program_id_reading != nullptr; }

    FolderWatch program_file_path_watcher;
    // The last preview of an upload's files ("Show Files").
    std::unique_ptr<UploadPreview> upload_preview;

private:
    void set_up_progress_row();
    void watch_program_folder(const QString& folder);
    void show_program_folder(const QString& folder);
    void end_upload();
    void report_upload_end(const QString& why);
    void show_packing_progress(int percent);
    bool folder_chosen() const;

    QWidget& window;
    Ui_MainWindow& form;
    ControllerSession& session;
    Preferences& preferences;
    ClientHost& host;
    const Theme& theme;
    OutcomeBar& outcomes;
    AskForFolder ask_for_folder;
    std::shared_ptr<spdlog::logger> logger;

    // The folder being packed for an upload, if any, and the timer that shows
    // how far it came.
    std::unique_ptr<FileWork> packing;
    QTimer packing_progress;
    // The listing for "Show Files" under way.
    std::unique_ptr<FileWork> listing_files;
    // The reading of the program id under way, if any.
    std::unique_ptr<FileWork> program_id_reading;
    // The running upload, if any, and whether another was asked for meanwhile.
    std::unique_ptr<UploadRun> upload;
    bool upload_waiting = false;
    QElapsedTimer upload_clock; // from the press that started the upload
    int upload_files = 0;
    qsizetype upload_bytes = 0;
    QString upload_end_note; // why packing was stopped
    QPushButton* upload_cancel_btn = nullptr;
};
