// The log tail under a flood: the simulated controller's "log:tail" streams
// numbered, coloured lines as fast as they are read; this client connects
// to it as a user would, opens the log tail window (shown on the X server)
// and counts the lines appended to it each second, beside the lines that
// reach the window from the worker, and the longest stall of the event loop.
// bench/log_tail.sh runs OpenSSH's ssh on the same command beside it.
//
// The window keeps LINES_KEPT lines (its "Lines Kept" box, set as a user
// would), small enough for the bound to fill early in the run; the rates are
// given before and after it fills. Lines APPENDED are counted, dropped ones
// included (pane_lines.h): the lines a full pane holds no longer grow.
//
// usage: bench_log_tail RPC_PORT SSH_PORT PASSWORD SECONDS LINES_KEPT [received]
// prints one line: key=value figures. With "received" the window stays
// closed and the lines that reach the main window from the worker are
// counted instead: what one queued signal per line allows before any of
// them is shown.
#include "logs/log_tail.h"
#include "orvane_client.h"
#include "pane_lines.h"
#include "window_bench.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QElapsedTimer>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace
{

// Lines received and shown at one moment of the run, counted from its start.
struct Sample {
    double seconds = 0;
    long long received = 0;
    long long shown = 0;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 6 && !(argc == 7 && QByteArray(argv[6]) == "received")) {
        std::fprintf(stderr, "usage: bench_log_tail RPC_PORT SSH_PORT PASSWORD SECONDS "
                             "LINES_KEPT [received]\n");
        return 2;
    }
    const bool received_only = argc == 7;
    const int seconds = QString(argv[4]).toInt();
    const int lines_kept = QString(argv[5]).toInt();
    QTemporaryDir appdata;
    set_up_first_start(appdata, argv[1], argv[2]);

    MainWindow window;
    auto* lines_box = window.findChild<QSpinBox*>(QStringLiteral("log_tail_lines_box"));
    if (!lines_box) {
        std::fprintf(stderr, "bench_log_tail: the window has no log_tail_lines_box\n");
        return 1;
    }
    lines_box->setValue(lines_kept); // as a user would, on the Preferences tab
    connect_as_user(window, QString::fromUtf8(argv[3]));
    QTimer::singleShot((seconds + 60) * 1000, &app, [] {
        std::fprintf(stderr, "bench_log_tail: timed out\n");
        std::exit(1);
    });
    while (window.state != OrvaneClientState::CONNECTED)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    long long received = 0;
    QObject::connect(window.log_tail().worker_signals(), &TailSignals::received, &window,
                     [&received] { ++received; });
    std::function<long long()> lines_shown = [&] { return received; };
    std::unique_ptr<AppendedLines> appended;
    if (!received_only) {
        window.on_log_tail_button();
        auto* pane = window.log_tail_widget()
                         ? window.log_tail_widget()->findChild<QAbstractScrollArea*>(
                               QStringLiteral("log_tail_txt"))
                         : nullptr;
        if (!pane) {
            std::fprintf(stderr, "bench_log_tail: the log tail window has no log_tail_txt\n");
            return 1;
        }
        appended = std::make_unique<AppendedLines>(pane); // empty yet
        lines_shown = [&appended] { return appended->count(); };
    }
    while (lines_shown() < 1)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);

    // A 10-ms ticker: the longest gap between its ticks is the longest stall,
    // before and after the pane first held LINES_KEPT lines.
    QElapsedTimer clock;
    clock.start();
    const long long start_received = received;
    const long long start_shown = lines_shown();
    const auto now = [&] {
        return Sample{clock.nsecsElapsed() / 1e9, received - start_received,
                      lines_shown() - start_shown};
    };
    qint64 last_tick = 0;
    qint64 longest_gap = 0;
    qint64 longest_gap_before = 0;
    qint64 longest_gap_after = 0;
    bool filled = false;
    Sample fill;
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 at = clock.elapsed();
        longest_gap = std::max(longest_gap, at - last_tick);
        qint64& longest = filled ? longest_gap_after : longest_gap_before;
        longest = std::max(longest, at - last_tick);
        last_tick = at;
        if (!received_only && !filled && start_shown + now().shown >= lines_kept) {
            filled = true;
            fill = now();
        }
    });
    ticker.start();
    std::vector<Sample> samples{now()};
    for (int second = 1; second <= seconds; ++second) {
        while (clock.elapsed() < second * 1000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        samples.push_back(now());
    }
    const Sample& last = samples.back();

    QString figures;
    const auto put = [&](const char* name, double value) {
        figures += QStringLiteral("%1=%2 ").arg(QLatin1String(name)).arg(value, 0, 'f', 0);
    };
    const auto put_list = [&](const char* name, const QStringList& values) {
        figures += QStringLiteral("%1=%2 ").arg(QLatin1String(name), values.join(','));
    };
    long long lowest = std::numeric_limits<long long>::max();
    for (std::size_t k = 0; k + 1 < samples.size(); ++k)
        lowest = std::min(lowest, samples[k + 1].shown - samples[k].shown);
    const RateLists shown_rates = rate_lists(samples, &Sample::shown);
    const RateLists received_rates = rate_lists(samples, &Sample::received);
    put("shown_per_s", last.shown / last.seconds);
    put("received_per_s", last.received / last.seconds);
    put("lowest_per_s", lowest);
    put("longest_gap_ms", longest_gap);
    put("lines_kept", lines_kept);
    // fill_s -1: the pane never held LINES_KEPT lines (or it was not shown).
    figures += QStringLiteral("fill_s=%1 ").arg(filled ? fill.seconds : -1.0, 0, 'f', 2);
    if (filled && fill.seconds > 0) {
        put("before_shown_per_s", fill.shown / fill.seconds);
        put("before_received_per_s", fill.received / fill.seconds);
    }
    if (filled && last.seconds > fill.seconds) {
        const double span = last.seconds - fill.seconds;
        put("after_shown_per_s", (last.shown - fill.shown) / span);
        put("after_received_per_s", (last.received - fill.received) / span);
    }
    put("longest_gap_before_ms", longest_gap_before);
    put("longest_gap_after_ms", longest_gap_after);
    put_list("shown_each_10s", shown_rates.each_10s);
    put_list("received_each_10s", received_rates.each_10s);
    put_list("shown_each_second", shown_rates.each_second);
    put_list("received_each_second", received_rates.each_second);
    figures += QStringLiteral("counted_by=%1 ")
                   .arg(appended ? appended->source() : QStringLiteral("received"));
    figures +=
        QStringLiteral("count_short=%1").arg(appended && appended->lost_some() ? "yes" : "no");
    std::printf("%s\n", qPrintable(figures));
    std::fflush(stdout);
    std::_Exit(0); // the figures are out; no need to wait for the tail to wind down
}
