// The Devices tab against the simulated controller on loopback: the cards
// follow what the controller lists and announces, descriptors arrive gzipped
// and Base64-encoded, and a deleted device leaves with its event.
#include "link_support.h"
#include "network_isolation.h"
#include "window_support.h"

#include <QMessageBox>
#include <QTimer>
#include <QtTest>

namespace
{

const QString loopback = QStringLiteral("127.0.0.1");
// Upper limit for the waits, which end as soon as their condition holds; a generous value costs
// time only when a test fails.
constexpr int wait_ms = 10000;

// Titles in layout order. Layout items that hold no DeviceWidget, such as spacers, fail the cast
// and are left out.
QStringList titles(const MainWindow& window)
{
    QStringList found;
    for (int i = 0; i < window.devices_area->count(); ++i)
        if (auto* card = qobject_cast<DeviceWidget*>(window.devices_area->itemAt(i)->widget())) {
            card->ensure_form(); // as when scrolled to
            found << card->device_box->title();
        }
    return found;
}

// Searches the window's device records by id rather than the layout, and gives null when there is
// no such device.
DeviceWidget* card_titled(const MainWindow& window, const QString& title)
{
    for (const auto& device : window.devices())
        if (device->instance_id == title) {
            device->window->ensure_form(); // as when scrolled to
            return device->window;
        }
    return nullptr;
}

} // namespace

// Each test starts its own simulated controller and window, connects through connect_and_list(),
// and then checks what the window shows after an event or a click.
class TestDevicesLink : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { REQUIRE_ISOLATED_NETWORK(); }

    // A fresh controller and data folder for each test: the tests delete devices.
    void init()
    {
        appdata = std::make_unique<AppDataFolder>();
        QVERIFY(appdata->is_valid());
        QString error;
        sim = start_quiet_controller(&error);
        QVERIFY2(sim, qPrintable(error));
        // Emptied before recording starts, so count_of() sees this test's requests alone.
        requests.clear();
        record_requests(*sim, requests);
        window = open_window();
    }
    void cleanup()
    {
        // The window goes first, while the controller it is connected to still exists.
        window.reset();
        sim.reset();
    }

    void cards_follow_the_controller()
    {
        connect_and_list();
        QCOMPARE(titles(*window), (QStringList{"conveyor-enc-2", "flow-meter-3", "modbus-gw-01",
                                               "opcua-link", "pump-p101", "temp-boiler-1"}));
        const DeviceWidget* encoder = card_titled(*window, "conveyor-enc-2");
        QVERIFY(encoder->name_txt->isHidden() && encoder->description_txt->isHidden() &&
                encoder->desc_txt->isHidden());
        QVERIFY(encoder->delete_btn->isHidden()); // not mutable
        DeviceWidget* pump = card_titled(*window, "pump-p101");
        QCOMPARE(pump->name_txt->text(), QStringLiteral("Pump P-101"));
        QVERIFY(!pump->online_chk->isChecked());

        // A JSON-RPC notification: it has no "id", as no reply is expected. The card fetched above
        // must change in place, since the same pointer is checked afterwards.
        sim->send_binary_to_all(QByteArrayLiteral(
            R"({"jsonrpc": "2.0", "method": "onDeviceEvent", "params": {"id": "pump-p101", "event": "ONLINE"}})"));
        QTRY_VERIFY_WITH_TIMEOUT(pump->online_chk->isChecked(), wait_ms);

        // A device the window does not know fetches the whole list again.
        const int listed = count_of("devices");
        sim->send_binary_to_all(QByteArrayLiteral(
            R"({"jsonrpc": "2.0", "method": "onDeviceEvent", "params": {"id": "new-one", "event": "ADDED"}})"));
        QTRY_COMPARE_WITH_TIMEOUT(count_of("devices"), listed + 1, wait_ms);
    }

    void descriptor_opens_a_window()
    {
        connect_and_list();
        QTest::mouseClick(card_titled(*window, "temp-boiler-1")->descriptor_btn, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(window->descriptor_window_dialogs().size(), std::size_t(1),
                                  wait_ms);
        const DescriptorWidget* dialog = window->descriptor_window_dialogs().front().get();
        QCOMPARE(dialog->windowTitle(), QStringLiteral("temp-boiler-1"));
        // Parsed before comparing, so the layout of the shown text does not matter; the dash,
        // umlaut and degree sign below check that the encoding survives.
        const Json shown = Json::parse(dialog->descriptor_area->toPlainText().toStdString());
        QCOMPARE(shown.at("instanceId"), Json("temp-boiler-1"));
        QCOMPARE(shown.at("manufacturer"), Json("Orvane Automation — Werk Süd"));
        QCOMPARE(shown.at("properties").at("range"), Json("-50 … 250 °C"));
    }

    void delete_confirmed_removes_the_card()
    {
        connect_and_list();
        // A QPointer turns null when the widget is destroyed, which is what the wait below watches
        // for.
        QPointer<DeviceWidget> card = card_titled(*window, "flow-meter-3");
        // Queued before the click because the confirmation is modal: the timer fires while the box
        // is open and presses Ok. Started after the click, it would come too late.
        QTimer::singleShot(0, [] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                box->button(QMessageBox::Ok)->click();
        });
        QTest::mouseClick(card->delete_btn, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!card, wait_ms);
        QCOMPARE(window->devices().size(), std::size_t(5));
        QVERIFY(!titles(*window).contains("flow-meter-3"));
        // Listed again, the controller no longer names it.
        window->get_devices();
        // There is no change to wait for when a card must stay away, so the reply is simply given
        // some time.
        QTest::qWait(200);
        QVERIFY(!titles(*window).contains("flow-meter-3"));
    }

private:
    // Logs in through the form as a user would and waits for all six simulated devices, the number
    // the tests start from.
    void connect_and_list()
    {
        fill(*window, loopback, sim_user, sim_password);
        QTest::mouseClick(window->connect_btn, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(window->devices().size(), std::size_t(6), wait_ms);
    }
    int count_of(const char* method) const
    {
        // The empty default lets a recorded message without "method" count as no match instead of
        // throwing.
        return int(std::count_if(requests.begin(), requests.end(), [&](const Json& r) {
            return r.value("method", std::string()) == method;
        }));
    }

    // Members are destroyed in reverse order, so the window goes before the controller and the
    // data folder here too.
    std::unique_ptr<AppDataFolder> appdata;
    std::unique_ptr<SimulatedController> sim;
    std::unique_ptr<MainWindow> window;
    QList<Json> requests;
};

QTEST_MAIN(TestDevicesLink)
#include "test_devices_link.moc"
