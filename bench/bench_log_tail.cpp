// The log tail under a flood: the simulated controller's "log:tail" streams
// numbered, coloured lines as fast as they are read; this client connects
// to it as a user would, opens the log tail window (shown on the X server)
// and counts the lines shown in it each second, and the longest stall of the
// event loop. bench/log_tail.sh runs OpenSSH's ssh on the same command
// beside it.
//
// usage: bench_log_tail RPC_PORT SSH_PORT PASSWORD SECONDS [received]
// prints one line: key=value figures. With "received" the window stays
// closed and the lines that reach the main window from the worker are
// counted instead: what one queued signal per line allows before any of
// them is shown.
#include "logs/log_tail.h"
#include "orvane_client.h"
#include "panes/log_pane_view.h"
#include "window_bench.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <functional>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 5 && !(argc == 6 && QByteArray(argv[5]) == "received")) {
        std::fprintf(stderr,
                     "usage: bench_log_tail RPC_PORT SSH_PORT PASSWORD SECONDS [received]\n");
        return 2;
    }
    const bool received_only = argc == 6;
    const int seconds = QString(argv[4]).toInt();
    QTemporaryDir appdata;
    set_up_first_start(appdata, argv[1], argv[2]);

    MainWindow window;
    connect_as_user(window, QString::fromUtf8(argv[3]));
    QTimer::singleShot((seconds + 60) * 1000, &app, [] {
        std::fprintf(stderr, "bench_log_tail: timed out\n");
        std::exit(1);
    });
    while (window.state != OrvaneClientState::CONNECTED)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    int received = 0;
    std::function<int()> lines_shown = [&] { return received; };
    if (received_only) {
        QObject::connect(window.log_tail->signals.get(), &TailSignals::received, &window,
                         [&received] { ++received; });
    } else {
        window.on_log_tail_button();
        const LogPaneView* shown = window.log_tail_widget->log_tail_txt;
        // Every line appended, those dropped past the bound too.
        lines_shown = [shown] { return int(shown->appended_lines()); };
    }
    while (lines_shown() < 1)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);

    // A 10-ms ticker: the longest gap between its ticks is the longest stall.
    QElapsedTimer clock;
    clock.start();
    qint64 last_tick = 0;
    qint64 longest_gap = 0;
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest_gap = std::max(longest_gap, now - last_tick);
        last_tick = now;
    });
    ticker.start();
    const int start_lines = lines_shown();
    QList<int> each_second;
    int previous = start_lines;
    for (int second = 1; second <= seconds; ++second) {
        while (clock.elapsed() < second * 1000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        each_second << lines_shown() - previous;
        previous = lines_shown();
    }
    const double elapsed = clock.nsecsElapsed() / 1e9;
    QStringList per_second;
    for (int n : each_second)
        per_second << QString::number(n);
    std::printf("shown_per_s=%.0f lowest_per_s=%d longest_gap_ms=%lld shown_each_second=%s\n",
                (lines_shown() - start_lines) / elapsed,
                *std::min_element(each_second.begin(), each_second.end()),
                static_cast<long long>(longest_gap), qPrintable(per_second.join(',')));
    std::fflush(stdout);
    std::_Exit(0); // the figures are out; no need to wait for the tail to wind down
}
