// Uploading and downloading programs through the real main window, headless
// and without sockets: the requests it hands to the connection object, the
// progress bar, and the folders it writes.
#include "file_contents.h"
#include "log_capture.h"
#include "logging.h"
#include "programs/ignore_rules.h"
#include "programs/upload_archive.h"
#include "unprivileged_files.h"
#include "upload/upload_preview.h"
#include "window_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProgressDialog>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// The id here is only a filler: acknowledge() copies this reply and overwrites the id with that of
// the request sent last. Status 0 stands for acceptance, while the refusal test answers with
// status 1 and a reason.
const Json acknowledgement = {{"id", 1}, {"result", {{"status", 0}}}};

// A program folder whose archive takes a few slices.
void make_program(const QString& folder, const QByteArray& id = R"("demo")")
{
    // The id is raw JSON text, quotes included, so the default gives {"id": "demo"} and a caller
    // passing two bare quotes gets an empty id.
    write_file(QDir(folder).filePath("program.json"), R"({"id": )" + id + "}");
    QByteArray noise; // does not compress: the archive takes three slices
    // A fixed seed makes the noise the same on every run, so the archive's size and the number of
    // slices do not vary between runs.
    quint32 state = 12345;
    for (int i = 0; i < 9000; ++i) {
        state = state * 1664525u + 1013904223u;
        // Takes the top byte of the state, because the low bits of such a generator repeat with
        // short periods and would compress. 9000 bytes that stay about 9000 need three slices of
        // 4000.
        noise.append(char(state >> 24));
    }
    write_file(QDir(folder).filePath("lib/data.bin"), noise);
}

QStringList methods_since(const MainWindow& window, qint64 since)
{
    // message_id is the id the next request will get, so the range since up to message_id, end
    // excluded, covers what was sent after the caller noted since. An empty list therefore means
    // that nothing was sent.
    QStringList methods;
    for (qint64 id = since; id < window.client->message_id; ++id)
        methods << QString::fromStdString(window.session->requests().value(id).value("method", ""));
    return methods;
}

// Packing and unpacking run on threads of their own: waits till they ended.
bool files_done(const MainWindow& window)
{
    // qWaitFor runs the event loop while it waits, so results queued for the window's thread are
    // delivered meanwhile. It returns false after 10 seconds, which is why callers wrap it in
    // QVERIFY.
    return QTest::qWaitFor([&] { return !window.busy_with_files(); }, 10000);
}

// The program id is read on a thread of its own: waits till it was.
bool id_read(const MainWindow& window)
{
    return QTest::qWaitFor([&] { return !window.reading_program_id(); }, 10000);
}

// The folder's watch is set up on a thread of its own: waits till it was.
bool watch_ready(const MainWindow& window, int timeout_ms = 10000)
{
    // The timeout is a parameter because listing a folder of 100,000 files may outlast the usual
    // 10 seconds; that test passes 60000.
    return QTest::qWaitFor([&] { return !window.program_file_path_watcher().listing(); }, timeout_ms);
}

// `count` empty files f0, f1, ... in `folder`.
bool make_empty_files(const QString& folder, int count)
{
    for (int i = 0; i < count; ++i) {
        const QByteArray path = QFile::encodeName(QStringLiteral("%1/f%2").arg(folder).arg(i));
        // Plain system calls keep the cost of 100,000 files low. Without O_TRUNC an existing file
        // would keep its content, so the files are empty only in a folder that has no such names
        // yet.
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        // Stops at the first failure and leaves the files made so far; the caller's temporary
        // folder removes them.
        if (fd < 0)
            return false;
        ::close(fd);
    }
    return true;
}

// Acknowledges the request sent last, as the controller would, each time.
void acknowledge(MainWindow& window, int times = 1)
{
    // The id is worked out anew in each round, since the window may answer an acknowledgement by
    // sending its next request at once. When it sends nothing, the following rounds acknowledge
    // the same id again.
    for (int i = 0; i < times; ++i) {
        Json reply = acknowledgement;
        reply["id"] = window.client->message_id - 1;
        Q_EMIT window.client->signals.received(reply);
    }
}

} // namespace

// Drives a real main window through its buttons and slots, and checks which requests it numbers
// and keeps, what the bar, label and status line show, and what lands on disk. Each row gets a
// fresh preferences folder, program folder and window from init(). A test sets chosen, which the
// replaced folder dialog returns, notes message_id, acts, waits for the background work and then
// plays the controller by emitting replies. Waiting before comparing matters, because reading the
// id, packing, unpacking and setting up the watch all finish later than the call that starts them.
class TestMainWindowUpload : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before every test function and every data row. A QVERIFY that fails here keeps that
    // test's body from running.
    void init()
    {
        // Has to exist before open_window(), so that the window reads and saves its preferences in
        // this folder.
        appdata = std::make_unique<AppDataFolder>();
        QVERIFY(appdata->is_valid());
        programs = std::make_unique<QTemporaryDir>();
        QVERIFY(programs->isValid());
        window = open_window();
        // Replaces the modal dialog, which would block a test with nobody to answer it. The lambda
        // reads chosen when it is called, so a test can set it later; an empty string counts as a
        // cancelled dialog.
        window->folder_dialog = [this](const QString& caption, const QString&) {
            captions << caption;
            return chosen;
        };
        // The test object lives through all tests, so what the previous one left in these two
        // members must be cleared.
        captions.clear();
        chosen.clear();
    }
    // Destroys the window while its preferences and program folder still exist; init() replaces
    // those two only for the next test.
    void cleanup() { window.reset(); }

    void choosing_a_folder_data()
    {
        QTest::addColumn<QByteArray>("manifest");
        QTest::addColumn<QString>("color");
        QTest::newRow("an id: green") << QByteArray(R"({"id": "p"})") << "#449545";
        // An empty id counts as readable here and turns the label green, yet an upload with it is
        // refused, as the "empty id" row of nothing_sent() shows.
        QTest::newRow("an empty id: green") << QByteArray(R"({"id": ""})") << "#449545";
        QTest::newRow("a byte-order mark: red")
            << QByteArray("\xEF\xBB\xBF{\"id\": \"p\"}") << "#F85149";
        QTest::newRow("no id: red") << QByteArray(R"({"name": "p"})") << "#F85149";
    }
    void choosing_a_folder()
    {
        QFETCH(QByteArray, manifest);
        QFETCH(QString, color);
        QVERIFY(write_file(programs->filePath("program.json"), manifest));
        chosen = programs->path();
        // Set up before the click, so that a line logged by the reading thread is caught however
        // early it comes.
        LogCapture log({"MainWindow"});
        QTest::mouseClick(window->select_folder_btn, Qt::LeftButton);
        QCOMPARE(captions, QStringList{"Select Folder"});
        QCOMPARE(window->program_file_path_txt->text(), programs->path());
        // The id is read off the window's thread: the colour follows.
        QVERIFY(id_read(*window));
        QCOMPARE(window->program_file_path_txt->styleSheet(), "color: " + color);
        QCOMPARE(appdata->saved_preferences().program_path, programs->path());
        // A red label comes with one line in the log, a green one with none.
        QCOMPARE(log.lines().filter("Unable to get program ID").size(), color == "#F85149" ? 1 : 0);
        // The folder is watched as a whole, program.json with it.
        QVERIFY(watch_ready(*window));
        QVERIFY(window->program_file_path_watcher().folders().contains(programs->path()));
    }

    // A program.json that is a pipe, a link to a device, far too big or a
    // folder neither holds the window (at start or when the folder is chosen)
    // nor fills its memory: the label turns red and the line says why.
    void a_program_json_that_is_no_plain_file_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("at_start");
        QTest::addColumn<QString>("why");
        // Each kind of file is tried on both paths that read it: choosing the folder, and opening
        // a window that remembers it from its preferences.
        for (const bool at_start : {false, true}) {
            const char* when = at_start ? "at start" : "when chosen";
            QTest::addRow("a named pipe, %s", when) << "fifo" << at_start << "not a regular file";
            QTest::addRow("a link to /dev/zero, %s", when)
                << "zero" << at_start << "a link: its target is outside the program folder";
            QTest::addRow("2 MiB, %s", when)
                << "big" << at_start << "larger than the 1048576 bytes allowed";
            QTest::addRow("a folder, %s", when) << "folder" << at_start << "not a regular file";
        }
    }
    void a_program_json_that_is_no_plain_file()
    {
        QFETCH(QString, kind);
        QFETCH(bool, at_start);
        QFETCH(QString, why);
        const QString manifest = programs->filePath("program.json");
        if (at_start) {
            // Chosen in an earlier run, while it was fine.
            make_program(programs->path());
            chosen = programs->path();
            window->on_path();
            // Saving is waited for because the next window learns the folder from the preferences
            // alone. The first window is then destroyed before its manifest is swapped for the odd
            // one.
            QTRY_COMPARE(appdata->saved_preferences().program_path, programs->path());
            window.reset();
        }
        // The result is ignored on purpose: when the folder is only chosen later, there is no
        // program.json yet to remove.
        QFile::remove(manifest);
        const QByteArray native = QFile::encodeName(manifest);
        // Opening a pipe for reading normally blocks until a writer comes, and /dev/zero has no
        // end. The big file holds 2 << 20 = 2097152 bytes of padding, twice the 1048576 allowed,
        // and is otherwise valid JSON.
        if (kind == "fifo")
            QCOMPARE(::mkfifo(native.constData(), 0600), 0);
        else if (kind == "zero")
            QCOMPARE(::symlink("/dev/zero", native.constData()), 0);
        else if (kind == "big")
            QVERIFY(write_file(manifest,
                               "{\"id\": \"p\", \"pad\": \"" + QByteArray(2 << 20, 'a') + "\"}"));
        else
            QVERIFY(QDir().mkpath(manifest));

        // Must start before the window is opened, or the line logged at start would be missed.
        LogCapture log({"MainWindow"});
        if (at_start) {
            window = open_window();
        } else {
            chosen = programs->path();
            window->on_path();
        }
        QCOMPARE(window->program_file_path_txt->text(), programs->path());
        // This wait is the real check for the pipe and the device: a reader stuck on either would
        // let it time out.
        QVERIFY(id_read(*window));
        QCOMPARE(window->program_file_path_txt->styleSheet(), "color: #F85149");
        QCOMPARE(log.lines().filter("Unable to get program ID").value(0),
                 "CRITICAL Unable to get program ID from program.json: " + manifest + ": " + why);

        // An upload says the same and sends nothing.
        const qint64 since = window->client->message_id;
        // No dialog is needed, as the window already has its folder. The upload has to find the
        // bad manifest by itself and report it in the status bar.
        window->on_load();
        QVERIFY(files_done(*window));
        QCOMPARE(methods_since(*window, since), QStringList());
        QCOMPARE(window->statusbar->currentMessage(),
                 "Not uploaded: the folder's program.json gives no program id");
    }

    // A deep folder is shown cut in the middle, whole in its tooltip, and
    // never widens the window.
    void a_long_folder_keeps_the_window_width()
    {
        // The width is only meaningful once the window is laid out and on screen, so this comes
        // before it is measured.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QCoreApplication::processEvents();
        const int width = window->width();
        // Each round adds 26 characters, so a path of 20 grows in 11 rounds to 306. Many short
        // names are used because file systems limit the length of a single one.
        QString deep = programs->path();
        while (deep.size() < 300)
            deep += "/a_folder_with_a_long_name";
        QVERIFY(QDir().mkpath(deep));
        make_program(deep);
        chosen = deep;
        window->on_path();
        QCoreApplication::processEvents();
        // The label's text stays the whole path; only its drawing is shortened, so code that reads
        // the text gets a usable folder.
        QCOMPARE(window->program_file_path_txt->text(), deep);
        QCOMPARE(window->program_file_path_txt->toolTip(), deep);
        QCOMPARE(window->width(), width);
        // A minimum hint above the old width would let a later layout widen the window even though
        // it has not grown yet.
        QVERIFY(window->minimumSizeHint().width() <= width);
    }

    // "Show Files" lists what the next upload holds, with sizes and the
    // total, and what .uploadignore leaves out with its rule; nothing is sent.
    void show_files_lists_the_next_upload()
    {
        make_program(programs->path());
        QVERIFY(write_file(programs->filePath(".uploadignore"), "# build output\n*.log\n"));
        QVERIFY(write_file(programs->filePath("run.log"), "x"));
        chosen = programs->path();
        window->on_path();
        const qint64 since = window->client->message_id;
        window->show_files_btn->click();
        // The preview appears only after the folder has been listed, so it is polled for rather
        // than expected straight after the click.
        QTRY_VERIFY(window->upload_preview());
        QVERIFY(window->upload_preview()->isVisible());
        QVERIFY(window->upload_preview()->screen()->availableGeometry().contains(
            window->upload_preview()->frameGeometry()));

        QCOMPARE(unnamed_controls(window->upload_preview()), QStringList());
        const QTreeWidget* tree = window->upload_preview()->files_tree;
        QCOMPARE(tree->topLevelItemCount(), 2);
        const QTreeWidgetItem* kept = tree->topLevelItem(0);
        QCOMPARE(kept->text(0), "Uploaded (3)");
        QStringList paths;
        for (int i = 0; i < kept->childCount(); ++i)
            paths << kept->child(i)->text(0);
        // Sorting takes the tree's own order out of the check. The .uploadignore file is itself
        // uploaded, which makes three files with program.json and lib/data.bin.
        paths.sort();
        QCOMPARE(paths, (QStringList{".uploadignore", "lib/data.bin", "program.json"}));
        const QTreeWidgetItem* left_out = tree->topLevelItem(1);
        QCOMPARE(left_out->text(0), "Left out (1)");
        QCOMPARE(left_out->child(0)->text(0), "run.log");
        QCOMPARE(left_out->child(0)->text(1), ".uploadignore line 2: *.log");
        QVERIFY2(window->statusbar->currentMessage().startsWith("The next upload holds 3 files ("),
                 qPrintable(window->statusbar->currentMessage()));
        QCOMPARE(methods_since(*window, since), QStringList());
    }

    // uploadStart, a slice per acknowledgement, then uploadEnd; the bar follows.
    void upload_exchange()
    {
        make_program(programs->path());
        chosen = programs->path();
        // on_path() was not called, so the click on the upload button also has to ask for the
        // folder through the replaced dialog.
        const qint64 since = window->client->message_id;
        QTest::mouseClick(window->load_btn, Qt::LeftButton);
        QVERIFY(files_done(*window));
        QCOMPARE(methods_since(*window, since), QStringList{"uploadStart"});
        QVERIFY(window->upload_progress->isVisibleTo(window.get()));
        QVERIFY(window->findChild<QPushButton*>("upload_cancel_btn")->isVisibleTo(window.get()));
        // since is the id of uploadStart itself, whose second parameter is the archive's length in
        // bytes.
        const qint64 length = window->session->requests().value(since)["params"][1].get<qint64>();
        // Rounds up to whole slices of 4000 bytes: a length of 9400 gives 13399 / 4000 = 3, and
        // one of 8000 gives 11999 / 4000 = 2.
        const int slices = int((length + 3999) / 4000);
        QVERIFY(slices >= 2);

        QList<int> shown;
        // The first acknowledgement answers uploadStart and brings out slice 1, the next brings
        // out slice 2, and so on. After as many rounds as there are slices the last one is sent
        // but not yet acknowledged, and the bar already reads 100.
        for (int slice = 0; slice < slices; ++slice) {
            acknowledge(*window);
            shown << window->upload_progress->value();
        }
        QCOMPARE(shown.last(), 100);
        QVERIFY(window->upload_progress->isVisibleTo(window.get()));
        // A refusal under another request's id and a log message without an id must neither end
        // the upload nor move it on; otherwise the list of methods compared below would differ.
        Q_EMIT window->client->signals.received({{"id", 2}, {"result", {{"status", 1}}}});
        Q_EMIT window->client->signals.received({{"method", "log"}, {"params", {}}});
        // One sends uploadEnd, the next acknowledges it and ends the upload;
        // the last finds no upload.
        acknowledge(*window, 3);
        QStringList expected{"uploadStart"};
        for (int slice = 0; slice < slices; ++slice)
            expected << "uploadSlice";
        expected << "uploadEnd";
        QCOMPARE(methods_since(*window, since), expected);
        // A slice is kept for routing without its bytes.
        QCOMPARE(window->session->requests().value(since + 1)["params"].size(), std::size_t(3));
        QVERIFY(!window->upload_progress->isVisibleTo(window.get()));
        QVERIFY(!window->findChild<QPushButton*>("upload_cancel_btn")->isVisibleTo(window.get()));
        // The outcome: program id, files, size and time.
        const QString said = window->statusbar->currentMessage();
        QVERIFY2(
            QRegularExpression(
                R"(^Uploaded "demo": \d+ files, [\d.]+ (bytes|KiB|MiB) in (\d+ ms|\d+\.\d s)$)")
                .match(said)
                .hasMatch(),
            qPrintable(said));
    }

    // The upload is done when the controller took the whole program: a
    // refusal of its end is a failure, not "Uploaded".
    void refused_end_is_a_failure()
    {
        make_program(programs->path());
        chosen = programs->path();
        const qint64 since = window->client->message_id;
        QTest::mouseClick(window->load_btn, Qt::LeftButton);
        QVERIFY(files_done(*window));
        // The limit of 50 turns an upload that stopped advancing into a failed check below instead
        // of an endless loop.
        for (int step = 0; step < 50 && !methods_since(*window, since).contains("uploadEnd");
             ++step)
            acknowledge(*window);
        QVERIFY(methods_since(*window, since).endsWith("uploadEnd"));
        QVERIFY(window->upload_progress->isVisibleTo(window.get()));
        // Answers uploadEnd, the request sent last, with a status other than 0. The reason has to
        // reach the status bar word for word.
        Q_EMIT window->client->signals.received(
            {{"id", window->client->message_id - 1},
             {"result", {{"status", 1}, {"reason", "The archive is unusable"}}}});
        QCOMPARE(window->statusbar->currentMessage(),
                 "Upload refused by the controller: The archive is unusable");
        QVERIFY(!window->upload_progress->isVisibleTo(window.get()));
    }

    // A burst of requests while one runs gives exactly one more upload, after it.
    void one_upload_at_a_time()
    {
        make_program(programs->path());
        chosen = programs->path();
        window->on_path();
        const qint64 since = window->client->message_id;
        // The first call starts an upload; the other four find it running and together leave a
        // single one waiting.
        for (int i = 0; i < 5; ++i)
            window->on_load();
        QVERIFY(files_done(*window));
        QCOMPARE(methods_since(*window, since), QStringList{"uploadStart"});
        for (int step = 0; step < 20 && !methods_since(*window, since).contains("uploadEnd");
             ++step)
            acknowledge(*window);
        QVERIFY(methods_since(*window, since).endsWith("uploadEnd"));
        acknowledge(*window); // the controller took the whole program
        // The waiting upload does not start inside the acknowledgement but later from the event
        // loop, so the count is still 1 here and reaches 2 in the polled check.
        QCOMPARE(methods_since(*window, since).count("uploadStart"), 1);
        QTRY_COMPARE(methods_since(*window, since).count("uploadStart"), 2);
        // Gives a wrongly queued third upload time to show itself before the count is checked
        // again.
        QTest::qWait(20);
        QCOMPARE(methods_since(*window, since).count("uploadStart"), 2);
    }

    void given_up_data()
    {
        QTest::addColumn<bool>("cancel"); // else the link goes down
        QTest::newRow("cancelled") << true;
        QTest::newRow("link down") << false;
    }
    // A given-up upload sends nothing more, whatever acknowledgements follow,
    // and the one waiting behind it goes too.
    void given_up()
    {
        QFETCH(bool, cancel);
        make_program(programs->path());
        chosen = programs->path();
        window->on_path();
        window->on_load();
        QVERIFY(files_done(*window));
        // Moves the upload past uploadStart, so it is given up with a slice on its way.
        acknowledge(*window);
        window->on_load(); // waits
        LogCapture log({"MainWindow"});
        // Noted after the first upload's requests and the waiting call, so whatever appears from
        // here on was sent after giving up.
        const qint64 since = window->client->message_id;
        if (cancel)
            QTest::mouseClick(window->findChild<QPushButton*>("upload_cancel_btn"), Qt::LeftButton);
        else
            window->connection_status(OrvaneClientState::DISCONNECTED);
        QVERIFY(!window->upload_progress->isVisibleTo(window.get()));
        QCOMPARE(log.lines()
                     .filter(cancel ? R"(Upload of "demo" cancelled)"
                                    : R"(Upload of "demo" given up: the link went down)")
                     .size(),
                 1);
        QCOMPARE(window->statusbar->currentMessage(),
                 cancel ? "Upload cancelled" : "Upload given up: the link went down");
        // Nothing new is sent, so all five acknowledge the same last request. The short wait
        // afterwards would let the waiting upload start, had it not been dropped.
        acknowledge(*window, 5);
        QTest::qWait(20);
        QCOMPARE(methods_since(*window, since), QStringList());
    }

    // Packing runs beside the window, its bar moving to and fro; Cancel stops
    // it before anything is sent.
    void packing_is_cancelled()
    {
        make_program(programs->path());
        // So many files keep the packing thread busy long enough for the click on Cancel to arrive
        // while it still runs.
        for (int i = 0; i < 20000; ++i)
            QVERIFY(write_file(programs->filePath(QStringLiteral("many/f%1.txt").arg(i)), "x"));
        chosen = programs->path();
        window->on_path();
        LogCapture log({"MainWindow"});
        const qint64 since = window->client->message_id;
        window->on_load();
        QVERIFY(window->busy_with_files());
        QVERIFY(window->upload_progress->isVisibleTo(window.get()));
        // A maximum of 0 makes a QProgressBar show its busy animation, as no share of the work is
        // known while packing. Once slices are sent the maximum is back at 100.
        QCOMPARE(window->upload_progress->maximum(), 0);
        window->findChild<QPushButton*>("upload_cancel_btn")->click();
        QVERIFY(files_done(*window));
        QCOMPARE(methods_since(*window, since), QStringList());
        QVERIFY(!window->upload_progress->isVisibleTo(window.get()));
        QCOMPARE(log.lines().filter("Packing of the program folder cancelled").size(), 1);
        QCOMPARE(window->statusbar->currentMessage(), "Upload cancelled");
        // The next upload packs and goes as usual.
        window->on_load();
        // Shows that the cancel request does not linger: a flag left set would stop this second
        // packing too.
        QVERIFY(files_done(*window));
        QCOMPARE(methods_since(*window, since), QStringList{"uploadStart"});
        QCOMPARE(window->upload_progress->maximum(), 100);
    }

    void nothing_sent_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("line");   // a line that must be logged
        QTest::addColumn<bool>("bar");       // shown at 0 afterwards
        QTest::addColumn<QString>("status"); // how the status bar's line starts, or empty
        // An empty id and a missing program.json end with the same status line, but only the
        // missing file must also log a line.
        const QString no_id = "Not uploaded: the folder's program.json gives no program id";
        QTest::newRow("no folder, dialog cancelled") << "none"
                                                     << "" << false << "";
        QTest::newRow("empty id") << "empty id"
                                  << "" << true << no_id;
        QTest::newRow("unreadable file") << "unreadable"
                                         << "Unable to pack the program folder: " << false
                                         << "Not uploaded: " + programs_placeholder;
        QTest::newRow("no program.json") << "no manifest"
                                         << "Unable to get program ID" << true << no_id;
    }
    void nothing_sent()
    {
        QFETCH(QString, setup);
        QFETCH(QString, line);
        QFETCH(bool, bar);
        QFETCH(QString, status);
        // The expected text holds a placeholder because Qt Test calls the _data function before
        // init() has made this row's folder.
        status.replace(programs_placeholder, programs->path());
        if (setup != "none") {
            make_program(programs->path(), setup == "empty id" ? R"("")" : R"("demo")");
            if (setup == "unreadable") {
                QVERIFY(write_file(programs->filePath("lib/x.py"), "print(1)\n"));
                // A QTemporaryDir is open to its owner alone. Without this the unprivileged user
                // would already fail at the folder, and the error would not name lib/x.py.
                QVERIFY(::chmod(QFile::encodeName(programs->path()).constData(), 0755) == 0);
                QVERIFY(UnprivilegedFiles::deny_reading(programs->filePath("lib/x.py")));
            }
            if (setup == "no manifest")
                QVERIFY(QFile::remove(programs->filePath("program.json")));
            chosen = programs->path();
            window->on_path();
        }
        LogCapture log({"MainWindow"});
        const qint64 since = window->client->message_id;
        // Held in an optional so that the lowered rights cover just the upload: they start after
        // the files are prepared and end before the results are checked.
        std::optional<UnprivilegedFiles> unprivileged;
        if (setup == "unreadable") {
            unprivileged.emplace();
            if (!unprivileged->works())
                QSKIP("cannot open files as an unprivileged user here");
        }
        // With no folder chosen this opens the dialog, which returns an empty path here, and the
        // upload ends without a word in the status bar.
        window->on_load();
        QVERIFY(files_done(*window));
        unprivileged.reset();
        QCOMPARE(methods_since(*window, since), QStringList());
        QCOMPARE(window->upload_progress->isVisibleTo(window.get()), bar);
        if (!line.isEmpty())
            QCOMPARE(log.lines().filter(line).size(), 1);
        // The logged line has to name the file that could not be read, not just the folder.
        if (setup == "unreadable")
            QVERIFY(log.lines().filter(line).value(0).contains("lib/x.py"));
        const QString said = window->statusbar->currentMessage();
        QVERIFY2(status.isEmpty() ? said.isEmpty() : said.startsWith(status), qPrintable(said));
    }

    void auto_load()
    {
        make_program(programs->path());
        chosen = programs->path();
        window->on_path();
        const qint64 since = window->client->message_id;
        // The slot is called directly, without a change on disk, so this checks the tick box
        // alone: while it is off, a change sends nothing.
        window->on_file_change(programs->filePath("program.json"));
        QCOMPARE(methods_since(*window, since), QStringList());

        QTest::mouseClick(window->auto_load_chk, Qt::LeftButton);
        QVERIFY(appdata->saved_preferences().auto_load);
        window->on_file_change(programs->filePath("lib"));
        QVERIFY(files_done(*window));
        QCOMPARE(methods_since(*window, since), QStringList{"uploadStart"});

        // Another folder: the first one's entries are no longer watched.
        QTemporaryDir other;
        make_program(other.path());
        chosen = other.path();
        window->on_path();
        QVERIFY(watch_ready(*window));
        const QStringList watched = window->program_file_path_watcher().folders();
        QVERIFY(!watched.isEmpty());
        // The slash matters: without it a sibling such as /tmp/ab would pass as lying inside
        // /tmp/a.
        for (const QString& path : watched)
            QVERIFY2(path == other.path() || path.startsWith(other.path() + "/"), qPrintable(path));
    }

    // Real changes on disk, in the folder or in a subfolder, each start an
    // upload while auto-load is ticked.
    void auto_load_on_changes_on_disk_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("program.json written in place") << "program.json";
        QTest::newRow("a file of a subfolder written in place") << "lib/data.bin";
        QTest::newRow("a file added to a subfolder") << "lib/new.js";
        QTest::newRow("a file added to the folder") << "main.py";
    }
    void auto_load_on_changes_on_disk()
    {
        QFETCH(QString, change);
        make_program(programs->path());
        chosen = programs->path();
        window->on_path();
        // A change made before the watch is ready would go unnoticed, so the file must not be
        // touched earlier.
        QVERIFY(watch_ready(*window));
        QTest::mouseClick(window->auto_load_chk, Qt::LeftButton);
        const qint64 since = window->client->message_id;
        QFile file(programs->filePath(change));
        // ReadWrite creates a missing file but does not cut an existing one, so the same code
        // serves the rows that write and those that add.
        QVERIFY(file.open(QIODevice::ReadWrite));
        // Goes to the last byte, or to 0 in a new file. {"id": "demo"} has 14 bytes, so byte 13,
        // its closing brace, is overwritten with the same brace and the manifest stays valid JSON.
        QVERIFY(file.seek(file.size() ? file.size() - 1 : 0));
        QVERIFY(file.write(change == "program.json" ? "}" : "x") == 1);
        file.close();
        QTRY_COMPARE(methods_since(*window, since), QStringList{"uploadStart"});
    }

    // A folder of 100,000 files is chosen, and the window started with it,
    // without holding the window: its watch is set up off the window's thread
    // (one watch, for the folder, not one for each file). Then a change there
    // still starts an upload.
    void a_folder_of_100000_files()
    {
        make_program(programs->path());
        const QString many = programs->filePath("many");
        // This subfolder stays empty, as the 100,000 files go into the program folder itself. It
        // is there to be counted among the watched folders.
        QVERIFY(QDir().mkpath(many));
        QVERIFY(make_empty_files(programs->path(), 100000));
        chosen = programs->path();
        QElapsedTimer held;
        held.start();
        window->on_path();
        // Measures only how long the call kept the window's thread; the listing that goes on
        // elsewhere is waited for afterwards and not counted.
        const qint64 choosing_ms = held.elapsed();
        QVERIFY(watch_ready(*window, 60000));
        // The window opened next finds the folder only through the saved preference, so it must be
        // written before this window goes.
        QTRY_COMPARE(appdata->saved_preferences().program_path, programs->path());

        window.reset();
        held.restart();
        window = open_window();
        const qint64 starting_ms = held.elapsed();
        qInfo("choosing the folder held the window %lld ms, starting with it %lld ms", choosing_ms,
              starting_ms);
        // Each held it for 44 s when every entry had its own watch.
        QVERIFY2(choosing_ms < 1000, qPrintable(QString::number(choosing_ms)));
        QVERIFY(watch_ready(*window, 60000));
        QCOMPARE(window->program_file_path_watcher().folders().size(), 3); // the folder, lib, many
        QTest::mouseClick(window->auto_load_chk, Qt::LeftButton);
        const qint64 since = window->client->message_id;
        // f99999 is the last of the files made, f0 being the first. Its change has to be noticed
        // through the folder's watch, as files have none of their own.
        QVERIFY(write_file(programs->filePath("f99999"), "changed"));
        // Allows 30 seconds, because uploadStart comes only after all 100,000 files have been
        // packed.
        QTRY_COMPARE_WITH_TIMEOUT(methods_since(*window, since), QStringList{"uploadStart"}, 30000);
    }

    void download_data()
    {
        QTest::addColumn<QString>("reply"); // "archive", "error", "not json"
        QTest::addColumn<bool>("choose");   // the dialog returns a folder
        QTest::addColumn<bool>("written");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("status"); // how the status bar's line starts, or empty
        QTest::newRow("archive") << "archive" << true << true << ""
                                 << "Downloaded into " + programs_placeholder + "/pump";
        QTest::newRow("cancelled") << "archive" << false << false << ""
                                   << "";
        QTest::newRow("error reply") << "error" << true << false << ""
                                     << "Not downloaded: ";
        QTest::newRow("folder exists") << "folder exists" << true << false << ""
                                       << "Not downloaded: ";
        QTest::newRow("program.json not JSON")
            << "not json" << true << false << "CRITICAL Unable to read recv message: "
            << "Not downloaded: the program's program.json is not JSON";
    }
    void download()
    {
        QFETCH(QString, reply);
        QFETCH(bool, choose);
        QFETCH(bool, written);
        QFETCH(QString, line);
        QFETCH(QString, status);
        // The manifest's id is "pump" while the request below asks for "Pump": the folder made on
        // disk takes its name from the manifest, not from the request.
        make_program(programs->path(), R"("pump")");
        if (reply == "not json")
            write_file(programs->filePath("program.json"), "{id: pump");
        // The reply is built by the same packer that uploads use, so the row that succeeds also
        // proves that packing and unpacking fit together.
        const UploadArchive archive = build_upload_archive(programs->path(), IgnoreRules(QString()),
                                                           logging::named_logger("x"));
        QVERIFY(archive.error.isEmpty());

        QTemporaryDir target;
        status.replace(programs_placeholder, target.path());
        if (reply == "folder exists")
            QVERIFY(QDir(target.path()).mkdir("pump"));
        chosen = choose ? target.path() : QString();
        // A reply carries only an id, so the request must really be sent first for the window to
        // know that this result belongs to a download.
        window->client->send({{"method", "download"}, {"params", {"Pump"}}});
        const qint64 id = window->client->message_id - 1;
        LogCapture log({"MainWindow"});
        window->on_recv(reply == "error"
                            ? Json{{"id", id}, {"error", {{"code", -32004}, {"message", "no"}}}}
                            : Json{{"id", id}, {"result", archive.bytes.toBase64().toStdString()}});
        // Holds for every row, the error reply included: the window asks for a folder before it
        // judges what the reply contains.
        QCOMPARE(captions, QStringList{"Directory to store programs"});
        QVERIFY(files_done(*window));
        const QStringList made =
            QDir(target.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        // In the "folder exists" row the one entry is the folder the test made itself; in the
        // other rows that fail, nothing may be left behind.
        QCOMPARE(made, written || reply == "folder exists" ? QStringList{"pump"} : QStringList());
        const QString said = window->statusbar->currentMessage();
        QVERIFY2(status.isEmpty() ? said.isEmpty() : said.startsWith(status), qPrintable(said));
        if (written) {
            QFile copy(target.filePath("pump/lib/data.bin"));
            QVERIFY(copy.open(QIODevice::ReadOnly));
            QFile original(programs->filePath("lib/data.bin"));
            QVERIFY(original.open(QIODevice::ReadOnly));
            QCOMPARE(copy.readAll(), original.readAll());
        }
        if (!line.isEmpty())
            QCOMPARE(log.lines().filter(line).size(), 1);
    }

    // Unpacking runs beside the window with a progress dialog; its Cancel
    // stops before the next entry and says where the rest stayed.
    void unpacking_is_cancelled()
    {
        make_program(programs->path(), R"("pump")");
        for (int i = 0; i < 3000; ++i)
            QVERIFY(write_file(programs->filePath(QStringLiteral("many/f%1.txt").arg(i)), "x"));
        const UploadArchive archive = build_upload_archive(programs->path(), IgnoreRules(QString()),
                                                           logging::named_logger("x"));
        QVERIFY(archive.error.isEmpty());
        QTemporaryDir target;
        chosen = target.path();
        window->client->send({{"method", "download"}, {"params", {"Pump"}}});
        const qint64 id = window->client->message_id - 1;
        LogCapture log({"MainWindow"});
        window->on_recv(Json{{"id", id}, {"result", archive.bytes.toBase64().toStdString()}});
        // The dialog must exist as soon as on_recv() returns. Running the event loop first might
        // let the unpacking end before Cancel is pressed.
        auto* dialog = window->findChild<QProgressDialog*>("unpacking_progress");
        QVERIFY(dialog);
        QVERIFY(window->busy_with_files());
        // The dialog's push button is its Cancel button, so the first one found will do.
        dialog->findChild<QPushButton*>()->click();
        QVERIFY(files_done(*window));
        QVERIFY(!window->findChild<QProgressDialog*>("unpacking_progress"));
        const QStringList said = log.lines().filter("Download cancelled after ");
        QCOMPARE(said.size(), 1);
        QVERIFY2(said[0].endsWith("entries; what was unpacked stays in " + target.filePath("pump")),
                 qPrintable(said[0]));
        QDirIterator written(target.filePath("pump"), QDir::Files, QDirIterator::Subdirectories);
        // The archive holds 3000 small files, program.json and lib/data.bin, 3002 in all. Fewer on
        // disk proves that the unpacking stopped early; how many were written depends on timing.
        int files = 0;
        for (; written.hasNext(); written.next())
            ++files;
        QVERIFY2(files < 3002, qPrintable(QString::number(files)));
    }

private:
    // Stands for the folder of the test in expected lines.
    inline static const QString programs_placeholder = QStringLiteral("{folder}");
    // Declared before the window, and members are destroyed in reverse order, so the preferences
    // folder outlives a window that is still open when the test object goes.
    std::unique_ptr<AppDataFolder> appdata;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<QTemporaryDir> programs;
    // What the replaced folder dialog returns next; empty means that the user cancelled.
    QString chosen;
    // The captions of the dialogs opened since init(), in order, so a test can tell which dialog
    // was asked for and how often.
    QStringList captions;
};

// Supplies main() with the application object that widgets need. The .moc file is included below
// because the class with Q_OBJECT is defined in a .cpp file, not in a header.
QTEST_MAIN(TestMainWindowUpload)
#include "test_main_window_upload.moc"
