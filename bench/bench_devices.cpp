// Devices tab and descriptor windows.
//  - cards: the time from one listing of COUNT devices to the cards painted,
//    through MainWindow::process_devices, against the same number of plain
//    QGroupBox cards with the same child widgets built in code.
//  - descriptor: the time from a `describe` reply carrying a descriptor of
//    SIZE megabytes (gzip, Base64) to its window painted, through
//    MainWindow::on_describe, against a bare QPlainTextEdit window given the
//    same text, already decoded.
// A fresh window for each run; the two sides take turns, and the first run
// of each is dropped.
//
// usage: bench_devices [COUNT] [SIZE_MB] [RUNS]
// Runs under whatever display is set (bench/run provides Xvfb). The window is
// not connected: the requests it sends go nowhere.
#include "gzip.h"
#include "orvane_client.h"
#include "paint_timing.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <cstdio>

namespace
{

using namespace bench;

// Builds one listing with a fixed mix of fields, so both sides get the same cards on every run.
// The moduli vary the cards: device 12 is offline (12 % 3 is 0), mutable, not dynamic, and has
// neither name nor description, while device 13 is online and has both. Every key is present in
// each entry, if only as an empty string, because plain_card reads its keys with at(), which
// throws on a missing one.
Json listing_of(int count)
{
    // Ids are zero-padded to one width, at least four digits, so their text order matches their
    // number order: 2000 devices give device-0001 to device-2000, and 12000 give five digits.
    const int width = std::max(4, int(QString::number(count).size()));
    Json listing = Json::array();
    for (int i = 0; i < count; ++i) {
        const std::string id =
            "device-" + QStringLiteral("%1").arg(i + 1, width, 10, QLatin1Char('0')).toStdString();
        listing.push_back({{"instanceId", id},
                           {"driverId", "modbus-tcp"},
                           {"online", i % 3 != 0},
                           {"mutable", i % 2 == 0},
                           {"dynamic", i % 5 == 0},
                           {"name", i % 4 ? "Pump " + std::to_string(i) : ""},
                           {"description", i % 3 ? "Feed pump of line " + std::to_string(i) : ""},
                           {"desc", "Rack " + std::to_string(i % 40)}});
    }
    return listing;
}

// A MainWindow whose APPDATA is a temporary directory of its own, so that one run's files there
// don't carry over to the next.
struct Window {
    // Declared before the window so that it is destroyed after it: the directory is still there
    // while the window closes.
    QTemporaryDir appdata;
    // Held by pointer because the constructor must set APPDATA first; a plain member would be
    // built before the constructor's body ran.
    std::unique_ptr<MainWindow> window;
    Window()
    {
        qputenv("APPDATA", appdata.path().toUtf8());
        window = std::make_unique<MainWindow>();
    }
};

Timing client_cards(const Json& listing)
{
    Window host;
    MainWindow& window = *host.window;
    window.tab_selector->setCurrentWidget(window.devices_tab);
    // Cards outside the view are passed over, since they may stay without a form. With no devices
    // at all this is true, so by itself it doesn't show that the listing arrived.
    const auto cards_in_view_built = [&] {
        for (const auto& device : window.devices()) {
            if (device->window->in_view() && !device->window->form_built())
                return false;
        }
        return true;
    };
    return time_to_paint(
        &window, window.devices_scroll, [&] { window.process_devices(listing); },
        cards_in_view_built);
}

// Returns a box with no parent; the layout it is inserted into hands it to that layout's widget.
// The labels, buttons and check boxes become children of the box through its grid and are freed
// with it.
QGroupBox* plain_card(const Json& device)
{
    const auto text = [&](const char* key) {
        return QString::fromStdString(device.at(key).get<std::string>());
    };
    auto* box = new QGroupBox(text("instanceId"));
    auto* grid = new QGridLayout(box);
    grid->addWidget(new QLabel(text("driverId")), 0, 0, 1, 2);
    // Empty texts take no row, so the rows below move up. With all three texts present the Online
    // row is 4, Mutable 5 and Dynamic 6; with only desc they are 2, 3 and 4.
    int row = 1;
    for (const char* key : {"name", "description", "desc"}) {
        if (!text(key).isEmpty()) {
            auto* label = new QLabel(text(key));
            label->setWordWrap(true);
            grid->addWidget(label, row++, 0, 1, 2);
        }
    }
    auto* online = new QCheckBox(QStringLiteral("Online"));
    online->setChecked(device.at("online").get<bool>());
    grid->addWidget(online, row, 0);
    // The increment comes after the button is placed, so it shares the Online row, and Mutable
    // starts the next one.
    grid->addWidget(new QPushButton(QStringLiteral("Descriptor")), row++, 1);
    grid->addWidget(new QCheckBox(QStringLiteral("Mutable")), row, 0);
    if (device.at("mutable").get<bool>())
        grid->addWidget(new QPushButton(QStringLiteral("Delete")), row, 1);
    grid->addWidget(new QCheckBox(QStringLiteral("Dynamic")), ++row, 0);
    return box;
}

Timing plain_cards(const Json& listing)
{
    PlainList list;
    return time_to_paint(&list.window, &list.window, [&] {
        for (std::size_t i = 0; i < listing.size(); ++i)
            list.column->insertWidget(int(i), plain_card(listing[i]));
    });
}

// A descriptor as a controller might send it: JSON text of about `bytes`.
QByteArray descriptor_text(qsizetype bytes)
{
    // Whole entries are added until the size is reached, so the result runs over by less than one
    // entry plus the closing lines.
    QByteArray text = "{\n  \"points\": [\n";
    for (int i = 0; text.size() < bytes; ++i)
        text +=
            QStringLiteral("    {\"id\": \"point-%1\", \"register\": %2, \"type\": \"float32\", "
                           "\"scale\": 0.1, \"unit\": \"bar\", \"access\": \"read\"},\n")
                .arg(i)
                .arg(40001 + i)
                .toUtf8();
    // Each entry ends in a comma, so an empty object closes the array; without it the text would
    // not be valid JSON.
    return text + "    {}\n  ]\n}\n";
}

// Notes the first paint of any widget of a top-level window other than `not_this`.
class NewWindowPaint : public QObject
{
public:
    // Filters on the application, because the window to be watched doesn't exist yet and so can't
    // be given a filter of its own. With a null `not_this`, a paint of any widget counts.
    explicit NewWindowPaint(const QWidget* not_this)
        : not_this(not_this)
    {
        qApp->installEventFilter(this);
    }
    ~NewWindowPaint() override { qApp->removeEventFilter(this); }
    bool painted = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            auto* widget = qobject_cast<QWidget*>(watched);
            // Compares the top-level window, so a paint of a child deep inside the new window
            // counts, and one inside the window shown first doesn't.
            if (widget && widget->window() != not_this)
                painted = true;
        }
        // The event is only observed: the base class returns false, so the widget still gets it
        // and paints.
        return QObject::eventFilter(watched, event);
    }

private:
    const QWidget* not_this;
};

// Both figures run from the same start: if open() returns after 30 ms and the paint comes 90 ms
// later, the result is {30, 120}.
Timing time_to_new_window(QWidget* shown_first, const std::function<void()>& open)
{
    if (shown_first) {
        shown_first->show();
        process_until([&] { return shown_first->isVisible(); });
    }
    // A window counts as visible as soon as show() is called, before it has painted, so events are
    // run for 200 ms more to keep its start-up work out of the timing.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 200)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Installed before open() so that a paint during the call itself is not missed.
    NewWindowPaint watch(shown_first);
    QElapsedTimer clock;
    clock.start();
    open();
    const double returned = clock.nsecsElapsed() / 1e6;
    process_until([&] { return watch.painted; });
    return {returned, clock.nsecsElapsed() / 1e6};
}

Timing client_descriptor(const Json& reply)
{
    Window host;
    MainWindow& window = *host.window;
    const Json request = {{"method", "describe"}, {"params", {"meter-1", true}}};
    return time_to_new_window(&window, [&] { window.on_describe(reply, request); });
}

Timing plain_descriptor(const QString& text)
{
    // Lives outside the lambda, because the view must outlast open() to be painted while the
    // events are processed.
    std::unique_ptr<QPlainTextEdit> view;
    return time_to_new_window(nullptr, [&] {
        view = std::make_unique<QPlainTextEdit>();
        view->setReadOnly(true);
        view->setPlainText(text);
        view->resize(800, 600);
        view->show();
    });
}

struct Row {
    const char* name;
    std::vector<Timing> runs;
};

void print_rows(const std::vector<Row>& rows)
{
    std::printf("  %-48s%13s%12s%15s   %s\n", "", "painted", "min", "call returned", "runs (ms)");
    for (const Row& row : rows) {
        std::vector<double> painted;
        std::vector<double> returned;
        QString each;
        for (const Timing& t : row.runs) {
            painted.push_back(t.painted_ms);
            returned.push_back(t.returned_ms);
            each += QStringLiteral(" %1").arg(t.painted_ms, 0, 'f', 0);
        }
        // min_element needs at least one run to point at; main refuses a run count below 1.
        std::printf("  %-48s%10.1f ms%9.1f ms%12.1f ms   %s\n", row.name, median(painted),
                    *std::min_element(painted.begin(), painted.end()), median(returned),
                    qPrintable(each.trimmed()));
    }
}

double median_painted(const Row& row)
{
    std::vector<double> painted;
    for (const Timing& t : row.runs)
        painted.push_back(t.painted_ms);
    return median(painted);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int count = argc > 1 ? QString(argv[1]).toInt() : 2000;
    const int megabytes = argc > 2 ? QString(argv[2]).toInt() : 10;
    const int runs = argc > 3 ? QString(argv[3]).toInt() : 5;
    // toInt() gives 0 for text that is not a number, so such arguments end here too.
    if (count < 1 || megabytes < 1 || runs < 1) {
        std::fprintf(stderr, "usage: bench_devices [COUNT] [SIZE_MB] [RUNS]\n");
        return 2;
    }

    const Json listing = listing_of(count);
    Row client{"Orvane Client (MainWindow::process_devices)", {}};
    Row plain{"plain QGroupBox cards in a QVBoxLayout", {}};
    // Goes round runs + 1 times: with 5 runs each side is built six times and five timings are
    // kept.
    for (int run = 0; run <= runs; ++run) {
        const Timing a = client_cards(listing);
        const Timing b = plain_cards(listing);
        if (run > 0) {
            client.runs.push_back(a);
            plain.runs.push_back(b);
        }
    }
    std::printf("Device cards: %d devices in one listing to the cards painted, median of %d "
                "runs, platform %s:\n",
                count, runs, qPrintable(QGuiApplication::platformName()));
    print_rows({client, plain});
    const double cards = median_painted(client);
    std::printf("  ratio to the plain cards: %.2fx\n", cards / median_painted(plain));
    // The target is judged on the median time to paint, and only at the count it was set for.
    // Exactly 1000 ms is a miss.
    std::printf("  target: under 1 s for 2,000 cards: %s\n",
                count == 2000 ? (cards < 1000 ? "met" : "missed") : "(another count)");

    // Widened before multiplying: 2048 MB is 2^31 bytes, one more than a 32-bit int holds.
    const QByteArray text = descriptor_text(qsizetype(megabytes) * 1024 * 1024);
    const Json reply = {
        {"id", 1}, {"result", {{"code", 0}, {"value", gzip_of(text).toBase64().toStdString()}}}};
    // Decoded once, outside the timed part, so the bare view's time holds no gzip, Base64 or UTF-8
    // work.
    const QString decoded = QString::fromUtf8(text);
    Row window{"Orvane Client (MainWindow::on_describe)", {}};
    Row bare{"bare QPlainTextEdit, text already decoded", {}};
    for (int run = 0; run <= runs; ++run) {
        const Timing a = client_descriptor(reply);
        const Timing b = plain_descriptor(decoded);
        if (run > 0) {
            window.runs.push_back(a);
            bare.runs.push_back(b);
        }
    }
    // The size printed is the length of the Base64 text, about four characters for every three
    // bytes of gzip.
    std::printf(
        "\nDescriptor window: a %d MB descriptor (%lld bytes of gzip in Base64) from the "
        "reply to its window painted, median of %d runs:\n",
        megabytes,
        static_cast<long long>(reply["result"]["value"].get_ref<const std::string&>().size()),
        runs);
    print_rows({window, bare});
    const double shown = median_painted(window);
    std::printf("  ratio to the bare view: %.2fx\n", shown / median_painted(bare));
    std::printf("  target: shown within 1 s for 10 MB: %s\n",
                megabytes == 10 ? (shown < 1000 ? "met" : "missed") : "(another size)");
    return 0;
}
