// orvane-window-shots: renders the real main window, connected to an in-process
// simulated controller, to PNG files in the dark and the light theme. Every
// window is shown at the size it opens with on the screen it runs on.
// Opens sockets: run it only inside a private network namespace (tools/isolated.sh).
#include "network_isolation.h"
#include "orvane_client.h"
#include "panes/log_pane_view.h"
#include "simulated_controller.h"
#include "upload/upload_preview.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

namespace
{

// Used both to set up the controller and to fill in the window's password field, so the two sides
// agree.
const QString sim_password = QStringLiteral("demo-password");
const QString sim_address = QStringLiteral("127.0.0.1");
// Each wait that uses this starts its own ten seconds; it is not a budget for the whole run.
constexpr int connect_timeout_ms = 10000;
constexpr int wanted_debug_lines = 6;
// At one message per timeline interval of 150 ms, 30 messages take about 4.5 s, which fits in
// connect_timeout_ms. Raising this or the interval needs that checked again.
constexpr int wanted_timeline_messages = 30; // log lines of every level in the monitor

// Returns the exit code as well as printing, so that main() can end with `return fail(...)`.
int fail(const QString& message)
{
    std::fprintf(stderr, "orvane-window-shots: %s\n", qUtf8Printable(message));
    return 1;
}

bool save_shot(QWidget& window, const QDir& out_dir, const QString& file_name, QString* error)
{
    const QString path = out_dir.filePath(file_name);
    // grab() renders the widget itself rather than copying the screen, so other windows lying over
    // it do not show up in the picture.
    if (!window.grab().save(path, "PNG")) {
        *error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    std::printf("wrote %s\n", qUtf8Printable(path));
    return true;
}

} // namespace

// Works through one long session in which each step builds on the window state left by the one
// before: connect, dark shots, light shots, log tail, API tool, then a dropped link. The first
// failure ends the run with exit code 1, and pictures already written stay in the output folder.
int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (argc != 2)
        return fail(QStringLiteral("usage: orvane-window-shots OUT_DIR"));
    // Checked before the controller and the window are created, so nothing has opened a socket
    // when the tool refuses to run.
    if (!network_is_isolated())
        return fail(QStringLiteral("this tool opens sockets; run it inside a private network "
                                   "namespace (tools/isolated.sh)"));
    const QDir out_dir(QString::fromLocal8Bit(argv[1]));
    if (!out_dir.exists() && !QDir().mkpath(out_dir.path()))
        return fail(QStringLiteral("cannot create %1").arg(out_dir.path()));

    // Fresh preferences: no saved controllers, palette or certificate fingerprints.
    QTemporaryDir app_data;
    if (!app_data.isValid())
        return fail(QStringLiteral("cannot create a temporary folder"));
    // Has to be set before the MainWindow is made, or the window would start from the user's own
    // preferences.
    qputenv("APPDATA", QFile::encodeName(app_data.path()));

    SimulatedControllerOptions options;
    options.address = QHostAddress(sim_address);
    // Port 0 takes any free port, so the tool does not clash with a controller already running;
    // the chosen ports are passed on below, after listen().
    options.port = 0;
    options.password = sim_password;
    options.timeline = true;
    options.timeline_interval_ms = 150;
    options.ssh = true;
    options.ssh_port = 0;
    SimulatedController sim(options);
    QString error;
    if (!sim.listen(&error))
        return fail(QStringLiteral("the simulated controller did not start: %1").arg(error));
    // Read by the window's connection object when it is made.
    qputenv("ORVANE_RPC_PORT", QByteArray::number(sim.port()));
    qputenv("ORVANE_SSH_PORT", QByteArray::number(sim.ssh_port()));

    // Declared after `sim`, so it is destroyed first and the controller outlives the window that
    // is connected to it.
    MainWindow window;
    // The icon is set once the window has been painted.
    if (!QTest::qWaitFor([&] { return !window.windowIcon().availableSizes().isEmpty(); }, 5000))
        return fail(QStringLiteral("the window icon was not found in %1").arg(window.icons_path));
    // findText() gives -1 when there is no such entry. The index is kept because the last shot
    // returns to this palette.
    const int dark_index = window.palette_cmb->findText(QStringLiteral("dark"));
    if (dark_index < 0)
        return fail(QStringLiteral("there is no \"dark\" palette"));
    window.palette_cmb->setCurrentIndex(dark_index);
    window.show_debug_chk->setChecked(true);
    window.on_debug_chk(true);

    int timeline_messages = 0;
    // Connected before on_connect(), so that messages are counted from the start of the link. A
    // "method" member marks a notification; replies to the window's own requests carry none and
    // are not counted.
    QObject::connect(&window.client->signals, &WorkerSignals::received, &window,
                     [&timeline_messages](const Json& message) {
                         if (message.is_object() && message.contains("method"))
                             ++timeline_messages;
                     });

    window.ip_history->setEditText(sim_address);
    window.username_txt->setText(QStringLiteral("admin"));
    window.password_txt->setText(sim_password);
    window.on_connect();

    // All three must hold at once: the link is up, the debug pane has at least 7 rows (more than
    // wanted_debug_lines), and enough timeline messages have come in to fill the monitor.
    const auto ready = [&] {
        return window.status_label->text() == state_text(OrvaneClientState::CONNECTED) &&
               window.debug_txt->row_count() > wanted_debug_lines &&
               timeline_messages >= wanted_timeline_messages;
    };
    if (!QTest::qWaitFor(ready, connect_timeout_ms))
        return fail(QStringLiteral("not ready in time: status \"%1\", %2 debug lines, "
                                   "%3 timeline messages")
                        .arg(window.status_label->text())
                        .arg(window.debug_txt->row_count())
                        .arg(timeline_messages));
    QTest::qWait(300); // pending layout, style and paint work settles before a grab

    // Each theme with the Programs tab, then with the Devices tab.
    const auto shoot_both_tabs = [&](const QString& theme) {
        // The wait after each switch lets the event loop lay out and paint the new tab before it
        // is grabbed. For "dark" this writes main-window-dark.png and
        // main-window-dark-devices.png.
        window.tab_selector->setCurrentWidget(window.programs_tab);
        QTest::qWait(300);
        if (!save_shot(window, out_dir, QStringLiteral("main-window-%1.png").arg(theme), &error))
            return false;
        window.tab_selector->setCurrentWidget(window.devices_tab);
        QTest::qWait(300);
        return save_shot(window, out_dir, QStringLiteral("main-window-%1-devices.png").arg(theme),
                         &error);
    };
    if (!shoot_both_tabs(QStringLiteral("dark")))
        return fail(error);

    // Daily use: an upload's outcome in the status bar, the program list
    // filtered, and the preview of the next upload.
    QTemporaryDir program_folder;
    const QDir program(program_folder.path());
    // Creates the parent folder first, since opening a file for writing does not: "lib/pumps.py"
    // needs "lib". A short write counts as a failure.
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(program.filePath(name)).path());
        QFile file(program.filePath(name));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    // debug.log and build/cache.bin match the two patterns in .uploadignore, so the folder holds
    // both files to upload and files to leave out. The chain stops at the first write that fails.
    if (!write("program.json",
               R"({"id": "pump-station-control", "name": "Pump station control"})") ||
        !write("main.py", QByteArray(2400, '#')) || !write("lib/pumps.py", QByteArray(5100, '#')) ||
        !write("lib/curves.csv", QByteArray(12800, '1')) ||
        !write(".uploadignore", "*.log\nbuild/\n") || !write("debug.log", "x") ||
        !write("build/cache.bin", "x"))
        return fail(QStringLiteral("cannot write the program folder"));
    // Stands in for the folder dialog, which would otherwise wait for a user; on_path() then
    // receives the temporary folder. It captures program_folder by reference, so that must live as
    // long as the dialog can be asked for.
    window.folder_dialog = [&](const QString&, const QString&) { return program_folder.path(); };
    window.on_path();
    // Runs once per theme, so it begins by putting the tab and the filter back to a known state.
    // It reports through `error`, which the caller prints.
    const auto shoot_daily_use = [&](const QString& theme) {
        window.tab_selector->setCurrentWidget(window.programs_tab);
        window.programs_filter_txt->clear();
        window.on_load();
        if (!QTest::qWaitFor(
                [&] { return window.statusbar->currentMessage().startsWith("Uploaded"); },
                connect_timeout_ms)) {
            error = QStringLiteral("the upload did not end: \"%1\"")
                        .arg(window.statusbar->currentMessage());
            return false;
        }
        // Set only after the upload has ended, so that one picture shows both the outcome in the
        // status bar and the filtered list.
        window.programs_filter_txt->setText(QStringLiteral("pump"));
        QTest::qWait(300);
        if (!save_shot(window, out_dir, QStringLiteral("daily-use-%1.png").arg(theme), &error))
            return false;
        window.show_files_btn->click();
        // upload_preview() may still be null right after the click, so the pointer is tested
        // before isVisible() on every poll.
        if (!QTest::qWaitFor([&] { return window.upload_preview() && window.upload_preview()->isVisible(); },
                             connect_timeout_ms)) {
            error = QStringLiteral("the upload preview did not open");
            return false;
        }
        QTest::qWait(300);
        const bool saved = save_shot(*window.upload_preview(), out_dir,
                                     QStringLiteral("upload-preview-%1.png").arg(theme), &error);
        window.upload_preview()->close(); // the next one is shown anew
        // Cleared so that later pictures of the Programs tab show the whole list again.
        window.programs_filter_txt->clear();
        return saved;
    };
    if (!shoot_daily_use(QStringLiteral("dark")))
        return fail(error);
    // Taken before the palette changes below, as this picture belongs to the dark set.
    window.tab_selector->setCurrentWidget(window.preferences_tab);
    QTest::qWait(300);
    if (!save_shot(window, out_dir, QStringLiteral("main-window-dark-preferences.png"), &error))
        return fail(error);
    // The light palette is chosen by position, unlike the dark one, so the text is checked
    // afterwards to keep the "light" file names true.
    window.palette_cmb->setCurrentIndex(0);
    if (window.palette_cmb->currentText() != QLatin1String("light"))
        return fail(QStringLiteral("the first palette is not \"light\""));
    if (!shoot_both_tabs(QStringLiteral("light")))
        return fail(error);
    if (!shoot_daily_use(QStringLiteral("light")))
        return fail(error);

    // The log tail window, with the controller's coloured log.
    window.on_log_tail_button();
    if (!window.log_tail_widget())
        return fail(QStringLiteral("the log tail window did not open"));
    const auto tail_lines = [&] { return window.log_tail_widget()->log_tail_txt->row_count(); };
    // Twelve rows are awaited so the picture is not of a nearly empty pane; on a timeout the
    // message says how many did arrive.
    if (!QTest::qWaitFor([&] { return tail_lines() >= 12; }, connect_timeout_ms))
        return fail(QStringLiteral("only %1 log tail lines arrived").arg(tail_lines()));
    QTest::qWait(300);
    if (!save_shot(*window.log_tail_widget(), out_dir, QStringLiteral("log-tail.png"), &error))
        return fail(error);

    // The API tool with a request sent and its reply shown.
    window.on_show_api_tool();
    APICommandsWidget* tool = window.api_tool_widget();
    tool->json_txt->setText(QStringLiteral(R"({"method": "devices", "params": []})"));
    tool->send_btn->click();
    // The reply comes over the socket after click() has returned, so the pane is polled until it
    // holds text.
    if (!QTest::qWaitFor([&] { return !tool->reply_txt->toPlainText().isEmpty(); },
                         connect_timeout_ms))
        return fail(QStringLiteral("the API tool showed no reply"));
    QTest::qWait(300);
    if (!save_shot(*tool, out_dir, QStringLiteral("api-tool.png"), &error))
        return fail(error);
    tool->close();

    // The main window while a dropped link is tried again: the controller
    // restarts and stays away for a while.
    window.palette_cmb->setCurrentIndex(dark_index);
    window.tab_selector->setCurrentWidget(window.programs_tab);
    // The controller must stay away until the third attempt is announced. If it came back sooner,
    // the window would reconnect and the wait below could miss the state it looks for.
    sim.restart(60000);
    if (!QTest::qWaitFor(
            [&] {
                // Both labels are needed: the status word alone would already match on an earlier
                // attempt, and the picture is meant to show the attempt count.
                return window.status_label->text() == QLatin1String("Reconnecting") &&
                       window.statusbar->currentMessage().contains(QLatin1String("attempt 3"));
            },
            connect_timeout_ms))
        return fail(QStringLiteral("the window did not show the link being tried again"));
    QTest::qWait(300);
    if (!save_shot(window, out_dir, QStringLiteral("main-window-reconnecting.png"), &error))
        return fail(error);
    // Reached only when all twelve pictures are written: five dark, four light, the log tail, the
    // API tool and the reconnecting window.
    return 0;
}
