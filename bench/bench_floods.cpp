// Floods from a hostile controller against the real window: a `programs`
// reply of 10,000 entries (markup, 10,000-character names, control and
// right-to-left characters, repeated ids), a burst of 100,000 `log`
// notifications, and 200,000 log tail lines with the tail window open. For
// each: how long the window's thread was held at most (its longest stall),
// how late a queued event ran at worst (what a click waits for), and, after
// the flood, how long a press of Disconnect takes to close the link.
//
// usage: bench_floods sender programs|log|tail RPC_PORT SSH_PORT PASSWORD
//        bench_floods window programs|log|tail RPC_PORT SSH_PORT PASSWORD
//
// The sender is a simulated controller in a process of its own; asked with a
// "bench_flood" request it sends the flood (the log tail floods on its own).
// The window prints one line: scenario=... seconds=... longest_stall_ms=...
// worst_event_wait_ms=... link_closed_ms=... click_ms=... disconnected_shown_ms=...
#include "logs/log_tail.h"
#include "orvane_client.h"
#include "simulated_controller.h"
#include "window_bench.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <functional>

namespace
{

constexpr int program_count = 10000;
constexpr int log_burst = 100000;
constexpr int tail_lines = 200000;

Json hostile_programs()
{
    Json list = Json::array();
    const std::string long_name(10000, 'W');
    for (int i = 0; i < program_count; ++i) {
        // Every tenth entry repeats the id before it.
        const std::string id = "prog-" + std::to_string(i % 10 == 9 ? i - 1 : i);
        std::string name;
        switch (i % 5) {
        case 0:
            name = "<b>bold</b>&amp; <img src=x> &Alpha " + std::to_string(i);
            break;
        case 1:
            name = long_name;
            break;
        case 2:
            name = "ctl\x01\x07\x1b[31m\t\r\n" + std::to_string(i);
            break;
        case 3:
            name = "\xE2\x80\xAE" "evil" "\xE2\x80\xAC \xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A " +
                   std::to_string(i);
            break;
        default:
            name = "plain " + std::to_string(i);
        }
        list.push_back({{"id", id},
                        {"name", name},
                        {"state", i % 2 ? "RUNNING" : "STOPPED"},
                        {"attached", true},
                        {"disabled", false},
                        {"description", name},
                        {"envvars", Json::object()},
                        {"provider", "python"},
                        {"scope", "<i>scope</i>"},
                        {"script", ""}});
    }
    return list;
}

int run_sender(const QString& scenario, quint16 port, quint16 ssh_port, const QString& password)
{
    SimulatedControllerOptions options;
    options.port = port;
    options.password = password;
    options.timeline = false;
    options.ssh = true;
    options.ssh_port = ssh_port;
    options.ssh_flood = scenario == "tail";
    SimulatedController controller(options);
    QString error;
    if (!controller.listen(&error)) {
        std::fprintf(stderr, "bench_floods sender: %s\n", qPrintable(error));
        return 1;
    }
    const Json programs = hostile_programs();
    int listings = 0;
    QObject::connect(
        &controller, &SimulatedController::request_received, &controller,
        [&](const Json& request) {
            const Json method = request.value("method", Json());
            // The listing at log-in is the controller's own; the flood
            // answers the next one.
            if (scenario == "programs" && method == "programs" && ++listings > 1) {
                // Answered before the controller's own reply to the same id.
                controller.send_binary_to_all(QByteArray::fromStdString(
                    Json{{"jsonrpc", "2.0"},
                         {"id", request.value("id", Json())},
                         {"result", {{"reason", "success"}, {"value", programs}}}}
                        .dump()));
            } else if (scenario == "log" && method == "bench_flood") {
                for (int i = 0; i < log_burst; ++i)
                    controller.send_binary_to_all(QByteArray::fromStdString(
                        Json{{"jsonrpc", "2.0"},
                             {"method", "log"},
                             {"params",
                              {{"programId", "prog-" + std::to_string(i % 50)},
                               {"log", "[INFO] line " + std::to_string(i) + "\n"}}}}
                            .dump()));
            }
        });
    return qApp->exec();
}

// Follows the window's thread: the longest gap between ticks of a 5-ms timer,
// and the longest wait of a queued call posted every 20 ms.
class Watch : public QObject
{
public:
    Watch()
    {
        clock.start();
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(5);
        QObject::connect(&ticker, &QTimer::timeout, this, [this] {
            const qint64 now = clock.nsecsElapsed();
            longest_gap = std::max(longest_gap, now - last_tick);
            last_tick = now;
        });
        poster.setInterval(20);
        QObject::connect(&poster, &QTimer::timeout, this, [this] {
            const qint64 posted = clock.nsecsElapsed();
            QMetaObject::invokeMethod(
                this,
                [this, posted] {
                    worst_wait = std::max(worst_wait, clock.nsecsElapsed() - posted);
                },
                Qt::QueuedConnection);
        });
    }
    void start()
    {
        last_tick = clock.nsecsElapsed();
        started = last_tick;
        ticker.start();
        poster.start();
    }
    double seconds() const { return (clock.nsecsElapsed() - started) / 1e9; }

    QElapsedTimer clock;
    QTimer ticker;
    QTimer poster;
    qint64 started = 0;
    qint64 last_tick = 0;
    qint64 longest_gap = 0;
    qint64 worst_wait = 0;
};

void wait_until(const std::function<bool()>& done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

int run_window(const QString& scenario, const QString& password)
{
    MainWindow window;
    window.resize(1280, 860);
    window.show();
    connect_as_user(window, password);
    wait_until([&] { return window.state == OrvaneClientState::CONNECTED; });
    QTest::qWait(1000); // logged in, the first listings shown

    Watch watch;
    int handled = 0;
    std::function<bool()> flood_done;
    if (scenario == "programs") {
        QObject::connect(&window.client->signals, &WorkerSignals::received, &watch,
                         [&](const Json& message) {
                             // Looked at in place: a copy of the listing
                             // would be counted as the window's time.
                             const auto result = message.find("result");
                             if (result == message.end() || !result->is_object())
                                 return;
                             const auto value = result->find("value");
                             if (value != result->end() && value->size() == program_count)
                                 ++handled;
                         });
        flood_done = [&] { return handled > 0; };
        watch.start();
        window.get_programs();
    } else if (scenario == "log") {
        window.show_program_name_chk->setChecked(true);
        QObject::connect(&window.client->signals, &WorkerSignals::received, &watch,
                         [&](const Json& message) {
                             if (message.value("method", Json()) == "log")
                                 ++handled;
                         });
        flood_done = [&] { return handled >= log_burst; };
        watch.start();
        window.client->send({{"method", "bench_flood"}, {"params", Json::array()}});
    } else {
        QObject::connect(window.log_tail().worker_signals(), &TailSignals::received, &watch,
                         [&] { ++handled; });
        flood_done = [&] { return handled >= tail_lines; };
        watch.start();
        window.on_log_tail_button();
    }
    wait_until(flood_done);
    const double seconds = watch.seconds();
    QTest::qWait(1000); // what the panes still write after the last one came

    // Disconnect: the link closes within the click.
    // Disconnect: when the link closed after the press, and how long the
    // click held the window (taking the cards out follows the close).
    QElapsedTimer pressed;
    qint64 link_closed_at = -1;
    QObject::connect(window.client->websocket.get(), &QWebSocket::stateChanged, &watch,
                     [&](QAbstractSocket::SocketState state) {
                         if (state == QAbstractSocket::UnconnectedState && link_closed_at < 0)
                             link_closed_at = pressed.nsecsElapsed();
                     });
    pressed.start();
    QTest::mouseClick(window.connect_btn, Qt::LeftButton);
    const double click_ms = pressed.nsecsElapsed() / 1e6;
    wait_until([&] { return window.state == OrvaneClientState::DISCONNECTED; });
    const double shown_ms = pressed.nsecsElapsed() / 1e6;

    std::printf("scenario=%s seconds=%.2f longest_stall_ms=%.1f worst_event_wait_ms=%.1f "
                "link_closed_ms=%.1f click_ms=%.1f disconnected_shown_ms=%.1f\n",
                qPrintable(scenario), seconds, watch.longest_gap / 1e6, watch.worst_wait / 1e6,
                link_closed_at < 0 ? -1.0 : link_closed_at / 1e6, click_ms, shown_ms);
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString role = argc == 6 ? QString(argv[1]) : QString();
    const QString scenario = argc == 6 ? QString(argv[2]) : QString();
    if ((role != "sender" && role != "window") ||
        (scenario != "programs" && scenario != "log" && scenario != "tail")) {
        std::fprintf(stderr, "usage: bench_floods sender|window programs|log|tail RPC_PORT "
                             "SSH_PORT PASSWORD\n");
        return 2;
    }
    const quint16 port = quint16(QString(argv[3]).toUInt());
    const quint16 ssh_port = quint16(QString(argv[4]).toUInt());
    const QString password = QString::fromLocal8Bit(argv[5]);
    if (role == "sender")
        return run_sender(scenario, port, ssh_port, password);
    QTimer::singleShot(600 * 1000, &app, [] {
        std::fprintf(stderr, "bench_floods: gave up\n");
        std::exit(1);
    });
    QTemporaryDir appdata;
    set_up_first_start(appdata, argv[3], argv[4]);
    return run_window(scenario, password);
}
