// The program log monitor under a flood of log lines (orvane-sim --log-flood),
// against a bare QPlainTextEdit (appendPlainText, with maximumBlockCount) fed by
// the same connection object. One side per run; the window is shown, so every
// line shown is also laid out and painted.
//
// usage: bench_monitor window|plain PORT PASSWORD SECONDS LINES_KEPT
//
// Both panes keep LINES_KEPT lines (the window's "Lines Kept" box, set as a
// user would), small enough for the bound to fill early in the run. What is
// counted is lines APPENDED to the pane, dropped ones included
// (pane_lines.h): the lines a full pane holds no longer grow.
//
// A first phase checks that the lines the pane holds are the newest ones
// received, in order, none missing between them; the pane is then cleared
// and the flood measured for SECONDS, before and after the bound fills.
// Prints one line of name=value figures for bench/monitor.sh.
#include "bench_host.h"
#include "link/orvane_connection.h"
#include "orvane_client.h"
#include "pane_lines.h"
#include "process_figures.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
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

// The characters a pane holds (its lines and their ends): what its memory is
// set against.
long long characters_held(QAbstractScrollArea* pane)
{
    long long characters = 0;
    for (const QString& line : lines_held(pane))
        characters += line.size() + 1;
    return characters;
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

// Whether `held` (the lines a pane holds, oldest first) are consecutive lines
// of `received`, in order, ending at one of the newest: nothing lost among
// the kept lines. Lines are compared as kept() does; the search runs back
// from the newest received line, as the newest ones may still be queued.
bool newest_kept_in_order(const QStringList& held, const std::deque<QString>& received)
{
    if (held.isEmpty())
        return false;
    const qsizetype count = held.size();
    for (qsizetype end = qsizetype(received.size()); end >= count; --end) {
        if (!kept(held.last(), received[std::size_t(end - 1)]))
            continue;
        qsizetype i = count - 1;
        while (i >= 0 && kept(held[i], received[std::size_t(end - count + i)]))
            --i;
        if (i < 0)
            return true;
    }
    return false;
}

// Follows one pane through the check and the measurement.
class Probe : public QObject
{
public:
    Probe(QAbstractScrollArea* pane, std::function<void()> clear, int seconds, int lines_kept)
        : pane(pane)
        , appended(pane)
        , clear(std::move(clear))
        , seconds(seconds)
        , lines_kept(lines_kept)
        , record_limit(3 * std::size_t(lines_kept) + 50000)
    {
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(tick_ms);
        QObject::connect(&ticker, &QTimer::timeout, this, [this] { on_tick(); });
    }

    // Another pane that grows with the flood: its characters are reported
    // beside the pane's, as they take memory too.
    void also_count(QAbstractScrollArea* other_pane) { other = other_pane; }

    // Each log line as the connection delivers it.
    void on_line(const QString& line)
    {
        ++received;
        if (phase == Phase::waiting) {
            phase = Phase::checking;
            clock.start();
            ticker.start();
        }
        if (phase == Phase::measuring)
            return;
        // The newest lines received, to check the pane's against.
        recent.push_back(line);
        if (recent.size() > record_limit)
            recent.pop_front();
    }

private:
    enum class Phase { waiting, checking, draining, measuring };
    struct Sample {
        double seconds;
        long long received;
        long long shown; // lines appended to the pane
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
            if (now * 1000 >= check_ms) {
                phase = Phase::draining;
                received_when_checked = received;
            }
            return;
        case Phase::draining:
            // Every line received during the check appended (later ones go on coming).
            if (appended.count() >= received_when_checked ||
                now * 1000 >= check_ms + drain_limit_ms)
                start_measuring();
            return;
        case Phase::measuring:
            break;
        }
        const double gap = now - last_tick;
        double& longest = filled ? longest_gap_after : longest_gap_before;
        longest = std::max(longest, gap);
        if (gap > longest_gap) {
            longest_gap = gap;
            longest_gap_at = now;
        }
        if (gap > 0.050)
            ++gaps_over_50_ms;
        last_tick = now;
        const long long shown = appended.count();
        if (!filled && shown >= lines_kept) {
            filled = true;
            fill = {now, received, shown, 0, {}};
        }
        if (now < samples.size())
            return;
        samples.push_back({now, received, shown, cpu_seconds(), thread_times()});
        if (samples.size() == warm_up_s + 1) {
            warm_rss = status_kib("VmRSS");
            warm_characters = characters_held(pane);
            warm_other = other ? characters_held(other) : 0;
            // Reading the panes' text is the benchmark's own work, not a stall.
            last_tick = clock.nsecsElapsed() / 1e9;
        }
        if (samples.size() == std::size_t(seconds) + 1)
            finish();
    }

    void start_measuring()
    {
        const QStringList held = lines_held(pane);
        held_when_checked = held.size();
        expected_held = std::min<long long>(lines_kept, appended.count());
        kept_in_order = held.size() == expected_held && newest_kept_in_order(held, recent);
        recent = {};
        clear();
        phase = Phase::measuring;
        received = 0;
        appended.restart();
        clock.restart();
        last_tick = 0;
        samples.push_back({0, 0, 0, cpu_seconds(), thread_times()});
        peers_at_start = PeerCpu();
    }

    // Sustained rates over the whole run, each 10 s and before and after the
    // bound filled; the lowest 1-s windows after the warm-up.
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
        const auto put_list = [&](const char* name, const QStringList& values) {
            figures += QStringLiteral("%1=%2 ").arg(QLatin1String(name), values.join(','));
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
        // Before and after the pane held LINES_KEPT lines (fill_s -1: never).
        put("lines_kept", lines_kept);
        put("fill_s", filled ? fill.seconds : -1);
        if (filled && fill.seconds > 0) {
            put("before_received_per_s", fill.received / fill.seconds);
            put("before_shown_per_s", fill.shown / fill.seconds);
        }
        if (filled && last.seconds > fill.seconds) {
            const double span = last.seconds - fill.seconds;
            put("after_received_per_s", (last.received - fill.received) / span);
            put("after_shown_per_s", (last.shown - fill.shown) / span);
        }
        put("longest_gap_before_ms", longest_gap_before * 1000);
        put("longest_gap_after_ms", longest_gap_after * 1000);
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
        put("end_characters", characters_held(pane));
        put("warm_other_characters", warm_other);
        put("end_other_characters", other ? characters_held(other) : 0);
        put("checked_lines", received_when_checked);
        put("held_after_check", held_when_checked);
        put("expected_held", expected_held);
        const RateLists received_rates = rate_lists(samples, &Sample::received);
        const RateLists shown_rates = rate_lists(samples, &Sample::shown);
        put_list("received_each_10s", received_rates.each_10s);
        put_list("shown_each_10s", shown_rates.each_10s);
        put_list("received_each_second", received_rates.each_second);
        put_list("shown_each_second", shown_rates.each_second);
        figures += QStringLiteral("counted_by=%1 ").arg(appended.source());
        figures += QStringLiteral("count_short=%1 ").arg(appended.lost_some() ? "yes" : "no");
        figures += QStringLiteral("kept_in_order=") + (kept_in_order ? "yes" : "no");
        std::printf("%s\n", qPrintable(figures));
        std::fflush(stdout);
        ticker.stop();
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    }

    QAbstractScrollArea* pane;
    AppendedLines appended;
    QAbstractScrollArea* other = nullptr;
    std::function<void()> clear;
    const int seconds;
    const int lines_kept;
    const std::size_t record_limit;
    Phase phase = Phase::waiting;
    QTimer ticker;
    QElapsedTimer clock;
    long long received = 0;
    long long received_when_checked = 0;
    std::deque<QString> recent;
    long long held_when_checked = 0;
    long long expected_held = 0;
    bool kept_in_order = false;
    double last_tick = 0;
    double longest_gap = 0;
    double longest_gap_at = 0; // when it ended
    double longest_gap_before = 0;
    double longest_gap_after = 0;
    int gaps_over_50_ms = 0;
    bool filled = false;
    Sample fill{};               // when the pane first held LINES_KEPT lines
    std::vector<Sample> samples; // one a second, the first at the start
    long long warm_rss = 0;
    long long warm_characters = 0;
    long long warm_other = 0;
    PeerCpu peers_at_start;
};

// A named child the benchmark drives; its absence ends the run with a reason.
template <typename Widget> Widget* child(QObject& parent, const char* name)
{
    auto* found = parent.findChild<Widget*>(QLatin1String(name));
    if (!found) {
        std::fprintf(stderr, "bench_monitor: the window has no %s\n", name);
        std::exit(1);
    }
    return found;
}

int run_window(int port, const QString& password, int seconds, int lines_kept)
{
    qputenv("ORVANE_RPC_PORT", QByteArray::number(port));
    MainWindow window;
    window.resize(1280, 860);
    // As a user would, on the Preferences tab.
    child<QSpinBox>(window, "monitor_lines_box")->setValue(lines_kept);
    Probe probe(
        child<QAbstractScrollArea>(window, "monitor_output_txt"),
        [&] { window.monitor_clear_btn->click(); }, seconds, lines_kept);
    // The debug pane, hidden by default, writes the link's traffic as well.
    probe.also_count(child<QAbstractScrollArea>(window, "debug_txt"));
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

int run_plain(int port, const QString& password, int seconds, int lines_kept)
{
    QPlainTextEdit pane;
    pane.setReadOnly(true);
    pane.setMaximumBlockCount(lines_kept);
    pane.setWindowTitle(QStringLiteral("plain QPlainTextEdit"));
    pane.resize(1280, 860);
    pane.show();
    Probe probe(
        &pane, [&] { pane.clear(); }, seconds, lines_kept);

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
    const QString side = argc == 6 ? QString(argv[1]) : QString();
    if (side != QLatin1String("window") && side != QLatin1String("plain")) {
        std::fprintf(stderr,
                     "usage: bench_monitor window|plain PORT PASSWORD SECONDS LINES_KEPT\n");
        return 2;
    }
    const int port = QString(argv[2]).toInt();
    const QString password = QString::fromLocal8Bit(argv[3]);
    const int seconds = std::max(warm_up_s + 1, QString(argv[4]).toInt());
    const int lines_kept = std::max(1, QString(argv[5]).toInt());
    // A run that never gets its lines (no controller, a refused login) ends.
    QTimer::singleShot((seconds + 120) * 1000, &app, [] {
        std::fprintf(stderr, "bench_monitor: gave up waiting for the flood\n");
        qApp->exit(1);
    });
    // A first start: an empty data folder of its own.
    QTemporaryDir appdata;
    qputenv("APPDATA", appdata.path().toUtf8());
    return side == QLatin1String("window") ? run_window(port, password, seconds, lines_kept)
                                           : run_plain(port, password, seconds, lines_kept);
}
