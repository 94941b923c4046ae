// The program log monitor under a flood of log lines (orvane-sim --log-flood),
// against a bare QPlainTextEdit fed by the same connection object. One side per
// run; the window is shown, so every line shown is also laid out and painted.
//
// usage: bench_monitor window|plain PORT PASSWORD SECONDS
//
// A first phase checks that the pane keeps every line received, in order; the
// pane is then cleared and the flood measured for SECONDS. Prints one line of
// name=value figures for bench/monitor.sh.
#include "bench_host.h"
#include "link/orvane_connection.h"
#include "orvane_client.h"
#include "panes/log_pane_view.h"
#include "process_figures.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace
{

constexpr int tick_ms = 5;
constexpr int check_ms = 2000;
constexpr int drain_limit_ms = 60000;
constexpr int warm_up_s = 2;

// The X server's and the controller's CPU time, when the driver names their processes.
struct PeerCpu {
    double x_server = cpu_seconds_of(qgetenv("BENCH_X_SERVER_PID"));
    double controller = cpu_seconds_of(qgetenv("BENCH_CONTROLLER_PID"));
};

// Lines held by a pane's document: its paragraphs, less the empty one that a
// document written line by line ends with.
long long lines_in(const QTextDocument* document)
{
    return document->blockCount() - (document->lastBlock().text().isEmpty() ? 1 : 0);
}

// What the probe reads of a pane: how many lines it took, the text of its
// first lines, and how much text it holds.
struct PaneReading {
    std::function<long long()> lines;
    std::function<QString(int)> line; // from the first kept one; empty past the end
    std::function<long long()> characters;
};

PaneReading reading_of(const QTextDocument* document)
{
    return {[document] { return lines_in(document); },
            [document](int i) { return document->findBlockByNumber(i).text(); },
            [document] { return (long long)document->characterCount(); }};
}

// A log pane counts every line appended, those dropped past its bound too;
// its text is counted in UTF-8 bytes.
PaneReading reading_of(const LogPaneView* pane)
{
    return {[pane] { return (long long)pane->appended_lines(); },
            [pane](int i) { return i < pane->row_count() ? pane->row_text(i) : QString(); },
            [pane] { return (long long)pane->store().text_bytes(); }};
}

// A pane may put a time stamp in front of a line and pad its level column.
bool kept(const QString& shown, const QString& line)
{
    return shown.simplified().endsWith(line.simplified());
}

// The log text of a `log` notification, without the line's own end.
std::optional<QString> log_text(const Json& message)
{
    if (message.value("method", Json()) != "log")
        return std::nullopt;
    const auto params = message.find("params");
    if (params == message.end() || !params->is_object() || !params->contains("log") ||
        !(*params)["log"].is_string())
        return std::nullopt;
    QString line = QString::fromStdString((*params)["log"].get<std::string>());
    if (line.endsWith(QLatin1Char('\n')))
        line.chop(1);
    return line;
}

// Follows one pane through the check and the measurement.
class Probe : public QObject
{
public:
    Probe(PaneReading pane, std::function<void()> clear, int seconds)
        : pane(std::move(pane))
        , clear(std::move(clear))
        , seconds(seconds)
    {
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(tick_ms);
        QObject::connect(&ticker, &QTimer::timeout, this, [this] { on_tick(); });
    }

    // Another pane that grows with the flood: its characters are reported
    // beside the pane's, as they take memory too.
    void also_count(PaneReading other_pane) { other = std::move(other_pane); }

    // Each log line as the connection delivers it.
    void on_line(const QString& line)
    {
        ++received;
        if (phase == Phase::waiting) {
            phase = Phase::checking;
            clock.start();
            ticker.start();
        }
        if (phase == Phase::checking)
            check_lines.push_back(line);
    }

private:
    enum class Phase { waiting, checking, draining, measuring };
    struct Sample {
        double seconds;
        long long received;
        long long shown;
        double cpu;
        ThreadTimes gui; // the GUI thread's
    };

    void on_tick()
    {
        const double now = clock.nsecsElapsed() / 1e9;
        switch (phase) {
        case Phase::waiting:
            return;
        case Phase::checking:
            if (now * 1000 >= check_ms)
                phase = Phase::draining;
            return;
        case Phase::draining:
            if (pane.lines() >= qsizetype(check_lines.size()) ||
                now * 1000 >= check_ms + drain_limit_ms)
                start_measuring();
            return;
        case Phase::measuring:
            break;
        }
        if (now - last_tick > longest_gap) {
            longest_gap = now - last_tick;
            longest_gap_at = now;
        }
        if (now - last_tick > 0.050)
            ++gaps_over_50_ms;
        last_tick = now;
        if (now < samples.size())
            return;
        samples.push_back({now, received, pane.lines(), cpu_seconds(), thread_times()});
        if (samples.size() == warm_up_s + 1) {
            warm_rss = status_kib("VmRSS");
            warm_characters = pane.characters();
            warm_other = other ? other->characters() : 0;
        }
        if (samples.size() == std::size_t(seconds) + 1)
            finish();
    }

    void start_measuring()
    {
        all_kept = pane.lines() >= qsizetype(check_lines.size());
        for (std::size_t i = 0; all_kept && i < check_lines.size(); ++i)
            all_kept = kept(pane.line(int(i)), check_lines[i]);
        check_count = check_lines.size();
        check_lines = {};
        clear();
        phase = Phase::measuring;
        received = 0;
        clock.restart();
        last_tick = 0;
        samples.push_back({0, 0, pane.lines(), cpu_seconds(), thread_times()});
        peers_at_start = PeerCpu();
    }

    // Sustained rates over the whole run; the lowest 1-s windows after the warm-up.
    void finish()
    {
        const Sample& first = samples.front();
        const Sample& last = samples.back();
        double lowest_received = std::numeric_limits<double>::max();
        const Sample* slowest = nullptr; // the start of the second with the fewest lines shown
        double lowest_shown = lowest_received;
        for (std::size_t k = warm_up_s; k + 1 < samples.size(); ++k) {
            const Sample& a = samples[k];
            const Sample& b = samples[k + 1];
            const double span = b.seconds - a.seconds;
            lowest_received = std::min(lowest_received, (b.received - a.received) / span);
            if ((b.shown - a.shown) / span < lowest_shown) {
                lowest_shown = (b.shown - a.shown) / span;
                slowest = &a;
            }
        }
        const Sample& after_slowest = *(slowest + 1);
        const double slowest_span = after_slowest.seconds - slowest->seconds;
        const PeerCpu peers;

        QString figures;
        const auto put = [&](const char* name, double value) {
            figures += QStringLiteral("%1=%2 ").arg(QLatin1String(name)).arg(value, 0, 'f', 2);
        };
        put("received_per_s", last.received / last.seconds);
        put("shown_per_s", (last.shown - first.shown) / last.seconds);
        put("lowest_received_per_s", lowest_received);
        put("lowest_shown_per_s", lowest_shown);
        put("received", last.received);
        put("shown", last.shown - first.shown);
        put("longest_gap_ms", longest_gap * 1000);
        put("longest_gap_at_s", longest_gap_at);
        put("gaps_over_50_ms", gaps_over_50_ms);
        // Shares of the wall-clock time: the whole process on any CPU, the GUI
        // thread on a CPU and waiting for one (taken by other processes), and
        // the X server and the controller, when their processes are named.
        put("cpu_share", (last.cpu - first.cpu) / last.seconds);
        put("gui_running_share", (last.gui.running - first.gui.running) / last.seconds);
        put("gui_starved_share", (last.gui.waiting - first.gui.waiting) / last.seconds);
        put("lowest_cpu_share", (after_slowest.cpu - slowest->cpu) / slowest_span);
        put("lowest_gui_starved_share",
            (after_slowest.gui.waiting - slowest->gui.waiting) / slowest_span);
        put("x_server_cpu_share", (peers.x_server - peers_at_start.x_server) / last.seconds);
        put("controller_cpu_share", (peers.controller - peers_at_start.controller) / last.seconds);
        put("warm_rss_kib", warm_rss);
        put("end_rss_kib", status_kib("VmRSS"));
        put("warm_characters", warm_characters);
        put("end_characters", pane.characters());
        put("warm_other_characters", warm_other);
        put("end_other_characters", other ? other->characters() : 0);
        put("checked_lines", check_count);
        // Lines shown in each second, to see whether the rate holds as the pane fills.
        figures += QStringLiteral("shown_each_second=");
        for (std::size_t k = 0; k + 1 < samples.size(); ++k)
            figures += QString::number(samples[k + 1].shown - samples[k].shown) +
                       (k + 2 < samples.size() ? QStringLiteral(",") : QStringLiteral(" "));
        figures += QStringLiteral("all_lines_kept=") + (all_kept ? "yes" : "no");
        std::printf("%s\n", qPrintable(figures));
        std::fflush(stdout);
        ticker.stop();
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    }

    const PaneReading pane;
    std::optional<PaneReading> other;
    std::function<void()> clear;
    const int seconds;
    Phase phase = Phase::waiting;
    QTimer ticker;
    QElapsedTimer clock;
    long long received = 0;
    std::vector<QString> check_lines;
    std::size_t check_count = 0;
    bool all_kept = false;
    double last_tick = 0;
    double longest_gap = 0;
    double longest_gap_at = 0; // when it ended
    int gaps_over_50_ms = 0;
    std::vector<Sample> samples; // one a second, the first at the start
    long long warm_rss = 0;
    long long warm_characters = 0;
    long long warm_other = 0;
    PeerCpu peers_at_start;
};

int run_window(int port, const QString& password, int seconds)
{
    qputenv("ORVANE_RPC_PORT", QByteArray::number(port));
    MainWindow window;
    window.resize(1280, 860);
    Probe probe(
        reading_of(window.monitor_output_txt), [&] { window.monitor_clear_btn->click(); }, seconds);
    // The debug pane, hidden by default, writes the link's traffic as well.
    probe.also_count(reading_of(window.debug_txt));
    QObject::connect(&window.client->signals, &WorkerSignals::received, &probe,
                     [&](const Json& message) {
                         if (const auto line = log_text(message))
                             probe.on_line(*line);
                     });
    window.ip_history->setEditText(QStringLiteral("127.0.0.1"));
    window.username_txt->setText(QStringLiteral("admin"));
    window.password_txt->setText(password);
    window.connect_btn->click();
    return qApp->exec();
}

int run_plain(int port, const QString& password, int seconds)
{
    QPlainTextEdit pane;
    pane.setReadOnly(true);
    pane.setWindowTitle(QStringLiteral("plain QPlainTextEdit"));
    pane.resize(1280, 860);
    pane.show();
    Probe probe(
        reading_of(pane.document()), [&] { pane.clear(); }, seconds);

    BenchHost host;
    OrvaneClient client(&host, QStringLiteral("127.0.0.1"), port);
    QObject::connect(&client.signals, &WorkerSignals::connection, &probe,
                     [&](OrvaneClientState state) {
                         if (state == OrvaneClientState::CONNECTED)
                             client.send({{"method", "system_auth"},
                                          {"params", {"admin", password.toStdString()}}});
                         else if (state == OrvaneClientState::DISCONNECTED)
                             qApp->exit(1);
                     });
    // appendPlainText starts a paragraph of its own, so the line's end is left off.
    QObject::connect(&client.signals, &WorkerSignals::received, &probe, [&](const Json& message) {
        if (const auto line = log_text(message)) {
            pane.appendPlainText(*line);
            probe.on_line(*line);
        }
    });
    client.connect();
    return qApp->exec();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString side = argc == 5 ? QString(argv[1]) : QString();
    if (side != QLatin1String("window") && side != QLatin1String("plain")) {
        std::fprintf(stderr, "usage: bench_monitor window|plain PORT PASSWORD SECONDS\n");
        return 2;
    }
    const int port = QString(argv[2]).toInt();
    const QString password = QString::fromLocal8Bit(argv[3]);
    const int seconds = std::max(warm_up_s + 1, QString(argv[4]).toInt());
    // A run that never gets its lines (no controller, a refused login) ends.
    QTimer::singleShot((seconds + 120) * 1000, &app, [] {
        std::fprintf(stderr, "bench_monitor: gave up waiting for the flood\n");
        qApp->exit(1);
    });
    // A first start: an empty data folder of its own.
    QTemporaryDir appdata;
    qputenv("APPDATA", appdata.path().toUtf8());
    return side == QLatin1String("window") ? run_window(port, password, seconds)
                                           : run_plain(port, password, seconds);
}
