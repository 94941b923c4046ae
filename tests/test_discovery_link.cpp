// The main window finds controllers by broadcast on loopback: the simulated
// controller's answer, and answers as other controllers might send them.
#include "link/orvane_discovery.h"
#include "network_isolation.h"
#include "simulated_controller.h"
#include "window_support.h"

#include <QNetworkProxy>
#include <QtTest>

namespace
{

constexpr int wait_ms = 10000;

QStringList history(const MainWindow& window)
{
    QStringList items;
    for (int i = 0; i < window.ip_history->count(); ++i)
        items << window.ip_history->itemText(i);
    return items;
}

QStringList addresses(const Preferences& preferences)
{
    QStringList found;
    for (const auto& controller : preferences.controllers)
        found << controller->ip_address;
    return found;
}

} // namespace

class TestDiscoveryLink : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        REQUIRE_ISOLATED_NETWORK();
        qunsetenv("ORVANE_DISCOVERY");
    }

    void init()
    {
        appdata = std::make_unique<AppDataFolder>();
        QVERIFY(appdata->is_valid());
    }
    void cleanup()
    {
        window.reset();
        sim.reset();
    }

    // The simulated controller answers the window's first broadcast and each
    // one after it; it joins the address list once, and nothing connects.
    void simulated_controller_listed_once()
    {
        SimulatedControllerOptions options;
        options.port = 0;
        options.password = QStringLiteral("pass");
        options.timeline = false;
        options.discovery = true;
        options.discovery_host = QStringLiteral("127.0.0.1");
        sim = std::make_unique<SimulatedController>(options);
        QString error;
        QVERIFY2(sim->listen(&error), qPrintable(error));

        window = open_window();
        QSignalSpy answers(&window->orvane_discovery()->signals, &WorkerSignals::received);
        QTRY_COMPARE_WITH_TIMEOUT(history(*window), QStringList{"127.0.0.1"}, wait_ms);
        QCOMPARE(window->ip_history->currentIndex(), 0);
        QCOMPARE(addresses(appdata->saved_preferences()), QStringList{"127.0.0.1"});

        window->orvane_discovery()->send_disco();
        window->orvane_discovery()->send_disco();
        QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 3, wait_ms);
        QCOMPARE(answers.at(2).at(0).value<Json>().at("port"), Json(sim->port()));
        QCOMPARE(history(*window), QStringList{"127.0.0.1"});
        QCOMPARE(window->preferences.controllers.size(), std::size_t(1));
        QCOMPARE(window->state, OrvaneClientState::DISCONNECTED);
        QVERIFY(!window->client->websocket);
        QCOMPARE(sim->client_count(), 0);
    }

    // Answers sent to port 5000, as other controllers send them: addresses
    // are taken as the exact text, and only the plausible ones.
    void answers_to_port_5000()
    {
        window = open_window();
        QCOMPARE(window->orvane_discovery()->udp_socket.localPort(), OrvaneDiscovery::port);
        // A broadcast never goes through a proxy, nor waits for the system's answer.
        QCOMPARE(window->orvane_discovery()->udp_socket.proxy().type(), QNetworkProxy::NoProxy);
        QUdpSocket controller;
        for (const char* host :
             {"127.0.0.1", "127.000.000.001", "127.0.0.1", "", "10.0.0.1 x", "ctl.local"})
            controller.writeDatagram(
                QByteArray::fromStdString(Json{{"host", host}, {"port", 443}}.dump()),
                QHostAddress(QHostAddress::LocalHost), OrvaneDiscovery::port);
        QTRY_COMPARE_WITH_TIMEOUT(history(*window).size(), 3, wait_ms);
        QCOMPARE(history(*window), (QStringList{"127.0.0.1", "127.000.000.001", "ctl.local"}));
        QCOMPARE(addresses(appdata->saved_preferences()), history(*window));
    }

private:
    std::unique_ptr<AppDataFolder> appdata;
    std::unique_ptr<SimulatedController> sim;
    std::unique_ptr<MainWindow> window;
};

QTEST_MAIN(TestDiscoveryLink)
#include "test_discovery_link.moc"
