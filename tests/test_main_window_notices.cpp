// The real main window against the simulated controller on loopback, and a
// notification service on a private session bus: word when something stops
// while the window is in the background.
#include "link_support.h"
#include "network_isolation.h"
#include "notices/notice_area.h"
#include "notification_service.h"
#include "window_support.h"

#include <QtTest>

// Connects a MainWindow to a controller it can steer, and checks which events reach the status
// bar, which also raise a desktop notification, and which do neither. One controller serves the
// whole run, while the settings folder and the notification service are made anew before each test
// or data row. A test gets its window from connected_window, has the controller send an event or
// break the link, then reads the label, the status bar and the service's list of shown
// notifications. The window must be gone by cleanup, which waits for the controller to count no
// clients.
class TestMainWindowNotices : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void attached_program_stopping_is_told_data();
    void attached_program_stopping_is_told();
    void a_long_gap_and_its_end_are_told();

private:
    std::unique_ptr<MainWindow> connected_window(bool active);

    std::unique_ptr<AppDataFolder> appdata;
    std::unique_ptr<SimulatedController> sim;
    std::unique_ptr<NotificationService> service;
};

namespace
{

const QString loopback = QStringLiteral("127.0.0.1");
constexpr int wait_ms = 10000;

QByteArray program_event(const QString& id, const QString& event)
{
    return notification_text("onProgramEvent",
                             {{"id", id.toStdString()}, {"event", event.toStdString()}});
}

} // namespace

void TestMainWindowNotices::initTestCase()
{
    REQUIRE_ISOLATED_NETWORK();
    // A skip here keeps the tests, init and cleanup from running at all, so cleanup never meets a
    // null sim.
    if (qgetenv("ORVANE_TEST_PRIVATE_BUS") != "1")
        QSKIP("runs only on a private session bus (tests/support/with_session_bus.sh)");
    QString error;
    sim = start_quiet_controller(&error);
    QVERIFY2(sim, qPrintable(error));
}

void TestMainWindowNotices::init()
{
    appdata = std::make_unique<AppDataFolder>();
    QVERIFY(appdata->is_valid());
    service = std::make_unique<NotificationService>();
    QVERIFY(service->start());
}

void TestMainWindowNotices::cleanup()
{
    service.reset();
    // Events go to all clients, so the next row must not start while this row's window is still
    // connected.
    QTRY_COMPARE(sim->client_count(), 0);
}

std::unique_ptr<MainWindow> TestMainWindowNotices::connected_window(bool active)
{
    auto window = open_window();
    // A fixed answer keeps the result independent of the real desktop focus. It is captured by
    // value because the lambda outlives this call.
    window->notice_area().window_is_active = [active] { return active; };
    return connect_and_list(std::move(window), loopback, wait_ms);
}

// The rows follow one rule: a status line needs an attached program, a stop nobody asked for here,
// and an event other than RUNNING. A notification needs all that plus an inactive window and the
// setting turned on.
void TestMainWindowNotices::attached_program_stopping_is_told_data()
{
    QTest::addColumn<bool>("attached");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("active");
    QTest::addColumn<bool>("turned_on");
    QTest::addColumn<QString>("event");
    QTest::addColumn<bool>("status_line");
    QTest::addColumn<bool>("notified");

    QTest::newRow("stopped by itself, window behind")
        << true << false << false << true << "STOPPED" << true << true;
    QTest::newRow("failed, window behind")
        << true << false << false << true << "FAILED" << true << true;
    QTest::newRow("window active: the status bar alone")
        << true << false << true << true << "STOPPED" << true << false;
    QTest::newRow("turned off: the status bar alone")
        << true << false << false << false << "STOPPED" << true << false;
    QTest::newRow("asked to stop by this client")
        << true << true << false << true << "STOPPED" << false << false;
    QTest::newRow("not attached") << false << false << false << true << "STOPPED" << false << false;
    QTest::newRow("running is no stop")
        << true << false << false << true << "RUNNING" << false << false;
}

void TestMainWindowNotices::attached_program_stopping_is_told()
{
    QFETCH(bool, attached);
    QFETCH(bool, asked);
    QFETCH(bool, active);
    QFETCH(bool, turned_on);
    QFETCH(QString, event);
    QFETCH(bool, status_line);
    QFETCH(bool, notified);
    auto window = connected_window(active);
    QVERIFY(window);
    // The click only ever turns the setting off, so the rows rely on it starting as on; the
    // comparison below checks both cases.
    if (!turned_on)
        QTest::mouseClick(window->desktop_notifications_chk, Qt::LeftButton);
    QCOMPARE(window->preferences.desktop_notifications, turned_on);
    const Program& program = *window->programs().front();
    // Attachment goes by name while the event carries the id, so the window has to match the two.
    if (attached)
        window->preferences.attached_programs.insert(program.name);
    if (asked)
        window->session->send(ControllerSession::program_request("stop", program.name));

    sim->send_binary_to_all(program_event(program.id, event));
    const QString line = QStringLiteral("Program %1 %2 on 127.0.0.1")
                             .arg(program.name, event == "FAILED" ? "failed" : "stopped");
    if (status_line)
        QTRY_COMPARE_WITH_TIMEOUT(window->statusbar->currentMessage(), line, wait_ms);
    if (notified) {
        QTRY_COMPARE_WITH_TIMEOUT(service->shown.size(), 1, wait_ms);
        const Shown& shown = service->shown.first();
        // Keeps the part before the first " on ", such as "Program demo failed", so the program's
        // name must not contain " on " itself.
        QCOMPARE(shown.summary, line.section(" on ", 0, 0));
        QVERIFY2(shown.body.contains("127.0.0.1"), qPrintable(shown.body));
        QCOMPARE(shown.app_name, QStringLiteral("Orvane Client"));
    }
    QTest::qWait(300); // room for a notice that must not come
    // Counting again after the pause also catches a second notification for the same stop.
    QCOMPARE(service->shown.size(), notified ? 1 : 0);
    if (!status_line)
        QVERIFY(!window->statusbar->currentMessage().startsWith("Program "));
    window->close();
}

// Lost for longer than the notice's wait: one notification, and when the
// link is back, one that takes its place.
void TestMainWindowNotices::a_long_gap_and_its_end_are_told()
{
    auto window = connected_window(false);
    QVERIFY(window);
    window->notice_area().lost_notice_ms = 300;

    sim->restart(1500);
    QTRY_COMPARE_WITH_TIMEOUT(service->shown.size(), 1, wait_ms);
    QCOMPARE(service->shown[0].summary, QStringLiteral("Link to 127.0.0.1 lost"));
    QVERIFY2(service->shown[0].body.contains("closed by the controller"),
             qPrintable(service->shown[0].body));
    QTRY_COMPARE_WITH_TIMEOUT(window->status_label->text(), QStringLiteral("Connected"), wait_ms);
    QTRY_COMPARE_WITH_TIMEOUT(service->shown.size(), 2, wait_ms);
    QCOMPARE(service->shown[1].summary, QStringLiteral("Link to 127.0.0.1 is back"));
    // The service keeps both calls in its list, so the replacement shows in the id and not in a
    // lower count.
    QCOMPARE(service->shown[1].replaces_id, service->shown[0].id);

    // A short gap is not worth a notice.
    window->notice_area().lost_notice_ms = 5000;
    sim->abort_all_clients();
    // Without seeing "Reconnecting" first, the next wait could pass at once on the "Connected"
    // left from before the break.
    QTRY_COMPARE_WITH_TIMEOUT(window->status_label->text(), QStringLiteral("Reconnecting"),
                              wait_ms);
    QTRY_COMPARE_WITH_TIMEOUT(window->status_label->text(), QStringLiteral("Connected"), wait_ms);
    QTest::qWait(300);
    // Still the two from the first gap: neither a loss nor a return was announced for the short
    // one.
    QCOMPARE(service->shown.size(), 2);
    window->close();
}

QTEST_MAIN(TestMainWindowNotices)
#include "test_main_window_notices.moc"
