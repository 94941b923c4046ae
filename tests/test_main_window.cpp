// The real main window, driven headless against the simulated controller on
// loopback: start-up, the connection life cycle, routing, the debug pane, the
// theme and the close sequence.
#include "log_capture.h"
#include "logging.h"
#include "network_isolation.h"
#include "orvane_client.h"
#include "simulated_controller.h"

#include <QMessageBox>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QtTest>

namespace
{

const QString loopback = QStringLiteral("127.0.0.1");
const QString second_loopback = QStringLiteral("127.0.0.2");
const QString sim_user = QStringLiteral("admin");
const QString sim_password = QStringLiteral("s3cret-pass");

struct SavedController {
    QString address;
    QString username;
    QString password;
};

QString last_line(const QTextEdit* pane)
{
    // The pane always ends in an empty paragraph that the next record fills.
    const QStringList lines = pane->toPlainText().split('\n', Qt::SkipEmptyParts);
    return lines.isEmpty() ? QString() : lines.last();
}

QColor foreground_at(const QTextBlock& block, int fragment_index)
{
    int index = 0;
    for (auto it = block.begin(); !it.atEnd(); ++it, ++index) {
        if (index == fragment_index)
            return it.fragment().charFormat().foreground().color();
    }
    return {};
}

QStringList status_words(const QSignalSpy& spy)
{
    QStringList words;
    for (const auto& arguments : spy)
        words << state_text(arguments.at(0).value<OrvaneClientState>());
    return words;
}

// The last block of the pane that holds text.
QTextBlock last_record(const QTextEdit* pane)
{
    QTextBlock block = pane->document()->lastBlock();
    while (block.isValid() && block.text().isEmpty())
        block = block.previous();
    return block;
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void first_start_without_preferences();
    void form_has_the_widgets_data();
    void form_has_the_widgets();
    void form_focus_chain_tabs_and_lists();
    void connect_to_typed_address();
    void refused_connection();
    void cancel_while_connecting();
    void selecting_in_history_while_connected_data();
    void selecting_in_history_while_connected();
    void clearing_history_while_connected();
    void rejected_login_shows_box_and_keeps_link();
    void start_with_saved_last_controller_data();
    void start_with_saved_last_controller();
    void tab_change_refreshes_only_when_connected();
    void routing_lines_data();
    void routing_lines();
    void close_sequence_data();
    void close_sequence();

    void debug_record_format_data();
    void debug_record_format();
    void debug_level_filters_and_is_not_restored();
    void hidden_pane_keeps_collecting_and_clear_empties();
    void debug_pane_follows_the_newest_record();
    void theme_persists_and_keeps_old_colours();

private:
    std::unique_ptr<MainWindow> open_window();
    void save_controllers(const QList<SavedController>& controllers, int last_index);
    Preferences saved_preferences() const;
    QString preferences_file() const;
    QStringList methods_received() const;
    static void fill(MainWindow& window, const QString& address, const QString& user,
                     const QString& password);
    static bool wait_for(MainWindow& window, OrvaneClientState state);
    static void connect_and_wait(MainWindow& window, const QString& address = loopback);

    std::unique_ptr<SimulatedController> sim;
    std::unique_ptr<QTemporaryDir> appdata;
    QList<Json> requests; // as the simulated controller received them, since init()
};

void TestMainWindow::initTestCase()
{
    REQUIRE_ISOLATED_NETWORK();
    SimulatedControllerOptions options;
    options.address = QHostAddress::AnyIPv4; // reachable as 127.0.0.1 and 127.0.0.2
    options.port = 0;
    options.username = sim_user;
    options.password = sim_password;
    options.timeline = false;
    sim = std::make_unique<SimulatedController>(options);
    QString error;
    QVERIFY2(sim->listen(&error), qPrintable(error));
    QObject::connect(sim.get(), &SimulatedController::request_received, this,
                     [this](const Json& request) { requests.append(request); });
    qputenv("ORVANE_RPC_PORT", QByteArray::number(sim->port()));
}

void TestMainWindow::init()
{
    appdata = std::make_unique<QTemporaryDir>();
    QVERIFY(appdata->isValid());
    qputenv("APPDATA", appdata->path().toUtf8());
    requests.clear();
}

void TestMainWindow::cleanup()
{
    // Let the simulated controller see earlier links go before the next test.
    QTRY_COMPARE(sim->client_count(), 0);
}

std::unique_ptr<MainWindow> TestMainWindow::open_window()
{
    return std::make_unique<MainWindow>();
}

QString TestMainWindow::preferences_file() const
{
    return appdata->filePath(QStringLiteral("Orvane Client/Orvane_Client.json"));
}

void TestMainWindow::save_controllers(const QList<SavedController>& controllers, int last_index)
{
    Preferences preferences;
    for (const auto& saved : controllers) {
        auto controller = std::make_shared<OrvaneController>(saved.address);
        controller->username = saved.username;
        controller->set_password(saved.password);
        preferences.controllers.push_back(controller);
    }
    if (last_index >= 0)
        preferences.last_controller = preferences.controllers.at(last_index);
    QCOMPARE(save_preferences(preferences, preferences_file()), QString());
}

Preferences TestMainWindow::saved_preferences() const
{
    return load_preferences(preferences_file());
}

QStringList TestMainWindow::methods_received() const
{
    QStringList methods;
    for (const auto& request : requests)
        methods << QString::fromStdString(request.value("method", std::string()));
    return methods;
}

void TestMainWindow::fill(MainWindow& window, const QString& address, const QString& user,
                          const QString& password)
{
    window.ip_history->setEditText(address);
    window.username_txt->setText(user);
    window.password_txt->setText(password);
}

bool TestMainWindow::wait_for(MainWindow& window, OrvaneClientState state)
{
    return QTest::qWaitFor([&] { return window.state == state; }, 10000);
}

void TestMainWindow::connect_and_wait(MainWindow& window, const QString& address)
{
    fill(window, address, sim_user, sim_password);
    QTest::mouseClick(window.connect_btn, Qt::LeftButton);
    QVERIFY(wait_for(window, OrvaneClientState::CONNECTED));
}

void TestMainWindow::first_start_without_preferences()
{
    QVERIFY(!QFile::exists(preferences_file()));
    auto window = open_window();

    QCOMPARE(window->windowTitle(), QStringLiteral("Orvane Client v0.1.6"));
    QVERIFY(!window->windowIcon().pixmap(32, 32).isNull());
    QCOMPARE(window->palette_cmb->currentText(), QStringLiteral("dark"));
    QVERIFY(!window->styleSheet().isEmpty());
    QCOMPARE(window->focusWidget(), window->username_txt);
    QCOMPARE(window->ip_history->count(), 0);
    QVERIFY(window->username_txt->text().isEmpty());
    QVERIFY(window->password_txt->text().isEmpty());
    QCOMPARE(window->status_label->text(), QStringLiteral("Disconnected"));
    QCOMPARE(window->status_label->styleSheet(), QStringLiteral("color: #F85149"));
    QCOMPARE(window->connect_btn->text(), QStringLiteral("Connect"));
    QCOMPARE(window->debug_log_level_cmb->currentText(), QStringLiteral("debug"));
    QCOMPARE(window->monitor_log_level_cmb->currentText(), QStringLiteral("all output"));
    QVERIFY(window->upload_progress->isHidden());
    QVERIFY(window->debug_group->isHidden());

    // Connect without an address does nothing.
    QTest::mouseClick(window->connect_btn, Qt::LeftButton);
    QCOMPARE(window->connect_btn->text(), QStringLiteral("Connect"));
    QTest::qWait(300);
    QCOMPARE(window->state, OrvaneClientState::DISCONNECTED);
    QCOMPARE(sim->client_count(), 0);

    QVERIFY(QFile::exists(preferences_file()));
    const Preferences saved = saved_preferences();
    QCOMPARE(saved.last_palette_index, 1);
    QCOMPARE(saved.debug_level, QStringLiteral("debug"));
    QVERIFY(saved.controllers.empty());
}

void TestMainWindow::form_has_the_widgets_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");

    const QList<std::array<const char*, 3>> widgets{
        {"orvane_controller_group", "QGroupBox", "Orvane Controller"},
        {"username_label", "QLabel", "Username"},
        {"password_label", "QLabel", "Password"},
        {"ip_address_label", "QLabel", "IP Address"},
        {"status_group", "QGroupBox", "Status"},
        {"connect_btn", "QPushButton", "Connect"},
        {"tab_selector", "QTabWidget", ""},
        {"programs_scroll", "QScrollArea", ""},
        {"devices_scroll", "QScrollArea", ""},
        {"discovered_scroll", "QScrollArea", ""},
        {"show_debug_chk", "QCheckBox", "Show Debug"},
        {"hide_node_red_chk", "QCheckBox", "Hide Node-Red Programs"},
        {"clear_ip_history_btn", "QPushButton", "Clear IP History"},
        {"api_tool_btn", "QPushButton", "API Tool"},
        {"program_load_group", "QGroupBox", "Program Folder to Load"},
        {"select_folder_btn", "QPushButton", "Select Folder"},
        {"program_file_path_txt", "QLabel", ""},
        {"load_btn", "QPushButton", "Load To Orvane"},
        {"auto_load_chk", "QCheckBox", "Auto load on changes"},
        {"upload_progress", "QProgressBar", ""},
        {"monitor_groups", "QGroupBox", "Monitor"},
        {"ControlGroup", "QGroupBox", "Controls"},
        {"show_program_name_chk", "QCheckBox", "Show Program Name"},
        {"auto_scroll", "QCheckBox", "AutoScroll"},
        {"monitor_clear_btn", "QPushButton", "Clear"},
        {"monitor_output_txt", "QTextEdit", ""},
        {"debug_group", "QGroupBox", "Debug"},
        {"ControlGroup_2", "QGroupBox", "Controls"},
        {"debug_clear_btn", "QPushButton", "Clear"},
        {"debug_txt", "QTextEdit", ""},
        {"frame", "QFrame", ""},
        {"log_tail_btn", "QPushButton", "Show Log Tail"},
    };
    for (const auto& [object, kind, text] : widgets)
        QTest::newRow(object) << object << kind << text;
}

void TestMainWindow::form_has_the_widgets()
{
    QFETCH(QString, object);
    QFETCH(QString, kind);
    QFETCH(QString, text);
    auto window = open_window();

    const QWidget* widget = window->findChild<QWidget*>(object);
    QVERIFY2(widget, qPrintable(object));
    QCOMPARE(widget->metaObject()->className(), kind);
    if (auto* box = qobject_cast<const QGroupBox*>(widget))
        QCOMPARE(box->title(), text);
    else if (auto* button = qobject_cast<const QAbstractButton*>(widget))
        QCOMPARE(button->text(), text);
    else if (auto* label = qobject_cast<const QLabel*>(widget))
        QCOMPARE(label->text(), text);
}

void TestMainWindow::form_focus_chain_tabs_and_lists()
{
    auto window = open_window();

    // The Tab key visits these widgets in this order, whatever lies between.
    const QStringList chain{
        "username_txt",          "password_txt",          "ip_history",      "connect_btn",
        "monitor_log_level_cmb", "show_program_name_chk", "auto_scroll",     "monitor_clear_btn",
        "monitor_output_txt",    "debug_log_level_cmb",   "debug_clear_btn", "debug_txt",
        "tab_selector",          "devices_scroll",        "palette_cmb",     "discovered_scroll",
        "programs_scroll",       "clear_ip_history_btn",  "show_debug_chk",  "hide_node_red_chk"};
    QStringList visited;
    QWidget* next = window->username_txt;
    for (int step = 0; step < 500 && visited.size() < chain.size(); ++step) {
        if (chain.contains(next->objectName()) && !visited.contains(next->objectName()))
            visited << next->objectName();
        next = next->nextInFocusChain();
    }
    QCOMPARE(visited, chain);

    QCOMPARE(window->tab_selector->currentIndex(), 0);
    const QStringList tabs{"Programs", "Devices", "Discovered", "Preferences"};
    for (int i = 0; i < tabs.size(); ++i)
        QCOMPARE(window->tab_selector->tabText(i), tabs[i]);
    QVERIFY(window->ip_history->isEditable());
    QCOMPARE(window->password_txt->echoMode(), QLineEdit::Password);
    QVERIFY(window->auto_scroll->isChecked());
    QVERIFY(window->monitor_output_txt->isReadOnly());
    QVERIFY(window->debug_txt->isReadOnly());

    // Each card list holds only its closing stretch, in front of which cards go.
    for (const QVBoxLayout* list :
         {window->programs_area, window->devices_area, window->discovered_area}) {
        QCOMPARE(list->count(), 1);
        QVERIFY(list->itemAt(0)->spacerItem());
        QCOMPARE(list->itemAt(0)->expandingDirections(), Qt::Vertical);
    }
}

void TestMainWindow::connect_to_typed_address()
{
    auto window = open_window();
    fill(*window, loopback, sim_user, sim_password);
    QTest::mouseClick(window->connect_btn, Qt::LeftButton);

    // Saved before the attempt, and shown as connecting at once.
    const Preferences saved = saved_preferences();
    QCOMPARE(saved.controllers.size(), size_t(1));
    QVERIFY(saved.last_controller);
    QCOMPARE(saved.last_controller->ip_address, loopback);
    QCOMPARE(saved.last_controller->username, sim_user);
    QCOMPARE(saved.last_controller->password(), sim_password);
    QCOMPARE(window->ip_history->count(), 0);
    QCOMPARE(window->status_label->text(), QStringLiteral("Connecting"));
    QCOMPARE(window->status_label->styleSheet(), QStringLiteral("color: #dcdcaa"));
    QCOMPARE(window->connect_btn->text(), QStringLiteral("Cancel..."));
    QVERIFY(!window->username_txt->isEnabled());
    QVERIFY(!window->password_txt->isEnabled());

    QVERIFY(wait_for(*window, OrvaneClientState::CONNECTED));
    QCOMPARE(window->status_label->text(), QStringLiteral("Connected"));
    QCOMPARE(window->status_label->styleSheet(), QStringLiteral("color: #449545"));
    QCOMPARE(window->connect_btn->text(), QStringLiteral("Disconnect"));
    QVERIFY(window->load_btn->isEnabled());
    QVERIFY(window->log_tail_btn->isEnabled());
    QCOMPARE(window->log_tail_address, loopback);

    QTRY_COMPARE(requests.size(), 4);
    QCOMPARE(methods_received(), QStringList({"system_auth", "programs", "devices", "discovered"}));
    for (int id = 0; id < 4; ++id) {
        QCOMPARE(requests[id]["id"].get<int>(), id);
        QCOMPARE(window->response_lookup.value(id)["method"], requests[id]["method"]);
    }
    QCOMPARE(requests[2]["params"], Json::array({false}));
    // The login succeeded: no box.
    QTest::qWait(200);
    QVERIFY(window->findChildren<QMessageBox*>().isEmpty());

    // The traffic reaches the debug pane, with the password masked.
    const QString pane = window->debug_txt->toPlainText();
    QVERIFY(pane.contains(
        QStringLiteral(R"(>>> {"jsonrpc": "2.0", "id": 0, "method": "system_auth")")));
    QVERIFY(pane.contains(QStringLiteral("********")));
    QVERIFY(!pane.contains(sim_password));
    QVERIFY(pane.contains(QStringLiteral("<<< ")));

    QTest::mouseClick(window->connect_btn, Qt::LeftButton);
    QVERIFY(wait_for(*window, OrvaneClientState::DISCONNECTED));
    QCOMPARE(window->status_label->styleSheet(), QStringLiteral("color: #F85149"));
    QCOMPARE(window->connect_btn->text(), QStringLiteral("Connect"));
    QVERIFY(window->username_txt->isEnabled());
    QVERIFY(window->password_txt->isEnabled());
    QVERIFY(!window->load_btn->isEnabled());
    QVERIFY(!window->log_tail_btn->isEnabled());
    QVERIFY(window->log_tail_address.isEmpty());
}

void TestMainWindow::refused_connection()
{
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 closed_port = probe.serverPort();
    probe.close();

    auto window = open_window();
    window->client->port = closed_port;
    QSignalSpy words(&window->client->signals, &WorkerSignals::connection);
    fill(*window, loopback, sim_user, sim_password);
    QTest::mouseClick(window->connect_btn, Qt::LeftButton);
    QCOMPARE(window->connect_btn->text(), QStringLiteral("Cancel..."));
    QCOMPARE(window->status_label->styleSheet(), QStringLiteral("color: #dcdcaa"));

    QVERIFY(wait_for(*window, OrvaneClientState::DISCONNECTED));
    // A failure may be reported twice (error, then disconnection).
    const QStringList seen = status_words(words);
    QVERIFY(seen.size() == 2 || seen.size() == 3);
    QCOMPARE(seen.first(), QStringLiteral("Connecting"));
    for (int i = 1; i < seen.size(); ++i)
        QCOMPARE(seen[i], QStringLiteral("Disconnected"));
    QCOMPARE(window->status_label->text(), QStringLiteral("Disconnected"));
    QCOMPARE(window->status_label->styleSheet(), QStringLiteral("color: #F85149"));
    QCOMPARE(window->connect_btn->text(), QStringLiteral("Connect"));
    QVERIFY(window->username_txt->isEnabled());
    QVERIFY(requests.isEmpty());
    QTest::qWait(200);
    QCOMPARE(window->state, OrvaneClientState::DISCONNECTED); // nothing retried
}

void TestMainWindow::cancel_while_connecting()
{
    // Accepts the connection and never answers the TLS handshake.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));

    auto window = open_window();
    window->client->port = silent.serverPort();
    fill(*window, loopback, sim_user, sim_password);
    QTest::mouseClick(window->connect_btn, Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return silent.hasPendingConnections(); }, 5000));
    QCOMPARE(window->state, OrvaneClientState::CONNECTING);

    // What the window shows at the moment the socket gives up, just before
    // the "Disconnected" that it causes.
    QStringList shown_when_closing;
    QObject::connect(window->client->websocket.get(), &QWebSocket::stateChanged, window.get(),
                     [&](QAbstractSocket::SocketState socket_state) {
                         if (socket_state == QAbstractSocket::UnconnectedState)
                             shown_when_closing << window->connect_btn->text()
                                                << window->status_label->text();
                     });
    QTest::mouseClick(window->connect_btn, Qt::LeftButton);
    QVERIFY(wait_for(*window, OrvaneClientState::DISCONNECTED));
    QCOMPARE(shown_when_closing, QStringList({"Disconnecting...", "Waiting..."}));
    QCOMPARE(window->status_label->styleSheet(), QStringLiteral("color: #F85149"));
    QCOMPARE(window->connect_btn->text(), QStringLiteral("Connect"));
    QCOMPARE(window->status_label->text(), QStringLiteral("Disconnected"));
    QVERIFY(window->username_txt->isEnabled());
}

void TestMainWindow::selecting_in_history_while_connected_data()
{
    QTest::addColumn<QString>("second_password");
    QTest::addColumn<bool>("reconnects");
    QTest::newRow("full credentials: quick switch") << sim_password << true;
    QTest::newRow("empty password: only disconnects") << QString() << false;
}

void TestMainWindow::selecting_in_history_while_connected()
{
    QFETCH(QString, second_password);
    QFETCH(bool, reconnects);
    save_controllers(
        {{loopback, sim_user, sim_password}, {second_loopback, sim_user, second_password}}, 0);
    auto window = open_window(); // connects to the last controller by itself
    QVERIFY(wait_for(*window, OrvaneClientState::CONNECTED));
    QTRY_COMPARE(requests.size(), 4);
    QSignalSpy words(&window->client->signals, &WorkerSignals::connection);

    window->ip_history->setCurrentIndex(1);
    QCOMPARE(window->username_txt->text(), sim_user);
    QCOMPARE(window->password_txt->text(), second_password);

    if (reconnects) {
        // The "Disconnected" of the old link starts the new attempt at once.
        QVERIFY(QTest::qWaitFor([&] { return words.size() == 3; }, 10000));
        QVERIFY(status_words(words).contains("Disconnected"));
        QVERIFY(status_words(words).contains("Connecting"));
        QCOMPARE(status_words(words).last(), QStringLiteral("Connected"));
        QCOMPARE(window->state, OrvaneClientState::CONNECTED);
        QCOMPARE(window->client->ip_address, second_loopback);
        QCOMPARE(saved_preferences().last_controller->ip_address, second_loopback);
        QTRY_COMPARE(methods_received().count(QStringLiteral("system_auth")), 2);
        QVERIFY(!window->quick_switch);
    } else {
        QVERIFY(wait_for(*window, OrvaneClientState::DISCONNECTED));
        QTest::qWait(300);
        QCOMPARE(words.size(), 1);
        QCOMPARE(window->state, OrvaneClientState::DISCONNECTED);
    }
}

void TestMainWindow::clearing_history_while_connected()
{
    save_controllers({{loopback, sim_user, sim_password}}, 0);
    auto window = open_window();
    QVERIFY(wait_for(*window, OrvaneClientState::CONNECTED));

    QTest::mouseClick(window->clear_ip_history_btn, Qt::LeftButton);
    QVERIFY(wait_for(*window, OrvaneClientState::DISCONNECTED));
    QCOMPARE(window->ip_history->count(), 0);
    QVERIFY(window->username_txt->text().isEmpty());
    QVERIFY(window->password_txt->text().isEmpty());
    const Preferences saved = saved_preferences();
    QVERIFY(saved.controllers.empty());
    QVERIFY(!saved.last_controller);
    QTest::qWait(200);
    QCOMPARE(window->state, OrvaneClientState::DISCONNECTED);
}

void TestMainWindow::rejected_login_shows_box_and_keeps_link()
{
    auto window = open_window();
    fill(*window, loopback, sim_user, QStringLiteral("wrong"));
    QTest::mouseClick(window->connect_btn, Qt::LeftButton);
    QVERIFY(wait_for(*window, OrvaneClientState::CONNECTED));

    QMessageBox* box = nullptr;
    QVERIFY(QTest::qWaitFor(
        [&] {
            const auto boxes = window->findChildren<QMessageBox*>();
            box = boxes.isEmpty() ? nullptr : boxes.first();
            return box != nullptr;
        },
        5000));
    const QString reason = QStringLiteral("Invalid user name or password");
    QCOMPARE(box->windowTitle(), QStringLiteral("Login Failed ") + reason);
    QCOMPARE(box->text(), QStringLiteral("Login failed due to:\n\n") + reason);
    QCOMPARE(box->standardButtons(), QMessageBox::Ok);
    QVERIFY(box->isVisible());
    QCOMPARE(box->windowModality(), Qt::NonModal);

    // Messages keep flowing and the link stays up.
    window->get_programs();
    QTRY_COMPARE(methods_received().count(QStringLiteral("programs")), 2);
    QCOMPARE(window->state, OrvaneClientState::CONNECTED);
    QCOMPARE(window->status_label->text(), QStringLiteral("Connected"));
    QVERIFY(window->debug_txt->toPlainText().contains(QStringLiteral("Log in result: ")));
}

void TestMainWindow::start_with_saved_last_controller_data()
{
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("connects");
    QTest::newRow("both saved") << sim_user << sim_password << true;
    QTest::newRow("no password") << sim_user << QString() << false;
    QTest::newRow("no user name") << QString() << sim_password << false;
}

void TestMainWindow::start_with_saved_last_controller()
{
    QFETCH(QString, username);
    QFETCH(QString, password);
    QFETCH(bool, connects);
    save_controllers({{second_loopback, "other", "other"}, {loopback, username, password}}, 1);

    auto window = open_window();
    QCOMPARE(window->ip_history->count(), 2);
    QCOMPARE(window->ip_history->currentText(), loopback);
    QCOMPARE(window->username_txt->text(), username);
    QCOMPARE(window->password_txt->text(), password);
    if (connects) {
        QCOMPARE(window->state, OrvaneClientState::CONNECTING);
        QVERIFY(wait_for(*window, OrvaneClientState::CONNECTED));
        QCOMPARE(window->client->ip_address, loopback);
    } else {
        QTest::qWait(300);
        QCOMPARE(window->state, OrvaneClientState::DISCONNECTED);
        QCOMPARE(sim->client_count(), 0);
    }
}

void TestMainWindow::tab_change_refreshes_only_when_connected()
{
    auto window = open_window();
    window->tab_selector->setCurrentIndex(1);
    window->tab_selector->setCurrentIndex(0);
    QCOMPARE(window->response_lookup.size(), 0);

    connect_and_wait(*window);
    QTRY_COMPARE(requests.size(), 4);
    window->tab_selector->setCurrentIndex(1); // Devices
    window->tab_selector->setCurrentIndex(2); // Discovered
    window->tab_selector->setCurrentIndex(3); // Preferences: nothing
    window->tab_selector->setCurrentIndex(0); // Programs
    QTRY_COMPARE(requests.size(), 7);
    QCOMPARE(methods_received().mid(4), QStringList({"devices", "discovered", "programs"}));
}

void TestMainWindow::routing_lines_data()
{
    QTest::addColumn<QString>("recorded"); // request recorded under id 90, or empty
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("line"); // the one line expected, or empty for none

    QTest::newRow("reply to uploadStart")
        << R"({"method": "uploadStart", "params": ["p1"]})"
        << R"({"id": 90, "result": {}})"
        << R"(DEBUG I don't know what to do with 90 response lookup Match, is {"method":"uploadStart","params":["p1"]})";
    QTest::newRow("reply to uploadEnd")
        << R"({"method": "uploadEnd", "params": []})"
        << R"({"id": 90, "result": 1})"
        << R"(DEBUG I don't know what to do with 90 response lookup Match, is {"method":"uploadEnd","params":[]})";
    QTest::newRow("reply to heartbeat")
        << R"({"method": "heartbeat", "params": null})"
        << R"({"id": 90, "result": null})"
        << R"(DEBUG I don't know what to do with 90 response lookup Match, is {"method":"heartbeat","params":null})";
    QTest::newRow("reply to start is silent") << R"({"method": "start", "params": ["p"]})"
                                              << R"({"id": 90, "result": {}})"
                                              << "";
    QTest::newRow("never recorded id") << ""
                                       << R"({"id": 90, "result": {}})"
                                       << "";
    QTest::newRow("unlisted notification")
        << ""
        << R"({"method": "onWhatever", "params": []})"
        << "DEBUG I don't know what to do with method: onWhatever";
    QTest::newRow("method and id is a notification")
        << R"({"method": "start", "params": []})"
        << R"({"method": "onOther", "id": 90})"
        << "DEBUG I don't know what to do with method: onOther";
    QTest::newRow("neither method nor id")
        << ""
        << R"({"result": 5})"
        << R"(DEBUG Not sure what to do with recv message {"result":5})";
    QTest::newRow("error reply to a login is abandoned")
        << R"({"method": "system_auth", "params": ["a", "b"]})"
        << R"({"id": 90, "error": {"code": -32600}})"
        << "";
    QTest::newRow("failed login")
        << R"({"method": "system_auth", "params": ["a", "b"]})"
        << R"({"id": 90, "result": {"reason": "locked"}})"
        << R"(DEBUG Log in result: {"id":90,"result":{"reason":"locked"}})";
}

void TestMainWindow::routing_lines()
{
    QFETCH(QString, recorded);
    QFETCH(QString, message);
    QFETCH(QString, line);
    auto window = open_window();
    LogCapture log({"MainWindow"});
    if (!recorded.isEmpty())
        window->on_lookup(Json{{"90", Json::parse(recorded.toStdString())}});
    window->on_recv(Json::parse(message.toStdString()));
    QCOMPARE(log.lines(), line.isEmpty() ? QStringList() : QStringList{line});
}

void TestMainWindow::close_sequence_data()
{
    QTest::addColumn<bool>("connected");
    QTest::newRow("connected") << true;
    QTest::newRow("disconnected") << false;
}

void TestMainWindow::close_sequence()
{
    QFETCH(bool, connected);
    auto window = open_window();
    if (connected) {
        connect_and_wait(*window);
        QTRY_COMPARE(requests.size(), 4);
    }
    QTest::qWait(100);
    const QString pane_before = window->debug_txt->toPlainText();

    QVERIFY(window->close());
    QVERIFY(window->shutdown_in_progress);
    // No window is left open, so the application's event loop ends (with status 0).
    for (const QWidget* top_level : QApplication::topLevelWidgets())
        QVERIFY2(!top_level->isVisible(), qPrintable(top_level->objectName()));
    const Json heartbeat{{"method", "heartbeat"}, {"params", nullptr}};
    QCOMPARE(window->response_lookup.value(window->client->message_id - 1), heartbeat);
    if (connected) {
        QTRY_VERIFY(!requests.isEmpty() && requests.last()["method"] == "heartbeat");
        QVERIFY(requests.last()["params"].is_null());
    }
    window->logger->critical("after the close");
    QTest::qWait(100);
    QCOMPARE(window->debug_txt->toPlainText(), pane_before);
}

void TestMainWindow::debug_record_format_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("color");
    QTest::newRow("debug") << int(spdlog::level::debug) << "DEBUG   "
                           << "#569cd6";
    QTest::newRow("info") << int(spdlog::level::info) << "INFO    "
                          << "#dcdcaa";
    QTest::newRow("warning") << int(spdlog::level::warn) << "WARNING "
                             << "#da9d3b";
    QTest::newRow("error") << int(spdlog::level::err) << "ERROR   "
                           << "#f85149";
    QTest::newRow("critical") << int(spdlog::level::critical) << "CRITICAL"
                              << "#bb86a1";
}

void TestMainWindow::debug_record_format()
{
    QFETCH(int, level);
    QFETCH(QString, shown);
    QFETCH(QString, color);
    auto window = open_window();
    window->debug_txt->clear();
    window->client->logger->log(spdlog::level::level_enum(level), "payload {}", 7);

    const QRegularExpression form(QString(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} )") +
                                  QRegularExpression::escape(shown) + " - payload 7$");
    QVERIFY2(form.match(last_line(window->debug_txt)).hasMatch(),
             qPrintable(last_line(window->debug_txt)));
    const QTextBlock record = last_record(window->debug_txt);
    QCOMPARE(foreground_at(record, 0).name(), QStringLiteral("#449545"));
    QCOMPARE(foreground_at(record, 1).name(), color);
    QCOMPARE(foreground_at(record, 2).name(), QColor(window->theme.default_text_color).name());
    QVERIFY(record.next().isValid() && record.next().text().isEmpty()); // next record's line
}

void TestMainWindow::debug_level_filters_and_is_not_restored()
{
    {
        auto window = open_window();
        window->debug_log_level_cmb->setCurrentIndex(1); // info
        QCOMPARE(saved_preferences().debug_level, QStringLiteral("info"));
        window->debug_txt->clear();
        window->on_logging(QStringLiteral(">>> traffic"));
        window->logger->debug("routing line");
        window->client->logger->critical("Ignoring SSL Hostname Mismatch Error");
        logging::named_logger("OrvaneDiscovery")->critical("discovery line");
        logging::named_logger("Program Dataclass")->critical("program line");
        const QString pane = window->debug_txt->toPlainText();
        QVERIFY(!pane.contains(QStringLiteral("traffic")));
        QVERIFY(!pane.contains(QStringLiteral("routing line")));
        QVERIFY(!pane.contains(QStringLiteral("discovery line")));
        QVERIFY(!pane.contains(QStringLiteral("program line")));
        QVERIFY(pane.contains(QStringLiteral("CRITICAL - Ignoring SSL Hostname Mismatch Error")));
    }
    auto again = open_window();
    QCOMPARE(again->debug_log_level_cmb->currentText(), QStringLiteral("debug"));
    QCOMPARE(saved_preferences().debug_level, QStringLiteral("debug"));
    again->on_logging(QStringLiteral(">>> traffic"));
    QVERIFY(last_line(again->debug_txt).endsWith(QStringLiteral("DEBUG    - >>> traffic")));
}

void TestMainWindow::hidden_pane_keeps_collecting_and_clear_empties()
{
    auto window = open_window();
    QVERIFY(!window->show_debug_chk->isChecked());
    QVERIFY(!window->debug_group->isVisible());
    window->logger->info("while hidden");
    QVERIFY(window->debug_txt->toPlainText().contains(QStringLiteral("while hidden")));

    QTest::mouseClick(window->show_debug_chk, Qt::LeftButton);
    QVERIFY(window->debug_group->isVisible());
    QVERIFY(saved_preferences().show_debug);
    QVERIFY(open_window()->debug_group->isVisible()); // restored at the next start

    QTest::mouseClick(window->debug_clear_btn, Qt::LeftButton);
    QVERIFY(window->debug_txt->toPlainText().isEmpty());
    window->logger->info("first again");
    QVERIFY(window->debug_txt->document()->firstBlock().text().endsWith(
        QStringLiteral("INFO     - first again")));
}

void TestMainWindow::debug_pane_follows_the_newest_record()
{
    auto window = open_window();
    QTest::mouseClick(window->show_debug_chk, Qt::LeftButton);
    QTextEdit* pane = window->debug_txt;
    const auto newest_in_view = [pane] {
        return pane->textCursor().atEnd() && pane->viewport()->rect().contains(pane->cursorRect());
    };
    for (int i = 0; i < 200; ++i)
        window->logger->info("record {}", i);
    QVERIFY(pane->verticalScrollBar()->maximum() > 0);
    QTRY_VERIFY(newest_in_view());

    // Scrolled up by the user, the pane goes back down with the next record.
    pane->verticalScrollBar()->setValue(0);
    QVERIFY(!newest_in_view());
    window->logger->info("one more");
    QTRY_VERIFY(newest_in_view());
    QVERIFY(last_line(pane).endsWith(QStringLiteral("one more")));
}

void TestMainWindow::theme_persists_and_keeps_old_colours()
{
    auto window = open_window();
    const QString dark_sheet = window->styleSheet();
    const QString dark_text = window->theme.default_text_color;
    window->logger->info("written in the dark");

    window->palette_cmb->setCurrentIndex(0);
    QCOMPARE(window->palette_cmb->currentText(), QStringLiteral("light"));
    QVERIFY(window->styleSheet() != dark_sheet);
    QVERIFY(!window->styleSheet().isEmpty());
    QVERIFY(QColor(window->theme.default_text_color) != QColor(dark_text));
    QCOMPARE(saved_preferences().last_palette_index, 0);
    QCOMPARE(window->theme.level_color("INFO"), QStringLiteral("#dcdcaa"));

    window->logger->info("written in the light");
    const QTextBlock light_record = last_record(window->debug_txt);
    const QTextBlock dark_record = light_record.previous();
    QVERIFY(dark_record.text().endsWith(QStringLiteral("written in the dark")));
    QCOMPARE(foreground_at(dark_record, 2), QColor(dark_text));
    QCOMPARE(foreground_at(light_record, 2), QColor(window->theme.default_text_color));

    const QString light_sheet = window->styleSheet();
    window.reset();
    auto again = open_window();
    QCOMPARE(again->palette_cmb->currentText(), QStringLiteral("light"));
    QCOMPARE(again->styleSheet(), light_sheet);
}

QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
