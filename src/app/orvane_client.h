#pragma once

#include "color_logger.h"
#include "devices/devices_area.h"
#include "discovered/discovered.h"
#include "json.h"
#include "link/message_router.h"
#include "link/orvane_connection.h"
#include "link/orvane_discovery.h"
#include "logtail/log_tail_area.h"
#include "monitor/monitor_area.h"
#include "outcomes/outcome_bar.h"
#include "programs/programs_area.h"
#include "reconnect/reconnect_area.h"
#include "session/controller_session.h"
#include "store/datastore.h"
#include "theme.h"
#include "tools/api_commands_widget.h"
#include "tools/api_tool_area.h"
#include "trust/trust_area.h"
#include "ui_MainWindow.h"
#include "upload/download_area.h"
#include "upload/upload_area.h"

#include <QMainWindow>
#include <QThreadPool>
#include <QTimer>
#include <functional>
#include <memory>

class DiscoveryArea;
class NoticeArea;
class RecordArea;
class QMenu;
class ListFilter;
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

    // Programs tab (programs/programs_area.cpp).
    void process_programs(const Json& listing);
    void program_management(const Json& message);
    const std::vector<std::unique_ptr<Program>>& programs() const;
    // A "Lines Kept" box changed: stored, saved and applied to the panes.
    void on_lines_kept();
    void apply_lines_kept();

    // Program upload (upload/upload_area.cpp).
    void on_path();
    void on_file_change(const QString& path);
    void on_load();
    FolderWatch& program_file_path_watcher() const;
    UploadPreview* upload_preview() const;

    // The outcome of what the user started, as one short line in the status
    // bar (outcomes/outcome_bar.cpp).
    static constexpr int outcome_ms = OutcomeBar::outcome_ms;
    // Moves to the filter of the list in front.
    static constexpr QKeyCombination filter_shortcut{Qt::CTRL | Qt::SHIFT | Qt::Key_F};
    ListFilter* programs_filter = nullptr; // children of their fields
    ListFilter* devices_filter = nullptr;
    ListFilter* discovered_filter = nullptr;
    void show_outcome(const QString& line);
    void show_failure(const QString& line);
    void action_started();

    // A folder is being packed or a download unpacked, on a thread of its own.
    bool busy_with_files() const;
    // The program id of the folder is being read.
    bool reading_program_id() const;

    // Chooses a folder; tests replace the dialog.
    std::function<QString(const QString& caption, const QString& start)> folder_dialog;

    // Devices tab and descriptor windows (devices/devices_area.cpp).
    void process_devices(const Json& list);
    void on_describe(const Json& reply, const Json& request);
    std::vector<std::unique_ptr<Device>>& devices() const;
    const std::vector<std::unique_ptr<DescriptorWidget>>& descriptor_window_dialogs() const;

    // Discovered tab and controller discovery (discovered/discovery_area.cpp).
    const std::vector<std::unique_ptr<Discovered>>& discovered() const;
    OrvaneDiscovery* orvane_discovery() const;

    // Program log monitor (monitor/monitor_area.cpp).
    inline static const QString& all_programs = MonitorArea::all_programs;

    // Trust kept in saved controllers (trust/trust_area.cpp).
    inline static const QString& forget_hint = TrustArea::forget_hint;
    void add_forget_trust_action(QMenu* menu, const QString& address);

    // Log tail worker and window (logtail/log_tail_area.cpp).
    void on_log_tail_host_key(const QString& key);
    void on_log_tail_button();
    void on_log_tail(const QString& line);
    void on_log_tail_error(const QVariantMap& error);
    LogTailArea& log_tail() const;
    LogTailWidget* log_tail_widget() const;
    QString log_tail_address() const;

    // Desktop notifications and their status-bar lines (notices/notice_area.cpp).
    NoticeArea& notice_area() const { return *notices; }
    // Lines received kept on disk (record/record_area.cpp).
    RecordArea& record_area() const { return *record; }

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
    // The session with the controller, and its link.
    std::unique_ptr<ControllerSession> session;
    OrvaneClient* client = nullptr;
    std::shared_ptr<spdlog::logger> logger;

    // The current theme, set by on_set_palette.
    Theme theme;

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
    void set_up_programs();
    void set_up_filters();
    // Their clear buttons: the style looks the icon up in the desktop's icon
    // theme, which takes longer than the rest of the window's start.
    void show_filter_clear_buttons();
    void set_up_monitor();
    void set_up_upload();
    void set_up_devices();
    void set_up_discovered();
    void set_up_discovery();
    void set_up_trust();
    void set_up_log_tail();
    void set_up_api_tool();
    void set_up_recording();
    void set_up_notices();
    // Last, once the window is painted.
    void finish_start_up();
    QString ask_for_folder(const QString& caption, const QString& start);
    void set_status(const QString& text, const QString& color);
    void set_credentials_enabled(bool enabled);
    // The link went down and is tried again: the lists stay, disabled.
    void show_reconnecting();
    // The link ended for good: the lists go and Connect is offered.
    void show_link_ended();
    void set_lists_enabled(bool enabled);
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

    // The areas of the window, each with its own state; made in the start-up
    // steps above and gone before the session they talk to.
    std::unique_ptr<OutcomeBar> outcomes;
    std::unique_ptr<ReconnectArea> reconnect;
    bool reconnecting = false; // the lists wait, disabled, for the link's return
    std::unique_ptr<ProgramsArea> program_cards;
    std::unique_ptr<DevicesArea> device_cards;
    std::unique_ptr<UploadArea> upload;
    std::unique_ptr<DownloadArea> download;
    std::unique_ptr<LogTailArea> log_tail_area;
    std::unique_ptr<MonitorArea> monitor;
    std::unique_ptr<TrustArea> trust;
    std::unique_ptr<ApiToolArea> api_tool;
    std::unique_ptr<DiscoveryArea> discovery_area;
    std::unique_ptr<RecordArea> record;
    std::unique_ptr<NoticeArea> notices;
};
