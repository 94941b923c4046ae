// The real main window against the simulated controller on loopback: a link
// the controller drops is tried again by itself, the cards waiting for it.
#include "link_support.h"
#include "network_isolation.h"
#include "window_support.h"

#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QtTest>

class TestMainWindowReconnect : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void dropped_link_comes_back_with_its_cards();
    void disconnect_while_reconnecting_ends_the_tries();
    void the_listing_after_a_restart_drops_what_went();
    void the_lists_keep_their_place();
    void log_tail_comes_back_in_its_window();

private:
    std::unique_ptr<MainWindow> connected_window();
    static QPushButton* reconnect_now(MainWindow& window);

    std::unique_ptr<AppDataFolder> appdata;
    std::unique_ptr<SimulatedController> sim;
};

namespace
{

const QString loopback = QStringLiteral("127.0.0.1");
constexpr int wait_ms = 10000;

} // namespace

void TestMainWindowReconnect::initTestCase()
{
    REQUIRE_ISOLATED_NETWORK();
    QString error;
    sim = start_quiet_controller(&error);
    QVERIFY2(sim, qPrintable(error));
}

void TestMainWindowReconnect::init()
{
    appdata = std::make_unique<AppDataFolder>();
    QVERIFY(appdata->is_valid());
}

void TestMainWindowReconnect::cleanup()
{
    QTRY_COMPARE(sim->client_count(), 0);
}

QPushButton* TestMainWindowReconnect::reconnect_now(MainWindow& window)
{
    return window.statusbar->findChild<QPushButton*>(QStringLiteral("reconnect_now_btn"));
}

std::unique_ptr<MainWindow> TestMainWindowReconnect::connected_window()
{
    auto window = open_window();
    fill(*window, loopback, sim_user, sim_password);
    QTest::mouseClick(window->connect_btn, Qt::LeftButton);
    const bool listed = QTest::qWaitFor(
        [&] {
            return window->state == OrvaneClientState::CONNECTED && !window->programs().empty() &&
                   !window->devices().empty();
        },
        wait_ms);
    return listed ? std::move(window) : nullptr;
}

void TestMainWindowReconnect::dropped_link_comes_back_with_its_cards()
{
    auto window = connected_window();
    QVERIFY(window);
    const std::size_t programs = window->programs().size();
    const std::size_t devices = window->devices().size();
    const ProgramWidget* first_card = window->programs().front()->window;

    sim->abort_all_clients();
    QTRY_COMPARE_WITH_TIMEOUT(window->status_label->text(), QStringLiteral("Reconnecting"),
                              wait_ms);
    // The cards wait, disabled, and Disconnect ends the tries.
    QCOMPARE(window->programs().size(), programs);
    QVERIFY(!window->programs_scroll->isEnabled());
    QCOMPARE(window->connect_btn->text(), QStringLiteral("Disconnect"));
    QTRY_VERIFY(window->statusbar->currentMessage().contains("trying again in"));
    const QString told = window->statusbar->currentMessage();
    QVERIFY2(told.contains("Link to 127.0.0.1 lost at") &&
                 told.contains("closed by the controller") && told.contains("trying again in") &&
                 told.contains("attempt 1"),
             qPrintable(told));
    QVERIFY(reconnect_now(*window)->isVisible());

    QTRY_COMPARE_WITH_TIMEOUT(window->status_label->text(), QStringLiteral("Connected"), wait_ms);
    QVERIFY(window->programs_scroll->isEnabled());
    QVERIFY(!reconnect_now(*window)->isVisible());
    // Brought up to date by the new listings: the same cards, none twice.
    QTest::qWait(500);
    QCOMPARE(window->programs().size(), programs);
    QCOMPARE(window->devices().size(), devices);
    QCOMPARE(window->programs().front()->window.data(), first_card);
    QVERIFY2(pane_text(window->monitor_output_txt).contains(" ... back "),
             qPrintable(pane_text(window->monitor_output_txt)));
    QVERIFY(window->statusbar->currentMessage().contains("back"));
    window->close();
}

void TestMainWindowReconnect::disconnect_while_reconnecting_ends_the_tries()
{
    auto window = connected_window();
    QVERIFY(window);
    sim->abort_all_clients();
    QTRY_COMPARE_WITH_TIMEOUT(window->status_label->text(), QStringLiteral("Reconnecting"),
                              wait_ms);
    QTest::mouseClick(window->connect_btn, Qt::LeftButton);
    QCOMPARE(window->status_label->text(), QStringLiteral("Disconnected"));
    QVERIFY(window->programs().empty());
    QCOMPARE(window->connect_btn->text(), QStringLiteral("Connect"));
    QVERIFY(!reconnect_now(*window)->isVisible());
    // Well past the first wait: nothing is tried.
    QTest::qWait(2000);
    QCOMPARE(window->state, OrvaneClientState::DISCONNECTED);
    QCOMPARE(sim->client_count(), 0);
    window->close();
}

// The controller restarts, without a program it had; the card of that
// program goes, the others stay as they were.
void TestMainWindowReconnect::the_listing_after_a_restart_drops_what_went()
{
    auto window = connected_window();
    QVERIFY(window);
    QVERIFY(window->programs().size() >= 2);
    const std::size_t programs = window->programs().size();
    const ProgramWidget* first_card = window->programs().front()->window;
    const QString gone = window->programs().back()->name;

    sim->restart(1500);
    QTRY_COMPARE_WITH_TIMEOUT(window->status_label->text(), QStringLiteral("Reconnecting"),
                              wait_ms);
    QVERIFY(sim->drop_program(gone));
    // Tries fail while it is down, each wait longer, until it listens again.
    QTRY_COMPARE_WITH_TIMEOUT(window->status_label->text(), QStringLiteral("Connected"), wait_ms);
    QTRY_COMPARE_WITH_TIMEOUT(window->programs().size(), programs - 1, wait_ms);
    QCOMPARE(window->programs().front()->window.data(), first_card);
    for (const auto& program : window->programs())
        QVERIFY(program->name != gone);
    window->close();
}

// The lists are brought up to date in place: where the user had scrolled
// to stays.
void TestMainWindowReconnect::the_lists_keep_their_place()
{
    auto window = connected_window();
    QVERIFY(window);
    window->resize(900, 420);
    window->tab_selector->setCurrentWidget(window->programs_tab);
    QScrollBar* bar = window->programs_scroll->verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 0);
    bar->setValue(bar->maximum() / 2 + 1);
    const int place = bar->value();

    sim->restart(300);
    QTRY_COMPARE_WITH_TIMEOUT(window->status_label->text(), QStringLiteral("Reconnecting"),
                              wait_ms);
    QTRY_COMPARE_WITH_TIMEOUT(window->status_label->text(), QStringLiteral("Connected"), wait_ms);
    QTest::qWait(500); // the listings are in
    QCOMPARE(bar->value(), place);
    window->close();
}

// The log tail's own SSH link drops while the controller's stays up: the
// open window is told, the tail comes back by itself, and no failure box.
void TestMainWindowReconnect::log_tail_comes_back_in_its_window()
{
    auto window = connected_window();
    QVERIFY(window);
    QTest::mouseClick(window->log_tail_btn, Qt::LeftButton);
    QVERIFY(window->log_tail_widget());
    LogPaneView* pane = window->log_tail_widget()->log_tail_txt;
    QTRY_VERIFY_WITH_TIMEOUT(!pane->plain_text().trimmed().isEmpty(), wait_ms);

    sim->restart_ssh(300);
    QTRY_VERIFY_WITH_TIMEOUT(pane->plain_text().contains("SSH link lost at "), wait_ms);
    QTRY_VERIFY_WITH_TIMEOUT(pane->plain_text().contains(" ... back "), wait_ms);
    const QString text = pane->plain_text();
    // The first wait is 1 s, give or take a fifth, in whole seconds up.
    QVERIFY2(text.contains(QRegularExpression("trying again in [12] s, attempt 1")),
             qPrintable(text));
    const int lines_at_return = pane->row_count();
    QTRY_VERIFY_WITH_TIMEOUT(pane->row_count() > lines_at_return, wait_ms); // lines again
    QCOMPARE(window->status_label->text(), QStringLiteral("Connected"));
    QVERIFY(window->findChildren<QMessageBox*>().isEmpty());

    // The whole controller restarts: both links go and come back, and the
    // SSH link's end, told after the controller's link went, is no failure.
    for (int restart = 0; restart < 3; ++restart) {
        sim->restart(200);
        QTRY_COMPARE_WITH_TIMEOUT(window->status_label->text(), QStringLiteral("Reconnecting"),
                                  wait_ms);
        QTRY_COMPARE_WITH_TIMEOUT(window->status_label->text(), QStringLiteral("Connected"),
                                  wait_ms);
    }
    const int rows = pane->row_count();
    QTRY_VERIFY_WITH_TIMEOUT(pane->row_count() > rows, wait_ms); // the tail is back too
    const auto boxes = window->findChildren<QMessageBox*>();
    QVERIFY2(boxes.isEmpty(), qPrintable(boxes.isEmpty() ? QString() : boxes.first()->text()));
    window->close();
}

QTEST_MAIN(TestMainWindowReconnect)
#include "test_main_window_reconnect.moc"
