#pragma once

#include "color_logger.h"
#include "devices/descriptor.h"
#include "devices/device.h"
#include "discovered/discovered.h"
#include "json.h"
#include "link/message_router.h"
#include "link/orvane_connection.h"
#include "link/orvane_discovery.h"
#include "logtail/log_tail_pop_out.h"
#include "monitor/monitor_area.h"
#include "programs/folder_watch.h"
#include "programs/program.h"
#include "programs/program_id.h"
#include "programs/program_upload.h"
#include "session/controller_session.h"
#include "session/upload_run.h"
#include "store/datastore.h"
#include "theme.h"
#include "tools/api_commands_widget.h"
#include "tools/api_tool_area.h"
#include "trust/trust_area.h"
#include "ui_MainWindow.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMainWindow>
#include <QThreadPool>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

class DiscoveryArea;
class LogTail;
class QMenu;
class FileWork;
class ListFilter;
class UploadPreview;
struct UploadArchive;
struct PreparedUpload;
struct DownloadOutcome;
class PasswordVault;

// The one main window: starts the application, runs the connection life cycle,
// records every request and routes every message that comes back.
class MainWindow : public QMainWindow, public Ui_MainWindow, public ClientHost
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // What the connection object asks of its owner.
    spdlog::sink_ptr color_logger() const override;
    ControllerPtr get_controller_by_ip(const QString& ip_address) const override;
    void save_preferences() override;
    bool traffic_shown() const override;

    // A file or folder shipped with the application: beside the executable,
    // else in the current working directory.
    static QString resource_path(const QString& relative_path);

    void connection_status(OrvaneClientState status);
    void on_connect();
    void on_ip_history(int index);
    void on_clear_ip_history();
    void on_lookup(const Json& announcement);
    void on_recv(const Json& message);
    void on_tab_clicked();
    void log_in();
    void login_failed(const QString& reason);

    void get_programs();
    void get_devices();
    void get_discovered();

    // Programs tab (main_window_programs.cpp).
    void process_programs(const Json& listing);
    void process_program_event(const Json& message);
    void program_management(const Json& message);
    void delete_all_programs();
    void on_node_red(bool checked);
    // A "Lines Kept" box changed: stored, saved and applied to the panes.
    void on_lines_kept();
    void apply_lines_kept();

    // Program upload (upload/main_window_upload.cpp).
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

    // The outcome of what the user started, as one short line in the status
    // bar: shown for `outcome_ms`; a failure stays until the next outcome or
    // the next action the user starts.
    static constexpr int outcome_ms = 6000;
    // Moves to the filter of the list in front.
    static constexpr QKeyCombination filter_shortcut{Qt::CTRL | Qt::SHIFT | Qt::Key_F};
    ListFilter* programs_filter = nullptr; // children of their fields
    ListFilter* devices_filter = nullptr;
    ListFilter* discovered_filter = nullptr;
    void show_outcome(const QString& line);
    void show_failure(const QString& line);
    void action_started();

    // Program download (upload/main_window_download.cpp).
    void on_download(const Json& reply);
    void report_download(const DownloadOutcome& outcome);

    // A folder is being packed or a download unpacked, on a thread of its own.
    bool busy_with_files() const { return packing || !unpacking.empty(); }
    // The program id of the folder is being read.
    bool reading_program_id() const { return program_id_reading != nullptr; }

    // Chooses a folder; tests replace the dialog.
    std::function<QString(const QString& caption, const QString& start)> folder_dialog;
    QString ask_for_folder(const QString& caption, const QString& start);

    // Devices tab and descriptor windows (devices/main_window_devices.cpp).
    void process_devices(const Json& list);
    void process_device_event(const Json& message);
    void on_describe(const Json& reply, const Json& request);
    void delete_all_devices();

    // Discovered tab and controller discovery (discovered/discovery_area.cpp).
    void delete_all_discovered();
    const std::vector<std::unique_ptr<Discovered>>& discovered() const;
    OrvaneDiscovery* orvane_discovery() const;

    // Program log monitor (monitor/monitor_area.cpp).
    inline static const QString& all_programs = MonitorArea::all_programs;

    // Trust kept in saved controllers (trust/trust_area.cpp).
    inline static const QString& forget_hint = TrustArea::forget_hint;
    void add_forget_trust_action(QMenu* menu, const QString& address);

    // Log tail worker (logtail/main_window_log_tail_worker.cpp).
    void on_log_tail_host_key(const QString& key);

    // Log tail window (logtail/main_window_log_tail.cpp).
    void on_log_tail_button();
    void on_log_tail_widget_close();
    void on_log_tail(const QString& line);
    void on_log_tail_error(const QVariantMap& error);

    // API command tool (tools/api_tool_area.cpp).
    void on_show_api_tool();
    void send_from_api_command_tool(const Json& request);
    // The API tool opened last, or null.
    APICommandsWidget* api_tool_widget() const;

    void on_set_palette();
    // Sets `theme` and the window's style sheet.
    void use_theme(const Theme& chosen);

    void on_logging(const QString& text);
    void on_debug_log_level(int index);
    void on_debug_chk(bool checked);
    void on_debug_clear();

    QString storage_path() const;
    const PreferencesFile& preferences_store() const { return preferences_file; }
    // A save that waits for another client's lock is tried again this often.
    static constexpr int save_retry_ms = 200;

    QThreadPool* threadpool = nullptr;
    QString name;
    QString version;
    QString icons_path;
    bool shutdown_in_progress = false;
    Preferences preferences;
    OrvaneClientState state = OrvaneClientState::DISCONNECTED;
    bool quick_switch = false;
    FolderWatch program_file_path_watcher;
    // The session with the controller, and its link.
    std::unique_ptr<ControllerSession> session;
    OrvaneClient* client = nullptr;
    // The log tail worker, running on a thread of `threadpool` from start-up
    // until the window is destroyed.
    std::unique_ptr<LogTail> log_tail;
    QString log_tail_address;
    std::vector<std::unique_ptr<Program>> programs;
    // Devices tab and descriptor windows: the records in the order of their
    // cards, and the descriptor windows, which have no parent and live until
    // the main window closes (closing one only hides it).
    std::vector<std::unique_ptr<Device>> devices;
    std::vector<std::unique_ptr<DescriptorWidget>> descriptor_window_dialogs;
    // The open log tail window, or null. It has no parent; once forgotten it
    // is released as soon as its own close is over.
    std::unique_ptr<LogTailWidget> log_tail_widget;
    std::shared_ptr<spdlog::logger> logger;

    // The current theme, set by on_set_palette.
    Theme theme;
    // The last preview of an upload's files ("Show Files").
    std::unique_ptr<UploadPreview> upload_preview;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Start-up steps, in the order the constructor takes them.
    void set_up_passwords();
    void fill_controller_history();
    void set_up_theme();
    void fill_debug_level_box();
    void wire_connection_widgets();
    void set_up_connection();
    void set_up_preference_widgets();

    void register_routes();
    void register_program_routes();
    void set_up_filters();
    // Their clear buttons: the style looks the icon up in the desktop's icon
    // theme, which takes longer than the rest of the window's start.
    void show_filter_clear_buttons();
    void register_action_outcomes();
    void report_refusal(const QString& action, const Json& reply, const Json& request);
    void set_up_monitor();
    void set_up_upload();
    void set_up_devices();
    void set_up_discovered();
    void set_up_discovery();
    void set_up_trust();
    void set_up_log_tail();
    void hand_controller_to_log_tail();
    void close_log_tail();
    void stop_log_tail();
    void wait_for_log_tail();
    void set_up_log_tail_window();
    void set_up_api_tool();
    // Last, once the window is painted.
    void finish_start_up();
    void open_log_tail_window();
    void forget_log_tail_window();
    // Steps of closing the window that belong to those areas.
    void release_descriptor_windows();
    void stop_discovery();
    void watch_program_folder(const QString& folder);
    void show_program_folder(const QString& folder);
    void end_upload();
    void report_upload_end(const QString& why);
    void show_packing_progress(int percent);
    void set_status(const QString& text, const QString& color);
    void set_credentials_enabled(bool enabled);
    void send(Json request);

    std::shared_ptr<ColorLogger> debug_pane_handler;
    PreferencesFile preferences_file;
    // Saved passwords in the desktop's secret store (passwords/main_window_passwords.cpp).
    PasswordVault* passwords = nullptr;
    ControllerPtr awaiting_password; // selected, its password being read from the store
    void use_selected_credentials(const QString& password);
    void on_password_fetched(const ControllerPtr& controller, const QString& problem);
    bool starting_up = true;
    bool save_pending = false;
    // Saving the preferences (preferences/main_window_preferences.cpp): what
    // the file's load and each save found, told in the status bar.
    void set_up_preferences_saving();
    void report_preferences_load();
    void report_preferences_save(const QString& failure);
    void report_preferences_set_aside();
    void save_before_exit();
    QTimer save_retry;
    int save_waits = 0;     // tries in a row that found the lock held
    QString told_set_aside; // the set-aside file last told of

    // The folder being packed for an upload, if any, and the timer that shows
    // how far it came.
    std::unique_ptr<FileWork> packing;
    QTimer packing_progress;
    // Downloads being unpacked, each with its progress dialog.
    std::vector<std::unique_ptr<FileWork>> unpacking;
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
    bool showing_failure = false;
    QPushButton* upload_cancel_btn = nullptr;

    // The areas of the window, each with its own state; made in the start-up
    // steps above and gone before the session they talk to.
    std::unique_ptr<MonitorArea> monitor;
    std::unique_ptr<TrustArea> trust;
    std::unique_ptr<ApiToolArea> api_tool;
    std::unique_ptr<DiscoveryArea> discovery_area;
};
