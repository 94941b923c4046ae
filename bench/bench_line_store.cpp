// The store of log lines behind the panes, beside the obvious alternative: a
// std::deque of lines, each a QString with its spans, program and levels.
// - memory once the bound is full (100,000 lines of 200 characters, and of
//   100): what each holds against the UTF-8 bytes of its text, and the
//   growth of the process's resident memory;
// - appending 1,000,000 monitor-like lines (three pieces each) into a bound of
//   100,000: lines a second and the longest single append;
// - a new level or program choice over 100,000 kept lines;
// - Find over 1,000,000 kept lines of 100 characters, a query found nowhere
//   (every line searched), with and without matching case.
// Each figure comes from a process of its own (fork), so that resident
// memory is that part's alone.
// usage: bench_line_store [FIND_LINES]
#include "logs/line_store.h"
#include "process_figures.h"

#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <deque>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

constexpr LineColor level_color = 0xff00aa00;

// The store's alternative: every line whole, in UTF-16, with its spans.
class DequeLines
{
public:
    explicit DequeLines(std::size_t max_lines)
        : max_lines(max_lines)
    {
    }

    void append(const std::vector<LinePiece>& pieces, std::uint32_t program, std::uint8_t levels)
    {
        Line line;
        for (const LinePiece& piece : pieces) {
            QStringView text(piece.text);
            if (text.endsWith(u'\n'))
                text.chop(1);
            line.spans.push_back({int(line.text.size()), int(text.size()), piece.color});
            line.text += text;
        }
        line.program = program;
        line.levels = levels;
        lines.push_back(std::move(line));
        while (lines.size() > max_lines)
            lines.pop_front();
    }

    struct Line {
        QString text;
        std::vector<LineSpan> spans;
        std::uint32_t program = 0;
        std::uint8_t levels = 0;
    };

    std::size_t max_lines;
    std::deque<Line> lines;
};

// A monitor-like line of `length` characters: a time stamp, a coloured level
// word and the text.
std::vector<LinePiece> line_pieces(std::uint64_t i, int length)
{
    QString stamp = QStringLiteral("07:08:%1.%2 ")
                        .arg(i / 1000 % 60, 2, 10, QLatin1Char('0'))
                        .arg(i % 1000000, 6, 10, QLatin1Char('0'));
    const QString level = QStringLiteral("INFO ");
    QString text = QStringLiteral("line %1 ").arg(i);
    const int rest = length - int(stamp.size() + level.size() + text.size());
    for (int k = 0; k < rest; ++k)
        text += QChar(char16_t(u'a' + (i * 7 + k * 13) % 26));
    text += u'\n';
    return {{stamp, pane_text_color}, {level, level_color}, {text, pane_text_color}};
}

double ms_since(const QElapsedTimer& clock)
{
    return clock.nsecsElapsed() / 1e6;
}

long long rss_kib()
{
    malloc_trim(0);
    return status_kib("VmRSS");
}

// Runs `part` in a child process and waits for it.
template <typename Part> void apart(Part part)
{
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        part();
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
}

constexpr int memory_lines = 100000;

void memory_store(int memory_length)
{
    // Pieces made before the first reading, as the alternative's are.
    std::vector<std::vector<LinePiece>> lines;
    for (int i = 0; i < 2 * memory_lines; ++i)
        lines.push_back(line_pieces(i, memory_length));
    const long long before = rss_kib();
    {
        LineStore store(memory_lines, 0);
        for (const auto& pieces : lines)
            store.append(pieces, 0, 1);
        const long long after = rss_kib();
        std::printf("memory  store, %d characters a line: text %.1f MB, held %.1f MB (%.3fx), RSS "
                    "+%.1f MB (%.3fx)\n",
                    memory_length, store.text_bytes() / 1e6, store.held_bytes() / 1e6,
                    double(store.held_bytes()) / store.text_bytes(), (after - before) / 1024.0,
                    (after - before) * 1024.0 / store.text_bytes());
    }
}

void memory_deque(int memory_length)
{
    std::vector<std::vector<LinePiece>> lines;
    for (int i = 0; i < 2 * memory_lines; ++i)
        lines.push_back(line_pieces(i, memory_length));
    const long long before = rss_kib();
    DequeLines deque(memory_lines);
    for (const auto& pieces : lines)
        deque.append(pieces, 0, 1);
    const long long after = rss_kib();
    std::int64_t text = 0;
    for (const auto& line : deque.lines)
        text += line.text.toUtf8().size();
    std::printf("memory  deque, %d characters a line: text %.1f MB, RSS +%.1f MB (%.3fx)\n",
                memory_length, text / 1e6, (after - before) / 1024.0,
                (after - before) * 1024.0 / text);
}

// As fast as it goes, then paced at 100,000 lines a second (bursts of 100
// lines each millisecond) for two seconds. The longest single append is
// given with the time this thread waited for a CPU meanwhile (taken by other
// processes), which no code of the store can shorten.
template <typename Sink> void append_rate(const char* name, Sink& sink)
{
    constexpr int count = 1000000;
    std::vector<std::vector<LinePiece>> lines;
    lines.reserve(4096);
    for (int i = 0; i < 4096; ++i)
        lines.push_back(line_pieces(i, 120));
    struct Calls {
        double longest = 0;
        int over_1ms = 0;
        void add(double ms)
        {
            longest = std::max(longest, ms);
            over_1ms += ms > 1;
        }
    };
    Calls fast;
    ThreadTimes start = thread_times();
    QElapsedTimer all;
    all.start();
    QElapsedTimer one;
    for (int i = 0; i < count; ++i) {
        one.start();
        sink.append(lines[i % 4096], std::uint32_t(i % 50), std::uint8_t(1 << (i % 4)));
        fast.add(ms_since(one));
    }
    const double seconds = ms_since(all) / 1000;
    const ThreadTimes fast_times = thread_times();
    std::printf("append  %s: %.0f lines/s, %.0f a second of CPU (1,000,000 lines of 120 "
                "characters, 3 pieces, bound 100,000); longest append %.3f ms, %d over 1 ms, "
                "waited for a CPU %.0f ms\n",
                name, count / seconds, count / (fast_times.running - start.running), fast.longest,
                fast.over_1ms, (fast_times.waiting - start.waiting) * 1000);
    Calls paced;
    start = thread_times();
    all.start();
    for (int ms = 0; ms < 2000; ++ms) {
        for (int k = 0; k < 100; ++k) {
            one.start();
            sink.append(lines[(ms * 100 + k) % 4096], 0, 1);
            paced.add(ms_since(one));
        }
        while (all.nsecsElapsed() < (ms + 1) * 1000000LL)
            usleep(200);
    }
    std::printf("append  %s: paced 100,000 lines/s for 2 s: longest append %.3f ms, %d over "
                "1 ms, waited for a CPU %.0f ms\n",
                name, paced.longest, paced.over_1ms,
                (thread_times().waiting - start.waiting) * 1000);
}

void shows_store()
{
    LineStore store(100000, 0);
    std::vector<std::uint32_t> programs;
    for (int p = 0; p < 50; ++p)
        programs.push_back(store.program_of(QStringLiteral("program %1").arg(p)));
    for (int i = 0; i < 100000; ++i)
        store.append(line_pieces(i, 120), programs[i % 50], std::uint8_t(1 << (i % 4)));
    LineFilter filter(store);
    double level_ms = 1e9, program_ms = 1e9;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer clock;
        clock.start();
        filter.set_shows(
            [](const LineStore& s, std::uint64_t n) { return (s.levels(n) & 4) != 0; });
        level_ms = std::min(level_ms, ms_since(clock));
        const std::uint32_t chosen = programs[7];
        clock.start();
        filter.set_shows(
            [chosen](const LineStore& s, std::uint64_t n) { return s.program(n) == chosen; });
        program_ms = std::min(program_ms, ms_since(clock));
    }
    std::printf("choice  store: level %.2f ms, program %.2f ms over 100,000 lines (%d rows)\n",
                level_ms, program_ms, filter.row_count());
}

void shows_deque()
{
    DequeLines deque(100000);
    for (int i = 0; i < 100000; ++i)
        deque.append(line_pieces(i, 120), std::uint32_t(i % 50 + 1), std::uint8_t(1 << (i % 4)));
    double level_ms = 1e9;
    std::vector<std::size_t> rows;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer clock;
        clock.start();
        rows.clear();
        for (std::size_t k = 0; k < deque.lines.size(); ++k)
            if (deque.lines[k].levels & 4)
                rows.push_back(k);
        level_ms = std::min(level_ms, ms_since(clock));
    }
    std::printf("choice  deque: level %.2f ms over 100,000 lines (%zu rows)\n", level_ms,
                rows.size());
}

void find_store(int lines)
{
    LineStore store(lines, 0);
    for (int i = 0; i < lines; ++i)
        store.append(line_pieces(i, 100));
    LineFilter filter(store);
    for (auto cs : {Qt::CaseSensitive, Qt::CaseInsensitive}) {
        double best = 1e9, best_cpu = 1e9;
        for (int run = 0; run < 3; ++run) {
            QElapsedTimer clock;
            const double cpu = thread_times().running;
            clock.start();
            const auto found = filter.find(u"no such words", {store.first_number(), 0}, false, cs);
            best = std::min(best, ms_since(clock));
            best_cpu = std::min(best_cpu, (thread_times().running - cpu) * 1000);
            if (found)
                std::printf("unexpected match\n");
        }
        std::printf("find    store: %.1f ms (%.1f ms of CPU) over %d lines, %s\n", best, best_cpu,
                    lines, cs == Qt::CaseSensitive ? "match case" : "any case");
    }
}

void find_deque(int lines)
{
    DequeLines deque(lines);
    for (int i = 0; i < lines; ++i)
        deque.append(line_pieces(i, 100), 0, 0);
    for (auto cs : {Qt::CaseSensitive, Qt::CaseInsensitive}) {
        double best = 1e9, best_cpu = 1e9;
        for (int run = 0; run < 3; ++run) {
            QElapsedTimer clock;
            const double cpu = thread_times().running;
            clock.start();
            bool found = false;
            for (const auto& line : deque.lines)
                if (line.text.indexOf(u"no such words", 0, cs) >= 0) {
                    found = true;
                    break;
                }
            best = std::min(best, ms_since(clock));
            best_cpu = std::min(best_cpu, (thread_times().running - cpu) * 1000);
            if (found)
                std::printf("unexpected match\n");
        }
        std::printf("find    deque: %.1f ms (%.1f ms of CPU) over %d lines, %s\n", best, best_cpu,
                    lines, cs == Qt::CaseSensitive ? "match case" : "any case");
    }
}

} // namespace

int main(int argc, char** argv)
{
    const int find_lines = argc > 1 ? std::atoi(argv[1]) : 1000000;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    for (int length : {200, 100}) {
        apart([length] { memory_store(length); });
        apart([length] { memory_deque(length); });
    }
    apart([] {
        LineStore store(100000, 0);
        append_rate("store", store);
    });
    apart([] {
        DequeLines deque(100000);
        append_rate("deque", deque);
    });
    apart(shows_store);
    apart(shows_deque);
    apart([&] { find_store(find_lines); });
    apart([&] { find_deque(find_lines); });
    return 0;
}
