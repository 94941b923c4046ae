// Program cards: the time from one listing of COUNT programs to the cards
// painted, through MainWindow::process_programs, against the same number of
// plain QGroupBox cards with the same child widgets built in code and put
// into a QVBoxLayout in a QScrollArea. A fresh window for each run; the two
// sides take turns, and the first run of each is dropped.
//
// usage: bench_cards [COUNT] [RUNS] [client|plain]
// (one side only, for a profiler: it prints no table)
// Runs under whatever display is set (bench/run provides Xvfb). The window is
// not connected: the requests its cards send go nowhere.
#include "orvane_client.h"
#include "paint_timing.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace
{

using namespace bench;

const std::array<const char*, 4> providers{"python", "groovy", "javascript", "nodered"};
const std::array<const char*, 4> badge_files{"python.png", "groovy.png", "javascript.png",
                                             "node-red.png"};
const std::array<const char*, 3> states{"RUNNING", "STOPPED", "STARTED"};

Json listing_of(int count)
{
    const int width = std::max(4, int(QString::number(count).size()));
    Json listing = Json::array();
    for (int i = 0; i < count; ++i) {
        const std::string name =
            "program-" + QStringLiteral("%1").arg(i + 1, width, 10, QLatin1Char('0')).toStdString();
        listing.push_back({{"id", name},
                           {"name", name},
                           {"state", states[i % states.size()]},
                           {"provider", providers[i % providers.size()]},
                           {"attached", false},
                           {"disabled", false},
                           {"description", ""},
                           {"scope", "bench"},
                           {"envvars", Json::object()},
                           {"script", ""}});
    }
    return listing;
}

Timing client_cards(const Json& listing)
{
    QTemporaryDir appdata;
    qputenv("APPDATA", appdata.path().toUtf8());
    MainWindow window;
    window.preferences.hide_node_red = false;
    window.tab_selector->setCurrentWidget(window.programs_tab);
    // Cards build their forms as they come into view: the paint counts once
    // every card in view was painted with its form.
    const auto cards_in_view_built = [&] {
        for (const auto& program : window.programs()) {
            if (program->window->in_view() && !program->window->form_built())
                return false;
        }
        return true;
    };
    return time_to_paint(
        &window, window.programs_scroll, [&] { window.process_programs(listing); },
        cards_in_view_built);
}

// The card's form, by hand: a titled box with the same controls in a grid.
QGroupBox* plain_card(const QString& name, const QPixmap& badge)
{
    auto* box = new QGroupBox(name);
    box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* grid = new QGridLayout(box);
    auto* language = new QLabel;
    language->setScaledContents(true);
    language->setFixedSize(20, 20);
    language->setPixmap(badge);
    grid->addWidget(new QCheckBox(QStringLiteral("Attached")), 0, 0);
    grid->addWidget(language, 0, 1);
    grid->addWidget(new QPushButton(QStringLiteral("Start")), 0, 2);
    grid->addWidget(new QPushButton(QStringLiteral("Restart")), 0, 3);
    grid->addWidget(new QPushButton(QStringLiteral("Stop")), 0, 4);
    grid->addWidget(new QCheckBox(QStringLiteral("Disabled")), 1, 0);
    grid->addWidget(new QPushButton(QStringLiteral("Delete")), 1, 2);
    grid->addWidget(new QPushButton(QStringLiteral("Download")), 1, 3);
    return box;
}

Timing plain_cards(const Json& listing)
{
    PlainList list;
    std::array<QPixmap, badge_files.size()> badges;
    const QDir icons(MainWindow::resource_path(QStringLiteral("icon")));
    for (std::size_t i = 0; i < badges.size(); ++i)
        badges[i] = QPixmap(icons.filePath(QString::fromLatin1(badge_files[i])));
    return time_to_paint(&list.window, &list.window, [&] {
        for (std::size_t i = 0; i < listing.size(); ++i) {
            const QString name = QString::fromStdString(listing[i]["name"].get<std::string>());
            list.column->insertWidget(int(i), plain_card(name, badges[i % badges.size()]));
        }
    });
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int count = argc > 1 ? QString(argv[1]).toInt() : 2000;
    const int runs = argc > 2 ? QString(argv[2]).toInt() : 7;
    const QString only = argc > 3 ? QString(argv[3]) : QString();
    if (count < 1 || runs < 1 ||
        !(only.isEmpty() || only == QLatin1String("client") || only == QLatin1String("plain"))) {
        std::fprintf(stderr, "usage: bench_cards [COUNT] [RUNS] [client|plain]\n");
        return 2;
    }
    const Json listing = listing_of(count);
    if (!only.isEmpty()) {
        for (int run = 0; run < runs; ++run) {
            const Timing t =
                only == QLatin1String("client") ? client_cards(listing) : plain_cards(listing);
            std::printf("returned %.1f ms, painted %.1f ms\n", t.returned_ms, t.painted_ms);
        }
        return 0;
    }

    std::vector<Timing> client;
    std::vector<Timing> plain;
    for (int run = 0; run <= runs; ++run) {
        const Timing a = client_cards(listing);
        const Timing b = plain_cards(listing);
        if (run > 0) {
            client.push_back(a);
            plain.push_back(b);
        }
    }

    const auto painted = [](const std::vector<Timing>& runs) {
        std::vector<double> times;
        for (const Timing& t : runs)
            times.push_back(t.painted_ms);
        return times;
    };
    const auto row = [&](const char* name, const std::vector<Timing>& runs) {
        const std::vector<double> times = painted(runs);
        std::vector<double> returned;
        QString each;
        for (const Timing& t : runs) {
            returned.push_back(t.returned_ms);
            each += QStringLiteral(" %1").arg(t.painted_ms, 0, 'f', 0);
        }
        std::printf("  %-44s%10.1f ms%9.1f ms%12.1f ms   %s\n", name, median(times),
                    *std::min_element(times.begin(), times.end()), median(returned),
                    qPrintable(each.trimmed()));
    };
    std::printf("Program cards: %d programs in one listing to the cards painted, median of %d "
                "runs, platform %s:\n",
                count, runs, qPrintable(QGuiApplication::platformName()));
    std::printf("  %-44s%13s%12s%15s   %s\n", "", "painted", "min", "call returned", "runs (ms)");
    row("Orvane Client (MainWindow::process_programs)", client);
    row("plain QGroupBox cards in a QVBoxLayout", plain);
    const double ours = median(painted(client));
    std::printf("  ratio to the plain cards: %.2fx\n", ours / median(painted(plain)));
    std::printf("  target: under 1 s for 2,000 cards: %s\n",
                count == 2000 ? (ours < 1000 ? "met" : "missed")
                              : (ours < 1000 ? "under 1 s (at another count)"
                                             : "over 1 s (at another count)"));
    return 0;
}
