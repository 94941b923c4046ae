// The log pane view in-process, against a QPlainTextEdit with
// maximumBlockCount fed through appendPlainText, as the panes were built
// before: lines handed to the pane at RATE a second for SECONDS, past its
// bound; then a change of filter over 100,000 kept lines and Find over
// 1,000,000 kept lines, each timed until the pane has painted the outcome.
//
// usage: bench_log_pane view|plain [SECONDS] [RATE] [LINES_KEPT]
// prints name=value lines for bench/log_pane.sh. Each side runs in a process
// of its own, so that the memory one freed does not hide the other's.
#include "pane_lines.h"
#include "panes/log_pane_view.h"
#include "process_figures.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <malloc.h>
#include <memory>
#include <vector>

namespace
{

constexpr int tick_ms = 5;
constexpr int filter_lines = 100000;
constexpr int find_lines = 1000000;
constexpr std::uint8_t info_level = 1;
constexpr std::uint8_t warn_level = 2;
constexpr std::uint8_t error_level = 4;
constexpr int programs = 6;
const QString needle = QStringLiteral("needle-in-the-last-line");

std::uint8_t level_of(qint64 number)
{
    return number % 17 == 16 ? error_level : number % 7 == 6 ? warn_level : info_level;
}

// A line as a controller writes one, about 100 characters, its number after '#'.
QString line_text(qint64 number)
{
    static const char* const names[] = {"INFO", "WARN", "ERROR"};
    const std::uint8_t level = level_of(number);
    return QStringLiteral("2026-12-16 20:%1:%2.%3 [%4] #%5 scan cycle completed in %6 ms, "
                          "program-%7 on conveyor line")
        .arg(number / 60000 % 60, 2, 10, QLatin1Char('0'))
        .arg(number / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(number % 1000, 3, 10, QLatin1Char('0'))
        .arg(QLatin1String(names[level == error_level  ? 2
                                 : level == warn_level ? 1
                                                       : 0]))
        .arg(number, 10, 10, QLatin1Char('0'))
        .arg(20 + number * 37 % 230)
        .arg(number % programs);
}

// The number of a line as line_text wrote it; -1 for other text.
qint64 number_in(const QString& text)
{
    const qsizetype hash = text.indexOf(QLatin1Char('#'));
    bool ok = false;
    const qint64 number = hash < 0 ? -1 : text.mid(hash + 1, 10).toLongLong(&ok);
    return ok ? number : -1;
}

// One of the two panes, behind the calls the benchmark makes.
class Pane
{
public:
    virtual ~Pane() = default;
    virtual QWidget* widget() = 0;
    virtual QAbstractScrollArea* scroll_area() = 0;
    virtual void append(qint64 number) = 0;
    // Fills the pane with lines 0 .. count - 1, untimed; with the needle in
    // the last one for Find, or else for a filter.
    virtual void fill(qint64 count, bool with_needle) = 0;
    // The number of the newest line in sight; -1 when none.
    virtual qint64 newest_in_sight() = 0;
    virtual qint64 lines_held() = 0;
    virtual qint64 lines_appended() = 0;
    virtual qint64 text_bytes() = 0;
    // Shows only the lines of one level (0: every line); the rows it shows.
    virtual qint64 show_level(std::uint8_t level) = 0;
    virtual bool find(const QString& query) = 0;
    int paints = 0;
};

class WatchedView : public LogPaneView
{
public:
    std::function<void()> painted;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        LogPaneView::paintEvent(event);
        painted();
    }
};

class WatchedPlain : public QPlainTextEdit
{
public:
    std::function<void()> painted;

    // The number of the last line whose top is inside the viewport.
    qint64 newest_in_sight() const
    {
        qint64 newest = -1;
        const int height = viewport()->height();
        for (QTextBlock block = firstVisibleBlock(); block.isValid(); block = block.next()) {
            if (blockBoundingGeometry(block).translated(contentOffset()).top() >= height)
                break;
            newest = number_in(block.text());
        }
        return newest;
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPlainTextEdit::paintEvent(event);
        painted();
    }
};

class ViewPane : public Pane
{
public:
    explicit ViewPane(qint64 lines_kept)
    {
        view.set_max_lines(lines_kept);
        view.set_max_bytes(std::int64_t(lines_kept) * 1024); // the bound in lines decides
        view.painted = [this] { ++paints; };
        for (int p = 0; p < programs; ++p)
            program[p] = view.store().program_of(QStringLiteral("program-%1").arg(p));
    }
    QWidget* widget() override { return &view; }
    QAbstractScrollArea* scroll_area() override { return &view; }
    void append(qint64 number) override
    {
        const std::uint8_t level = level_of(number);
        view.append({LinePiece{line_text(number) + QLatin1Char('\n'), color_of(level)}},
                    program[number % programs], level);
    }
    void fill(qint64 count, bool with_needle) override
    {
        for (qint64 number = 0; number < count; ++number) {
            QString text = line_text(number);
            if (with_needle && number == count - 1)
                text += QLatin1Char(' ') + needle;
            const std::uint8_t level = level_of(number);
            view.store().append({LinePiece{text + QLatin1Char('\n'), color_of(level)}},
                                program[number % programs], level);
        }
        view.set_max_lines(count); // a change that makes the view catch up
    }
    qint64 newest_in_sight() override
    {
        const int row = view.last_visible_row();
        return row >= 0 && row < view.row_count() ? number_in(view.row_text(row)) : -1;
    }
    qint64 lines_held() override
    {
        return qint64(view.store().end_number() - view.store().first_number());
    }
    qint64 lines_appended() override { return view.appended_lines(); }
    qint64 text_bytes() override { return view.store().text_bytes(); }
    qint64 show_level(std::uint8_t level) override
    {
        if (level == 0)
            view.set_shows(nullptr);
        else
            view.set_shows([level](const LineStore& store, std::uint64_t number) {
                return (store.levels(number) & level) != 0;
            });
        return view.row_count();
    }
    bool find(const QString& query) override
    {
        const std::uint64_t first = view.store().first_number();
        view.set_selection({first, 0}, {first, 0});
        return view.find(query, false, Qt::CaseSensitive);
    }

private:
    static LineColor color_of(std::uint8_t level)
    {
        return level == error_level ? 0xffff5555u : level == warn_level ? 0xffffaa00u : 0u;
    }
    WatchedView view;
    std::uint32_t program[programs] = {};
};

class PlainPane : public Pane
{
public:
    explicit PlainPane(qint64 lines_kept)
    {
        edit.setReadOnly(true);
        edit.setMaximumBlockCount(int(lines_kept));
        edit.painted = [this] { ++paints; };
    }
    QWidget* widget() override { return &edit; }
    QAbstractScrollArea* scroll_area() override { return &edit; }
    void append(qint64 number) override
    {
        edit.appendPlainText(line_text(number));
        ++appended;
    }
    void fill(qint64 count, bool with_needle) override
    {
        lines.clear();
        lines.reserve(count);
        for (qint64 number = 0; number < count; ++number)
            lines << line_text(number);
        if (with_needle)
            lines.last() += QLatin1Char(' ') + needle;
        edit.setMaximumBlockCount(int(count));
        edit.setPlainText(lines.join(QLatin1Char('\n')));
        appended = count;
        if (with_needle)
            lines = {}; // a copy is only kept for a filter: not counted against Find's memory
    }
    qint64 newest_in_sight() override { return edit.newest_in_sight(); }
    qint64 lines_held() override { return edit.document()->blockCount(); }
    qint64 lines_appended() override { return appended; }
    qint64 text_bytes() override
    {
        qint64 bytes = 0;
        for (QTextBlock block = edit.document()->begin(); block.isValid(); block = block.next())
            bytes += block.text().toUtf8().size() + 1;
        return bytes;
    }
    // No filter of its own: the text is set again from a copy of the lines,
    // as the monitor did from its history.
    qint64 show_level(std::uint8_t level) override
    {
        QStringList shown;
        for (const QString& line : std::as_const(lines))
            if (level == 0 || (level_of(number_in(line)) & level) != 0)
                shown << line;
        edit.setPlainText(shown.join(QLatin1Char('\n')));
        return shown.size();
    }
    bool find(const QString& query) override
    {
        edit.moveCursor(QTextCursor::Start);
        return edit.find(query, QTextDocument::FindCaseSensitively);
    }

private:
    WatchedPlain edit;
    QStringList lines;
    qint64 appended = 0;
};

std::unique_ptr<Pane> make_pane(bool view, qint64 lines_kept)
{
    std::unique_ptr<Pane> pane;
    if (view)
        pane = std::make_unique<ViewPane>(lines_kept);
    else
        pane = std::make_unique<PlainPane>(lines_kept);
    pane->widget()->resize(1280, 860);
    pane->widget()->show();
    return pane;
}

void put(const char* name, double value)
{
    std::printf("%s=%.2f\n", name, value);
}

// Runs the event loop until the pane has painted again; the milliseconds
// from `clock`'s start, or -1 when no paint came within 10 s.
double until_painted(Pane& pane, const QElapsedTimer& clock)
{
    const int before = pane.paints;
    while (pane.paints == before && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    return pane.paints == before ? -1 : clock.nsecsElapsed() / 1e6;
}

// Lines handed at `rate` a second for `seconds`; the figures of the flood.
void flood(Pane& pane, int seconds, double rate, qint64 lines_kept)
{
    // Shown and painted once, empty, before the memory it starts with is read.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // What the monitor and log tail benchmarks count, checked against the
    // lines appended (its own work is in the figures, as it is there).
    AppendedLines counted(pane.scroll_area());
    malloc_trim(0);
    const long long base_rss = status_kib("VmRSS");
    const ThreadTimes gui_at_start = thread_times();

    QElapsedTimer clock;
    clock.start();
    qint64 handed = 0;
    // When each batch was handed: the number of its first line, and the time.
    std::vector<std::pair<qint64, double>> batches;
    qint64 painted_up_to = -1; // the newest line painted so far
    double worst_latency = 0;
    double worst_latency_at = 0;
    qint64 paints_with_newest = 0;
    const auto handed_at = [&](qint64 number) {
        auto it = std::upper_bound(batches.begin(), batches.end(), std::pair{number, 1e300});
        return it == batches.begin() ? 0.0 : std::prev(it)->second;
    };
    const auto on_paint = [&] {
        const qint64 newest = pane.newest_in_sight();
        if (newest <= painted_up_to)
            return;
        const double now = clock.nsecsElapsed() / 1e9;
        // The oldest line not painted before is the one that waited longest.
        const double waited = now - handed_at(painted_up_to + 1);
        if (waited > worst_latency) {
            worst_latency = waited;
            worst_latency_at = now;
        }
        painted_up_to = newest;
        ++paints_with_newest;
    };
    int paints_seen = pane.paints;

    QTimer feeder;
    feeder.setTimerType(Qt::PreciseTimer);
    feeder.setInterval(1);
    QObject::connect(&feeder, &QTimer::timeout, [&] {
        const double now = clock.nsecsElapsed() / 1e9;
        // At most a tenth of a second's lines in one turn: a pane that falls
        // behind is handed fewer lines rather than one batch that never ends.
        const auto due = std::min(qint64(std::llround(std::min(now, double(seconds)) * rate)),
                                  handed + qint64(rate / 10));
        if (due > handed)
            batches.emplace_back(handed, now);
        for (; handed < due; ++handed)
            pane.append(handed);
    });
    double last_tick = 0;
    double longest_gap = 0;
    double longest_gap_at = 0;
    int gaps_over_50_ms = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(tick_ms);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const double now = clock.nsecsElapsed() / 1e9;
        if (now - last_tick > longest_gap) {
            longest_gap = now - last_tick;
            longest_gap_at = now;
        }
        if (now - last_tick > 0.050)
            ++gaps_over_50_ms;
        last_tick = now;
    });
    feeder.start();
    ticker.start();
    double fill_s = -1;
    while (clock.elapsed() < seconds * 1000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        if (pane.paints != paints_seen) {
            paints_seen = pane.paints;
            on_paint();
        }
        if (fill_s < 0 && handed >= lines_kept)
            fill_s = clock.nsecsElapsed() / 1e9;
    }
    feeder.stop();
    ticker.stop();
    // The last lines handed, painted.
    const double end = clock.nsecsElapsed() / 1e9;
    while (painted_up_to < handed - 1 && clock.nsecsElapsed() / 1e9 < end + 1) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        if (pane.paints != paints_seen) {
            paints_seen = pane.paints;
            on_paint();
        }
    }
    const double elapsed = std::min(end, double(seconds));
    put("handed", handed);
    put("handed_per_s", handed / elapsed);
    put("appended", pane.lines_appended());
    put("appended_as_the_window_benchmarks_count", counted.count());
    put("held", pane.lines_held());
    put("lines_kept", lines_kept);
    put("fill_s", fill_s);
    put("newest_painted", painted_up_to);
    put("worst_paint_latency_ms", worst_latency * 1000);
    put("worst_paint_latency_at_s", worst_latency_at);
    put("paints_with_newest", paints_with_newest);
    put("longest_gap_ms", longest_gap * 1000);
    put("longest_gap_at_s", longest_gap_at);
    put("gaps_over_50_ms", gaps_over_50_ms);
    put("rss_growth_kib", status_kib("VmRSS") - base_rss);
    // The share of the run the GUI thread spent waiting for a CPU taken by
    // other processes: stalls it explains are the machine's, not the pane's.
    put("gui_starved_share", (thread_times().waiting - gui_at_start.waiting) / end);
    put("text_bytes", pane.text_bytes());
}

// A change of filter over `filter_lines` kept lines, each timed to its paint.
void filter(bool view)
{
    auto pane = make_pane(view, filter_lines);
    pane->fill(filter_lines, false);
    QElapsedTimer shown;
    shown.start();
    until_painted(*pane, shown);
    double worst = 0;
    for (std::uint8_t level : {warn_level, error_level, std::uint8_t(0)}) {
        QElapsedTimer clock;
        clock.start();
        const qint64 rows = pane->show_level(level);
        const double ms = until_painted(*pane, clock);
        worst = ms < 0 ? 1e9 : std::max(worst, ms);
        std::printf("filter_%d_rows=%lld\nfilter_%d_ms=%.2f\n", level, static_cast<long long>(rows),
                    level, ms);
    }
    put("filter_worst_ms", worst);
}

// Find over `find_lines` kept lines, the match in the last one, timed to the
// paint that shows it; then a text found nowhere.
void find(bool view)
{
    auto pane = make_pane(view, find_lines);
    malloc_trim(0);
    const long long base_rss = status_kib("VmRSS");
    pane->fill(find_lines, true);
    QElapsedTimer shown;
    shown.start();
    until_painted(*pane, shown);
    put("find_lines_held", pane->lines_held());
    put("find_rss_growth_kib", status_kib("VmRSS") - base_rss);
    put("find_text_bytes", pane->text_bytes());
    QElapsedTimer clock;
    clock.start();
    const bool found = pane->find(needle);
    const double call_ms = clock.nsecsElapsed() / 1e6;
    const double painted_ms = until_painted(*pane, clock);
    put("find_found", found ? 1 : 0);
    put("find_call_ms", call_ms);
    put("find_painted_ms", painted_ms);
    put("find_shown",
        pane->newest_in_sight() >= 0 && std::abs(pane->newest_in_sight() - (find_lines - 1)) < 100);
    clock.restart();
    const bool found_nowhere = pane->find(QStringLiteral("found nowhere"));
    put("find_nowhere_ms", clock.nsecsElapsed() / 1e6);
    put("find_nowhere_found", found_nowhere ? 1 : 0);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString side = argc >= 2 ? QString(argv[1]) : QString();
    if (side != QLatin1String("view") && side != QLatin1String("plain")) {
        std::fprintf(stderr, "usage: bench_log_pane view|plain [SECONDS] [RATE] [LINES_KEPT]\n");
        return 2;
    }
    const bool view = side == QLatin1String("view");
    const int seconds = argc > 2 ? std::max(1, QString(argv[2]).toInt()) : 20;
    const double rate = argc > 3 ? std::max(1, QString(argv[3]).toInt()) : 100000;
    const qint64 lines_kept = argc > 4 ? std::max(1, QString(argv[4]).toInt()) : 1000000;
    {
        auto pane = make_pane(view, lines_kept);
        flood(*pane, seconds, rate, lines_kept);
    }
    malloc_trim(0);
    filter(view);
    malloc_trim(0);
    find(view);
    std::fflush(stdout);
    return 0;
}
