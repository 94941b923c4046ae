// What the preferences file keeps under two loads, with the real main window:
// 100 requests of 200 KB sent from the API tool (what is kept, how large the
// file gets, whether the next start reads it), and another client that holds
// the file's lock for 8 s at its commit while this one saves a pin (how long
// the window's thread is held, whether the pin survives).
// Usage: bench_preferences [REQUESTS] [REQUEST_KB] [HOLD_S]
#include "orvane_client.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLockFile>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

namespace
{

const char* outcome_name(PreferencesLoad outcome)
{
    switch (outcome) {
    case PreferencesLoad::Read:
        return "read";
    case PreferencesLoad::Missing:
        return "missing";
    case PreferencesLoad::SetAside:
        return "set aside";
    case PreferencesLoad::KeptInPlace:
        return "unreadable, kept in place";
    }
    return "?";
}

// Runs the window's event loop for `ms`.
void run_events(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

QString pin_at(const Preferences& preferences, const QString& address)
{
    for (const auto& controller : preferences.controllers)
        if (controller->ip_address == address)
            return controller->tls_fingerprint.isEmpty() ? QStringLiteral("(none)")
                                                         : controller->tls_fingerprint;
    return QStringLiteral("(no such controller)");
}

void big_requests(int requests, int request_kb)
{
    QTemporaryDir appdata;
    qputenv("APPDATA", appdata.path().toUtf8());
    QString path;
    {
        MainWindow window;
        path = window.storage_path();
        auto pinned = std::make_shared<OrvaneController>(QStringLiteral("10.0.0.1"));
        pinned->tls_fingerprint = QStringLiteral("pinned");
        window.preferences.controllers.push_back(pinned);
        window.save_preferences();
        const std::string padding(std::size_t(request_kb) * 1000, 'x');
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < requests; ++i)
            window.send_from_api_command_tool(
                Json{{"method", "echo"}, {"params", Json::array({i, padding})}});
        const qint64 ms = clock.elapsed();
        std::printf("%d requests of %d KB from the API tool: %lld entries kept, file %lld "
                    "bytes, %lld ms\n",
                    requests, request_kb,
                    static_cast<long long>(window.preferences.command_list.size()),
                    static_cast<long long>(QFileInfo(path).size()), static_cast<long long>(ms));
    }
    PreferencesLoad outcome = PreferencesLoad::Missing;
    const Preferences next = load_preferences(path, &outcome);
    std::printf("next start: %s, %zu saved controllers, pin of 10.0.0.1: %s\n",
                outcome_name(outcome), next.controllers.size(),
                qPrintable(pin_at(next, QStringLiteral("10.0.0.1"))));
}

void held_lock(int hold_s)
{
    QTemporaryDir appdata;
    qputenv("APPDATA", appdata.path().toUtf8());
    MainWindow window;
    const QString path = window.storage_path();
    auto controller = std::make_shared<OrvaneController>(QStringLiteral("10.0.0.1"));
    window.preferences.controllers.push_back(controller);
    window.save_preferences();

    // The other client takes the lock, reads the file and stalls before writing it.
    QLockFile other(path + QStringLiteral(".lock"));
    if (!other.tryLock(0)) {
        std::printf("the lock cannot be taken\n");
        return;
    }
    const Preferences stale = load_preferences(path);
    QElapsedTimer clock;
    clock.start();

    controller->tls_fingerprint = QStringLiteral("pinned-here");
    window.save_preferences();
    const qint64 held_ms = clock.elapsed();
    const qint64 release_in = std::max<qint64>(0, qint64(hold_s) * 1000 - clock.elapsed());
    QTimer::singleShot(int(release_in), [&] {
        save_preferences(stale, path);
        other.unlock();
    });
    run_events(int(release_in) + 1000);
    window.preferences.last_palette_index = 0; // the next change, saved as usual
    window.save_preferences();
    run_events(1000);
    std::printf("another client holds the lock %d s at its commit: the pin's save held the "
                "window's thread %lld ms; pin afterwards in memory: %s, in the file: %s\n",
                hold_s, static_cast<long long>(held_ms),
                qPrintable(pin_at(window.preferences, QStringLiteral("10.0.0.1"))),
                qPrintable(pin_at(load_preferences(path), QStringLiteral("10.0.0.1"))));
}

} // namespace

int main(int argc, char* argv[])
{
    qputenv("ORVANE_DISCOVERY", "off");
    QApplication application(argc, argv);
    const int requests = argc > 1 ? std::atoi(argv[1]) : 100;
    const int request_kb = argc > 2 ? std::atoi(argv[2]) : 200;
    const int hold_s = argc > 3 ? std::atoi(argv[3]) : 8;
    big_requests(requests, request_kb);
    held_lock(hold_s);
    return 0;
}
