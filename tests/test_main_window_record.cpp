// The real main window against the simulated controller on loopback: the
// lines received kept on disk as the Preferences tab says.
#include "link_support.h"
#include "network_isolation.h"
#include "record/record_area.h"
#include "window_support.h"

#include <QDate>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Connects a real window to one simulated controller with chosen record settings, has the
// controller send text, then reads what reached the disk or the status bar. The controller is
// started once and shared by the test functions, while the preferences folder is made anew before
// each data row. Between rows the controller must have lost its clients, since a send goes to all
// of them. The files are read only after the window has been destroyed.
class TestMainWindowRecord : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void lines_are_recorded_as_ticked_data();
    void lines_are_recorded_as_ticked();
    void a_folder_that_cannot_be_written_is_told_data();
    void a_folder_that_cannot_be_written_is_told();

private:
    // Callers must check the result before using it, as they do with QVERIFY, since the connection
    // may not come up within the wait.
    std::unique_ptr<MainWindow> connected_window(const QString& folder, bool monitor, bool tail);

    // Replaced before every data row, so ticks and folder saved by one row do not carry over to
    // the next.
    std::unique_ptr<AppDataFolder> appdata;
    std::unique_ptr<SimulatedController> sim;
};

namespace
{

// Serves both as the address to connect to and as the name of the folder level that day_file()
// expects under the record folder.
const QString loopback = QStringLiteral("127.0.0.1");
constexpr int wait_ms = 10000;

QByteArray log_notification(const QString& program, const QString& text)
{
    return notification_text("log", {{"id", program.toStdString()}, {"log", text.toStdString()}});
}

QString day_file(const QString& folder, const QString& stream)
{
    return QStringLiteral("%1/%2/%3-%4.log")
        .arg(folder, loopback, stream, QDate::currentDate().toString(Qt::ISODate));
}

// A file that cannot be opened gives an empty list, so a stream that was never recorded passes the
// isEmpty() checks. Only the line feed is split on: a carriage return left in the file would stay
// at the end of its line and fail the comparisons. The empty piece after the last line feed is
// dropped and not counted.
QStringList lines_of(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

void TestMainWindowRecord::initTestCase()
{
    REQUIRE_ISOLATED_NETWORK();
    QString error;
    sim = start_quiet_controller(&error);
    // A failure here makes Qt Test skip the test functions, so they can use sim without checking
    // it.
    QVERIFY2(sim, qPrintable(error));
}

void TestMainWindowRecord::init()
{
    appdata = std::make_unique<AppDataFolder>();
    QVERIFY(appdata->is_valid());
}

void TestMainWindowRecord::cleanup()
{
    // The window's link may end a little after the window does, so the count is polled rather than
    // read once.
    QTRY_COMPARE(sim->client_count(), 0);
}

// The folder is typed and the ticks clicked as a user does, then the window
// connects.
std::unique_ptr<MainWindow> TestMainWindowRecord::connected_window(const QString& folder,
                                                                   bool monitor, bool tail)
{
    auto window = open_window();
    window->record_folder_txt->setText(folder);
    // setText() does not emit editingFinished, which a user leaving the field would cause, so it
    // is emitted by hand.
    Q_EMIT window->record_folder_txt->editingFinished();
    // A click toggles, so this relies on the box starting unticked, as it does with fresh
    // preferences.
    if (monitor)
        QTest::mouseClick(window->record_monitor_chk, Qt::LeftButton);
    if (tail)
        QTest::mouseClick(window->record_tail_chk, Qt::LeftButton);
    return connect_and_list(std::move(window), loopback, wait_ms);
}

void TestMainWindowRecord::lines_are_recorded_as_ticked_data()
{
    QTest::addColumn<bool>("monitor");
    QTest::addColumn<bool>("tail");
    QTest::newRow("monitor and log tail") << true << true;
    QTest::newRow("monitor alone") << true << false;
    // The two rows with a single tick also check that the other stream leaves nothing on disk.
    QTest::newRow("log tail alone") << false << true;
}

// Every line as shown, those the pane does not show included, without
// colour; the preferences keep the choice.
void TestMainWindowRecord::lines_are_recorded_as_ticked()
{
    QFETCH(bool, monitor);
    QFETCH(bool, tail);
    // Declared before the window so that it is destroyed after it, also when a check returns
    // early: the folder outlasts whatever is writing into it.
    QTemporaryDir folder;
    auto window = connected_window(folder.path(), monitor, tail);
    QVERIFY(window);
    // Shown: error lines only; the info line is recorded all the same.
    window->monitor_log_level_cmb->setCurrentText(QStringLiteral("error"));
    // The non-ASCII letters check that text survives the way to the file and back as UTF-8.
    sim->send_binary_to_all(log_notification("blink", QStringLiteral("INFO wärme 21 °C\n")));
    sim->send_binary_to_all(
        log_notification("blink", QStringLiteral("ERROR sensor lost\r\nsecond line\n")));
    // This text was sent after the info line, so once it shows, the info line has been handled too
    // and its absence from the pane means it was filtered out.
    QTRY_VERIFY_WITH_TIMEOUT(pane_text(window->monitor_output_txt).contains("sensor lost"),
                             wait_ms);
    const LogPaneView* pane = window->monitor_output_txt;
    for (int row = 0; row < pane->row_count(); ++row)
        QVERIFY2(!pane->row_text(row).contains("wärme"), qPrintable(pane->row_text(row)));
    // The log tail's lines come over SSH, its window open or not.
    QTest::qWait(1500);
    window->close();
    window.reset(); // written out as the window goes

    const QStringList monitor_lines = lines_of(day_file(folder.path(), "monitor"));
    const QStringList tail_lines = lines_of(day_file(folder.path(), "tail"));
    if (monitor) {
        // One line from the first notification and two from the second, whose text is split at its
        // line break.
        QCOMPARE(monitor_lines.size(), 3);
        QVERIFY2(monitor_lines[0].endsWith(" INFO wärme 21 °C"), qPrintable(monitor_lines[0]));
        QVERIFY2(monitor_lines[1].endsWith(" ERROR sensor lost"), qPrintable(monitor_lines[1]));
        // Compared whole, unlike the two before it: a continuation line carries no time stamp of
        // its own.
        QCOMPARE(monitor_lines[2], QStringLiteral("second line"));
        // The time stamp leads, as in the pane.
        QVERIFY2(
            QRegularExpression("^\\d\\d:\\d\\d:\\d\\d\\.\\d+ ").match(monitor_lines[0]).hasMatch(),
            qPrintable(monitor_lines[0]));
    } else {
        QVERIFY(monitor_lines.isEmpty());
    }
    if (tail) {
        QVERIFY(!tail_lines.isEmpty());
        for (const QString& line : tail_lines)
            QVERIFY2(!line.contains(QChar(0x1b)), qPrintable(line)); // no colour codes
    } else {
        QVERIFY(tail_lines.isEmpty());
    }
    // Read back from disk after the window is gone, so this checks what was saved, not what the
    // window held.
    const Preferences saved = appdata->saved_preferences();
    QCOMPARE(saved.record_folder, folder.path());
    QCOMPARE(saved.record_monitor, monitor);
    QCOMPARE(saved.record_tail, tail);
}

void TestMainWindowRecord::a_folder_that_cannot_be_written_is_told_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("told");
    // Each row pairs a kind of bad folder with words its message must contain. An existing file
    // cannot hold the folder level for the address; a relative path is refused with a different
    // message.
    QTest::newRow("a file, not a folder") << QStringLiteral("file") << QStringLiteral("paused");
    QTest::newRow("a relative path")
        << QStringLiteral("relative") << QStringLiteral("not a whole path");
}

// A red line in the status bar; the pane goes on.
void TestMainWindowRecord::a_folder_that_cannot_be_written_is_told()
{
    QFETCH(QString, how);
    QFETCH(QString, told);
    QTemporaryDir scratch;
    // Stays as it is for the "relative" row; the "file" row replaces it below.
    QString folder = QStringLiteral("records/here");
    if (how == "file") {
        folder = scratch.filePath("a-file");
        QFile file(folder);
        // Opening for writing creates the file, empty; it is closed at the end of this block,
        // before the window tries to use its path as a folder.
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // Only the monitor is ticked, so a single line sent by the controller is enough to make the
    // window try to record.
    auto window = connected_window(folder, true, false);
    QVERIFY(window);
    sim->send_binary_to_all(log_notification("blink", QStringLiteral("still shown")));
    QTRY_VERIFY_WITH_TIMEOUT(pane_text(window->monitor_output_txt).contains("still shown"),
                             wait_ms);
    QTRY_VERIFY_WITH_TIMEOUT(window->statusbar->currentMessage().contains(told), wait_ms);
    // The same message must also name the folder as it was typed.
    QVERIFY2(window->statusbar->currentMessage().contains(folder),
             qPrintable(window->statusbar->currentMessage()));
    window->close();
}

QTEST_MAIN(TestMainWindowRecord)
#include "test_main_window_record.moc"
