// Recording received lines to disk under a steady flood of numbered program
// log lines (orvane-sim --log-flood-rate): the main window shown, connected as
// a user connects, one side per run.
//
//   recording  the window's own recording, set up as a user does on the
//              Preferences tab: the folder typed in, the monitor ticked
//              (RecordArea and its LineRecorder, which writes on a thread of
//              its own).
//   qfile      recording off in the window; each log line, as the monitor
//              shows it, appended with QFile::write and QFile::flush on the
//              GUI thread, the way a simple "log to file" add-on does.
//   off        nothing recorded: what the window costs without it.
//
// usage: bench_record recording|qfile|off PORT PASSWORD SECONDS
//
// After the first line a 2-s warm-up, then SECONDS measured: the lines
// received, the longest gap between the ticks of a 5-ms timer on the GUI
// thread (the longest stall), the gaps over 50 ms and the process's CPU. At
// the end what was recorded is written out (flush) and read back: every line
// received since the first, warm-up included, must be in the file once, in
// the order received, compared by the number each line carries.
// Prints one line of name=value figures for bench/record.sh.
#include "logs/line_store.h"
#include "logs/monitor_filter.h"
#include "orvane_client.h"
#include "process_figures.h"
#include "record/record_area.h"
#include "window_bench.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace
{

constexpr int tick_ms = 5;
constexpr int warm_up_s = 2;
constexpr double long_gap_s = 0.050;
const QString controller_address = QStringLiteral("127.0.0.1");

// The number the controller put in a line ("[INFO] #123 ..."); none for a
// line without one (a gap marker, another program's line).
std::optional<std::uint64_t> line_number(QByteArrayView line)
{
    const qsizetype mark = line.indexOf(QByteArrayView(" #"));
    if (mark < 0)
        return std::nullopt;
    std::uint64_t number = 0;
    qsizetype i = mark + 2;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
        number = number * 10 + std::uint64_t(line[i] - '0');
    if (i == mark + 2 || (i < line.size() && line[i] != ' '))
        return std::nullopt;
    return number;
}

// The text of a `log` notification as the monitor shows and records it: its
// time stamp, the program's id when names are shown, the line; no line end.
std::optional<QString> shown_line(const Json& message, bool show_program_name)
{
    if (message.value("method", Json()) != "log")
        return std::nullopt;
    const auto notification = read_log_notification(message);
    if (!notification)
        return std::nullopt;
    std::optional<QString> program;
    if (show_program_name)
        program = LineStore::cut_program_id(notification->program_id).toString();
    QString shown;
    for (const LogPiece& piece :
         monitor_pieces(monitor_time_stamp(std::chrono::system_clock::now()),
                        monitor_line_text(notification->text), program))
        shown += piece.text;
    while (shown.endsWith(QLatin1Char('\n')) || shown.endsWith(QLatin1Char('\r')))
        shown.chop(1);
    return shown;
}

// The numbered lines of the files, in the files' order, and the lines
// without a number.
struct FileLines {
    std::vector<std::uint64_t> numbers;
    long long other_lines = 0;
    long long bytes = 0;
    QString error;
    double flush_ms = 0; // what writing out the lines still queued took
};

FileLines read_lines(const QStringList& paths)
{
    FileLines read;
    for (const QString& path : paths) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            read.error = QStringLiteral("%1: %2").arg(path, file.errorString());
            return read;
        }
        const QByteArray text = file.readAll();
        read.bytes += text.size();
        qsizetype start = 0;
        while (start < text.size()) {
            qsizetype end = text.indexOf('\n', start);
            if (end < 0)
                end = text.size();
            if (const auto number = line_number(QByteArrayView(text).sliced(start, end - start)))
                read.numbers.push_back(*number);
            else
                ++read.other_lines;
            start = end + 1;
        }
    }
    return read;
}

// The lines of `paths` once `flush` has written out what is queued.
FileLines flushed_lines(const std::function<void()>& flush,
                        const std::function<QStringList()>& paths)
{
    QElapsedTimer flushing;
    flushing.start();
    flush();
    const double flush_ms = flushing.nsecsElapsed() / 1e6;
    FileLines read = read_lines(paths());
    read.flush_ms = flush_ms;
    return read;
}

// The recorder's monitor files for the controller, oldest first: by day,
// then by the number a rolled-over file takes (none for the first).
QStringList recorded_files(const QString& folder)
{
    const QDir dir(folder + QLatin1Char('/') + controller_address);
    struct Named {
        QString day;
        int part;
        QString path;
    };
    static const QRegularExpression monitor_file(
        QStringLiteral("^monitor-(\\d{4}-\\d{2}-\\d{2})(?:-(\\d+))?\\.log$"));
    std::vector<Named> files;
    for (const QString& name : dir.entryList(QDir::Files | QDir::NoSymLinks)) {
        const QRegularExpressionMatch match = monitor_file.match(name);
        if (match.hasMatch())
            files.push_back({match.captured(1),
                             match.hasCaptured(2) ? match.captured(2).toInt() : 1,
                             dir.filePath(name)});
    }
    std::sort(files.begin(), files.end(), [](const Named& a, const Named& b) {
        return a.day != b.day ? a.day < b.day : a.part < b.part;
    });
    QStringList paths;
    for (const Named& file : files)
        paths << file.path;
    return paths;
}

// How the numbers in the file stand against those received.
struct Comparison {
    bool same = false;          // every line received, once, in order, nothing else
    long long missing = 0;      // received, not in the file
    long long twice = 0;        // in the file more than once
    long long out_of_order = 0; // in the file after a higher number
    long long foreign = 0;      // in the file, never received
};

Comparison compare(const std::vector<std::uint64_t>& received,
                   const std::vector<std::uint64_t>& in_file)
{
    Comparison c;
    c.same = received == in_file;
    for (std::size_t i = 1; i < in_file.size(); ++i)
        c.out_of_order += in_file[i] < in_file[i - 1] ? 1 : 0;
    std::vector<std::uint64_t> sent = received;
    std::vector<std::uint64_t> kept = in_file;
    std::sort(sent.begin(), sent.end());
    std::sort(kept.begin(), kept.end());
    for (std::size_t i = 1; i < kept.size(); ++i)
        c.twice += kept[i] == kept[i - 1] ? 1 : 0;
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    std::vector<std::uint64_t> only;
    std::set_difference(sent.begin(), sent.end(), kept.begin(), kept.end(),
                        std::back_inserter(only));
    c.missing = qsizetype(only.size());
    only.clear();
    std::set_difference(kept.begin(), kept.end(), sent.begin(), sent.end(),
                        std::back_inserter(only));
    c.foreign = qsizetype(only.size());
    return c;
}

// Received numbers that do not follow the one before: lines the controller
// sent and the client never got (or got twice, or out of order).
long long breaks_in(const std::vector<std::uint64_t>& received)
{
    long long breaks = 0;
    for (std::size_t i = 1; i < received.size(); ++i)
        breaks += received[i] != received[i - 1] + 1 ? 1 : 0;
    return breaks;
}

// Follows the log lines received and the GUI thread's ticks through the
// warm-up and the measurement; at the end, `written_lines` writes out what
// was recorded and reads it back (none: nothing recorded).
class Probe : public QObject
{
public:
    using WrittenLines = std::function<std::optional<FileLines>()>;

    Probe(int seconds, WrittenLines written_lines)
        : seconds(seconds)
        , written_lines(std::move(written_lines))
    {
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(tick_ms);
        QObject::connect(&ticker, &QTimer::timeout, this, [this] { on_tick(); });
    }

    void on_log(const std::optional<std::uint64_t>& number)
    {
        if (!clock.isValid()) {
            clock.start();
            ticker.start();
        }
        ++received;
        if (number)
            numbers.push_back(*number);
        else
            ++unnumbered;
    }

    // A write that failed, or a pause the recorder tells of.
    void count_failure() { ++failures; }

private:
    struct Sample {
        double seconds;
        long long received;
    };

    void on_tick()
    {
        const double now = clock.nsecsElapsed() / 1e9;
        if (!measuring) {
            if (now >= warm_up_s)
                start_measuring(now);
            return;
        }
        const double gap = now - last_tick;
        last_tick = now;
        longest_gap = std::max(longest_gap, gap);
        gaps_over_50_ms += gap > long_gap_s ? 1 : 0;
        const double since = now - start;
        if (since >= double(samples.size())) {
            samples.push_back({since, received});
            if (samples.size() == std::size_t(seconds) + 1)
                finish(since);
        }
    }

    void start_measuring(double now)
    {
        measuring = true;
        start = now;
        last_tick = now;
        received = 0;
        samples.push_back({0, 0});
        cpu_at_start = cpu_seconds();
        gui_at_start = thread_times();
    }

    void finish(double since)
    {
        ticker.stop();
        const double cpu = cpu_seconds() - cpu_at_start;
        const ThreadTimes gui = thread_times();
        double lowest = std::numeric_limits<double>::max();
        for (std::size_t k = 0; k + 1 < samples.size(); ++k)
            lowest = std::min(lowest, double(samples[k + 1].received - samples[k].received) /
                                          (samples[k + 1].seconds - samples[k].seconds));

        QString figures;
        const auto put = [&](const char* name, double value) {
            figures += QStringLiteral("%1=%2 ").arg(QLatin1String(name)).arg(value, 0, 'f', 2);
        };
        const auto put_text = [&](const char* name, const QString& value) {
            figures += QStringLiteral("%1=%2 ").arg(QLatin1String(name), value);
        };
        put("seconds", since);
        put("received_per_s", received / since);
        put("lowest_received_per_s", lowest);
        put("longest_gap_ms", longest_gap * 1000);
        put("gaps_over_50_ms", gaps_over_50_ms);
        put("cpu_share", cpu / since);
        put("gui_running_share", (gui.running - gui_at_start.running) / since);
        put("gui_starved_share", (gui.waiting - gui_at_start.waiting) / since);
        put("received_total", double(numbers.size() + unnumbered));
        put("received_unnumbered", unnumbered);
        put("received_breaks", breaks_in(numbers));
        put("write_failures", failures);

        // Everything recorded up to now, written: no line can come meanwhile,
        // as lines are handled on this thread.
        const std::optional<FileLines> written = written_lines();
        if (!written) {
            put_text("in_order", QStringLiteral("-"));
        } else if (!written->error.isEmpty()) {
            std::fprintf(stderr, "bench_record: %s\n", qUtf8Printable(written->error));
            put_text("in_order", QStringLiteral("unread"));
        } else {
            const Comparison c = compare(numbers, written->numbers);
            put("flush_ms", written->flush_ms);
            put("file_lines", double(written->numbers.size()));
            put("file_other_lines", written->other_lines);
            put("file_mib", written->bytes / 1048576.0);
            put("missing", c.missing);
            put("twice", c.twice);
            put("out_of_order", c.out_of_order);
            put("foreign", c.foreign);
            put_text("in_order", c.same ? QStringLiteral("yes") : QStringLiteral("no"));
        }
        std::printf("%s\n", qPrintable(figures.trimmed()));
        std::fflush(stdout);
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    }

    const int seconds;
    WrittenLines written_lines;
    QTimer ticker;
    QElapsedTimer clock;
    bool measuring = false;
    double start = 0;
    double last_tick = 0;
    double longest_gap = 0;
    int gaps_over_50_ms = 0;
    long long received = 0;             // since the measurement began
    std::vector<std::uint64_t> numbers; // every numbered line since the first
    long long unnumbered = 0;
    long long failures = 0;
    std::vector<Sample> samples; // one a second, the first at the start
    double cpu_at_start = 0;
    ThreadTimes gui_at_start;
};

// Numbers are read from the text the monitor shows, which is what both kinds
// of recording write.
void follow_log_lines(MainWindow& window, Probe& probe)
{
    QObject::connect(
        &window.client->signals, &WorkerSignals::received, &probe, [&probe](const Json& message) {
            if (message.value("method", Json()) != "log")
                return;
            const auto notification = read_log_notification(message);
            probe.on_log(notification
                             ? line_number(QByteArrayView(notification->text.data(),
                                                          qsizetype(notification->text.size())))
                             : std::nullopt);
        });
}

bool record_in_window(MainWindow& window, Probe& probe, const QString& folder)
{
    // As a user does on the Preferences tab.
    window.record_folder_txt->setText(folder);
    Q_EMIT window.record_folder_txt->editingFinished();
    if (!window.record_monitor_chk->isChecked())
        window.record_monitor_chk->click();
    LineRecorder* recorder = window.record_area().recorder();
    if (!recorder || !window.preferences.record_monitor) {
        std::fprintf(stderr, "bench_record: the window does not record to %s\n",
                     qUtf8Printable(folder));
        return false;
    }
    QObject::connect(
        recorder, &LineRecorder::failed, &probe, [&probe] { probe.count_failure(); },
        Qt::QueuedConnection);
    return true;
}

bool record_with_qfile(MainWindow& window, Probe& probe, QFile& file)
{
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        std::fprintf(stderr, "bench_record: %s: %s\n", qUtf8Printable(file.fileName()),
                     qUtf8Printable(file.errorString()));
        return false;
    }
    QObject::connect(&window.client->signals, &WorkerSignals::received, &probe,
                     [&window, &probe, &file](const Json& message) {
                         const auto line =
                             shown_line(message, window.preferences.show_program_name);
                         if (!line)
                             return;
                         if (file.write(line->toUtf8() + '\n') < 0 || !file.flush())
                             probe.count_failure();
                     });
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString side = argc == 5 ? QString(argv[1]) : QString();
    if (side != QLatin1String("recording") && side != QLatin1String("qfile") &&
        side != QLatin1String("off")) {
        std::fprintf(stderr, "usage: bench_record recording|qfile|off PORT PASSWORD SECONDS\n");
        return 2;
    }
    const int seconds = std::max(1, QString(argv[4]).toInt());
    // A run that never gets its lines (no controller, a refused login) ends.
    QTimer::singleShot((warm_up_s + seconds + 120) * 1000, &app, [] {
        std::fprintf(stderr, "bench_record: gave up waiting for the lines\n");
        qApp->exit(1);
    });
    QTemporaryDir appdata;
    QTemporaryDir records;
    if (!appdata.isValid() || !records.isValid()) {
        std::fprintf(stderr, "bench_record: no temporary folder: %s\n",
                     qUtf8Printable(records.errorString()));
        return 1;
    }
    set_up_first_start(appdata, argv[2], "2222");

    MainWindow window;
    window.resize(1280, 860);
    QFile qfile_log(records.filePath(QStringLiteral("monitor.log")));
    Probe::WrittenLines written;
    if (side == QLatin1String("recording"))
        written = [&window, &records]() -> std::optional<FileLines> {
            return flushed_lines([&window] { window.record_area().flush(); },
                                 [&records] { return recorded_files(records.path()); });
        };
    else if (side == QLatin1String("qfile"))
        written = [&qfile_log]() -> std::optional<FileLines> {
            return flushed_lines([&qfile_log] { qfile_log.flush(); },
                                 [&qfile_log] { return QStringList{qfile_log.fileName()}; });
        };
    else
        written = [] { return std::optional<FileLines>(); };
    Probe probe(seconds, written);
    follow_log_lines(window, probe);
    if (side == QLatin1String("recording") && !record_in_window(window, probe, records.path()))
        return 1;
    if (side == QLatin1String("qfile") && !record_with_qfile(window, probe, qfile_log))
        return 1;
    connect_as_user(window, QString::fromLocal8Bit(argv[3]));
    return app.exec();
}
