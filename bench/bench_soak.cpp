// A shift beside a busy controller (orvane-sim --soak): the main window shown
// for MINUTES with program names and the debug pane at the debug level on,
// and the log tail window open, while the controller sends a steady 1,000
// program log lines a second, 200 log tail lines a second over SSH and one
// program and one device event a second. Measures the resident memory each
// minute, the client's CPU share, the longest stall of the GUI thread's event
// loop and the lines each pane holds, and says whether memory stays bounded
// once the panes are full and whether the window ever stalls.
//
// Every line received is also recorded to a folder (monitor and log tail
// ticked), and with DROP_EVERY_S the controller drops every link that often
// (soak.sh restarts it): then each minute also counts the program cards, the
// window's timers and the top-level windows, which must not grow, and the end
// compares the lines recorded with those received.
//
// usage: bench_soak RPC_PORT SSH_PORT PASSWORD MINUTES [DROP_EVERY_S]
// Prints a line for each minute as it ends, then the summary.
#include "logs/log_tail.h"
#include "orvane_client.h"
#include "panes/log_pane_view.h"
#include "process_figures.h"
#include "record/record_area.h"
#include "window_bench.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{

constexpr int tick_ms = 5;
constexpr double stall_s = 0.100;
constexpr int start_limit_s = 60;
constexpr double frozen_s = 300;

// Lines held by a pane: its rows.
long long lines_in(const LogPaneView* pane)
{
    return pane->row_count();
}

// How far behind the controller a pane is: the age of the newest controller
// time stamp among its last lines (program log lines carry the time they were
// sent, the debug pane's traffic lines carry those lines); nullopt when none.
std::optional<double> lag_seconds(const LogPaneView* pane)
{
    static const QRegularExpression stamp(
        QStringLiteral("(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3})"));
    for (int row = pane->row_count() - 1, i = 0; i < 20 && row >= 0; ++i, --row) {
        QRegularExpressionMatchIterator found = stamp.globalMatch(pane->row_text(row));
        QString newest;
        while (found.hasNext())
            newest = found.next().captured(1);
        if (newest.isEmpty())
            continue;
        const QDateTime sent =
            QDateTime::fromString(newest, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        if (sent.isValid())
            return sent.msecsTo(QDateTime::currentDateTime()) / 1000.0;
    }
    return std::nullopt;
}

// The number that the newest log tail line shown begins with (the controller
// numbers them from 1); 0 when none.
long long newest_tail_number(const LogPaneView* pane)
{
    for (int row = pane->row_count() - 1, i = 0; i < 5 && row >= 0; ++i, --row) {
        const QString text = pane->row_text(row);
        const qsizetype blank = text.indexOf(QLatin1Char(' '));
        bool ok = false;
        const long long number = text.left(blank).toLongLong(&ok);
        if (ok)
            return number;
    }
    return 0;
}

QString lag_text(std::optional<double> lag)
{
    return lag ? QString::number(*lag, 'f', 1) : QStringLiteral("-");
}

struct Panes {
    const LogPaneView* monitor;
    const LogPaneView* debug;
    const LogPaneView* tail;
};

struct Counts {
    long long log_lines = 0;  // program log notifications received
    long long events = 0;     // program and device events received
    long long tail_lines = 0; // log tail lines the worker delivered
    long long returns = 0;    // links back after a drop
};

// What must not pile up across drops: the program cards, the objects under
// the window with the timers running on them, and the windows shown.
struct Held {
    long long cards = 0;
    long long objects = 0;
    long long timers = 0;
    long long windows = 0;
};

Held held_by(const MainWindow& window)
{
    Held held;
    held.cards = static_cast<long long>(window.programs().size());
    const QList<QObject*> objects = window.findChildren<QObject*>();
    held.objects = objects.size();
    const QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    for (QObject* object : objects)
        held.timers += dispatcher->registeredTimers(object).size();
    held.timers += dispatcher->registeredTimers(const_cast<MainWindow*>(&window)).size();
    for (const QWidget* widget : QApplication::topLevelWidgets())
        held.windows += widget->isVisible() ? 1 : 0;
    return held;
}

// Lines in the recorded files under `folder` whose names begin with `stream`.
long long recorded_lines(const QString& folder, const QString& stream)
{
    long long lines = 0;
    QDirIterator files(folder, {stream + QStringLiteral("-*.log")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        while (!file.atEnd()) {
            const QByteArray chunk = file.read(1 << 20);
            lines += chunk.count('\n');
        }
    }
    return lines;
}

class Soak : public QObject
{
public:
    Soak(MainWindow& window, Panes panes, const Counts& counts, int minutes, bool drops,
         QString record_folder)
        : window(window)
        , panes(panes)
        , counts(counts)
        , minutes(minutes)
        , drops(drops)
        , record_folder(std::move(record_folder))
    {
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(tick_ms);
        QObject::connect(&ticker, &QTimer::timeout, this, [this] { on_tick(); });
    }

    void start()
    {
        clock.start();
        minute_start = take_sample(0);
        first = minute_start;
        ticker.start();
        std::thread([this] { watch(); }).detach();
    }

private:
    struct Sample {
        double seconds = 0;
        long long rss_kib = 0;
        double cpu = 0;
        ThreadTimes gui;
        double x_server = 0;
        double controller = 0;
        Counts counts;
        long long monitor_lines = 0;
        long long debug_lines = 0;
        long long tail_lines = 0;
        Held held;
    };
    struct Minute {
        Sample end;
        double longest_gap = 0;
        int stalls = 0;
    };

    Sample take_sample(double now) const
    {
        Sample s;
        s.seconds = now;
        s.rss_kib = status_kib("VmRSS");
        s.cpu = cpu_seconds();
        s.gui = thread_times();
        s.x_server = cpu_seconds_of(qgetenv("BENCH_X_SERVER_PID"));
        s.controller = cpu_seconds_of(qgetenv("BENCH_CONTROLLER_PID"));
        s.counts = counts;
        s.monitor_lines = lines_in(panes.monitor);
        s.debug_lines = lines_in(panes.debug);
        s.tail_lines = lines_in(panes.tail);
        s.held = held_by(window);
        return s;
    }

    // A window that stops turning its event loop starves every timer on it,
    // the ticker and any time limit alike; this thread notices and ends the run
    // when the loop has not turned for frozen_s, or the run is long overdue.
    void watch() const
    {
        const double limit = minutes * 60.0 + frozen_s;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            const double now = clock.nsecsElapsed() / 1e9;
            const double since = latest_tick.load();
            if (now - since < frozen_s && now < limit)
                continue;
            if (now - since >= frozen_s)
                std::printf("  the window froze: no turn of its event loop for %.0f s (since "
                            "%.0f s into the run)",
                            now - since, since);
            else
                std::printf("  the run did not finish in time");
            std::printf("; RSS %.1f MiB, client CPU %.0f%% of one CPU overall; stopped at %.0f s\n",
                        status_kib("VmRSS") / 1024.0, (cpu_seconds() - first.cpu) / now * 100, now);
            std::fflush(stdout);
            std::_Exit(1);
        }
    }

    void on_tick()
    {
        const double now = clock.nsecsElapsed() / 1e9;
        latest_tick.store(now);
        const double gap = now - last_tick;
        last_tick = now;
        if (gap > minute_gap)
            minute_gap = gap;
        if (gap > longest_gap) {
            longest_gap = gap;
            longest_gap_at = now;
        }
        if (gap > stall_s) {
            ++minute_stalls;
            ++stalls;
            long_gaps.emplace_back(gap, now);
        }
        if (gap > 0.050)
            ++gaps_over_50_ms;
        if (now < 60.0 * (done.size() + 1))
            return;
        const Sample end = take_sample(now);
        print_minute(end);
        done.push_back({end, minute_gap, minute_stalls});
        minute_start = end;
        minute_gap = 0;
        minute_stalls = 0;
        if (int(done.size()) == minutes)
            finish();
    }

    void print_minute(const Sample& end)
    {
        // Two header rows over columns of these widths.
        static const struct {
            const char* top;
            const char* bottom;
            int width;
        } columns[] = {
            {"", "minute", 6},          {"RSS", "MiB", 8},          {"CPU", "client", 8},
            {"GUI", "thread", 7},       {"GUI", "waits", 6},        {"CPU X", "server", 7},
            {"CPU", "sim", 5},          {"monitor", "lines/s", 9},  {"", "held", 8},
            {"", "lag s", 6},           {"log tail", "lines/s", 9}, {"", "held", 8},
            {"", "behind", 7},          {"debug", "held", 7},       {"", "lag s", 6},
            {"longest", "stall ms", 9}, {"stalls", ">100 ms", 8},   {"links", "back", 6},
            {"", "cards", 6},           {"", "objects", 8},         {"", "timers", 7},
            {"", "windows", 8},
        };
        if (done.empty())
            for (const bool top : {true, false}) {
                QString row = QStringLiteral(" ");
                for (const auto& column : columns)
                    row += QStringLiteral("%1").arg(QLatin1String(top ? column.top : column.bottom),
                                                    column.width);
                std::printf("%s\n", qPrintable(row));
            }
        const Sample& a = minute_start;
        const double span = end.seconds - a.seconds;
        const auto share = [span](double from, double to) { return (to - from) / span * 100; };
        std::printf(" %6zu%8.1f%7.0f%%%6.0f%%%5.0f%%%6.0f%%%4.0f%%%9.0f%8lld%6s%9.0f%8lld%7lld%7lld"
                    "%6s%9.1f%8d%6lld%6lld%8lld%7lld%8lld\n",
                    done.size() + 1, end.rss_kib / 1024.0, share(a.cpu, end.cpu),
                    share(a.gui.running, end.gui.running), share(a.gui.waiting, end.gui.waiting),
                    share(a.x_server, end.x_server), share(a.controller, end.controller),
                    (end.counts.log_lines - a.counts.log_lines) / span, end.monitor_lines,
                    qPrintable(lag_text(lag_seconds(panes.monitor))),
                    (end.counts.tail_lines - a.counts.tail_lines) / span, end.tail_lines,
                    end.counts.tail_lines - newest_tail_number(panes.tail), end.debug_lines,
                    qPrintable(lag_text(lag_seconds(panes.debug))), minute_gap * 1000,
                    minute_stalls, end.counts.returns, end.held.cards, end.held.objects,
                    end.held.timers, end.held.windows);
        std::fflush(stdout);
    }

    void finish()
    {
        ticker.stop();
        const Sample& last = done.back().end;
        const double span = last.seconds - first.seconds;
        const Sample& middle = done[std::size_t(minutes / 2) - 1].end;
        const double growth = double(last.rss_kib - middle.rss_kib) / middle.rss_kib;
        std::printf("  summary over %.0f s:\n", span);
        std::printf(
            "    received: %.0f program log lines/s, %.0f log tail lines/s, %.1f events/s\n",
            (last.counts.log_lines - first.counts.log_lines) / span,
            (last.counts.tail_lines - first.counts.tail_lines) / span,
            (last.counts.events - first.counts.events) / span);
        std::printf("    CPU: client %.0f%% of one CPU (GUI thread %.0f%% on a CPU, %.0f%% waiting "
                    "for one), X server %.0f%%, controller %.0f%%\n",
                    (last.cpu - first.cpu) / span * 100,
                    (last.gui.running - first.gui.running) / span * 100,
                    (last.gui.waiting - first.gui.waiting) / span * 100,
                    (last.x_server - first.x_server) / span * 100,
                    (last.controller - first.controller) / span * 100);
        std::printf("    RSS: %.1f MiB at the start, %.1f at minute %d, %.1f at the end "
                    "(peak %.1f)\n",
                    first.rss_kib / 1024.0, middle.rss_kib / 1024.0, minutes / 2,
                    last.rss_kib / 1024.0, status_kib("VmHWM") / 1024.0);
        std::printf("    stalls of the GUI thread's event loop (gaps between the ticks of a %d-ms "
                    "timer): longest %.1f ms at %.0f s;\n"
                    "      %d over 50 ms, %d over 100 ms, %d over 250 ms, %d over 500 ms, %d over "
                    "1 s",
                    tick_ms, longest_gap * 1000, longest_gap_at, gaps_over_50_ms, stalls,
                    count_over(0.250), count_over(0.500), count_over(1.0));
        // Only the stalls over 100 ms are kept one by one.
        if (!long_gaps.empty())
            std::printf("; the longest of those over 100 ms at");
        std::sort(long_gaps.begin(), long_gaps.end(), std::greater<>());
        for (std::size_t i = 0; i < std::min<std::size_t>(5, long_gaps.size()); ++i)
            std::printf("%s %.0f s (%.0f ms)", i ? "," : "", long_gaps[i].second,
                        long_gaps[i].first * 1000);
        std::printf("\n");
        std::printf("    lines held at the end: monitor %lld (%lld bytes of text), log tail %lld "
                    "(%lld), debug %lld (%lld)\n",
                    last.monitor_lines, (long long)panes.monitor->store().text_bytes(),
                    last.tail_lines, (long long)panes.tail->store().text_bytes(), last.debug_lines,
                    (long long)panes.debug->store().text_bytes());
        std::printf("    lines held at minute %d: monitor %lld, log tail %lld, debug %lld%s\n",
                    minutes / 2, middle.monitor_lines, middle.tail_lines, middle.debug_lines,
                    middle.monitor_lines == last.monitor_lines &&
                            middle.tail_lines == last.tail_lines &&
                            middle.debug_lines == last.debug_lines
                        ? " (the same: every pane was full by then)"
                        : " (still growing)");
        std::printf("    target: memory grows less than 5%% over the second half once the bounds "
                    "are full (%+.1f%% from minute %d to %d): %s\n",
                    growth * 100, minutes / 2, minutes, growth < 0.05 ? "met" : "missed");
        std::printf("    target: no stall over 100 ms (longest %.1f ms, %d over 100 ms): %s\n",
                    longest_gap * 1000, stalls, stalls == 0 ? "met" : "missed");
        if (drops) {
            bool same = true;
            const Held& first_minute = done.front().end.held;
            for (const Minute& minute : done)
                same = same && minute.end.held.cards <= first_minute.cards &&
                       minute.end.held.objects <= first_minute.objects &&
                       minute.end.held.timers <= first_minute.timers &&
                       minute.end.held.windows <= first_minute.windows;
            std::printf("    links back after a drop: %lld; target: no card, object, timer or "
                        "window more at any minute than after the first (cards %lld, objects "
                        "%lld, timers %lld, windows %lld at the end): %s\n",
                        last.counts.returns, last.held.cards, last.held.objects, last.held.timers,
                        last.held.windows, same ? "met" : "missed");
        }
        window.record_area().flush();
        // The monitor also records the one line each gap leaves.
        const long long monitor_recorded = recorded_lines(record_folder, QStringLiteral("monitor"));
        const long long tail_recorded = recorded_lines(record_folder, QStringLiteral("tail"));
        const long long monitor_expected = counts.log_lines + counts.returns;
        std::printf("    recorded to disk: %lld monitor lines of %lld received (and gap lines), "
                    "%lld log tail lines of %lld; target: every line: %s\n",
                    monitor_recorded, monitor_expected, tail_recorded, counts.tail_lines,
                    monitor_recorded == monitor_expected && tail_recorded == counts.tail_lines
                        ? "met"
                        : "missed");
        std::fflush(stdout);
        // The figures are out; a window holding this much need not be torn down.
        std::_Exit(0);
    }

    MainWindow& window;
    const Panes panes;
    std::atomic<double> latest_tick{0};
    const Counts& counts;
    const int minutes;
    const bool drops;
    const QString record_folder;
    QTimer ticker;
    QElapsedTimer clock;
    Sample first;
    Sample minute_start;
    std::vector<Minute> done;
    double last_tick = 0;
    double minute_gap = 0;
    int minute_stalls = 0;
    double longest_gap = 0;
    double longest_gap_at = 0;
    int stalls = 0;
    int gaps_over_50_ms = 0;
    std::vector<std::pair<double, double>> long_gaps; // those over stall_s: length, end
    int count_over(double seconds) const
    {
        return int(std::count_if(long_gaps.begin(), long_gaps.end(),
                                 [seconds](const auto& gap) { return gap.first > seconds; }));
    }
};

// Turns the event loop until `ready`, or gives up after start_limit_s.
void wait_for(const char* what, const std::function<bool()>& ready)
{
    QElapsedTimer waited;
    waited.start();
    while (!ready()) {
        if (waited.elapsed() > start_limit_s * 1000) {
            std::fprintf(stderr, "bench_soak: gave up waiting for %s\n", what);
            std::_Exit(1);
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr,
                     "usage: bench_soak RPC_PORT SSH_PORT PASSWORD MINUTES [DROP_EVERY_S]\n");
        return 2;
    }
    const int minutes = std::max(2, QString(argv[4]).toInt());
    const int drop_every_s = argc == 6 ? QString(argv[5]).toInt() : 0;
    QTemporaryDir records;
    QTemporaryDir appdata;
    set_up_first_start(appdata, argv[1], argv[2]);

    MainWindow window;
    window.resize(1280, 860);
    // As an engineer sets it up for the shift: program names in the monitor,
    // the debug pane shown at the debug level, so that it gets every traffic line.
    if (!window.show_program_name_chk->isChecked())
        window.show_program_name_chk->click();
    if (!window.show_debug_chk->isChecked())
        window.show_debug_chk->click();
    // Every line received recorded to disk.
    window.record_folder_txt->setText(records.path());
    Q_EMIT window.record_folder_txt->editingFinished();
    for (QCheckBox* tick : {window.record_monitor_chk, window.record_tail_chk})
        if (!tick->isChecked())
            tick->click();
    const int debug_level = window.debug_log_level_cmb->findText(QStringLiteral("debug"));
    window.debug_log_level_cmb->setCurrentIndex(debug_level);
    window.on_debug_log_level(debug_level);

    Counts counts;
    QObject::connect(&window.client->signals, &WorkerSignals::received, &window,
                     [&counts](const Json& message) {
                         const auto method = message.find("method");
                         if (method == message.end() || !method->is_string())
                             return;
                         if (*method == "log")
                             ++counts.log_lines;
                         else if (*method == "onProgramEvent" || *method == "onDeviceEvent")
                             ++counts.events;
                     });
    QObject::connect(window.log_tail().worker_signals(), &TailSignals::received, &window,
                     [&counts] { ++counts.tail_lines; });

    QObject::connect(&window.client->signals, &WorkerSignals::connection, &window,
                     [&counts, connected = false](OrvaneClientState state) mutable {
                         if (state != OrvaneClientState::CONNECTED)
                             return;
                         counts.returns += connected ? 1 : 0;
                         connected = true;
                     });
    connect_as_user(window, QString::fromUtf8(argv[3]));
    wait_for("the connection", [&] { return window.state == OrvaneClientState::CONNECTED; });
    window.on_log_tail_button();
    const Panes panes{window.monitor_output_txt, window.debug_txt,
                      window.log_tail_widget()->log_tail_txt};
    wait_for("the first lines", [&] {
        return lines_in(panes.monitor) > 0 && lines_in(panes.tail) > 0 && lines_in(panes.debug) > 0;
    });

    std::printf("Soak: the main window for %d min beside a controller sending 1,000 program log "
                "lines/s, 200 log tail lines/s and 2 events/s;\n"
                "  program names shown (%s), debug pane shown (%s) at the debug level "
                "(traffic written: %s), log tail window open (%s)\n",
                minutes, window.show_program_name_chk->isChecked() ? "yes" : "no",
                window.debug_group->isVisible() ? "yes" : "no",
                window.logger->should_log(spdlog::level::debug) ? "yes" : "no",
                window.log_tail_widget() && window.log_tail_widget()->isVisible() ? "yes" : "no");
    if (drop_every_s > 0)
        std::printf("  the controller drops every link every %d s\n", drop_every_s);
    std::printf("  recording to disk: monitor (%s), log tail (%s)\n",
                window.preferences.record_monitor ? "yes" : "no",
                window.preferences.record_tail ? "yes" : "no");
    std::printf("  lines kept: monitor %d, log tail %d, debug %d\n",
                window.preferences.monitor_max_lines, window.preferences.log_tail_max_lines,
                window.preferences.debug_max_lines);
    std::printf("  (GUI waits: the GUI thread's time waiting for a CPU taken by other processes;"
                " lag: age of the newest\n  controller time stamp shown; behind: log tail lines "
                "received and not shown yet)\n");
    std::fflush(stdout);

    Soak soak(window, panes, counts, minutes, drop_every_s > 0, records.path());
    soak.start();
    return app.exec();
}
