// The line recorder on real files: where lines go and what they look like
// there, rolling over, days, the folder's total, hostile names and planted
// links, failed writes and the pause after them, and lines from many threads.
#include "file_contents.h"
#include "record/line_recorder.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{

// The date the test clock starts on. day_text must name the same date, as it is used to build the
// file names that are expected.
const QDate day(2024, 3, 5);
const QString day_text = QStringLiteral("2024-03-05");

// The signals as the window would hear them: queued, on this thread.
struct Heard : QObject {
    QStringList failed;
    QStringList resumed;

    // The slots run when this thread processes its events, so the lists need no lock but stay
    // empty until a test waits or calls processEvents(). Tests create this object after the
    // recorder, so it is destroyed first and its connections go with it.
    explicit Heard(LineRecorder& recorder)
    {
        connect(
            &recorder, &LineRecorder::failed, this, [this](const QString& why) { failed << why; },
            Qt::QueuedConnection);
        connect(
            &recorder, &LineRecorder::resumed, this,
            [this](const QString& note) { resumed << note; }, Qt::QueuedConnection);
    }
};

// Every file, link and folder under `root`, relative to it, sorted.
QStringList entries_under(const QString& root)
{
    QStringList found;
    // Hidden and System make broken links and pipes show up too. Links to folders are listed but
    // not entered, as FollowSymlinks is not given.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(root).relativeFilePath(it.next());
    // The order of a directory listing is not defined, so it is sorted to be compared with fixed
    // lists.
    found.sort();
    return found;
}

// Sets the modification time of `path` itself (a link, not its target) to `age` seconds ago.
bool set_age(const QString& path, int age)
{
    // Access and modification time get the same second. Ages count from the system's real time,
    // not from the test clock, so they compare correctly with files the recorder has just written.
    struct timespec times[2] = {};
    times[0].tv_sec = times[1].tv_sec = ::time(nullptr) - age;
    const QByteArray native = QFile::encodeName(path);
    return ::utimensat(AT_FDCWD, native.constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// The target does not have to exist, which one of the planted links makes use of. A file already
// standing at the link's path makes this return false.
bool make_link(const QString& target, const QString& link)
{
    return QFile::link(target, link);
}

// The bytes a file should hold for these lines: UTF-8 with a line feed after each, the last
// included. An empty list gives no bytes.
QByteArray lines_of(const QStringList& lines)
{
    QByteArray bytes;
    for (const QString& line : lines)
        bytes += line.toUtf8() + '\n';
    return bytes;
}

} // namespace

class TestLineRecorder : public QObject
{
    Q_OBJECT

    std::atomic<qint64> now_ms{QDateTime(day, QTime(14, 2, 11)).toMSecsSinceEpoch()};

    // Reads now_ms anew at each call, so a recorder already running sees every change made by
    // set_now(). The value is atomic because the recorder may ask for the time from another
    // thread. It captures this test object, which outlives the recorders.
    LineRecorder::Clock clock()
    {
        return [this] { return QDateTime::fromMSecsSinceEpoch(now_ms); };
    }
    // Time does not pass by itself in these tests; the clock shows the same moment until this is
    // called again.
    void set_now(const QDateTime& now) { now_ms = now.toMSecsSinceEpoch(); }

    static QString log_path(const QString& folder, const QString& address,
                            const QString& name = QStringLiteral("monitor"), int number = 1)
    {
        return QStringLiteral("%1/%2/%3-%4%5.log")
            .arg(folder, address, name, day_text,
                 number > 1 ? QStringLiteral("-%1").arg(number) : QString());
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row, which undoes a clock moved
    // by the one before.
    void init() { set_now(QDateTime(day, QTime(14, 2, 11))); }

    // Each stream and address in its own file, in order, byte for byte.
    void lines_land_in_their_files()
    {
        // Declared before the recorder in these tests, so the recorder is destroyed and done with
        // its files before the folder is deleted.
        QTemporaryDir base;
        // Neither "deep" nor "rec" exists yet, so the recorder has to create the whole path.
        const QString folder = base.filePath("deep/rec");
        LineRecorder recorder(folder, {}, clock());
        recorder.record(RecordStream::Monitor, "10.0.0.7", "first");
        recorder.record(RecordStream::Tail, "10.0.0.7", "kern: link up");
        recorder.record(RecordStream::Monitor, "fd00::7", "Grüße, 温度 25 °C 🌡");
        // Each carriage return and line feed turns into one space, giving "a  b c", so one
        // recorded line cannot look like several in the file.
        recorder.record(RecordStream::Monitor, "10.0.0.7", "a\r\nb\nc");
        // An empty line is still a line: its file holds a single line feed.
        recorder.record(RecordStream::Tail, "fd00::7", "");
        recorder.record(RecordStream::Monitor, "10.0.0.7", "last");
        // The files are read straight after this, so flush() must not return before the lines are
        // written.
        recorder.flush();

        QCOMPARE(entries_under(folder),
                 (QStringList{"10.0.0.7", "10.0.0.7/monitor-2024-03-05.log",
                              "10.0.0.7/tail-2024-03-05.log", "fd00::7",
                              "fd00::7/monitor-2024-03-05.log", "fd00::7/tail-2024-03-05.log"}));
        QCOMPARE(read_file(log_path(folder, "10.0.0.7")), QByteArray("first\na  b c\nlast\n"));
        QCOMPARE(read_file(log_path(folder, "10.0.0.7", "tail")), QByteArray("kern: link up\n"));
        QCOMPARE(read_file(log_path(folder, "fd00::7")),
                 QStringLiteral("Grüße, 温度 25 °C 🌡\n").toUtf8());
        QCOMPARE(read_file(log_path(folder, "fd00::7", "tail")), QByteArray("\n"));

        // A later client goes on in the same file.
        LineRecorder again(folder, {}, clock());
        // The first recorder is still alive here, so the second one must append to a file that the
        // first has used, not start it afresh.
        again.record(RecordStream::Monitor, "10.0.0.7", "next run");
        again.flush();
        QCOMPARE(read_file(log_path(folder, "10.0.0.7")),
                 QByteArray("first\na  b c\nlast\nnext run\n"));
    }

    // Lines of 8 bytes, files of 20: two lines to a file; a line of 30 bytes
    // takes a fresh file of its own. However the lines come in batches.
    void rolls_over_data()
    {
        // The number of lines after which to flush; 0 means that no flush is called and the
        // destructor has to write everything.
        QTest::addColumn<int>("batch");
        QTest::newRow("one batch") << 0;
        QTest::newRow("a batch for each line") << 1;
        QTest::newRow("batches of three") << 3;
    }
    void rolls_over()
    {
        QFETCH(int, batch);
        QTemporaryDir base;
        const QString folder = base.path();
        RecordLimits limits;
        limits.file_bytes = 20;
        const QString oversized = QStringLiteral("an oversized line, 30 bytes.");
        QStringList lines;
        for (int i = 0; i < 10; ++i)
            lines << QStringLiteral("line %1").arg(i, 2, 10, QLatin1Char('0'));
        lines.insert(5, oversized);
        {
            LineRecorder recorder(folder, limits, clock());
            for (qsizetype i = 0; i < lines.size(); ++i) {
                recorder.record(RecordStream::Monitor, "10.0.0.7", lines[i]);
                if (batch > 0 && (i + 1) % batch == 0)
                    recorder.flush();
            }
        }
        const QList<QStringList> expected{
            {"line 00", "line 01"}, {"line 02", "line 03"}, {"line 04"}, {oversized},
            {"line 05", "line 06"}, {"line 07", "line 08"}, {"line 09"}};
        QStringList names;
        for (qsizetype i = 0; i < expected.size(); ++i) {
            const QString path = log_path(folder, "10.0.0.7", "monitor", int(i + 1));
            names << QFileInfo(path).fileName();
            QCOMPARE(read_file(path), lines_of(expected[i]));
        }
        // Compares the complete set of names, so a file too many, such as an empty one, fails the
        // test as well.
        QStringList present = QDir(folder + "/10.0.0.7").entryList(QDir::Files);
        present.sort();
        // Text order differs from the order of the numbers: "-2.log" sorts before ".log", so both
        // lists have to be sorted the same way.
        names.sort();
        QCOMPARE(present, names);

        // A new recorder goes on in the last file while it has room.
        LineRecorder recorder(folder, limits, clock());
        recorder.record(RecordStream::Monitor, "10.0.0.7", "line 10");
        recorder.flush();
        recorder.record(RecordStream::Monitor, "10.0.0.7", "line 11");
        recorder.flush();
        QCOMPARE(read_file(log_path(folder, "10.0.0.7", "monitor", 7)),
                 lines_of({"line 09", "line 10"}));
        QCOMPARE(read_file(log_path(folder, "10.0.0.7", "monitor", 8)), lines_of({"line 11"}));
    }

    // The clock's date when a line is written names its file.
    void midnight_starts_the_next_days_files()
    {
        QTemporaryDir base;
        LineRecorder recorder(base.path(), {}, clock());
        set_now(QDateTime(day, QTime(23, 59, 59, 900)));
        recorder.record(RecordStream::Monitor, "10.0.0.7", "late");
        recorder.record(RecordStream::Tail, "10.0.0.7", "late tail");
        // The flush comes before the clock moves, so the late lines are already written while it
        // still shows the first day.
        recorder.flush();
        set_now(QDateTime(day.addDays(1), QTime(0, 0, 0, 100)));
        recorder.record(RecordStream::Monitor, "10.0.0.7", "early");
        recorder.record(RecordStream::Tail, "10.0.0.7", "early tail");
        recorder.flush();
        // The paths are spelled out here because log_path() knows the first day only.
        const QString address = base.filePath("10.0.0.7");
        QCOMPARE(read_file(address + "/monitor-2024-03-05.log"), QByteArray("late\n"));
        QCOMPARE(read_file(address + "/tail-2024-03-05.log"), QByteArray("late tail\n"));
        QCOMPARE(read_file(address + "/monitor-2024-03-06.log"), QByteArray("early\n"));
        QCOMPARE(read_file(address + "/tail-2024-03-06.log"), QByteArray("early tail\n"));
    }

    // Past the folder's total the oldest recorded files go, by time, each time
    // a file is opened; never an open one, never anything else, never
    // through a link.
    void the_oldest_files_go_past_the_folders_total()
    {
        QTemporaryDir base;
        const QString folder = base.filePath("rec");
        const QString outside = base.filePath("outside");
        const QString address = folder + "/10.0.0.7";
        // Writes exactly the given number of bytes, the last one a line feed. The age is set after
        // the writing, which would otherwise reset it.
        const auto make = [](const QString& path, int bytes, int age) {
            return write_file(path, QByteArray(bytes - 1, 'x') + '\n') && set_age(path, age);
        };
        // The recorded files, 350 bytes.
        QVERIFY(make(address + "/monitor-2024-03-05.log", 50, 500)); // the oldest, continued
        QVERIFY(make(address + "/monitor-2024-03-01.log", 100, 400));
        // Lies under another address: the limit counts the files of all addresses together.
        QVERIFY(make(folder + "/host.b/tail-2024-03-01.log", 100, 300));
        QVERIFY(make(address + "/monitor-2024-03-02.log", 100, 200));
        // Others' files, all older.
        QVERIFY(make(address + "/notes.txt", 500, 1000));
        // Has a recorder's file name but lies directly in the recording folder instead of an
        // address folder, so it does not belong to the recorder.
        QVERIFY(make(folder + "/monitor-2024-01-01.log", 100, 1000));
        QVERIFY(make(outside + "/big.log", 500, 1000));
        // Carries a recorder's file name and is older than the real files, so a clean-up that went
        // by name and age alone would take it.
        QVERIFY(make_link(outside + "/big.log", address + "/monitor-2024-02-01.log"));
        QVERIFY(set_age(address + "/monitor-2024-02-01.log", 1000));
        QVERIFY(make(outside + "/folder/monitor-2024-01-01.log", 100, 1000));
        // Behind this link lies a file with a matching name, which would be found if the clean-up
        // followed links to folders.
        QVERIFY(make_link(outside + "/folder", folder + "/linked"));
        QVERIFY(set_age(folder + "/linked", 1000));
        const QStringList foreign{"10.0.0.7/monitor-2024-02-01.log", "10.0.0.7/notes.txt", "linked",
                                  "monitor-2024-01-01.log"};
        // Taken before the recorder exists, to show at the end that nothing outside its folder was
        // added or removed.
        const QStringList outside_before = entries_under(outside);

        RecordLimits limits;
        limits.file_bytes = 100;
        limits.folder_bytes = 250;
        LineRecorder recorder(folder, limits, clock());
        // Opening the day's file finds 350 bytes. The oldest file is the one being opened, so the
        // file of March 1 goes, which leaves 250; that is not over the limit, so nothing more is
        // removed.
        recorder.record(RecordStream::Monitor, "10.0.0.7", "line one");
        recorder.flush();
        // 350 > 250: the oldest but open file stays, the next oldest goes.
        QStringList left = entries_under(folder);
        QVERIFY(!left.contains("10.0.0.7/monitor-2024-03-01.log"));
        for (const char* kept : {"10.0.0.7/monitor-2024-03-05.log",
                                 "10.0.0.7/monitor-2024-03-02.log", "host.b/tail-2024-03-01.log"})
            QVERIFY2(left.contains(kept), qPrintable(kept));

        // 59 bytes: the fifth line of 9 starts the second file of the day,
        // and the oldest by time, not by name, goes.
        for (int i = 0; i < 5; ++i)
            recorder.record(RecordStream::Monitor, "10.0.0.7", "line two");
        // The first file ends at 59 + 4 * 9 = 95 bytes, as another 9 would make 104. Opening the
        // second finds 95 + 100 + 100 = 295 bytes, so the file of host.b goes, being 300 seconds
        // old against 200 for the one of March 2.
        recorder.flush();
        left = entries_under(folder);
        QVERIFY(!left.contains("host.b/tail-2024-03-01.log"));
        QVERIFY(left.contains("10.0.0.7/monitor-2024-03-02.log"));
        QCOMPARE(read_file(address + "/monitor-2024-03-05-2.log"), QByteArray("line two\n"));
        QCOMPARE(QFileInfo(address + "/monitor-2024-03-05.log").size(), 95);

        for (const QString& kept : foreign)
            QVERIFY2(left.contains(kept), qPrintable(kept));
        // The link itself must survive, not a regular file put in its place.
        QVERIFY(QFileInfo(address + "/monitor-2024-02-01.log").isSymLink());
        QCOMPARE(entries_under(outside), outside_before);
        QCOMPARE(QFileInfo(outside + "/big.log").size(), 500);
        QCOMPARE(read_file(address + "/notes.txt").size(), 500);
    }

    // An address is one folder name or nothing is recorded for it; the
    // others go on.
    void refuses_addresses_that_are_no_folder_name_data()
    {
        // The second column is the reason as the user reads it, with the address quoted in it.
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("why");
        QTest::newRow("parent") << ".."
                                << R"(the address "..": it is no folder name)";
        QTest::newRow("itself") << "."
                                << R"(the address ".": it is no folder name)";
        QTest::newRow("a path") << "a/b"
                                << R"(the address "a/b": it holds a slash)";
        QTest::newRow("a back slash") << "a\\b"
                                      << R"(the address "a\b": it holds a slash)";
        QTest::newRow("empty") << ""
                               << R"(the address "": it is empty)";
        // The line feed is shown as \x0a, which keeps the message on one line and makes the
        // character visible.
        QTest::newRow("a line end") << "x\n"
                                    << R"(the address "x\x0a": it holds a control character)";
        // Put together from a QChar, because a plain C string would end at the nul and leave just
        // "x".
        QTest::newRow("a nul") << QStringLiteral("x") + QChar(0) + "y"
                               << R"(the address "x\x00y": it holds a control character)";
        // One byte over the limit. The message quotes the first 64 characters and an ellipsis
        // rather than all 256.
        QTest::newRow("too long") << QString(256, 'a')
                                  << QStringLiteral(
                                         "the address \"%1…\": it is longer than 255 bytes")
                                         .arg(QString(64, 'a'));
    }
    void refuses_addresses_that_are_no_folder_name()
    {
        QFETCH(QString, address);
        QFETCH(QString, why);
        QTemporaryDir base;
        const QString folder = base.filePath("rec");
        LineRecorder recorder(folder, {}, clock());
        Heard heard(recorder);
        // Three lines, on both streams and across two flushes, must lead to one message for the
        // address, not one per line, stream or batch.
        recorder.record(RecordStream::Monitor, address, "one");
        recorder.record(RecordStream::Tail, address, "two");
        recorder.flush();
        recorder.record(RecordStream::Monitor, address, "three");
        recorder.record(RecordStream::Monitor, "10.0.0.7", "still recorded");
        recorder.flush();
        // The signal is queued, so this waits with the event loop running until it has been
        // delivered.
        QTRY_COMPARE(heard.failed.size(), 1);
        QCOMPARE(heard.failed[0], "Not recording lines for " + why);

        QStringList expected{"rec", "rec/10.0.0.7", "rec/10.0.0.7/monitor-2024-03-05.log"};
        // Lists the base folder and not just the recording folder, because an address like ".."
        // would lead there.
        QCOMPARE(entries_under(base.path()), expected);
        QCOMPARE(read_file(log_path(folder, "10.0.0.7")), QByteArray("still recorded\n"));
        // Delivers whatever is still queued, so that a second message would be counted by the
        // comparison after it.
        QCoreApplication::processEvents();
        QCOMPARE(heard.failed.size(), 1);
    }

    // A link planted where the recorder writes is never written through; nor
    // does a pipe there hold it.
    void refuses_what_is_planted_in_the_folder_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::addColumn<QString>("why");
        QTest::newRow("the address folder a link")
            << "folder link"
            << "10.0.0.7 is a symbolic link, which is not followed";
        QTest::newRow("the day's file a link")
            << "file link"
            << "10.0.0.7/monitor-2024-03-05.log is a symbolic link, which is not followed";
        QTest::newRow("the day's file a pipe")
            << "pipe"
            << "10.0.0.7/monitor-2024-03-05.log is not a regular file";
    }
    void refuses_what_is_planted_in_the_folder()
    {
        QFETCH(QString, planted);
        QFETCH(QString, why);
        QTemporaryDir base;
        const QString folder = base.filePath("rec");
        const QString outside = base.filePath("outside");
        QVERIFY(QDir().mkpath(outside));
        QVERIFY(QDir().mkpath(folder + "/10.0.0.7"));
        // An empty folder has been made at the address's path; it is removed so that a link to the
        // outside folder can take its place.
        if (planted == "folder link") {
            QVERIFY(QDir(folder).rmdir("10.0.0.7"));
            QVERIFY(make_link(outside, folder + "/10.0.0.7"));
        } else if (planted == "file link") {
            // The target does not exist. Writing through the link would create it, and the listing
            // of the outside folder would then no longer be empty.
            QVERIFY(make_link(outside + "/target.log", log_path(folder, "10.0.0.7")));
        } else {
            // Opening a pipe for writing normally blocks until someone reads from it, and nobody
            // does here, so an ordinary open would hang the test.
            QCOMPARE(::mkfifo(QFile::encodeName(log_path(folder, "10.0.0.7")).constData(), 0644),
                     0);
        }
        // Taken after the planting, so the comparison at the end shows just what the recorder
        // itself changed.
        const QStringList before = entries_under(base.path());

        LineRecorder recorder(folder, {}, clock());
        Heard heard(recorder);
        recorder.record(RecordStream::Monitor, "10.0.0.7", "secret");
        recorder.flush();
        // A second line after the refusal must neither be written nor lead to a second message.
        recorder.record(RecordStream::Monitor, "10.0.0.7", "more");
        recorder.flush();
        QTRY_COMPARE(heard.failed.size(), 1);
        QCOMPARE(heard.failed[0], QStringLiteral("Recording to %1 paused: %2").arg(folder, why));
        QCOMPARE(entries_under(base.path()), before);
        QCOMPARE(entries_under(outside), QStringList());
    }

    // A refused write pauses recording: said once, the lines meanwhile
    // counted; once the cause is gone, a line in the file says what is
    // missing, and recording goes on.
    void goes_on_after_a_refused_write_data()
    {
        QTest::addColumn<QString>("cause");
        // Added to the file's size to get the limit, so 0 refuses the next byte and 6 cuts a line
        // in two.
        QTest::addColumn<int>("room"); // bytes the file may still grow by
        QTest::addColumn<QByteArray>("kept");
        QTest::addColumn<int>("lost");
        QTest::addColumn<QString>("why");
        const QString too_large =
            "cannot write 10.0.0.7/monitor-2024-03-05.log: " + qt_error_string(EFBIG);
        QTest::newRow("file size limit")
            << "file size" << 0 << QByteArray("before\n") << 4 << too_large;
        // Six bytes take "one" with its line feed and then "tw". The cut line is ended before the
        // note, so that the note starts a line of its own, and "two" counts as lost together with
        // "three" and "four".
        QTest::newRow("file size limit, a line cut")
            << "file size" << 6 << QByteArray("before\none\ntw\n") << 3 << too_large;
        // Nothing can be written from the start, so "before" is lost too, which makes five lines.
        QTest::newRow("the folder a file")
            << "folder a file" << 0 << QByteArray() << 5 << "it is not a folder";
    }
    void goes_on_after_a_refused_write()
    {
        QFETCH(QString, cause);
        QFETCH(int, room);
        QFETCH(QByteArray, kept);
        QFETCH(int, lost);
        QFETCH(QString, why);
        QTemporaryDir base;
        const QString folder = base.filePath("rec");
        const QString file = log_path(folder, "10.0.0.7");
        RecordLimits limits;
        limits.retry_ms = 100;
        LineRecorder recorder(folder, limits, clock());
        Heard heard(recorder);

        struct rlimit unlimited;
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &unlimited), 0);
        // Going over the size limit raises SIGXFSZ, which ends the process by default. With the
        // signal ignored, the write fails with EFBIG instead, and the recorder gets to see it.
        const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        // The limit and the signal handler belong to the whole process, and a failing check
        // returns from the middle of the function, so a guard puts both back on every way out.
        const auto restore = qScopeGuard([&] {
            ::setrlimit(RLIMIT_FSIZE, &unlimited);
            std::signal(SIGXFSZ, old_handler);
        });
        if (cause == "folder a file")
            QVERIFY(write_file(folder, "in the way"));
        recorder.record(RecordStream::Monitor, "10.0.0.7", "before");
        recorder.flush();
        if (cause == "file size") {
            QCOMPARE(read_file(file), QByteArray("before\n"));
            struct rlimit small = unlimited;
            // Lowers the soft limit alone; the hard limit stays, so the process may raise it again
            // later. With 7 bytes in the file and room for 6, the limit is 13.
            small.rlim_cur = rlim_t(QFileInfo(file).size() + room);
            QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        }
        for (const char* line : {"one", "two", "three"})
            recorder.record(RecordStream::Monitor, "10.0.0.7", line);
        recorder.flush();
        // Comes after the refused write, while recording is paused, and has to be added to the
        // count of lost lines.
        recorder.record(RecordStream::Monitor, "10.0.0.7", "four");
        recorder.flush();
        QTRY_COMPARE(heard.failed.size(), 1);
        QCOMPARE(heard.failed[0], QStringLiteral("Recording to %1 paused: %2").arg(folder, why));

        if (cause == "folder a file")
            QVERIFY(QFile::remove(folder));
        else
            QCOMPARE(::setrlimit(RLIMIT_FSIZE, &unlimited), 0);
        // The test clock stands still, so the pause has to run out in real time; the extra 50 ms
        // keep the next line from arriving just too early.
        QTest::qWait(limits.retry_ms + 50);
        // The first line after the pause makes the recorder try again: the note about the gap is
        // written before it, and "later" then follows without another note.
        recorder.record(RecordStream::Monitor, "10.0.0.7", "after");
        recorder.flush();
        recorder.record(RecordStream::Monitor, "10.0.0.7", "later");
        recorder.flush();
        QTRY_COMPARE(heard.resumed.size(), 1);
        // Both times are the same because the test clock has not moved since the start.
        QCOMPARE(heard.resumed[0],
                 QStringLiteral("Recording to %1 resumed; %2 lines not recorded from 14:02:11 "
                                "to 14:02:11")
                     .arg(folder)
                     .arg(lost));
        QCOMPARE(heard.failed.size(), 1);
        QCOMPARE(read_file(file),
                 kept +
                     QStringLiteral("--- %1 lines not recorded from 14:02:11 to 14:02:11: %2 ---\n")
                         .arg(lost)
                         .arg(why)
                         .toUtf8() +
                     "after\nlater\n");
    }

    // More than the queue holds: every line is either written in order or
    // counted where it went missing.
    void a_full_queue_counts_what_it_drops()
    {
        QTemporaryDir base;
        LineRecorder recorder(base.path(), {}, clock());
        RecordLimits limits;
        limits.queue_bytes = 64;
        // Set on a recorder that is already running, so the new limit must apply to lines recorded
        // from here on.
        recorder.set_limits(limits);
        const int total = 2000;
        for (int i = 0; i < total; ++i)
            recorder.record(RecordStream::Monitor, "10.0.0.7", QStringLiteral("line %1").arg(i));
        recorder.flush();

        // There may be several such notes, one for each time the queue overflowed, and a gap of a
        // single line says "line" instead of "lines".
        const QRegularExpression note(
            R"(^--- (\d+) lines? not recorded from 14:02:11 to 14:02:11: more than 64 bytes were )"
            R"(waiting to be written ---$)");
        int written = 0, dropped = 0, last = -1;
        for (const QByteArray& line : read_file(log_path(base.path(), "10.0.0.7")).split('\n')) {
            if (line.isEmpty())
                continue;
            const QRegularExpressionMatch match = note.match(QString::fromUtf8(line));
            if (match.hasMatch()) {
                dropped += match.captured(1).toInt();
                continue;
            }
            QVERIFY2(line.startsWith("line "), line.constData());
            const int number = line.mid(5).toInt();
            // Rising numbers allow for gaps but not for a line written twice or out of order.
            QVERIFY(number > last);
            last = number;
            ++written;
        }
        // If nothing was dropped, the queue did not fill up and the sum below would prove nothing;
        // if nothing was written, the order went unchecked.
        QVERIFY(dropped > 0);
        QVERIFY(written > 0);
        QCOMPARE(written + dropped, total);
    }

    // Without flush(), a line is written within flush_ms, and not at once.
    void writes_within_flush_ms_data()
    {
        QTest::addColumn<int>("flush_ms");
        QTest::newRow("50 ms") << 50;
        QTest::newRow("600 ms") << 600;
    }
    void writes_within_flush_ms()
    {
        QFETCH(int, flush_ms);
        QTemporaryDir base;
        RecordLimits limits;
        limits.flush_ms = flush_ms;
        LineRecorder recorder(base.path(), limits, clock());
        const QString file = log_path(base.path(), "10.0.0.7");
        QElapsedTimer waited;
        // Started before the line is recorded, so the measured time cannot come out shorter than
        // the recorder's own wait.
        waited.start();
        recorder.record(RecordStream::Monitor, "10.0.0.7", "soon");
        // Checked for the long delay alone: with 50 ms, a busy machine could reach this line after
        // the file has rightly been written.
        if (flush_ms >= 600)
            QVERIFY(!QFileInfo::exists(file));
        QTRY_COMPARE_WITH_TIMEOUT(read_file(file), QByteArray("soon\n"), flush_ms + 1000);
        // Allows 50 ms for timers that fire early. The 600 ms row must therefore take at least
        // 550, while for the 50 ms row this asks for nothing.
        QVERIFY(waited.elapsed() >= flush_ms - 50);
    }

    // 100,000 lines from two threads at once: all of them, each thread's in its order.
    void lines_from_two_threads()
    {
        QTemporaryDir base;
        // The default queue must have room for whatever is waiting: the lines come to less than
        // 800,000 bytes in all, and a dropped one would break the counts below.
        LineRecorder recorder(base.path(), {}, clock());
        const int each = 50000;
        const auto send = [&](const QString& name) {
            for (int i = 0; i < each; ++i)
                recorder.record(RecordStream::Monitor, "10.0.0.7", name + QString::number(i));
        };
        std::thread first(send, QStringLiteral("a "));
        std::thread second(send, QStringLiteral("b "));
        // Both threads must have ended before the flush, or lines recorded after it could be
        // missing from the file.
        first.join();
        second.join();
        recorder.flush();

        int next_a = 0, next_b = 0;
        const QList<QByteArray> lines = read_file(log_path(base.path(), "10.0.0.7")).split('\n');
        // The text after the last line feed is an empty piece, so 100,000 lines split into
        // 100,001.
        QCOMPARE(lines.size(), 2 * each + 1);
        QCOMPARE(lines.last(), QByteArray());
        for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
            // Picks the counter of the thread that sent the line. Each line must carry the very
            // next number of its thread, so a line lost, doubled, out of order or mixed with
            // another fails here, while the two threads may interleave freely.
            int& next = lines[i].startsWith("a ") ? next_a : next_b;
            QCOMPARE(lines[i].mid(2).toInt(), next);
            ++next;
        }
        QCOMPARE(next_a, each);
        QCOMPARE(next_b, each);
    }
};

// Provides an application object without a display: the queued signals and the waits above need an
// event loop, but nothing is shown.
QTEST_GUILESS_MAIN(TestLineRecorder)
#include "test_line_recorder.moc"
