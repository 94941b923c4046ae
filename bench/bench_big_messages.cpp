// Big messages from a controller, one after another: what each costs the
// receiving window's thread (its longest stall) and memory (its peak above
// what the process held before), against a plain client that parses each
// message with nlohmann's parser on the thread that receives it.
//
// usage: bench_big_messages sender PORT PASSWORD
//        bench_big_messages window|plain PORT PASSWORD MESSAGE
//
// The sender is a simulated controller in a process of its own (so that
// writing the messages costs the measured process nothing); asked with a
// "bench_next" request, it sends message MESSAGE (0, 1 or 2), then a short
// "bench_done" notification. Each client process asks for one message, so
// that its peak memory is that message's alone, and prints one line:
// name=... seconds=... longest_stall_ms=... peak_mib=... message_mib=...
#include "orvane_client.h"
#include "process_figures.h"
#include "simulated_controller.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>
#include <cstdio>
#include <functional>

namespace
{

struct BigMessage {
    const char* name;
    QByteArray bytes;
};

std::vector<BigMessage> big_messages()
{
    QByteArray objects;
    objects.reserve(126 * 1000 * 1000 + 2);
    objects += '[';
    for (int i = 0; i < 42 * 1000 * 1000; ++i)
        objects += i ? ",{}" : "{}";
    objects += ']';
    const QByteArray text(100 * 1000 * 1000, 'x');
    return {
        {"array_of_empty_objects", objects},
        {"string_100mb", R"({"jsonrpc": "2.0", "method": "bench_note", "params": {"text": ")" +
                             text + "\"}}"},
        {"log_line_100mb", R"({"jsonrpc": "2.0", "method": "log", "params": {"programId": "p", )"
                           R"("log": "[INFO] )" +
                               text + "\\n\"}}"},
    };
}

const QByteArray done_marker = R"({"jsonrpc": "2.0", "method": "bench_done", "params": {}})";

int run_sender(quint16 port, const QString& password)
{
    const std::vector<BigMessage> messages = big_messages();
    SimulatedControllerOptions options;
    options.port = port;
    options.password = password;
    options.timeline = false;
    SimulatedController controller(options);
    QString error;
    if (!controller.listen(&error)) {
        std::fprintf(stderr, "bench_big_messages sender: %s\n", qPrintable(error));
        return 1;
    }
    QObject::connect(&controller, &SimulatedController::request_received, &controller,
                     [&](const Json& request) {
                         if (request.value("method", Json()) != "bench_next")
                             return;
                         const Json params = request.value("params", Json::array());
                         const std::size_t wanted =
                             params.is_array() && !params.empty() && params[0].is_number_unsigned()
                                 ? params[0].get<std::size_t>()
                                 : 0;
                         if (wanted < messages.size())
                             controller.send_binary_to_all(messages[wanted].bytes);
                         controller.send_binary_to_all(done_marker);
                     });
    return qApp->exec();
}

// Makes the peak resident size start again from the present one.
void reset_peak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// Asks for each message in turn and follows the window's thread meanwhile.
class Probe : public QObject
{
public:
    Probe(std::size_t message, std::function<void()> ask)
        : ask(std::move(ask))
        , names{"array_of_empty_objects", "string_100mb", "log_line_100mb"}
        , sizes{126.0, 100.0, 100.0}
        , index(message)
    {
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(5);
        QObject::connect(&ticker, &QTimer::timeout, this, [this] { on_tick(); });
    }

    void start()
    {
        ticker.start();
        next();
    }

    // The "bench_done" after the message came through.
    void on_done()
    {
        if (done_at >= 0 || asked_at < 0)
            return;
        done_at = clock.nsecsElapsed() / 1e9;
        // Whatever the window still does with the message (writing it to a
        // pane, freeing it) is watched for a second more.
        QTimer::singleShot(1000, this, [this] { report(); });
    }

private:
    void next()
    {
        base_kib = status_kib("VmRSS");
        reset_peak();
        longest = 0;
        done_at = -1;
        clock.start();
        last_tick = 0;
        asked_at = 0;
        ask();
    }

    void on_tick()
    {
        if (asked_at < 0)
            return;
        const double now = clock.nsecsElapsed() / 1e9;
        longest = std::max(longest, now - last_tick);
        last_tick = now;
    }

    void report()
    {
        on_tick();
        const double peak = (status_kib("VmHWM") - base_kib) / 1024.0;
        std::printf("name=%s seconds=%.2f longest_stall_ms=%.1f peak_mib=%.0f message_mib=%.0f\n",
                    names[index], done_at, longest * 1000, peak, sizes[index] / 1.048576);
        std::fflush(stdout);
        asked_at = -1;
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    }

    std::function<void()> ask;
    std::vector<const char*> names;
    std::vector<double> sizes; // MB
    std::size_t index;
    QTimer ticker;
    QElapsedTimer clock;
    double asked_at = -1;
    double done_at = -1;
    double last_tick = 0;
    double longest = 0;
    long long base_kib = 0;
};

bool is_done_marker(const Json& message)
{
    return message.value("method", Json()) == "bench_done";
}

int run_window(quint16 port, const QString& password, std::size_t message)
{
    qputenv("ORVANE_RPC_PORT", QByteArray::number(port));
    MainWindow window;
    window.resize(1280, 860);
    window.show();
    window.show_debug_chk->click();
    Probe probe(message,
                [&] { window.client->send({{"method", "bench_next"}, {"params", {message}}}); });
    QObject::connect(&window.client->signals, &WorkerSignals::received, &probe,
                     [&](const Json& message) {
                         if (is_done_marker(message))
                             probe.on_done();
                     });
    QObject::connect(&window.client->signals, &WorkerSignals::connection, &probe,
                     [&](OrvaneClientState state) {
                         if (state == OrvaneClientState::CONNECTED)
                             QTimer::singleShot(1000, &probe, [&] { probe.start(); });
                     });
    window.ip_history->setEditText(QStringLiteral("127.0.0.1"));
    window.username_txt->setText(QStringLiteral("admin"));
    window.password_txt->setText(password);
    window.connect_btn->click();
    return qApp->exec();
}

int run_plain(quint16 port, std::size_t message)
{
    QWebSocket socket;
    QObject::connect(&socket, &QWebSocket::sslErrors, &socket,
                     [&](const QList<QSslError>& errors) { socket.ignoreSslErrors(errors); });
    Probe probe(message, [&] {
        socket.sendTextMessage(
            QStringLiteral(R"({"jsonrpc": "2.0", "id": 1, "method": "bench_next", "params": [%1]})")
                .arg(message));
    });
    QObject::connect(&socket, &QWebSocket::binaryMessageReceived, &probe,
                     [&](const QByteArray& bytes) {
                         try {
                             const Json message = Json::parse(bytes.begin(), bytes.end());
                             if (is_done_marker(message))
                                 probe.on_done();
                         } catch (const std::exception&) {
                         }
                     });
    QObject::connect(&socket, &QWebSocket::connected, &probe, [&] { probe.start(); });
    socket.setMaxAllowedIncomingMessageSize(128ull * 1024 * 1024);
    socket.open(QUrl(QStringLiteral("wss://127.0.0.1:%1/api/rpc").arg(port)));
    return qApp->exec();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString role = argc >= 4 ? QString(argv[1]) : QString();
    if ((role != "sender" || argc != 4) && ((role != "window" && role != "plain") || argc != 5)) {
        std::fprintf(stderr, "usage: bench_big_messages sender PORT PASSWORD\n"
                             "       bench_big_messages window|plain PORT PASSWORD MESSAGE\n");
        return 2;
    }
    const quint16 port = quint16(QString(argv[2]).toUInt());
    const QString password = QString::fromLocal8Bit(argv[3]);
    if (role == "sender")
        return run_sender(port, password);
    QTimer::singleShot(600 * 1000, &app, [] {
        std::fprintf(stderr, "bench_big_messages: gave up\n");
        qApp->exit(1);
    });
    QTemporaryDir appdata;
    qputenv("APPDATA", appdata.path().toUtf8());
    const std::size_t message = std::size_t(QString(argv[4]).toUInt());
    return role == "window" ? run_window(port, password, message) : run_plain(port, message);
}
