// The log tail window of the real main window, headless and without any
// socket: opening and closing it every way, how lines show, Pause and Clear,
// its theme and place, and the report of a failed tail.
#include "file_contents.h"
#include "logtail/log_tail_pop_out.h"
#include "panes/find_bar.h"
#include "panes/text_pane_tools.h"
#include "widgets/screen_fit.h"
#include "window_support.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QtTest>

namespace
{

// Feeds log lines to a real main window and checks what its separate tail window shows, holds
// back, drops and saves. Lines go in through on_log_tail() of the main window or of the tail
// widget; results are read back from the pane's rows, its store and the pause buffer. The tail
// window exists just between an opening and a closing, so a test opens one before it reads the
// pane. The placement rows are plain arithmetic and open no window. The constant below starts the
// colour sequences in the test lines.
const QString esc = QStringLiteral("\x1b");

// Opens the tail with a real click on the button and hands back the widget, null if none came up.
// The button toggles, so call this while the tail is closed: a second click would close it.
LogTailWidget* open_tail(MainWindow& window)
{
    QTest::mouseClick(window.log_tail_btn, Qt::LeftButton);
    return window.log_tail_widget();
}

// The pane, one entry per row, each as runs "colour:text" ("text" alone
// where the text has the pane's own colour); an empty entry last when the
// last line has ended, where the next one goes.
QStringList shown(const LogTailWidget* tail)
{
    // A red b after a plain a gives the entry "a|#ff0000:b". The spans come in row order and the
    // pane's own colour is left bare, so the expected lists name a colour just where an escape
    // sequence set one.
    const LogPaneView* pane = tail->log_tail_txt;
    QStringList paragraphs;
    for (int row = 0; row < pane->row_count(); ++row) {
        const QString text = pane->row_text(row);
        QStringList runs;
        for (const LineSpan& span : pane->row_spans(row)) {
            const QString piece = text.mid(span.start, span.length);
            runs << (span.color != pane_text_color
                         ? QColor::fromRgba(span.color).name() + ':' + piece
                         : piece);
        }
        paragraphs << runs.join('|');
    }
    // The index is -1 for a pane without rows, so feed at least one line before calling this, as
    // the callers do.
    if (row_ended(pane, pane->row_count() - 1))
        paragraphs << QString();
    return paragraphs;
}

// Looks the boxes up by object name among the main window's children, so a box counts until it is
// really deleted, not just until it is closed.
QList<QMessageBox*> failure_boxes(const MainWindow& window)
{
    return window.findChildren<QMessageBox*>(QStringLiteral("log_tail_failed_box"));
}

} // namespace

// Qt Test runs the private slots as tests, with init() before each test and each data row. A slot
// ending in _data fills the table for the test of the same name, which reads its row with QFETCH.
class TestLogTailWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void opens_beside_the_main_window();
    void closing_every_way_data();
    void closing_every_way();
    void lines_show_coloured_each_on_its_own_data();
    void lines_show_coloured_each_on_its_own();
    void lines_without_a_window_are_dropped();
    void a_busy_log_keeps_every_line_in_order();
    void pause_holds_lines_back_data();
    void pause_holds_lines_back();
    void view_and_pause_keep_the_newest_lines();
    void dark_in_the_light_theme();
    void find_copy_and_save_are_there();
    void failed_tail_is_reported();
    void placement_data();
    void placement();

private:
    // Made anew by init(), so preferences saved by one test or row are not what the next one
    // starts with.
    std::unique_ptr<AppDataFolder> appdata;
};

void TestLogTailWindow::init()
{
    appdata = std::make_unique<AppDataFolder>();
    // A failure here makes Qt Test skip the test that would have followed, so no test runs without
    // its folder.
    QVERIFY(appdata->is_valid());
}

void TestLogTailWindow::opens_beside_the_main_window()
{
    auto window = open_window();
    QCOMPARE(window->log_tail_btn->text(), QStringLiteral("Show Log Tail"));
    // The widget is made by the first click, not together with the main window.
    QVERIFY(!window->log_tail_widget());

    LogTailWidget* tail = open_tail(*window);
    QVERIFY(tail);
    QCOMPARE(window->log_tail_btn->text(), QStringLiteral("Close Log Tail"));
    QVERIFY(tail->isVisible());
    // Without a parent Qt does not delete the tail along with the main window, so closing the main
    // window has to close it too; closing_every_way() has a row for that.
    QVERIFY(tail->isWindow() && !tail->parent());
    QCOMPARE(tail->windowTitle(), QStringLiteral("Log Tail monitor"));
    QVERIFY(!tail->windowIcon().isNull());
    // Beside the main window where there is room, always wholly on the screen.
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect frame = tail->frameGeometry();
    QVERIFY(available.contains(frame));
    // The screen differs from machine to machine, so the expected corner is worked out with the
    // same two functions the window's place is judged by. placement() checks those functions with
    // fixed numbers.
    QCOMPARE(frame.topLeft(),
             inside_area(QRect(log_tail_position(window->geometry()), frame.size()), available)
                 .topLeft());
    QCOMPARE(unnamed_controls(tail), QStringList());
    QCOMPARE(unreachable_controls(tail), QStringList());
    // The form as built.
    QCOMPARE(tail->log_tail_group->title(), QStringLiteral("Log:Tail"));
    QCOMPARE(tail->log_tail_controls->title(), QStringLiteral("Controls"));
    QCOMPARE(tail->pause_chk->text(), QStringLiteral("Pause"));
    QCOMPARE(tail->log_tail_clear_btn->text(), QStringLiteral("Clear"));
    QVERIFY(tail->log_tail_txt->isReadOnly());
}

void TestLogTailWindow::closing_every_way_data()
{
    // The words are also the keys of the if chain in the test. Its last branch takes whatever is
    // left over, so a new row needs a branch of its own.
    QTest::addColumn<QString>("how");
    QTest::newRow("the button") << "button";
    QTest::newRow("its title bar") << "title bar";
    QTest::newRow("the link went down") << "Disconnected";
    QTest::newRow("the main window closed") << "main window";
}

void TestLogTailWindow::closing_every_way()
{
    QFETCH(QString, how);
    auto window = open_window();
    // A QPointer turns null when its object is deleted, which lets the test tell a closed widget
    // from a deleted one.
    QPointer<LogTailWidget> first = open_tail(*window);
    first->on_log_tail("old line\n");
    // Pausing between the two lines leaves one in the view and one in the pause buffer, with the
    // box checked. That is the state the next tail window must not inherit.
    first->pause_chk->click();
    first->on_log_tail("held line\n");

    if (how == "button")
        QTest::mouseClick(window->log_tail_btn, Qt::LeftButton);
    else if (how == "title bar")
        QVERIFY(first->close());
    else if (how == "Disconnected")
        window->connection_status(OrvaneClientState::DISCONNECTED);
    else
        QVERIFY(window->close());

    QVERIFY(!window->log_tail_widget());
    QCOMPARE(window->log_tail_btn->text(), QStringLiteral("Show Log Tail"));
    QVERIFY(first && !first->isVisible()); // released once its close is over
    // Deletion is put off until the close has been handled. This carries it out, and the QPointer
    // turns null.
    drop_deleted_cards();
    QVERIFY(!first);

    // Never reused: the next one starts empty.
    window->on_log_tail_button();
    // The slot was called directly because in the last row the main window is closed by now, with
    // no visible button to click.
    LogTailWidget* second = window->log_tail_widget();
    QVERIFY(second && second->isVisible());
    QCOMPARE(window->log_tail_btn->text(), QStringLiteral("Close Log Tail"));
    QVERIFY(second->log_tail_txt->plain_text().isEmpty());
    QVERIFY(second->log_tail_txt->store().empty());
    QVERIFY(!second->pause_chk->isChecked());
    QVERIFY(second->pause_buffer.isEmpty());
}

void TestLogTailWindow::lines_show_coloured_each_on_its_own_data()
{
    QTest::addColumn<QStringList>("lines");
    // Written in the form shown() gives: runs joined by a bar, a colour in front where it is not
    // the pane's own.
    QTest::addColumn<QStringList>("paragraphs"); // the last one is the empty one to come

    QTest::newRow("red word") << QStringList{esc + "[31mfailed" + esc + "[0m\n"}
                              << QStringList{"#ff0000:failed", ""};
    QTest::newRow("plain line unchanged")
        << QStringList{"plain line\n"} << QStringList{"plain line", ""};
    // The green is not closed, yet "next" is plain: colour state does not carry over from one line
    // to the following one.
    QTest::newRow("a span left open ends with its line")
        << QStringList{esc + "[32mopen\n", "next\n"} << QStringList{"#008000:open", "next", ""};
    // Colours stack up. Blue is set inside red, the first reset goes back to red for d, and the
    // second goes back to the pane's colour for e. The line has no line end, but still counts as
    // ended.
    QTest::newRow("nested colours")
        << QStringList{"a" + esc + "[31mb" + esc + "[34mc" + esc + "[0md" + esc + "[0me"}
        << QStringList{"a|#ff0000:b|#0000ff:c|#ff0000:d|e", ""};
    QTest::newRow("markup shows as typed")
        << QStringList{"<b>x</b> & y\n"} << QStringList{"<b>x</b> & y", ""};
    // The tab becomes eight blanks whatever the column. Filling up to the next stop of eight after
    // the one letter would have given seven.
    QTest::newRow("tab and blanks stay blanks")
        << QStringList{"a\tb  c\n"} << QStringList{"a" + QString(8, ' ') + "b  c", ""};
    // Each call is one line, so "one" and "two" do not run together, and the carriage return in
    // front of the line feed is dropped.
    QTest::newRow("a line without its end is a line too")
        << QStringList{"one", "two\r\n"} << QStringList{"one", "two", ""};
}

void TestLogTailWindow::lines_show_coloured_each_on_its_own()
{
    QFETCH(QStringList, lines);
    QFETCH(QStringList, paragraphs);
    auto window = open_window();
    LogTailWidget* tail = open_tail(*window);
    for (const QString& line : lines)
        window->on_log_tail(line);
    QCOMPARE(shown(tail), paragraphs);
    // The newest line is in view.
    const LogPaneView* pane = tail->log_tail_txt;
    QVERIFY(pane->auto_scrolls());
    // Scrolling follows the rows without a turn of the event loop here, so the last row is in view
    // as soon as the lines are in.
    QCOMPARE(pane->last_visible_row(), pane->row_count() - 1);
}

void TestLogTailWindow::lines_without_a_window_are_dropped()
{
    auto window = open_window();
    // With no tail window the call must do no harm, and the line is not kept for a window opened
    // later.
    window->on_log_tail("nobody sees this\n");
    LogTailWidget* tail = open_tail(*window);
    window->on_log_tail("seen\n");
    QCOMPARE(tail->log_tail_txt->plain_text(), QStringLiteral("seen"));
    // The ended line makes one row, not two; the extra empty entry in other tests is added by
    // shown(), not by the pane.
    QCOMPARE(tail->log_tail_txt->row_count(), 1);
}

void TestLogTailWindow::a_busy_log_keeps_every_line_in_order()
{
    auto window = open_window();
    LogTailWidget* tail = open_tail(*window);
    LogPaneView* pane = tail->log_tail_txt;
    // The window's first paint has to be over before counting starts, or it would be taken for one
    // caused by the lines.
    QVERIFY(QTest::qWaitForWindowExposed(tail));
    QCoreApplication::processEvents();
    const PaintCount paints(pane->viewport());
    const int count = 5000;
    for (int i = 0; i < count; ++i)
        window->on_log_tail(esc + QStringLiteral("[3%1mline %2\n").arg(i % 8).arg(i));
    // Nothing is painted line by line: the lines are kept as they come and
    // painted once, on the next turn of the event loop.
    QCOMPARE(paints.count, 0);
    // The difference of the two numbers is how many lines the store holds, so this also shows that
    // nothing was trimmed at 5000 lines.
    QCOMPARE(int(pane->store().end_number() - pane->store().first_number()), count);
    QTRY_VERIFY(paints.count >= 1);
    // One paint is enough for the lines; a second one is allowed, but not one per line.
    QVERIFY2(paints.count <= 2, qPrintable(QString::number(paints.count)));
    const QString extra_copy = extra_copy_of_text(pane);
    QVERIFY2(extra_copy.isEmpty(), qPrintable(extra_copy));

    // The text has no line end after its last line, so splitting gives 5000 pieces and not an
    // empty one more. The colour sequences are gone from it as well.
    const QStringList lines = pane->plain_text().split('\n');
    QCOMPARE(lines.size(), count);
    for (int i = 0; i < count; ++i)
        QCOMPARE(lines.at(i), QStringLiteral("line %1").arg(i));
}

void TestLogTailWindow::pause_holds_lines_back_data()
{
    QTest::addColumn<bool>("clear_while_paused");
    QTest::newRow("pause, unpause") << false;
    QTest::newRow("pause, clear, unpause") << true;
}

void TestLogTailWindow::pause_holds_lines_back()
{
    QFETCH(bool, clear_while_paused);
    auto window = open_window();
    LogTailWidget* tail = open_tail(*window);
    window->on_log_tail("one\n");
    window->on_log_tail("two\n");

    QTest::mouseClick(tail->pause_chk, Qt::LeftButton);
    QVERIFY(tail->pause_chk->isChecked());
    window->on_log_tail("three\n");
    window->on_log_tail(esc + "[31mfour\n");
    QCOMPARE(tail->log_tail_txt->plain_text(), QStringLiteral("one\ntwo"));
    // Held lines are kept raw, with their escape sequences and line ends, and are coloured when
    // they go into the pane.
    QCOMPARE(tail->pause_buffer, (QStringList{"three\n", esc + "[31mfour\n"}));

    // Ends in a line feed, unlike the text compared above, because the released lines follow it.
    QString before = QStringLiteral("one\ntwo\n");
    if (clear_while_paused) {
        QTest::mouseClick(tail->log_tail_clear_btn, Qt::LeftButton);
        QVERIFY(tail->log_tail_txt->plain_text().isEmpty());
        QVERIFY(tail->log_tail_txt->store().empty());
        // Clear empties the view and its store but leaves the two held lines, which still show
        // after unpausing.
        QCOMPARE(tail->pause_buffer.size(), 2);
        before.clear();
    }

    // Unpausing puts the held lines in at once, so "five", which arrives next, lands after them.
    QTest::mouseClick(tail->pause_chk, Qt::LeftButton);
    QVERIFY(tail->pause_buffer.isEmpty());
    window->on_log_tail("five\n");
    QCOMPARE(tail->log_tail_txt->plain_text(), before + "three\nfour\nfive");
    // Second row from the end: index 3 of five rows, or index 1 of three after Clear. The red
    // shows that the held sequence was read on release.
    QCOMPARE(shown(tail).at(tail->log_tail_txt->row_count() - 2), "#ff0000:four");
}

// As many lines as the Preferences tab says, in the view and held by Pause.
void TestLogTailWindow::view_and_pause_keep_the_newest_lines()
{
    auto window = open_window();
    window->log_tail_lines_box->setValue(1000);
    QCOMPARE(appdata->saved_preferences().log_tail_max_lines, 1000);
    LogTailWidget* tail = open_tail(*window);

    tail->pause_chk->click();
    for (int i = 0; i < 2500; ++i)
        tail->on_log_tail(QStringLiteral("held %1\n").arg(i));
    // Of the 2500 held lines the oldest 1500 are dropped, leaving 1500 to 2499.
    QCOMPARE(tail->pause_buffer.size(), 1000);
    QCOMPARE(tail->pause_buffer.first(), QStringLiteral("held 1500\n"));

    // The 1000 released lines fill the view. The 500 live ones then push out 1500 to 1999, so row
    // 0 is "held 2000" and row 999 is "live 499".
    tail->pause_chk->click();
    for (int i = 0; i < 500; ++i)
        tail->on_log_tail(QStringLiteral("live %1\n").arg(i));
    const LogPaneView* view = tail->log_tail_txt;
    QCOMPARE(view->row_count(), 1000);
    QCOMPARE(view->row_text(0), QStringLiteral("held 2000"));
    QCOMPARE(view->row_text(999), QStringLiteral("live 499"));
    QVERIFY(row_ended(view, 999));
}

void TestLogTailWindow::dark_in_the_light_theme()
{
    auto window = open_window();
    window->palette_cmb->setCurrentText("light");
    QCOMPARE(window->theme.name, QStringLiteral("light"));
    LogTailWidget* tail = open_tail(*window);
    const QString dark = resource_text(":/themes/dark.qss");
    QVERIFY(!dark.isEmpty());
    QCOMPARE(tail->styleSheet(), dark);
    QCOMPARE(tail->palette().color(QPalette::Window), QColor(Theme::dark().surface_color));
    // Its pane is the dark console, in a fixed-pitch font.
    QVERIFY(QTest::qWaitForWindowExposed(tail));
    const LogPaneView* pane = tail->log_tail_txt;
    QVERIFY(QFontInfo(pane->font()).fixedPitch());
    QCOMPARE(pane->palette().color(QPalette::Text), QColor(Theme::dark().default_text_color));
    const QImage shown = pane->viewport()->grab().toImage();
    // No line was sent to this pane, so its middle pixel is bare background.
    QCOMPARE(shown.pixelColor(shown.width() / 2, shown.height() / 2),
             QColor(Theme::dark().console_color));
    // And it does not follow later changes either.
    window->palette_cmb->setCurrentText("dark");
    // Going by way of dark makes two real changes; choosing light while light is already set would
    // change nothing.
    window->palette_cmb->setCurrentText("light");
    QCOMPARE(tail->styleSheet(), dark);
}

void TestLogTailWindow::find_copy_and_save_are_there()
{
    auto window = open_window();
    LogTailWidget* tail = open_tail(*window);
    window->on_log_tail(esc + "[31mred line\n");
    window->on_log_tail("second\n");

    TextPaneTools* tools = TextPaneTools::of(tail->log_tail_txt);
    QVERIFY(tools);
    // The find bar goes right below the text.
    QCOMPARE(tail->verticalLayout->indexOf(tools->find_bar()), 2);
    // The shortcut needs an active window and the focus in the pane, so both are set up before the
    // key is sent.
    tail->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(tail));
    tail->log_tail_txt->setFocus();
    QTest::keyClick(tail->log_tail_txt, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(tools->find_bar()->isVisibleTo(tail));
    QTest::keyClicks(tools->find_bar()->query_edit, "second");
    // Typing alone selects the match, without the Enter key.
    QCOMPARE(tail->log_tail_txt->selected_text(), QStringLiteral("second"));

    tools->copy_all();
    // Colours are left out and the last line keeps its line end, which plain_text() does not give.
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("red line\nsecond\n"));

    QTemporaryDir folder;
    const QString path = folder.filePath("tail.txt");
    // Takes the place of the question for a path, which would wait for a user. The lambda holds
    // the path by reference, so it must not be called after this test.
    tools->ask_save_path = [&](QAbstractScrollArea*, const QString&) { return path; };
    tools->save_as();
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    // The file is opened without text mode, so the bytes must hold plain line feeds on each
    // platform.
    QCOMPARE(saved.readAll(), QByteArray("red line\nsecond\n"));
}

void TestLogTailWindow::failed_tail_is_reported()
{
    auto window = open_window();
    QPointer<LogTailWidget> tail = open_tail(*window);
    window->on_log_tail_error({{"error", "Authentication denied by 10.0.0.5"}});
    window->on_log_tail_error({{"error", "second failure"}});

    const QList<QMessageBox*> boxes = failure_boxes(*window);
    QCOMPARE(boxes.size(), 2); // one box for each report
    QMessageBox* box = boxes.first();
    QCOMPARE(box->windowTitle(), QStringLiteral("Log Tail Failed"));
    QCOMPARE(box->text(), QStringLiteral("Authentication denied by 10.0.0.5"));
    QCOMPARE(box->standardButtons(), QMessageBox::Ok);
    QVERIFY(box->isVisible());
    QCOMPARE(box->windowModality(), Qt::NonModal); // the handler did not wait
    // A failed tail also disables the button, while the tail window that is already open is left
    // alone.
    QVERIFY(!window->log_tail_btn->isEnabled());

    // The open window stays open, and closing it still resets the button.
    QVERIFY(tail && tail->isVisible());
    QCOMPARE(window->log_tail_btn->text(), QStringLiteral("Close Log Tail"));
    QVERIFY(tail->close());
    QCOMPARE(window->log_tail_btn->text(), QStringLiteral("Show Log Tail"));
    QVERIFY(!window->log_tail_widget());

    box->button(QMessageBox::Ok)->click();
    drop_deleted_cards();
    // Ok removes the first box once its pending deletion has run; the box of the second failure
    // stays.
    QCOMPARE(failure_boxes(*window).size(), 1);
    QCOMPARE(window->statusbar->currentMessage(), QString()); // the box says it all

    // A changed host key also says, in the status bar, how to trust the new one.
    window->client->ip_address = QStringLiteral("10.0.0.5");
    window->on_log_tail_error({{"error", "Unable to establish SSH connection: host key refused: "
                                         "the host key of 10.0.0.5 is not the one remembered"}});
    QCOMPARE(window->statusbar->currentMessage(),
             "Log tail refused: the host key of 10.0.0.5 is not the one remembered for it. " +
                 MainWindow::forget_hint);
}

void TestLogTailWindow::placement_data()
{
    QTest::addColumn<QRect>("main_window");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QRect>("expected");

    // The size used in the rows, and again in placement(), so change both together.
    const QSize tail(1021, 795);
    // The tail goes 10 pixels right of the main window: 100 + 700 + 10 = 810. It ends at 1831 of
    // 1920, so it stays there.
    QTest::newRow("room on the right")
        << QRect(100, 50, 700, 600) << QRect(0, 0, 1920, 1040) << QRect(QPoint(810, 50), tail);
    // From 810 it would end at 1831, past 1600, so it moves left to 1600 - 1021 = 579, over the
    // main window.
    QTest::newRow("pulled back to the width")
        << QRect(100, 50, 700, 600) << QRect(0, 0, 1600, 1040) << QRect(QPoint(579, 50), tail);
    // 889 + 10 = 899, and 899 + 1021 = 1920; downwards 245 + 795 = 1040. Touching both edges still
    // counts as inside.
    QTest::newRow("exactly fitting stays")
        << QRect(0, 245, 889, 600) << QRect(0, 0, 1920, 1040) << QRect(QPoint(899, 245), tail);
    // 50 + 795 is past 800, so the top moves up to 800 - 795 = 5.
    QTest::newRow("pulled up, never above the screen")
        << QRect(100, 50, 700, 600) << QRect(0, 0, 1920, 800) << QRect(QPoint(810, 5), tail);
    // The area runs from 64 to 1920. The start at 1610 is pulled back to 899, and the top at 10 is
    // pushed down to 32.
    QTest::newRow("a panel on the left and on top")
        << QRect(900, 10, 700, 600) << QRect(64, 32, 1856, 1008)
        << QRect(QPoint(1920 - 1021, 32), tail);
    // The area starts at 1920, so its right edge is 3840. The start at 3110 moves back to 2819,
    // still on the second screen.
    QTest::newRow("second screen to the right")
        << QRect(2400, 50, 700, 600) << QRect(1920, 0, 1920, 1080)
        << QRect(QPoint(3840 - 1021, 50), tail);
    // Smaller than the tail both ways, so the size gives way too and the result is the area
    // itself.
    QTest::newRow("small screen: shrunk to it")
        << QRect(0, 0, 500, 400) << QRect(0, 0, 800, 600) << QRect(0, 0, 800, 600);
}

void TestLogTailWindow::placement()
{
    QFETCH(QRect, main_window);
    QFETCH(QRect, available);
    QFETCH(QRect, expected);
    QCOMPARE(inside_area(QRect(log_tail_position(main_window), QSize(1021, 795)), available),
             expected);
}

// Makes the application object and runs the test class. The include below is needed because a
// Q_OBJECT class in a .cpp file gets its generated code from there.
QTEST_MAIN(TestLogTailWindow)
#include "test_log_tail_window.moc"
