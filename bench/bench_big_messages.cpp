// Big messages from a controller, one after another: what each costs the
// receiving window's thread (its longest stall) and memory (its peak above
// what the process held before), against a plain client that parses each
// message with nlohmann's parser on the thread that receives it.
//
// usage: bench_big_messages sender PORT PASSWORD
//        bench_big_messages window|plain PORT PASSWORD
//
// The sender is a simulated controller in a process of its own (so that
// writing the messages costs the measured process nothing); it sends the next
// message, then a short "bench_done" notification, each time a client asks
// with a "bench_next" request. A client prints one line per message:
// name=... seconds=... longest_stall_ms=... peak_mib=... message_mib=...
#include "orvane_client.h"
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
    // Each client that connects asks for the messages from the first.
    std::size_t next = 0;
    QObject::connect(&controller, &SimulatedController::client_connected, &controller,
                     [&] { next = 0; });
    QObject::connect(&controller, &SimulatedController::request_received, &controller,
                     [&](const Json& request) {
                         if (request.value("method", Json()) != "bench_next")
                             return;
                         if (next < messages.size())
                             controller.send_binary_to_all(messages[next++].bytes);
                         controller.send_binary_to_all(done_marker);
                     });
    return qApp->exec();
}

long long status_kib(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toLongLong();
    return 0;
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
    explicit Probe(std::function<void()> ask)
        : ask(std::move(ask))
        , names{"array_of_empty_objects", "string_100mb", "log_line_100mb"}
        , sizes{126.0, 100.0, 100.0}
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
        if (index == names.size()) {
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
            return;
        }
        base_kib = status_kib("VmRSS:");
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
        const double peak = (status_kib("VmHWM:") - base_kib) / 1024.0;
        std::printf("name=%s seconds=%.2f longest_stall_ms=%.1f peak_mib=%.0f message_mib=%.0f\n",
                    names[index], done_at, longest * 1000, peak, sizes[index] / 1.048576);
        std::fflush(stdout);
        asked_at = -1;
        ++index;
        QTimer::singleShot(500, this, [this] { next(); });
    }

    std::function<void()> ask;
    std::vector<const char*> names;
    std::vector<double> sizes; // MB
    std::size_t index = 0;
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

int run_window(quint16 port, const QString& password)
{
    qputenv("ORVANE_RPC_PORT", QByteArray::number(port));
    MainWindow window;
    window.resize(1280, 860);
    window.show();
    window.show_debug_chk->click();
    Probe probe([&] { window.client->send({{"method", "bench_next"}, {"params", Json::array()}}); });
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

int run_plain(quint16 port)
{
    QWebSocket socket;
    QObject::connect(&socket, &QWebSocket::sslErrors, &socket,
                     [&](const QList<QSslError>& errors) { socket.ignoreSslErrors(errors); });
    Probe probe([&] { socket.sendTextMessage(R"({"jsonrpc": "2.0", "id": 1, "method": "bench_next"})"); });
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
    const QString role = argc == 4 ? QString(argv[1]) : QString();
    if (role != "sender" && role != "window" && role != "plain") {
        std::fprintf(stderr, "usage: bench_big_messages sender|window|plain PORT PASSWORD\n");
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
    return role == "window" ? run_window(port, password) : run_plain(port);
}
