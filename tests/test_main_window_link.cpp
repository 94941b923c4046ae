// The real main window, driven headless against the simulated controller on
// loopback: the connection life cycle, the controller history, the login and
// the close sequence.
#include "link_support.h"
#include "log_capture.h"
#include "logging.h"
#include "network_isolation.h"
#include "window_support.h"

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
// Both addresses lead to the one simulated controller, so a switch between them looks like a
// switch between two controllers while every request still lands in the same list.
const QString second_loopback = QStringLiteral("127.0.0.2");

} // namespace

// One simulated controller is started for the whole run, and each test opens its own window on a
// fresh data folder. Requests travel from the window over the loopback link into the shared list,
// which the tests read through methods_received(). As that list and the controller outlive a test,
// init() empties the one and cleanup() waits until the other has no clients left.
class TestMainWindowLink : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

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
    void close_sequence_data();
    void close_sequence();
    void log_tail_follows_the_connection();

private:
    std::unique_ptr<AppDataFolder> appdata;
    QStringList methods_received() const;
    // Gives false after ten seconds without the state, so callers wrap it in QVERIFY.
    static bool wait_for(MainWindow& window, OrvaneClientState state);
    static void connect_and_wait(MainWindow& window, const QString& address = loopback);

    std::unique_ptr<SimulatedController> sim;
    // The index in this list is the order of arrival, which the tests compare with the request
    // ids.
    QList<Json> requests; // as the simulated controller received them, since init()
};

// QtTest runs no test function when this one fails, so the tests may use sim without a null check.
void TestMainWindowLink::initTestCase()
{
    REQUIRE_ISOLATED_NETWORK();
    QString error;
    // Reachable as 127.0.0.1 and 127.0.0.2.
    sim = start_quiet_controller(&error, QHostAddress::AnyIPv4);
    // A null controller ends the function here, before it is dereferenced to record its requests.
    QVERIFY2(sim, qPrintable(error));
    record_requests(*sim, requests);
}

// Runs before each data row too, so neither saved controllers nor requests pass from one row to
// the next.
void TestMainWindowLink::init()
{
    // The new folder object is made before the assignment destroys the old one, so both exist for
    // a moment.
    appdata = std::make_unique<AppDataFolder>();
    QVERIFY(appdata->is_valid());
    requests.clear();
}

// The window is a local of the test function and is gone by now, but its socket's end may reach
// the controller later. Without the wait, an old link could still count in client_count() or add a
// request to the next test's list.
void TestMainWindowLink::cleanup()
{
    // Let the simulated controller see earlier links go before the next test.
    QTRY_COMPARE(sim->client_count(), 0);
}

QStringList TestMainWindowLink::methods_received() const
{
    QStringList methods;
    // A request without a method gives an empty string instead of being left out, so positions
    // here match those in the request list.
    for (const auto& request : requests)
        methods << QString::fromStdString(request.value("method", std::string()));
    return methods;
}

// The condition is tested before any waiting, so a state that already holds gives true at once. To
// wait for DISCONNECTED after a click, the window must first have left that state; the tests check
// the button or the state in between.
bool TestMainWindowLink::wait_for(MainWindow& window, OrvaneClientState state)
{
    return QTest::qWaitFor([&] { return window.state == state; }, 10000);
}

// Returns as soon as the state is CONNECTED. The requests sent on connecting may still be on their
// way then, so callers that count them wait for the four on their own.
void TestMainWindowLink::connect_and_wait(MainWindow& window, const QString& address)
{
    fill(window, address, sim_user, sim_password);
    QTest::mouseClick(window.connect_btn, Qt::LeftButton);
    QVERIFY(wait_for(window, OrvaneClientState::CONNECTED));
}

// Follows one link from the typed address through connecting and connected back to disconnected.
// The same button starts, cancels and ends the link, and its text tells which of these the next
// click does.
void TestMainWindowLink::connect_to_typed_address()
{
    auto window = open_window();
    fill(*window, loopback, sim_user, sim_password);
    QTest::mouseClick(window->connect_btn, Qt::LeftButton);

    // Saved before the attempt, and shown as connecting at once.
    const Preferences saved = appdata->saved_preferences();
    QCOMPARE(saved.controllers.size(), size_t(1));
    // Comes before the next three checks because they dereference it; a failed QVERIFY leaves the
    // test here.
    QVERIFY(saved.last_controller);
    QCOMPARE(saved.last_controller->ip_address, loopback);
    QCOMPARE(saved.last_controller->username, sim_user);
    QCOMPARE(saved.last_controller->password(), sim_password);
    // The preferences hold the new controller already, while the history box does not list it at
    // this point.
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
    QCOMPARE(window->log_tail_address(), loopback);

    // The comparison has to become true at some moment within the time limit, which gives the last
    // of the four requests time to arrive after the state has changed.
    QTRY_COMPARE(requests.size(), 4);
    QCOMPARE(methods_received(), QStringList({"system_auth", "programs", "devices", "discovered"}));
    // Ids start at 0 in a new window and rise by one in the order of arrival. The session keeps
    // each request under its id: id 1 is "programs" both here and in the controller's list.
    for (int id = 0; id < 4; ++id) {
        QCOMPARE(requests[id]["id"].get<int>(), id);
        QCOMPARE(window->session->requests().value(id)["method"], requests[id]["method"]);
    }
    // Index 2 is the "devices" request, the third of the four.
    QCOMPARE(requests[2]["params"], Json::array({false}));
    // The login succeeded: no box.
    QTest::qWait(200);
    QVERIFY(window->findChildren<QMessageBox*>().isEmpty());

    // The traffic reaches the debug pane, with the password masked.
    const QString pane = pane_text(window->debug_txt);
    QVERIFY(pane.contains(
        QStringLiteral(R"(>>> {"jsonrpc": "2.0", "id": 0, "method": "system_auth")")));
    QVERIFY(pane.contains(QStringLiteral("********")));
    QVERIFY(!pane.contains(sim_password));
    QVERIFY(pane.contains(QStringLiteral("<<< ")));

    // With the link up, the click on this button disconnects.
    QTest::mouseClick(window->connect_btn, Qt::LeftButton);
    QVERIFY(wait_for(*window, OrvaneClientState::DISCONNECTED));
    QCOMPARE(window->status_label->styleSheet(), QStringLiteral("color: #F85149"));
    QCOMPARE(window->connect_btn->text(), QStringLiteral("Connect"));
    QVERIFY(window->username_txt->isEnabled());
    QVERIFY(window->password_txt->isEnabled());
    QVERIFY(!window->load_btn->isEnabled());
    QVERIFY(!window->log_tail_btn->isEnabled());
    QVERIFY(window->log_tail_address().isEmpty());
}

void TestMainWindowLink::refused_connection()
{
    // Listening without a port number lets the system choose a free one. Once the probe is closed
    // nothing listens there, so a connection to it is refused.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 closed_port = probe.serverPort();
    probe.close();

    auto window = open_window();
    // Set before the click, because the attempt starts with it.
    window->client->port = closed_port;
    // Starts before the click, so the first word recorded is the "Connecting" of this attempt.
    QSignalSpy words(&window->client->signals, &WorkerSignals::connection);
    fill(*window, loopback, sim_user, sim_password);
    QTest::mouseClick(window->connect_btn, Qt::LeftButton);
    QCOMPARE(window->connect_btn->text(), QStringLiteral("Cancel..."));
    QCOMPARE(window->status_label->styleSheet(), QStringLiteral("color: #dcdcaa"));

    QVERIFY(wait_for(*window, OrvaneClientState::DISCONNECTED));
    // A failure may be reported twice (error, then disconnection).
    const QStringList seen = status_words(words);
    // Either "Connecting, Disconnected" or "Connecting, Disconnected, Disconnected" passes; the
    // loop below checks whatever follows the first word.
    QVERIFY(seen.size() == 2 || seen.size() == 3);
    QCOMPARE(seen.first(), QStringLiteral("Connecting"));
    for (int i = 1; i < seen.size(); ++i)
        QCOMPARE(seen[i], QStringLiteral("Disconnected"));
    QCOMPARE(window->status_label->text(), QStringLiteral("Disconnected"));
    QCOMPARE(window->status_label->styleSheet(), QStringLiteral("color: #F85149"));
    QCOMPARE(window->connect_btn->text(), QStringLiteral("Connect"));
    QVERIFY(window->username_txt->isEnabled());
    // The simulated controller listens on another port, so nothing may have reached it.
    QVERIFY(requests.isEmpty());
    // Leaves time for a second attempt to show itself, as that would move the state away from
    // DISCONNECTED.
    QTest::qWait(200);
    QCOMPARE(window->state, OrvaneClientState::DISCONNECTED); // nothing retried
}

void TestMainWindowLink::cancel_while_connecting()
{
    // Accepts the connection and never answers the TLS handshake.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));

    auto window = open_window();
    // The client talks to the silent server instead of the simulated controller, which keeps the
    // attempt open for as long as the test needs.
    window->client->port = silent.serverPort();
    fill(*window, loopback, sim_user, sim_password);
    QTest::mouseClick(window->connect_btn, Qt::LeftButton);
    // Waits until the TCP connection is made, so that the cancel falls into the handshake and not
    // into the connecting before it.
    QVERIFY(QTest::qWaitFor([&] { return silent.hasPendingConnections(); }, 5000));
    QCOMPARE(window->state, OrvaneClientState::CONNECTING);

    // What the window shows at the moment the socket gives up, just before
    // the "Disconnected" that it causes.
    QStringList shown_when_closing;
    // Listens to the socket itself, as the window's own state would come too late to see the texts
    // in between. The window is the context object, so the connection ends with it.
    QObject::connect(window->client->websocket.get(), &QWebSocket::stateChanged, window.get(),
                     [&](QAbstractSocket::SocketState socket_state) {
                         // Each change to the unconnected state adds two texts. The comparison
                         // below expects exactly two, so it also proves that the socket gave up
                         // once.
                         if (socket_state == QAbstractSocket::UnconnectedState)
                             shown_when_closing << window->connect_btn->text()
                                                << window->status_label->text();
                     });
    // The second click on the same button cancels the attempt, as its text "Cancel..." says while
    // connecting.
    QTest::mouseClick(window->connect_btn, Qt::LeftButton);
    QVERIFY(wait_for(*window, OrvaneClientState::DISCONNECTED));
    QCOMPARE(shown_when_closing, QStringList({"Disconnecting...", "Waiting..."}));
    QCOMPARE(window->status_label->styleSheet(), QStringLiteral("color: #F85149"));
    QCOMPARE(window->connect_btn->text(), QStringLiteral("Connect"));
    QCOMPARE(window->status_label->text(), QStringLiteral("Disconnected"));
    QVERIFY(window->username_txt->isEnabled());
}

void TestMainWindowLink::selecting_in_history_while_connected_data()
{
    QTest::addColumn<QString>("second_password");
    QTest::addColumn<bool>("reconnects");
    QTest::newRow("full credentials: quick switch") << sim_password << true;
    QTest::newRow("empty password: only disconnects") << QString() << false;
}

// The link to the first controller is up when the second is chosen. With full credentials the
// window goes over to it by itself; with an empty password it drops the old link and stays
// disconnected.
void TestMainWindowLink::selecting_in_history_while_connected()
{
    QFETCH(QString, second_password);
    QFETCH(bool, reconnects);
    // The last argument is the index of the last controller, here the first of the two.
    QVERIFY(appdata->save_controllers(
        {{loopback, sim_user, sim_password}, {second_loopback, sim_user, second_password}}, 0));
    auto window = open_window(); // connects to the last controller by itself
    QVERIFY(wait_for(*window, OrvaneClientState::CONNECTED));
    // With all four requests of the first link in, the second "system_auth" counted below must
    // belong to the new link.
    QTRY_COMPARE(requests.size(), 4);
    // Made after the first link is up, so the words of that link's start are not among those
    // counted.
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
        QCOMPARE(appdata->saved_preferences().last_controller->ip_address, second_loopback);
        QTRY_COMPARE(methods_received().count(QStringLiteral("system_auth")), 2);
        // The mark of a switch under way must be taken back, or a later disconnection could be
        // mistaken for part of one.
        QVERIFY(!window->quick_switch);
    } else {
        QVERIFY(wait_for(*window, OrvaneClientState::DISCONNECTED));
        // Gives an unwanted attempt time to start; it would add a "Connecting" to the one word
        // expected.
        QTest::qWait(300);
        QCOMPARE(words.size(), 1);
        QCOMPARE(window->state, OrvaneClientState::DISCONNECTED);
    }
}

// Clearing has to reach four places: the link, the history box, the two login fields and the saved
// preferences, where both the list and the last controller go.
void TestMainWindowLink::clearing_history_while_connected()
{
    QVERIFY(appdata->save_controllers({{loopback, sim_user, sim_password}}, 0));
    auto window = open_window();
    QVERIFY(wait_for(*window, OrvaneClientState::CONNECTED));

    QTest::mouseClick(window->clear_ip_history_btn, Qt::LeftButton);
    QVERIFY(wait_for(*window, OrvaneClientState::DISCONNECTED));
    QCOMPARE(window->ip_history->count(), 0);
    QVERIFY(window->username_txt->text().isEmpty());
    QVERIFY(window->password_txt->text().isEmpty());
    const Preferences saved = appdata->saved_preferences();
    QVERIFY(saved.controllers.empty());
    QVERIFY(!saved.last_controller);
    // The link ended without a click on the connect button, so this makes sure that no new attempt
    // follows.
    QTest::qWait(200);
    QCOMPARE(window->state, OrvaneClientState::DISCONNECTED);
}

// The login is a request over an open link, so a wrong password still leads to CONNECTED and its
// refusal comes afterwards as an answer.
void TestMainWindowLink::rejected_login_shows_box_and_keeps_link()
{
    auto window = open_window();
    fill(*window, loopback, sim_user, QStringLiteral("wrong"));
    QTest::mouseClick(window->connect_btn, Qt::LeftButton);
    QVERIFY(wait_for(*window, OrvaneClientState::CONNECTED));

    // The log tail, with the same password, fails too and says so in a box of its own.
    const auto box_titled = [&](const QString& start) -> QMessageBox* {
        for (QMessageBox* box : window->findChildren<QMessageBox*>())
            if (box->windowTitle().startsWith(start))
                return box;
        return nullptr;
    };
    QMessageBox* box = nullptr;
    QMessageBox* tail_box = nullptr;
    // Two separate logins fail here, in no fixed order, so the wait ends when both boxes are
    // there.
    QVERIFY(QTest::qWaitFor(
        [&] {
            box = box_titled(QStringLiteral("Login Failed"));
            tail_box = box_titled(QStringLiteral("Log Tail Failed"));
            return box && tail_box;
        },
        5000));
    QCOMPARE(tail_box->text(),
             QStringLiteral("Authentication failed: invalid username or password"));
    QVERIFY(!window->log_tail_btn->isEnabled());
    const QString reason = QStringLiteral("Invalid user name or password");
    QCOMPARE(box->windowTitle(), QStringLiteral("Login Failed ") + reason);
    QCOMPARE(box->text(), QStringLiteral("Login failed due to:\n\n") + reason);
    QCOMPARE(box->standardButtons(), QMessageBox::Ok);
    QVERIFY(box->isVisible());
    // A modal box would block the window, while this one lets the user go on working with the
    // link.
    QCOMPARE(box->windowModality(), Qt::NonModal);

    // Messages keep flowing and the link stays up.
    window->get_programs();
    // The first "programs" came with the connection, so the second is the answer to the call
    // above.
    QTRY_COMPARE(methods_received().count(QStringLiteral("programs")), 2);
    QCOMPARE(window->state, OrvaneClientState::CONNECTED);
    QCOMPARE(window->status_label->text(), QStringLiteral("Connected"));
    QVERIFY(pane_text(window->debug_txt).contains(QStringLiteral("Log in result: ")));
}

void TestMainWindowLink::start_with_saved_last_controller_data()
{
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("connects");
    QTest::newRow("both saved") << sim_user << sim_password << true;
    QTest::newRow("no password") << sim_user << QString() << false;
    QTest::newRow("no user name") << QString() << sim_password << false;
}

void TestMainWindowLink::start_with_saved_last_controller()
{
    QFETCH(QString, username);
    QFETCH(QString, password);
    QFETCH(bool, connects);
    // The last controller is the second entry on purpose: a window that simply took the first one
    // would show "other" in the fields.
    QVERIFY(appdata->save_controllers(
        {{second_loopback, "other", "other"}, {loopback, username, password}}, 1));

    auto window = open_window();
    QCOMPARE(window->ip_history->count(), 2);
    QCOMPARE(window->ip_history->currentText(), loopback);
    QCOMPARE(window->username_txt->text(), username);
    QCOMPARE(window->password_txt->text(), password);
    if (connects) {
        // No button was clicked; opening the window has started the attempt by itself.
        QCOMPARE(window->state, OrvaneClientState::CONNECTING);
        QVERIFY(wait_for(*window, OrvaneClientState::CONNECTED));
        QCOMPARE(window->client->ip_address, loopback);
    } else {
        QTest::qWait(300);
        QCOMPARE(window->state, OrvaneClientState::DISCONNECTED);
        // Nothing may have connected, not even for a link that the window's state does not show.
        QCOMPARE(sim->client_count(), 0);
    }
}

void TestMainWindowLink::tab_change_refreshes_only_when_connected()
{
    auto window = open_window();
    window->tab_selector->setCurrentIndex(1);
    // Goes back to the first tab, so that the change to tab 1 after connecting is a real one;
    // setting the current index again gives no signal.
    window->tab_selector->setCurrentIndex(0);
    QCOMPARE(window->session->requests().size(), 0);

    connect_and_wait(*window);
    QTRY_COMPARE(requests.size(), 4);
    window->tab_selector->setCurrentIndex(1); // Devices
    window->tab_selector->setCurrentIndex(2); // Discovered
    window->tab_selector->setCurrentIndex(3); // Preferences: nothing
    window->tab_selector->setCurrentIndex(0); // Programs
    // Four requests from connecting and one each for three of the tabs make seven; an eighth would
    // show that the Preferences tab asks for something.
    QTRY_COMPARE(requests.size(), 7);
    // Skips the first four, leaving those of the tab changes in the order in which the tabs were
    // chosen.
    QCOMPARE(methods_received().mid(4), QStringList({"devices", "discovered", "programs"}));
}

void TestMainWindowLink::close_sequence_data()
{
    QTest::addColumn<bool>("connected");
    QTest::newRow("connected") << true;
    QTest::newRow("disconnected") << false;
}

void TestMainWindowLink::close_sequence()
{
    QFETCH(bool, connected);
    auto window = open_window();
    if (connected) {
        connect_and_wait(*window);
        QTRY_COMPARE(requests.size(), 4);
    }
    // Lets records that are still on their way reach the pane, so that the text taken next is
    // final.
    QTest::qWait(100);
    const QString pane_before = pane_text(window->debug_txt);

    QVERIFY(window->close());
    QVERIFY(window->shutdown_in_progress);
    // No window is left open, so the application's event loop ends (with status 0).
    for (const QWidget* top_level : QApplication::topLevelWidgets())
        QVERIFY2(!top_level->isVisible(), qPrintable(top_level->objectName()));
    const Json heartbeat{{"method", "heartbeat"}, {"params", nullptr}};
    // The id before the next free one is that of the newest request. The session must hold the
    // heartbeat in both rows, though it is checked to arrive at the controller only when
    // connected.
    QCOMPARE(window->session->requests().value(window->client->message_id - 1), heartbeat);
    if (connected) {
        // The list must not be empty when last() is called, hence the order of the two conditions.
        QTRY_VERIFY(!requests.isEmpty() && requests.last()["method"] == "heartbeat");
        QVERIFY(requests.last()["params"].is_null());
    }
    // The logger still takes records after the close, but the pane must not change any more.
    window->logger->critical("after the close");
    QTest::qWait(100);
    QCOMPARE(pane_text(window->debug_txt), pane_before);
}

// "Connected" starts the tail: its host key is remembered at once, its lines
// show once the window is opened, and "Disconnected" closes both.
void TestMainWindowLink::log_tail_follows_the_connection()
{
    auto window = open_window();
    connect_and_wait(*window);
    // With an empty key on both sides the comparison below would pass without any key being
    // remembered.
    QVERIFY(!sim->ssh_host_key().isEmpty());
    // The tail makes its own connection after the window is connected, so the key comes some time
    // later.
    QTRY_COMPARE_WITH_TIMEOUT(window->get_controller_by_ip(loopback)->ssh_host_key,
                              sim->ssh_host_key(), 5000);
    QCOMPARE(appdata->saved_preferences().controllers.at(0)->ssh_host_key, sim->ssh_host_key());

    QTest::mouseClick(window->log_tail_btn, Qt::LeftButton);
    // The tail's window must exist before the lines below reach into it.
    QVERIFY(window->log_tail_widget());
    QCOMPARE(window->log_tail_btn->text(), QStringLiteral("Close Log Tail"));
    QTRY_VERIFY_WITH_TIMEOUT(
        !window->log_tail_widget()->log_tail_txt->plain_text().trimmed().isEmpty(), 5000);

    // Ends the controller link only; that the tail's window closes and its address empties must
    // follow from that.
    QTest::mouseClick(window->connect_btn, Qt::LeftButton);
    QVERIFY(wait_for(*window, OrvaneClientState::DISCONNECTED));
    QVERIFY(!window->log_tail_widget());
    QCOMPARE(window->log_tail_btn->text(), QStringLiteral("Show Log Tail"));
    QVERIFY(window->log_tail_address().isEmpty());
    QVERIFY(window->findChildren<QMessageBox*>().isEmpty()); // no failure reported
}

// The class with Q_OBJECT stands in this .cpp, so the generated meta-object code has to be
// included after it.
QTEST_MAIN(TestMainWindowLink)
#include "test_main_window_link.moc"
