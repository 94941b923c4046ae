// The message reader and the status bar against hostile messages, each beside
// what it replaced:
// - 100,000 member names of one std::hash value: read by the reader, against
//   indexing the same names in a std::unordered_map<std::string, ...>;
// - closing a reader while it reads such a message and a million values;
// - a message of a million small values: the longest stall of the owner's
//   thread while the reader hands it over and frees it, against freeing the
//   same value on that thread;
// - a refusal of ten million characters in the status bar: one repaint of
//   the line as shown, against the whole text.
// usage: bench_reader [--former-index]   (QT_QPA_PLATFORM=offscreen works)
// The former index takes minutes: it runs only when asked for.
#include "colliding_names.h"
#include "link/json_frame.h"
#include "link/message_reader.h"
#include "one_line_text.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QStatusBar>
#include <QTimer>
#include <cstdio>
#include <unordered_map>

namespace
{

double ms_since(const QElapsedTimer& clock)
{
    return clock.nsecsElapsed() / 1e6;
}

QByteArray many_values(int count)
{
    QByteArray text = R"({"values": [0)";
    for (int i = 2; i < count - 1; ++i)
        text += ",0";
    return text + "]}";
}

// The longest gap between two turns of this thread's event loop while
// `bytes` is read, handed over and freed, and for half a second after.
double longest_stall_ms(const QByteArray& bytes)
{
    bool delivered = false;
    MessageReader reader([&](MessageReader::Read&) { delivered = true; }, 1000);
    QElapsedTimer clock;
    clock.start();
    double last = 0, longest = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const double now = ms_since(clock);
        longest = std::max(longest, now - last);
        last = now;
    });
    ticker.start();
    reader.read(bytes, false);
    while (!delivered)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QElapsedTimer after;
    after.start();
    while (after.elapsed() < 500)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    return longest;
}

double repaint_ms(QMainWindow& window, const QString& line)
{
    window.statusBar()->showMessage(line);
    window.statusBar()->repaint(); // the first paint lays the line out
    QElapsedTimer clock;
    clock.start();
    window.statusBar()->repaint();
    return ms_since(clock);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const bool former_index = argc > 1 && QByteArray(argv[1]) == "--former-index";

    const std::vector<std::string> names = colliding_names(100000);
    const QByteArray colliding = object_of(names);
    std::printf("100,000 names of one std::hash value (%.1f MB):\n", colliding.size() / 1e6);
    QElapsedTimer clock;
    clock.start();
    const Json read = json_frame::parse_message(colliding);
    std::printf("  read by the reader: %.0f ms (%zu members)\n", ms_since(clock), read.size());
    if (former_index) {
        clock.start();
        std::unordered_map<std::string, std::size_t> index;
        for (const std::string& name : names)
            index.try_emplace(name, index.size());
        std::printf("  indexed in a std::unordered_map: %.0f ms\n", ms_since(clock));
    }

    const QByteArray million = many_values(1000000);
    for (const auto& [what, bytes] :
         {std::pair{"the names", colliding}, std::pair{"a million values", million}}) {
        auto reader = std::make_unique<MessageReader>([](MessageReader::Read&) {}, 1000);
        reader->read(bytes, true);
        QElapsedTimer wait;
        wait.start();
        while (wait.elapsed() < 20)
            QCoreApplication::processEvents();
        clock.start();
        reader.reset();
        std::printf("closing a reader while it reads %s: %.2f ms\n", what, ms_since(clock));
    }

    std::printf("a million small values (%.1f MB):\n", million.size() / 1e6);
    std::printf("  longest stall of the owner's thread through the reader: %.1f ms\n",
                longest_stall_ms(million));
    Json value = json_frame::parse_message(million);
    clock.start();
    value = Json();
    std::printf("  freeing it on the owner's thread: %.1f ms\n", ms_since(clock));

    QMainWindow window;
    window.statusBar();
    window.resize(1280, 860);
    window.show();
    QElapsedTimer shown;
    shown.start();
    while (shown.elapsed() < 200)
        QCoreApplication::processEvents();
    const QString reason = QStringLiteral("refused\n").repeated(1250000);
    const QString prefix = QStringLiteral("Start of pump refused: ");
    std::printf("a refusal of ten million characters, one repaint of the status bar:\n");
    std::printf("  as shown: %.2f ms\n", repaint_ms(window, prefix + one_line_text(reason)));
    std::printf("  the whole text: %.0f ms\n", repaint_ms(window, prefix + reason));
    return 0;
}
