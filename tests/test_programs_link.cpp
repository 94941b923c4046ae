// The Programs tab against the simulated controller on loopback: the cards
// follow what the controller lists and the events its replies cause.
#include "link_support.h"
#include "network_isolation.h"
#include "window_support.h"

#include <QMessageBox>
#include <QTimer>
#include <QtTest>

namespace
{

const QString loopback = QStringLiteral("127.0.0.1");
// An upper bound, not a delay: the QTRY macros poll and go on as soon as their condition holds, so
// a passing run seldom comes near it.
constexpr int wait_ms = 10000;

// Finds the program by its name in the window's own list, not by the text on a card. The form is
// built before the card is handed out, because callers go straight to its buttons and boxes.
// Returns null when no program has that name.
ProgramWidget* card_titled(const MainWindow& window, const QString& title)
{
    for (const auto& program : window.programs())
        if (program->name == title) {
            program->window->ensure_form();
            return program->window;
        }
    return nullptr;
}

// Walks the layout instead of the program list, so the result also shows the order in which the
// cards are displayed. Layout items that hold no widget, or another kind of widget, fail the cast
// and are skipped.
QStringList titles(const MainWindow& window)
{
    QStringList found;
    for (int i = 0; i < window.programs_area->count(); ++i)
        if (auto* card = qobject_cast<ProgramWidget*>(window.programs_area->itemAt(i)->widget())) {
            card->ensure_form();
            found << card->program_box->title();
        }
    return found;
}

} // namespace

// Each test works the real main window with mouse clicks and judges it by two things: what the
// cards show, and which requests reached the simulated controller.
class TestProgramsLink : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { REQUIRE_ISOLATED_NETWORK(); }

    // A fresh controller and data folder for each test: the tests change programs.
    void init()
    {
        // cleanup leaves the folder in place, so the window and the controller are gone before it
        // is. The folder of the test before is dropped here, once the new one has been built.
        appdata = std::make_unique<AppDataFolder>();
        QVERIFY(appdata->is_valid());
        QString error;
        sim = start_quiet_controller(&error);
        QVERIFY2(sim, qPrintable(error));
        // The test object lives through all the tests, so requests left from the one before would
        // spoil the counts.
        requests.clear();
        record_requests(*sim, requests);
        window = open_window();
    }
    void cleanup()
    {
        // The window goes first, so it is no longer there to react when its controller disappears.
        window.reset();
        sim.reset();
    }

    void cards_follow_the_controller()
    {
        connect_and_list();
        // Node-RED programs hidden; the names in code point order.
        QCOMPARE(titles(*window),
                 (QStringList{"Boiler temperature logger", "Conveyor line 2 sequencer",
                              "Kühlwasser-Überwachung", "Mixer recipe runner",
                              "Packaging line alarms", "Pump station control"}));
        ProgramWidget* pump = card_titled(*window, "Pump station control");
        // The style sheets carry the state: green on the start button while the program runs, red
        // on the stop button once it is stopped, and an empty sheet on the other button.
        QCOMPARE(pump->start_btn->styleSheet(), QStringLiteral("color: green"));

        QTest::mouseClick(pump->stop_btn, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(pump->stop_btn->styleSheet(), QStringLiteral("color: red"),
                                  wait_ms);
        QCOMPARE(pump->start_btn->styleSheet(), QString());
        QTest::mouseClick(pump->start_btn, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(pump->start_btn->styleSheet(), QStringLiteral("color: green"),
                                  wait_ms);

        // Waits until the request has been recorded, then checks that the box still shows what the
        // user chose.
        QTest::mouseClick(pump->disabled_chk, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(has_request("disabled"), wait_ms);
        QVERIFY(pump->disabled_chk->isChecked());

        // A program created on the controller arrives through its event.
        sim->send_binary_to_all(QByteArrayLiteral(
            R"({"jsonrpc": "2.0", "method": "onProgramEvent", "params": {"id": "nobody", "event": "CREATED"}})"));
        // The first "programs" request came from connecting and the second is caused by the event.
        // The count has to stop at exactly 2, so the stop, start and disable steps above must not
        // have fetched the list themselves.
        QTRY_COMPARE_WITH_TIMEOUT(count_of("programs"), 2, wait_ms);
    }

    void delete_confirmed_removes_the_card()
    {
        connect_and_list();
        // QPointer turns null when the card is deleted, which is what the wait below looks for. A
        // plain pointer would be left dangling.
        QPointer<ProgramWidget> card = card_titled(*window, "Conveyor line 2 sequencer");
        QVERIFY(card);
        // Queued before the click because the confirmation box is answered from inside its own
        // event loop, while mouseClick has not yet returned.
        QTimer::singleShot(0, [] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                box->button(QMessageBox::Ok)->click();
        });
        QTest::mouseClick(card->delete_btn, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!card, wait_ms);
        QVERIFY(!titles(*window).contains("Conveyor line 2 sequencer"));
        // The reply removed it; the event that came with it fetched the list,
        // which no longer names it.
        QTRY_COMPARE_WITH_TIMEOUT(count_of("programs"), 2, wait_ms);
        // The count shows that the second request reached the controller, not that its reply is
        // back in the window. This pause lets the reply be handled, so a card it wrongly brought
        // back would be seen.
        QTest::qWait(100);
        QVERIFY(!titles(*window).contains("Conveyor line 2 sequencer"));
    }

    // A program the user attached is attached again after every new link.
    void attached_again_after_reconnecting()
    {
        connect_and_list();
        QTest::mouseClick(card_titled(*window, "Mixer recipe runner")->attached_chk,
                          Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(count_of("attach"), 1, wait_ms);

        // The same button that connected now ends the link.
        QTest::mouseClick(window->connect_btn, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(window->state == OrvaneClientState::DISCONNECTED, wait_ms);
        // The list has to be empty here, or the wait for six programs in connect_and_list would be
        // met at once by the old one.
        QVERIFY(window->programs().empty());
        // Without this the attach request of the first link would already make the count 1, and
        // the test would pass with nothing sent on the new link.
        requests.clear();
        connect_and_list();
        QTRY_COMPARE_WITH_TIMEOUT(count_of("attach"), 1, wait_ms);
        // The count above has reached 1, so the search finds an entry and its result can be
        // dereferenced.
        const Json attach = *std::find_if(requests.begin(), requests.end(), [](const Json& r) {
            return r.value("method", std::string()) == "attach";
        });
        QCOMPARE(attach["params"], Json::array({"Mixer recipe runner"}));
    }

private:
    // Returns once the list has arrived. At least six are asked for, the number of visible cards,
    // since the window may also hold programs it hides.
    void connect_and_list()
    {
        fill(*window, loopback, sim_user, sim_password);
        QTest::mouseClick(window->connect_btn, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(window->programs().size() >= 6, wait_ms);
    }
    int count_of(const char* method) const
    {
        // A message without a method is read as having an empty one, so it matches none of the
        // names asked for.
        return int(std::count_if(requests.begin(), requests.end(), [&](const Json& r) {
            return r.value("method", std::string()) == method;
        }));
    }
    bool has_request(const char* method) const { return count_of(method) > 0; }

    std::unique_ptr<AppDataFolder> appdata;
    std::unique_ptr<SimulatedController> sim;
    std::unique_ptr<MainWindow> window;
    QList<Json> requests;
};

// Widgets and mouse clicks need a full QApplication, which this macro creates.
QTEST_MAIN(TestProgramsLink)
#include "test_programs_link.moc"
