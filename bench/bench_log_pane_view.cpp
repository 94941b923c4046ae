// The log pane view under an in-process flood, beside a QPlainTextEdit bounded
// by its block count and fed the same lines the same way (one edit a turn of
// the event loop), as the panes were before the store of lines:
//
//   bench_log_pane_view [view|plain] [lines a second] [seconds] [lines kept]
//
// Lines are appended on a 1 ms timer as the schedule falls due, so a stall is
// followed by a burst, as lines queued on a socket would be. It prints the
// lines appended and kept in each second, the longest wait between two turns
// of the event loop (a stall), and how long a line waited until a paint showed
// it or a newer line. Then, for the view: a change of choice over the lines
// kept, and Find over a million lines, each until painted.
#include "panes/log_pane_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

namespace
{

constexpr LineColor grey = 0xff808080;
constexpr LineColor green = 0xff4ec9b0;
constexpr LineColor red = 0xfff44747;

struct Line {
    QString stamp;
    QString level;
    QString text;
    LineColor level_color;
    std::uint8_t levels;
};

// About a hundred characters, as a busy controller's lines are.
Line line_number(std::uint64_t n)
{
    const bool error = n % 7 == 0;
    return {QStringLiteral("2026-12-16 20:%1:%2.%3 ")
                .arg((n / 60000) % 60, 2, 10, QChar('0'))
                .arg((n / 1000) % 60, 2, 10, QChar('0'))
                .arg(n % 1000, 3, 10, QChar('0')),
            error ? QStringLiteral("[ERROR] ") : QStringLiteral("[INFO] "),
            QStringLiteral("program_%1 step %2 finished, value=%3 state ok\n")
                .arg(n % 17)
                .arg(n)
                .arg(n * 7919 % 100000),
            error ? red : green, std::uint8_t(error ? 4 : 1)};
}

// Notes each paint of a widget.
class PaintWatch : public QObject
{
public:
    PaintWatch(QWidget* widget, std::function<void()> painted)
        : painted(std::move(painted))
    {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Paint)
            return QObject::eventFilter(watched, event);
        const bool result = QObject::eventFilter(watched, event);
        painted();
        return result;
    }

private:
    std::function<void()> painted;
};

// The pane under test, either kind.
struct Pane {
    virtual ~Pane() = default;
    virtual QWidget* widget() = 0;
    virtual QWidget* surface() = 0;
    virtual void append(std::uint64_t n) = 0;
    // Once a turn, before the paint: what the old writer did in one edit.
    virtual void end_turn() {}
    virtual std::uint64_t kept() = 0;
    // The newest line number in sight (lines are numbered from 0 as appended).
    virtual std::int64_t newest_in_sight() = 0;
};

struct ViewPane : Pane {
    explicit ViewPane(std::int64_t max_lines)
    {
        view.set_max_lines(max_lines);
        view.set_max_bytes(0);
        base = view.store().end_number();
    }
    QWidget* widget() override { return &view; }
    QWidget* surface() override { return view.viewport(); }
    void append(std::uint64_t n) override
    {
        const Line line = line_number(n);
        view.append(
            {{line.stamp, grey}, {line.level, line.level_color}, {line.text, pane_text_color}}, 0,
            line.levels);
    }
    std::uint64_t kept() override { return view.row_count(); }
    std::int64_t newest_in_sight() override
    {
        const int last = view.last_visible_row();
        return last < 0 ? -1 : std::int64_t(view.rows().line_at(last) - base);
    }
    LogPaneView view;
    std::uint64_t base = 0; // the number of the first line appended
};

struct PlainPane : Pane {
    explicit PlainPane(int max_lines)
    {
        edit.setReadOnly(true);
        edit.setMaximumBlockCount(max_lines);
        edit.document()->setUndoRedoEnabled(false);
        edit.setLineWrapMode(QPlainTextEdit::NoWrap);
    }
    QWidget* widget() override { return &edit; }
    QWidget* surface() override { return edit.viewport(); }
    void append(std::uint64_t n) override { queued.push_back(n); }
    void end_turn() override
    {
        if (queued.empty())
            return;
        QTextCursor cursor(edit.document());
        cursor.movePosition(QTextCursor::End);
        cursor.beginEditBlock();
        QTextCharFormat format;
        for (std::uint64_t n : queued) {
            const Line line = line_number(n);
            format.setForeground(QColor::fromRgba(grey));
            cursor.insertText(line.stamp, format);
            format.setForeground(QColor::fromRgba(line.level_color));
            cursor.insertText(line.level, format);
            format.clearForeground();
            cursor.insertText(line.text, format);
        }
        cursor.endEditBlock();
        newest = std::int64_t(queued.back());
        queued.clear();
        edit.verticalScrollBar()->setValue(edit.verticalScrollBar()->maximum());
    }
    std::uint64_t kept() override { return edit.document()->blockCount() - 1; }
    std::int64_t newest_in_sight() override { return newest; }
    QPlainTextEdit edit;
    std::vector<std::uint64_t> queued;
    std::int64_t newest = -1;
};

// CPU time of this thread: a stall that is the pane's own work shows here too,
// one that is the machine's (other processes on the cores) does not.
qint64 thread_cpu_ns()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

void flood(Pane& pane, const char* kind, int rate, int seconds)
{
    QWidget* widget = pane.widget();
    widget->resize(1000, 700);
    widget->show();
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    QElapsedTimer clock;
    std::vector<qint64> appended_at; // ns, by line number
    appended_at.reserve(std::size_t(rate) * seconds + 1000);
    std::vector<double> waits; // ms a line waited for a paint, worst line of each paint
    std::int64_t painted_up_to = -1;
    qint64 last_turn = 0;
    double longest_stall = 0;
    double longest_stall_cpu = 0; // the CPU time this thread spent in that longest wait
    qint64 last_turn_cpu = 0;

    PaintWatch watch(pane.surface(), [&] {
        const std::int64_t newest = pane.newest_in_sight();
        const qint64 now = clock.nsecsElapsed();
        if (newest > painted_up_to && newest < std::int64_t(appended_at.size())) {
            waits.push_back((now - appended_at[std::size_t(painted_up_to + 1)]) / 1e6);
            painted_up_to = newest;
        }
    });

    std::printf("%s: %d lines a second for %d s\n", kind, rate, seconds);
    std::printf(
        "  second  appended  kept     longest stall ms (CPU in it)  worst wait for paint ms\n");
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    int second = 0;
    std::size_t waits_before = 0;
    std::uint64_t appended_before = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const qint64 cpu = thread_cpu_ns();
        if ((now - last_turn) / 1e6 > longest_stall) {
            longest_stall = (now - last_turn) / 1e6;
            longest_stall_cpu = (cpu - last_turn_cpu) / 1e6;
        }
        last_turn = now;
        last_turn_cpu = cpu;
        const auto due = std::uint64_t(double(now) / 1e9 * rate);
        while (appended_at.size() < due) {
            appended_at.push_back(clock.nsecsElapsed());
            pane.append(appended_at.size() - 1);
        }
        pane.end_turn();
        if (now >= qint64(second + 1) * 1000000000) {
            ++second;
            double worst = 0;
            for (std::size_t i = waits_before; i < waits.size(); ++i)
                worst = std::max(worst, waits[i]);
            std::printf("  %6d  %8zu  %7llu  %16.1f (%5.1f)  %23.1f\n", second,
                        appended_at.size() - appended_before, (unsigned long long)pane.kept(),
                        longest_stall, longest_stall_cpu, worst);
            std::fflush(stdout);
            waits_before = waits.size();
            appended_before = appended_at.size();
            longest_stall = 0;
        }
    });
    clock.start();
    last_turn_cpu = thread_cpu_ns();
    tick.start();
    while (second < seconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    tick.stop();
    std::printf("  in all: %zu lines appended, %llu kept; paints %zu; wait for paint "
                "median %.1f ms, 99%% %.1f ms, worst %.1f ms\n",
                appended_at.size(), (unsigned long long)pane.kept(), waits.size(),
                percentile(waits, 0.5), percentile(waits, 0.99), percentile(waits, 1.0));
}

// Runs `change` and the event loop until the view's viewport has painted.
double until_painted(LogPaneView& view, const std::function<void()>& change)
{
    bool painted = false;
    PaintWatch watch(view.viewport(), [&] { painted = true; });
    QElapsedTimer clock;
    clock.start();
    change();
    while (!painted)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return clock.nsecsElapsed() / 1e6;
}

void choices_and_find()
{
    LogPaneView view;
    view.resize(1000, 700);
    view.set_max_bytes(0);
    view.set_max_lines(1000000);
    for (std::uint64_t n = 0; n < 100000; ++n) {
        const Line line = line_number(n);
        view.append(
            {{line.stamp, grey}, {line.level, line.level_color}, {line.text, pane_text_color}}, 0,
            line.levels);
    }
    view.show();
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const auto errors = [](const LineStore& store, std::uint64_t n) {
        return (store.levels(n) & 4) != 0;
    };
    std::printf("choice over 100,000 kept lines, until painted: errors only %.1f ms",
                until_painted(view, [&] { view.set_shows(errors); }));
    std::printf(", every line %.1f ms\n", until_painted(view, [&] { view.set_shows(nullptr); }));
    std::fflush(stdout);

    for (std::uint64_t n = 100000; n < 1000000; ++n) {
        const Line line = line_number(n);
        view.append(
            {{line.stamp, grey}, {line.level, line.level_color}, {line.text, pane_text_color}}, 0,
            line.levels);
    }
    until_painted(view, [] {});
    view.set_auto_scroll(false);
    view.set_selection({view.store().end_number() - 1, 0}, {view.store().end_number() - 1, 0});
    std::printf("Find over %d kept lines, until painted: the oldest line's match %.1f ms",
                view.row_count(), until_painted(view, [&] {
                    view.find(QStringLiteral("step 0 finished"), false, Qt::CaseSensitive);
                }));
    std::printf(", no match %.1f ms", until_painted(view, [&] {
                    view.find(QStringLiteral("no such text"), false, Qt::CaseInsensitive);
                    view.viewport()->update();
                }));
    std::printf(", counted up to 1000 %.1f ms\n", until_painted(view, [&] {
                    view.count_matches(QStringLiteral("state OK"), Qt::CaseInsensitive, 1000);
                    view.set_highlight(QStringLiteral("state OK"), Qt::CaseInsensitive);
                }));
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString kind = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("view");
    const int rate = argc > 2 ? std::atoi(argv[2]) : 100000;
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 10;
    const int kept = argc > 4 ? std::atoi(argv[4]) : 100000;
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPointSize(10);
    QApplication::setFont(font);
    if (kind == QLatin1String("plain")) {
        PlainPane pane(kept);
        flood(pane, "QPlainTextEdit", rate, seconds);
    } else {
        {
            ViewPane pane(kept);
            flood(pane, "LogPaneView", rate, seconds);
        }
        choices_and_find();
    }
    return 0;
}
