/*
 * Builds the main window, makes the areas that do its work and leads the connection through its
 * states. The areas share the session, the preferences and the theme held here, and the window
 * passes many calls straight on to them. User actions reach on_connect, which asks the session to
 * connect or close; the link's signals come back to connection_status, which alone sets the state
 * after start-up and updates widgets and areas to match. The constructor's order matters, because
 * later steps use objects that earlier ones made. Changes to the preferences go through
 * save_preferences, which holds writes back until start-up is done.
 */
#include "orvane_client.h"

#include "discovered/discovery_area.h"
#include "first_paint.h"

#include "logging.h"
#include "notices/notice_area.h"
#include "one_line_text.h"
#include "panes/log_pane_view.h"
#include "panes/text_pane_tools.h"
#include "record/record_area.h"
#include "resource_path.h"
#include "settings.h"
#include "store/password_vault.h"
#include "store/preferences_location.h"
#include "store/saved_password.h"
#include "theme_style.h"
#include "upload/upload_preview.h"
#include "widgets/screen_fit.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QSpinBox>
#include <utility>

namespace
{

const QString application_version = QStringLiteral("v0.1.6");
const QString application_icon = QStringLiteral("orvane.png");
// With the monitor and the debug pane shown the window still fits a 1366x768
// screen under a desktop's panels and title bar (about 690 px high).
constexpr int panes_shrink_to_lines = 2;

// What the debug pane's kept records may cost at most, besides their number
// (the Lines Kept preference, 20,000 by default): its records are cut at
// 4,000 characters, so 20,000 of them could reach 80 MB of traffic lines.
// 16 MiB holds the default number of records of 800 characters, more than a
// line of ordinary traffic, and bounds the pane nobody reads whole.
constexpr std::int64_t debug_max_bytes = std::int64_t(16) << 20;

// The themes in the order of the palette box.
const QStringList palette_names{QStringLiteral("light"), QStringLiteral("dark")};

// Guards against an index that names no theme. With two names, 0 and 1 are kept, while -1 or 2
// gives the default of a fresh Preferences.
int saved_palette_index(const Preferences& preferences)
{
    const int saved = preferences.last_palette_index;
    return saved >= 0 && saved < palette_names.size() ? saved : Preferences{}.last_palette_index;
}

} // namespace

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
    , logger(logging::named_logger("MainWindow"))
{
    // Without this call the linker may leave out the library's resource object, since nothing else
    // need refer to it, and the resources would not be found at run time.
    Q_INIT_RESOURCE(app); // the style sheets live in this static library
    threadpool = QThreadPool::globalInstance();
    name = preferences_location::application_name;
    version = application_version;

    if (!QDir().mkpath(preferences_location::data_folder()))
        logger->critical("Unable to create the data folder {}",
                         preferences_location::data_folder().toStdString());
    icons_path = resource_path(QStringLiteral("icon"));
    shutdown_in_progress = false;

    preferences_file = PreferencesFile(storage_path());
    set_up_passwords();
    preferences = preferences_file.load();
    set_up_preferences_saving();
    state = OrvaneClientState::DISCONNECTED;

    // The saved theme before the widgets are made: set on a window that has
    // them, it would restyle every one of them again.
    use_theme(Theme::named(palette_names.value(saved_palette_index(preferences))));
    // Creates the widgets that the steps below use by name, so nothing that touches one may come
    // earlier.
    setupUi(this);
    outcomes = std::make_unique<OutcomeBar>(*statusbar, theme);
    setWindowTitle(name + QLatin1Char(' ') + version);
    after_first_paint(this, [this] { finish_start_up(); });

    fill_controller_history();
    set_up_theme();
    set_status(state_text(OrvaneClientState::DISCONNECTED), theme.log_red);
    fill_debug_level_box();
    wire_connection_widgets();
    // Makes the session and sets client, which the areas below take by reference. Later steps
    // depend on each other too: recording hooks into the monitor and the log tail, and the notices
    // connect to the program cards and the reconnect area.
    set_up_connection();
    register_routes();
    set_up_programs();
    set_up_monitor();
    set_up_preference_widgets();
    set_up_upload();
    set_up_devices();
    set_up_discovered();
    set_up_filters();
    set_up_discovery();
    set_up_trust();
    set_up_log_tail();
    set_up_api_tool();
    set_up_recording();
    set_up_notices();

    // Several start-up steps change the preferences; the file is written once
    // for all of them, after the first paint (its sync to disk would hold the
    // paint up) or with the first save asked for before that, whichever
    // comes first.
    starting_up = false;
    // Comes after starting_up is cleared, so a save asked for from here on is written at once.
    report_preferences_load();

    // The box already shows this controller, chosen before its signal was wired, so the selection
    // is run by hand here. With a user name and a password at hand it goes on to connect.
    if (const auto& last = preferences.last_controller)
        on_ip_history(ip_history->findText(last->ip_address, Qt::MatchExactly));
    else
        username_txt->setFocus();

    for (QAbstractScrollArea* pane : {static_cast<QAbstractScrollArea*>(monitor_output_txt),
                                      static_cast<QAbstractScrollArea*>(debug_txt)})
        let_shrink_to_lines(pane, panes_shrink_to_lines);
    // The form's size, or less on a smaller screen; the window system
    // places it, and once its frame is known it is kept wholly on the screen.
    fit_to_screen(this);
    show();
    after_first_paint(this, [this] { keep_inside_screen(this); });
}

// What the first paint does not need waits for it: each step would hold the
// paint up by a few milliseconds (an icon decoded, a library of the secret
// store loaded, the preferences synced to disk, an icon theme searched).
void MainWindow::finish_start_up()
{
    if (shutdown_in_progress)
        return; // closed first: the destructor writes what is pending
    setWindowIcon(QIcon(QDir(icons_path).filePath(application_icon)));
    passwords->probe();
    // False when some save has been made since start-up ended: that one already wrote the pending
    // changes.
    if (save_pending)
        save_preferences();
    show_filter_clear_buttons();
}

// The saved addresses, and the last controller's credentials, before the
// selection is wired: nothing connects from here.
void MainWindow::fill_controller_history()
{
    for (const auto& controller : preferences.controllers)
        ip_history->addItem(controller->ip_address);
    if (const auto& last = preferences.last_controller) {
        ip_history->setCurrentIndex(ip_history->findText(last->ip_address, Qt::MatchExactly));
        username_txt->setText(last->username);
        password_txt->setText(last->password());
    }
}

void MainWindow::set_up_theme()
{
    palette_cmb->addItems(palette_names);
    // Chosen before the signal is connected, so that on_set_palette runs once, by the call below.
    // The theme is in use already, so use_theme makes no second style, and the save it asks for is
    // only marked as pending.
    palette_cmb->setCurrentIndex(saved_palette_index(preferences));
    QObject::connect(palette_cmb, &QComboBox::currentIndexChanged, this,
                     &MainWindow::on_set_palette);
    on_set_palette();
}

void MainWindow::fill_debug_level_box()
{
    debug_log_level_cmb->addItems({QStringLiteral("debug"), QStringLiteral("info"),
                                   QStringLiteral("warning"), QStringLiteral("error"),
                                   QStringLiteral("critical")});
    // The handler needs client, which does not exist yet. The index is therefore set before the
    // signal is connected, and set_up_connection calls the handler once the link is there.
    debug_log_level_cmb->setCurrentIndex(0);
    QObject::connect(debug_log_level_cmb, &QComboBox::currentIndexChanged, this,
                     &MainWindow::on_debug_log_level);
}

void MainWindow::wire_connection_widgets()
{
    QObject::connect(connect_btn, &QPushButton::clicked, this, &MainWindow::on_connect);
    QObject::connect(ip_history, &QComboBox::currentIndexChanged, this, &MainWindow::on_ip_history);
    quick_switch = false;
    QObject::connect(debug_clear_btn, &QPushButton::clicked, this, &MainWindow::on_debug_clear);
}

// The debug pane's handler comes first: the connection object attaches the
// same handler to its own logger when it is made.
void MainWindow::set_up_connection()
{
    debug_txt->set_max_bytes(debug_max_bytes);
    debug_pane_handler = std::make_shared<ColorLogger>(debug_txt, theme);
    logging::add_sink(logger, debug_pane_handler);

    // The session owns the link; client only points into it and must not be used once the session
    // is gone.
    session = std::make_unique<ControllerSession>(this, settings::rpc_port(), logger);
    client = &session->link();
    QObject::connect(&client->signals, &WorkerSignals::connection, this,
                     &MainWindow::connection_status);
    QObject::connect(&client->signals, &WorkerSignals::logging, this, &MainWindow::on_logging);
    QObject::connect(session.get(), &ControllerSession::log_in_refused, this,
                     &MainWindow::login_failed);
    // The callback looks up monitor and log_tail_area when it runs, not now: both are made by
    // later steps of the constructor.
    reconnect = std::make_unique<ReconnectArea>(*this, *this, *session, *outcomes,
                                                [this](const QString& line) {
                                                    monitor->mark_gap(line);
                                                    log_tail_area->mark_gap(line);
                                                });
    // The retries can end after the window has already shown the link as ended, for instance
    // through on_connect; the flag keeps the lists from being emptied a second time.
    QObject::connect(reconnect.get(), &ReconnectArea::given_up, this, [this] {
        if (reconnecting)
            show_link_ended();
    });

    on_debug_log_level(0);
    preferences.set_debug_level({logger, client->logger}, preferences.debug_level);
}

void MainWindow::set_up_preference_widgets()
{
    QObject::connect(clear_ip_history_btn, &QPushButton::clicked, this,
                     &MainWindow::on_clear_ip_history);

    show_debug_chk->setChecked(preferences.show_debug);
    // A click alone emits clicked, so restoring the box triggers nothing, and the pane's
    // visibility is set by the direct call below.
    QObject::connect(show_debug_chk, &QCheckBox::clicked, this, &MainWindow::on_debug_chk);
    on_debug_chk(preferences.show_debug);

    // The three boxes are filled before their signals are connected. on_lines_kept reads all of
    // them at once, so a signal from the first would overwrite the other two preferences with
    // values not restored yet.
    monitor_lines_box->setValue(preferences.monitor_max_lines);
    log_tail_lines_box->setValue(preferences.log_tail_max_lines);
    debug_lines_box->setValue(preferences.debug_max_lines);
    for (QSpinBox* box : {monitor_lines_box, log_tail_lines_box, debug_lines_box})
        QObject::connect(box, &QSpinBox::valueChanged, this, &MainWindow::on_lines_kept);
    apply_lines_kept();

    QObject::connect(tab_selector, &QTabWidget::currentChanged, this, &MainWindow::on_tab_clicked);
    QObject::connect(password_txt, &QLineEdit::returnPressed, this, &MainWindow::on_connect);
}

void MainWindow::on_lines_kept()
{
    preferences.monitor_max_lines = monitor_lines_box->value();
    preferences.log_tail_max_lines = log_tail_lines_box->value();
    preferences.debug_max_lines = debug_lines_box->value();
    apply_lines_kept();
    save_preferences();
}

// A pane keeps its newest lines: one that is written for a shift beside a
// busy controller must not grow until memory runs out.
void MainWindow::apply_lines_kept()
{
    monitor_output_txt->set_max_lines(preferences.monitor_max_lines);
    debug_txt->set_max_lines(preferences.debug_max_lines);
    // Null on the first call, since the preference widgets are set up before the log tail is made.
    if (log_tail_area)
        log_tail_area->set_max_lines(preferences.log_tail_max_lines);
}

MainWindow::~MainWindow()
{
    // Packing, unpacking and the log tail's worker stop first: they log
    // through the debug pane. The application's exit waits for the worker.
    upload.reset();
    download.reset();
    log_tail_area.reset();
    if (save_pending)
        save_preferences(); // closed before its first paint
    save_before_exit();
    // The loggers outlive the window; the pane's handler must not.
    logging::remove_sink(logger, debug_pane_handler);
    // The link's logger holds the same handler as the window's, so it has to be taken off both.
    if (client)
        logging::remove_sink(client->logger, debug_pane_handler);
}

spdlog::sink_ptr MainWindow::color_logger() const
{
    return debug_pane_handler;
}

// Compares the address as exact text and returns null when no saved controller has it. on_connect
// then makes a new one, while on_ip_history leaves things as they are.
ControllerPtr MainWindow::get_controller_by_ip(const QString& ip_address) const
{
    for (const auto& controller : preferences.controllers) {
        if (controller->ip_address == ip_address)
            return controller;
    }
    return nullptr;
}

void MainWindow::save_preferences()
{
    if (starting_up) {
        // Any number of saves during start-up end in this one flag. finish_start_up, the
        // destructor or the first later save does the writing.
        save_pending = true; // written once, after the window is built
        return;
    }
    save_pending = false;
    // These two steps work on the preferences in memory, so they have to come before the file is
    // written from them.
    saved_password::renew_tokens(preferences);
    passwords->prepare_save(preferences);
    report_preferences_save(preferences_file.save(preferences));
}

QString MainWindow::storage_path() const
{
    return preferences_location::preferences_path();
}

QString MainWindow::resource_path(const QString& relative_path)
{
    return ::resource_path(relative_path);
}

void MainWindow::set_status(const QString& text, const QString& color)
{
    status_label->setText(text);
    status_label->setStyleSheet(QStringLiteral("color: %1").arg(color));
}

void MainWindow::set_credentials_enabled(bool enabled)
{
    username_txt->setEnabled(enabled);
    password_txt->setEnabled(enabled);
}

// The state between a lost link and its return: the cards stay but are disabled, so that they can
// be brought up to date if the controller comes back. The state itself is DISCONNECTED meanwhile,
// and the reconnecting flag is what tells the two apart.
void MainWindow::show_reconnecting()
{
    reconnecting = true;
    set_status(QStringLiteral("Reconnecting"), theme.log_yellow);
    set_lists_enabled(false);
    log_tail_area->pause_log_tail();
    connect_btn->setText(QStringLiteral("Disconnect"));
    load_btn->setEnabled(false);
}

// The final end of a link, in contrast to show_reconnecting: the cards are deleted and the
// credentials can be edited again. The flag is cleared first, so that a later on_connect starts a
// new connection and does not take the click as a wish to stop retrying.
void MainWindow::show_link_ended()
{
    reconnecting = false;
    set_status(state_text(OrvaneClientState::DISCONNECTED), theme.log_red);
    set_lists_enabled(true);
    program_cards->delete_all_programs();
    device_cards->delete_all_devices();
    discovery_area->delete_all_discovered();
    log_tail_area->close_log_tail();
    connect_btn->setText(QStringLiteral("Connect"));
    set_credentials_enabled(true);
    load_btn->setEnabled(false);
}

void MainWindow::set_lists_enabled(bool enabled)
{
    for (QWidget* list :
         {static_cast<QWidget*>(programs_scroll), static_cast<QWidget*>(devices_scroll),
          static_cast<QWidget*>(discovered_scroll)})
        list->setEnabled(enabled);
}

void MainWindow::connection_status(OrvaneClientState status)
{
    switch (status) {
    case OrvaneClientState::CONNECTING:
        state = status;
        status_label->setToolTip(QString());
        connect_btn->setText(QStringLiteral("Cancel..."));
        // They stay locked while connected as well; show_link_ended unlocks them.
        set_credentials_enabled(false);
        set_status(state_text(status), theme.log_yellow);
        return;
    case OrvaneClientState::CONNECTED:
        state = status;
        // Reads and clears the flag together, so this branch runs once per regained link. The
        // areas are told before the listings are requested below, because it is the coming
        // listings that update the kept cards.
        if (std::exchange(reconnecting, false)) {
            // The cards kept through the gap are brought up to date by the listings.
            program_cards->relist_next();
            device_cards->relist_next();
            discovery_area->relist_next();
            set_lists_enabled(true);
        }
        reconnect->link_up();
        connect_btn->setText(QStringLiteral("Disconnect"));
        set_status(state_text(status), theme.log_green);
        load_btn->setEnabled(true);
        // The login is handed to the session ahead of the listing requests, and it runs on each
        // CONNECTED, so a regained link logs in again too.
        log_in();
        get_programs();
        get_devices();
        get_discovered();
        log_tail_area->hand_controller_to_log_tail();
        record->set_address(client->ip_address);
        monitor->empty_monitor_programs(); // the lines of before stay; their ids need not
        return;
    case OrvaneClientState::DISCONNECTED:
        state = status;
        // An upload is given up even when the link will be tried again; it is not carried over the
        // gap.
        upload->give_up_upload(QStringLiteral("given up: the link went down"));
        // Here a lost link parts from an ended one: while retries are under way the cards are
        // kept, and nothing below runs.
        if (reconnect->retrying()) {
            show_reconnecting();
            return;
        }
        show_link_ended();
        if (quick_switch) {
            // Cleared before the call, so that one switch makes one new connection. The state is
            // DISCONNECTED and reconnecting is false by now, so on_connect goes on to connect with
            // the address and credentials now in the boxes.
            quick_switch = false;
            on_connect();
        }
        return;
    }
    // Each state handled above returns, so only a value outside those cases gets here.
    logger->critical("I don't know how to handle this status {}", int(status));
}

// One button with several meanings, chosen by the state: it closes a link, cancels an attempt,
// ends the retries or connects. The state is not changed here; it follows when the link reports
// back to connection_status.
void MainWindow::on_connect()
{
    switch (state) {
    case OrvaneClientState::CONNECTED:
        // Told before the close, because connection_status asks reconnect whether it is retrying
        // once the link goes down. The other order could show a wanted end as a lost link.
        reconnect->user_disconnects();
        session->close();
        return;
    case OrvaneClientState::CONNECTING:
        reconnect->user_disconnects();
        connect_btn->setText(QStringLiteral("Disconnecting..."));
        status_label->setText(QStringLiteral("Waiting..."));
        session->close();
        return;
    case OrvaneClientState::DISCONNECTED:
        if (reconnecting) { // Disconnect while the link is tried again
            // No link is open to be closed here, so show_link_ended is called directly.
            reconnect->user_disconnects();
            show_link_ended();
            return;
        }
        break;
    }

    const QString address = ip_history->currentText();
    if (address.isEmpty())
        return;
    ControllerPtr controller = get_controller_by_ip(address);
    if (!controller) {
        // An address not saved before gets its own entry, which the history box lists at the next
        // start through fill_controller_history.
        controller = std::make_shared<OrvaneController>(address);
        preferences.controllers.push_back(controller);
    }
    controller->username = username_txt->text();
    // An unchanged password keeps its token, or its entry in the secret store.
    if (controller->password() != password_txt->text())
        controller->set_password(password_txt->text());
    // log_in takes its credentials from last_controller once the link is up, so this has to be set
    // before connecting.
    preferences.last_controller = controller;
    save_preferences();

    connect_btn->setText(QStringLiteral("Connecting..."));
    reconnect->user_connects(address);
    session->connect_to(address);
}

void MainWindow::on_ip_history(int index)
{
    // Index -1, which a cleared box reports, gives an empty text; no controller matches it, and
    // the credentials stay as they are.
    const ControllerPtr controller = get_controller_by_ip(ip_history->itemText(index));
    if (!controller)
        return;
    username_txt->setText(controller->username);
    // A new selection drops the wait for an earlier controller's password, so that a late answer
    // is not taken for this one.
    awaiting_password = nullptr;
    if (!passwords->fetch(controller)) {
        // Read from the secret store without waiting: the selection goes on when it comes.
        password_txt->clear();
        // Remembers whose password is awaited. The connection attempt is left for when it has
        // come, since the password box is empty now.
        awaiting_password = controller;
        return;
    }
    use_selected_credentials(controller->password());
}

// Goes on with a selection once its password is known. With both credentials at hand it connects;
// with one empty it only ends a link that is up, and the user fills in the rest.
void MainWindow::use_selected_credentials(const QString& password)
{
    if (reconnecting) { // another controller: the lost one is not tried again
        reconnect->user_disconnects();
        show_link_ended();
    }
    password_txt->setText(password);
    if (username_txt->text().isEmpty() || password_txt->text().isEmpty()) {
        if (state == OrvaneClientState::CONNECTED)
            on_connect();
        return;
    }
    // From CONNECTED, on_connect only closes the link. The flag makes connection_status call it
    // again at DISCONNECTED, and that second call connects to the newly chosen controller.
    if (state == OrvaneClientState::CONNECTED)
        quick_switch = true;
    on_connect();
}

void MainWindow::on_clear_ip_history()
{
    // In each of these cases on_connect ends the link, the attempt or the retries; when idle it
    // would start a connection instead, hence the test.
    if (state != OrvaneClientState::DISCONNECTED || reconnecting)
        on_connect();
    ip_history->clear();
    username_txt->clear();
    password_txt->clear();
    preferences.clear_controllers();
    discovery_area->make_room();
    save_preferences();
}

void MainWindow::on_tab_clicked()
{
    // The label is compared, not the state, so nothing is requested while it shows another text
    // such as "Waiting...".
    if (status_label->text() != state_text(OrvaneClientState::CONNECTED))
        return;
    const QString tab = tab_selector->tabText(tab_selector->currentIndex());
    // Tabs are told apart by their titles: a tab renamed in the form would no longer refresh its
    // list unless the name is changed here too.
    if (tab == QLatin1String("Programs"))
        get_programs();
    else if (tab == QLatin1String("Devices"))
        get_devices();
    else if (tab == QLatin1String("Discovered"))
        get_discovered();
}

void MainWindow::send(Json request)
{
    session->send(request);
}

void MainWindow::get_programs()
{
    session->send(ControllerSession::programs_request());
}

void MainWindow::get_devices()
{
    session->send(ControllerSession::devices_request());
}

void MainWindow::get_discovered()
{
    session->send(ControllerSession::discovered_request());
}

void MainWindow::log_in()
{
    if (const auto& controller = preferences.last_controller)
        session->log_in(controller->username, controller->password());
}

void MainWindow::login_failed(const QString& reason)
{
    // Shown without blocking, so the window stays usable while the box is open. The box deletes
    // itself when closed, or goes with the window, its parent.
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Login Failed %1").arg(reason),
                                QStringLiteral("Login failed due to:\n\n%1").arg(reason),
                                QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("login_failed_box"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

void MainWindow::on_lookup(const Json& announcement)
{
    session->record_sent(announcement);
}

void MainWindow::on_recv(const Json& message)
{
    session->receive(message);
}

// Replies and notifications of the connection itself, and the replies that
// need nothing from the window.
void MainWindow::register_routes()
{
    for (const char* method :
         {"attach", "detach", "disabled", "upload", "uploadSlice", "deleteDevice", "ping"})
        session->router.ignore_reply(method);
}

void MainWindow::set_up_programs()
{
    program_cards = std::make_unique<ProgramsArea>(*this, *session, preferences, *this,
                                                   programs_filter, *outcomes, logger);
    hide_node_red_chk->setChecked(preferences.hide_node_red);
    QObject::connect(hide_node_red_chk, &QCheckBox::clicked, program_cards.get(),
                     &ProgramsArea::on_node_red);
}

void MainWindow::process_programs(const Json& listing)
{
    program_cards->process_programs(listing);
}

void MainWindow::program_management(const Json& message)
{
    program_cards->program_management(message);
}

const std::vector<std::unique_ptr<Program>>& MainWindow::programs() const
{
    return program_cards->programs;
}

void MainWindow::set_up_devices()
{
    device_cards =
        std::make_unique<DevicesArea>(*this, *session, devices_filter, theme, *outcomes, logger);
}

void MainWindow::process_devices(const Json& list)
{
    device_cards->process_devices(list);
}

void MainWindow::on_describe(const Json& reply, const Json& request)
{
    device_cards->on_describe(reply, request);
}

std::vector<std::unique_ptr<Device>>& MainWindow::devices() const
{
    return device_cards->devices;
}

const std::vector<std::unique_ptr<DescriptorWidget>>& MainWindow::descriptor_window_dialogs() const
{
    return device_cards->descriptor_window_dialogs;
}

void MainWindow::set_up_upload()
{
    // The areas get a function and not a dialog, so folder_dialog is looked up at each question
    // and may be set after they are made.
    const auto ask = [this](const QString& caption, const QString& start) {
        return ask_for_folder(caption, start);
    };
    upload = std::make_unique<UploadArea>(*this, *this, *session, preferences, *this, theme,
                                          *outcomes, ask, logger);
    download = std::make_unique<DownloadArea>(*this, *session, preferences, *outcomes, ask, logger);
}

QString MainWindow::ask_for_folder(const QString& caption, const QString& start)
{
    if (folder_dialog)
        return folder_dialog(caption, start);
    // Gives an empty string when the user cancels.
    return QFileDialog::getExistingDirectory(this, caption, start);
}

void MainWindow::on_path()
{
    upload->on_path();
}

void MainWindow::on_file_change(const QString& path)
{
    upload->on_file_change(path);
}

void MainWindow::on_load()
{
    upload->on_load();
}

FolderWatch& MainWindow::program_file_path_watcher() const
{
    return upload->program_file_path_watcher;
}

UploadPreview* MainWindow::upload_preview() const
{
    return upload->upload_preview.get();
}

bool MainWindow::busy_with_files() const
{
    return upload->packing_folder() || download->unpacking_any();
}

bool MainWindow::reading_program_id() const
{
    return upload->reading_program_id();
}

void MainWindow::show_outcome(const QString& line)
{
    outcomes->show_outcome(line);
}

void MainWindow::show_failure(const QString& line)
{
    outcomes->show_failure(line);
}

void MainWindow::action_started()
{
    outcomes->action_started();
}

void MainWindow::set_up_log_tail()
{
    log_tail_area = std::make_unique<LogTailArea>(*this, *this, *client, *threadpool, preferences,
                                                  *this, *outcomes, logger);
}

void MainWindow::on_log_tail_host_key(const QString& key)
{
    log_tail_area->on_log_tail_host_key(key);
}

void MainWindow::on_log_tail_button()
{
    log_tail_area->on_log_tail_button();
}

void MainWindow::on_log_tail(const QString& line)
{
    log_tail_area->on_log_tail(line);
}

void MainWindow::on_log_tail_error(const QVariantMap& error)
{
    log_tail_area->on_log_tail_error(error);
}

LogTailArea& MainWindow::log_tail() const
{
    return *log_tail_area;
}

LogTailWidget* MainWindow::log_tail_widget() const
{
    return log_tail_area->log_tail_widget.get();
}

QString MainWindow::log_tail_address() const
{
    return log_tail_area->log_tail_address;
}

void MainWindow::set_up_recording()
{
    record = std::make_unique<RecordArea>(*this, *this, preferences, *this, *outcomes,
                                          [this](const QString& caption, const QString& start) {
                                              return ask_for_folder(caption, start);
                                          });
    // From here on the lines shown in the monitor and the log tail are also handed to the
    // recorder. Both areas must exist by now, and record must outlive the use of these hooks.
    monitor->record_line = [this](const QString& line) { record->record_monitor_line(line); };
    log_tail_area->record_line = [this](const QString& line) { record->record_tail_line(line); };
}

void MainWindow::set_up_notices()
{
    notices = std::make_unique<NoticeArea>(*this, *this, preferences, *this, *outcomes);
    QObject::connect(program_cards.get(), &ProgramsArea::attached_program_stopped, notices.get(),
                     [this](const QString& name, const QString& event) {
                         // The address is read when the stop is reported, so it is that of the
                         // controller connected at that time.
                         notices->program_stopped(client->ip_address, name, event);
                     });
    QObject::connect(reconnect.get(), &ReconnectArea::gap_opened, notices.get(),
                     &NoticeArea::gap_opened);
    QObject::connect(reconnect.get(), &ReconnectArea::gap_closed, notices.get(),
                     &NoticeArea::gap_closed);
}

void MainWindow::set_up_monitor()
{
    monitor =
        std::make_unique<MonitorArea>(*this, *this, *session, preferences, *this, theme, logger);
    TextPaneTools::install(debug_txt, logger, QStringLiteral("debug.txt"));
}

void MainWindow::set_up_discovered()
{
    discovery_area = std::make_unique<DiscoveryArea>(*this, *session, preferences, *this,
                                                     discovered_filter, logger);
}

void MainWindow::set_up_discovery()
{
    discovery_area->start_discovery();
}

const std::vector<std::unique_ptr<Discovered>>& MainWindow::discovered() const
{
    return discovery_area->discovered;
}

OrvaneDiscovery* MainWindow::orvane_discovery() const
{
    return discovery_area->discovery();
}

void MainWindow::set_up_trust()
{
    trust = std::make_unique<TrustArea>(*this, *this, *session, *this, logger,
                                        [this](const QString& line) { show_failure(line); });
}

void MainWindow::add_forget_trust_action(QMenu* menu, const QString& address)
{
    trust->add_forget_trust_action(menu, address);
}

void MainWindow::set_up_api_tool()
{
    api_tool = std::make_unique<ApiToolArea>(*this, *this, *session, preferences, *this, logger,
                                             [this](const QString& line) { show_outcome(line); });
}

void MainWindow::on_show_api_tool()
{
    api_tool->on_show_api_tool();
}

void MainWindow::send_from_api_command_tool(const Json& request)
{
    api_tool->send_from_api_command_tool(request);
}

APICommandsWidget* MainWindow::api_tool_widget() const
{
    return api_tool->api_tool_widget();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    log_tail_area->stop_log_tail(); // closes its window
    record->flush();
    // Set so that finish_start_up does nothing if the window is closed before its first paint.
    shutdown_in_progress = true;
    device_cards->release_descriptor_windows();
    upload->upload_preview.reset();
    discovery_area->stop_discovery();
    // Stopped while the window still exists and before the last request goes out, whose traffic
    // line would otherwise head for the pane.
    debug_pane_handler->stop();
    session->send(ControllerSession::heartbeat_request());
    QMainWindow::closeEvent(event);
}

void MainWindow::on_set_palette()
{
    use_theme(Theme::named(palette_cmb->currentText()));
    preferences.last_palette_index = palette_cmb->currentIndex();
    save_preferences();
}

void MainWindow::use_theme(const Theme& chosen)
{
    // Copied into the same member, so areas that hold a reference to it, such as the monitor, take
    // the new colours for what they draw next.
    theme = chosen;
    // The style is replaced only when the name differs: setting one restyles the widgets of the
    // whole application, which start-up would otherwise do twice.
    if (const auto* current = dynamic_cast<const ThemeStyle*>(QApplication::style());
        !current || current->name() != theme.name) {
        // The application's style, so that menus, tool tips and popups of
        // this window's widgets take the theme too.
        auto* style = new ThemeStyle(theme.name);
        // The application takes ownership of the style and deletes the one it replaces.
        QApplication::setStyle(style);
        QApplication::setPalette(style->standardPalette());
    }
    // A window not shown yet hears of no change to the application's palette.
    setPalette(QPalette());
    // The debug handler does not exist yet in the calls made during start-up before
    // set_up_connection, which hands it the theme when making it.
    if (debug_pane_handler)
        debug_pane_handler->set_theme(theme);
}

// Traffic lines go to the debug pane at the debug level.
bool MainWindow::traffic_shown() const
{
    return logger->should_log(spdlog::level::debug);
}

void MainWindow::on_logging(const QString& text)
{
    // The text is passed as an argument and not as the format, because JSON traffic is full of
    // braces that the formatter would try to read.
    logger->debug("{}", text.toStdString());
}

void MainWindow::on_debug_log_level(int index)
{
    // Both loggers get the same level, since the window's own lines and the link's end in the same
    // pane.
    preferences.set_debug_level({logger, client->logger}, debug_log_level_cmb->itemText(index));
    save_preferences();
}

void MainWindow::on_debug_chk(bool checked)
{
    preferences.show_debug = checked;
    save_preferences();
    debug_group->setVisible(checked);
}

void MainWindow::on_debug_clear()
{
    debug_txt->clear();
}
