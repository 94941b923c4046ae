// The program log monitor of the real main window, headless and without any
// socket: what is written and in which colours, following the newest line,
// the level and name settings, and find and the context menu on both panes.
#include "log_capture.h"
#include "panes/find_bar.h"
#include "panes/text_pane.h"
#include "panes/text_pane_tools.h"
#include "window_support.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

namespace
{

// Eight characters of time, a dot, six digits and two blanks: 17 characters in front of a line, a
// number that the length checks below rely on.
const QString stamp_pattern = QStringLiteral(R"(\d\d:\d\d:\d\d\.\d{6}  )");

// A "log" notification as the controller sends it.
Json log_message(const QString& params)
{
    // The params must be valid JSON text, as parse() throws otherwise.
    return {{"jsonrpc", "2.0"}, {"method", "log"}, {"params", Json::parse(params.toStdString())}};
}

// Hands the notification straight to the window's receiving method, the way a message from the
// controller would come in. A line gets a line end only if the caller puts one into the text.
void send_line(MainWindow& window, const QString& line, const QString& program = "pump-1")
{
    // Building the object and dumping it escapes quotes and line breaks, so any text can be
    // passed; log_message() then parses it again.
    window.on_recv(log_message(QString::fromStdString(
        Json{{"log", line.toStdString()}, {"programId", program.toStdString()}}.dump())));
}

// The pane as runs of one colour, "colour:text", the default text colour as
// "text", each time stamp as <ts> and each line end as ¶. A row wrapped at the
// line cut goes on in the next row without one.
QStringList written(const MainWindow& window)
{
    const LogPaneView* pane = window.monitor_output_txt;
    // This is the theme's colour at the time of this call. Text written under another theme
    // therefore appears with its colour code, not as "text".
    const QString text_color = QColor(window.theme.default_text_color).name();
    const QRegularExpression stamp(stamp_pattern);
    QStringList runs;
    QString last_color;
    const int rows = pane->row_count();
    for (int row = 0; row < rows; ++row) {
        // The end of a row is noted when the next one begins. Forgetting the colour makes the next
        // row start a new run, even in the same colour; a wrapped row keeps it and so goes on in
        // the run before.
        if (row > 0 && row_ended(pane, row - 1)) {
            runs << QStringLiteral("¶");
            last_color.clear();
        }
        const QString text = pane->row_text(row);
        for (const LineSpan& span : pane->row_spans(row)) {
            // The name has the form #rrggbb in small letters, without the alpha value, which is
            // how the expected runs are written.
            QString color = QColor::fromRgba(span.color).name();
            if (color == text_color)
                color = "text";
            const QString piece = text.mid(span.start, span.length);
            // An empty last colour equals no colour name, so last() is reached only when there is
            // a run to add to.
            if (color == last_color)
                runs.last() += piece;
            else
                runs << color + ':' + piece;
            last_color = color;
        }
    }
    // The newest row has no successor in the loop, so its end is noted here.
    if (rows > 0 && row_ended(pane, rows - 1))
        runs << QStringLiteral("¶");
    // Done at the end, when the pieces of a run have been joined, so that a stamp is found even if
    // it came in several spans.
    runs.replaceInStrings(stamp, "<ts>");
    return runs;
}

// The rows' texts, without their time stamps.
QStringList rows_of(const LogPaneView* pane)
{
    QStringList rows;
    for (int row = 0; row < pane->row_count(); ++row)
        rows << pane->row_text(row);
    // A row that goes on from a wrapped one carries no stamp and stays as it is.
    rows.replaceInStrings(QRegularExpression(stamp_pattern), "");
    return rows;
}

} // namespace

// Messages go in through on_recv() and the results are read from the pane: its rows and their
// colours, its store of lines, its scroll bar and its selection. No test connects. Much of the
// display is brought up to date on the next turn of the event loop, so tests that look at painting
// or scrolling process events first.
class TestMainWindowMonitor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void written_runs_data();
    void written_runs();
    void default_colour_is_the_theme_at_writing();
    void lines_are_kept_in_order_across_writes();
    void panes_keep_the_newest_lines_set_on_the_preferences_tab();
    void notifications_without_a_text_log_data();
    void notifications_without_a_text_log();
    void auto_scroll_follows_the_newest_line();
    void without_auto_scroll_the_cursor_is_given_back_data();
    void without_auto_scroll_the_cursor_is_given_back();
    void level_and_program_name_are_saved();
    void clear_empties_the_pane_and_what_is_queued();
    void program_and_level_choices_apply_to_the_kept_lines();
    void program_ids_listed_on_one_line_data();
    void program_ids_listed_on_one_line();
    void cut_line_keeps_its_end_and_the_next_starts_a_row();
    void unended_lines_stay_bounded_in_rows_and_characters();
    void program_box_emptied_by_clear_and_new_connection_data();
    void program_box_emptied_by_clear_and_new_connection();
    void program_box_takes_new_ids_after_a_thousand_were_cleared();
    void program_id_of_a_million_characters_kept_cut();
    void find_in_both_panes_data();
    void find_in_both_panes();
    void context_menu_copies_and_saves();
    void failed_save_is_told();

private:
    std::unique_ptr<AppDataFolder> appdata;
};

// Each test and each data row starts with empty preferences, so the defaults hold until a test
// changes them.
void TestMainWindowMonitor::init()
{
    appdata = std::make_unique<AppDataFolder>();
    QVERIFY(appdata->is_valid());
}

void TestMainWindowMonitor::written_runs_data()
{
    QTest::addColumn<QStringList>("params"); // one notification's params each
    QTest::addColumn<bool>("show_name");
    QTest::addColumn<QStringList>("expected");

    // A short tag is padded to the seven characters of [ERROR]. [WARN] has six, so one blank is
    // added to the bracket's run, and the line's own blank opens the text run: "[WARN] slow" is
    // shown with two blanks.
    QTest::newRow("warn") << QStringList{R"({"log": "[WARN] slow", "programId": "p"})"} << false
                          << QStringList{"#449545:<ts>", "#dcdcaa:[", "#da9d3b:WARN", "#dcdcaa:] ",
                                         "text: slow"};
    // With the name shown, text before the tag joins the name in one blue run. [ERROR] has the
    // full width, so nothing is added between it and the x.
    QTest::newRow("error with name, text before in blue")
        << QStringList{R"({"log": "12:00 [ERROR]x", "programId": "pump-1"})"} << true
        << QStringList{"#449545:<ts>", "#569cd6:- pump-1 - 12:00 ",
                       "#dcdcaa:[",    "#f85149:ERROR",
                       "#dcdcaa:]",    "text:x"};
    // The line is split at [INFO] although [ERROR] stands before it. Without a name, the text in
    // front takes the colour of the time stamp and forms one run with it.
    QTest::newRow("[ERROR] before [INFO] splits at [INFO]")
        << QStringList{R"({"log": "a [ERROR] b [INFO] c", "programId": "p"})"} << false
        << QStringList{"#449545:<ts>a [ERROR] b ", "#dcdcaa:[INFO] ", "text: c"};
    // Tags and entities are shown letter by letter; a pane that read markup would lose them or
    // turn &amp; into a single character.
    QTest::newRow("markup stays text")
        << QStringList{R"({"log": "<b>bold</b> &amp; [INFO]<i>", "programId": "p"})"} << false
        << QStringList{"#449545:<ts><b>bold</b> &amp; ", "#dcdcaa:[INFO] ", "text:<i>"};
    // Each notification has its own time stamp, also in the middle of a row, because "one" came
    // without a line end.
    QTest::newRow("no newline: the next line follows on the same line")
        << QStringList{R"({"log": "one", "programId": "p"})",
                       R"({"log": "two\n", "programId": "p"})"}
        << false << QStringList{"#449545:<ts>", "text:one", "#449545:<ts>", "text:two", "¶"};
    // Each of these characters takes two QChars. A span counted in whole characters would begin
    // too early and cut the colours at the wrong place.
    QTest::newRow("beyond the BMP, then another line")
        << QStringList{R"({"log": "😀🎉 [INFO] 𝄞 ok\n", "programId": "p"})",
                       R"({"log": "[WARN] next", "programId": "p"})"}
        << false << QStringList{"#449545:<ts>😀🎉 ", "#dcdcaa:[INFO] ", "text: 𝄞 ok",   "¶",
                                "#449545:<ts>",    "#dcdcaa:[",       "#da9d3b:WARN", "#dcdcaa:] ",
                                "text: next"};
    // An empty text is still a text, so the line is written; only a log that is missing or of
    // another type is passed over.
    QTest::newRow("empty line: time stamp and name only")
        << QStringList{R"({"log": "", "programId": "p"})"} << true
        << QStringList{"#449545:<ts>", "#569cd6:- p - "};
    // An id that is missing leaves its place empty, which gives two blanks between the dashes.
    QTest::newRow("missing program id") << QStringList{R"({"log": "x"})"} << true
                                        << QStringList{"#449545:<ts>", "#569cd6:-  - ", "text:x"};
    QTest::newRow("null program id") << QStringList{R"({"log": "x", "programId": null})"} << true
                                     << QStringList{"#449545:<ts>", "#569cd6:-  - ", "text:x"};
    // An id that is not text is shown as compact JSON.
    QTest::newRow("program id of another kind")
        << QStringList{R"({"log": "x", "programId": {"n": 42}})"} << true
        << QStringList{"#449545:<ts>", R"(#569cd6:- {"n":42} - )", "text:x"};

    // "[INFO] " and the x's: 10,000 characters, then one more. The time stamp
    // in front takes the line past the store's line cut: it goes on in a row
    // of its own, shown here without a line end.
    const auto long_line = [](int xs, const QString& end = {}) {
        // The end is passed with doubled backslashes, so that the JSON text holds the escape and
        // not a bare line break, which JSON does not allow inside a string. Both arguments are
        // filled in by one arg() call.
        return QStringLiteral(R"({"log": "[INFO] %1%2", "programId": "p"})")
            .arg(QString(xs, 'x'), end);
    };
    // The tag and its blank take 7 characters, and 7 + 9993 = 10,000 is the most that is shown
    // whole.
    QTest::newRow("longest line shown whole")
        << QStringList{long_line(9993)} << false
        << QStringList{"#449545:<ts>", "#dcdcaa:[INFO] ", "text: " + QString(9993, 'x')};
    // One x more makes 10,001 characters. The first 10,000 stay and the note counts the one left
    // out.
    QTest::newRow("longer line cut")
        << QStringList{long_line(9994)} << false
        << QStringList{"#449545:<ts>", "#dcdcaa:[INFO] ",
                       "text: " + QString(9993, 'x') + "... (1 more characters)"};
    // Of 1,048,576 x's, 9,993 are shown, so the note speaks of 1,038,583 more.
    QTest::newRow("megabyte line cut")
        << QStringList{long_line(1 << 20)} << false
        << QStringList{"#449545:<ts>", "#dcdcaa:[INFO] ",
                       "text: " + QString(9993, 'x') +
                           QStringLiteral("... (%1 more characters)").arg((1 << 20) - 9993)};
    // The line end is not counted among the characters left out and comes after the note, so
    // "next" starts a new row.
    QTest::newRow("cut line keeps its end")
        << QStringList{long_line(9994, "\\n"), R"({"log": "next\n", "programId": "p"})"} << false
        << QStringList{"#449545:<ts>",
                       "#dcdcaa:[INFO] ",
                       "text: " + QString(9993, 'x') + "... (1 more characters)",
                       "¶",
                       "#449545:<ts>",
                       "text:next",
                       "¶"};
    // 20,000 - 9,993 = 10,007 characters are left out. The two characters of the line end are not
    // in that number and make one row end.
    QTest::newRow("cut line keeps its CR LF")
        << QStringList{long_line(20000, "\\r\\n"), R"({"log": "next", "programId": "p"})"} << false
        << QStringList{"#449545:<ts>",
                       "#dcdcaa:[INFO] ",
                       "text: " + QString(9993, 'x') + "... (10007 more characters)",
                       "¶",
                       "#449545:<ts>",
                       "text:next"};
}

void TestMainWindowMonitor::written_runs()
{
    QFETCH(QStringList, params);
    QFETCH(bool, show_name);
    QFETCH(QStringList, expected);
    auto window = open_window();
    // The click goes through the check box, so the window's own handling of the setting takes
    // part.
    if (show_name)
        window->show_program_name_chk->click();
    // The notifications of a row are handled one after another in the same window, so a later one
    // can go on in the row of the earlier.
    for (const QString& each : params)
        window->on_recv(log_message(each));
    QCOMPARE(written(*window), expected);
}

// The colour is fixed when a line is written. A change of the theme does not recolour the lines
// that are already there.
void TestMainWindowMonitor::default_colour_is_the_theme_at_writing()
{
    auto window = open_window();
    const QColor dark_text(window->theme.default_text_color);
    send_line(*window, "in the dark\n");
    window->palette_cmb->setCurrentIndex(0); // light
    const QColor light_text(window->theme.default_text_color);
    // If both themes had the same text colour, the comparisons at the end would prove nothing.
    QVERIFY(light_text != dark_text);
    send_line(*window, "in the light");

    const LogPaneView* pane = window->monitor_output_txt;
    QCOMPARE(pane->row_count(), 2);
    QCOMPARE(foreground_at(pane, 0, 1), dark_text);
    QCOMPARE(foreground_at(pane, 1, 1), light_text);
}

void TestMainWindowMonitor::lines_are_kept_in_order_across_writes()
{
    auto window = open_window();
    LogPaneView* pane = window->monitor_output_txt;
    // A window that is not exposed gets no paint events, and the count below would stay at zero.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // Counts on the viewport, which is the part of a scroll area that is painted.
    const PaintCount paints(pane->viewport());
    const int count = 10000;
    int paints_before = 0;
    for (int i = 0; i < count; ++i) {
        send_line(*window, QStringLiteral("[INFO] line %1\n").arg(i));
        // Lets the pane paint once after 101 lines to get a starting count. The other 9,899 lines
        // then come without a turn of the event loop.
        if (i == 100) {
            QCoreApplication::processEvents();
            paints_before = paints.count;
        }
    }
    // A burst is kept as it comes and painted on the next turn of the event
    // loop, once, not line by line.
    QCOMPARE(paints.count, paints_before);
    // The store has every line already, before the pane has painted them.
    QCOMPARE(int(pane->store().end_number() - pane->store().first_number()), count);
    QTRY_VERIFY(paints.count > paints_before);
    // Room for two paints in place of one, as the window may cause one of its own; painting line
    // by line would give thousands.
    QVERIFY2(paints.count <= paints_before + 2,
             qPrintable(QString::number(paints.count - paints_before)));
    QCOMPARE(pane->last_visible_row(), count - 1);
    const QString extra_copy = extra_copy_of_text(pane);
    // The helper answers with a description of what it found, so an empty text is the good result.
    QVERIFY2(extra_copy.isEmpty(), qPrintable(extra_copy));

    const QStringList lines = pane->plain_text().split('\n');
    QCOMPARE(lines.size(), count);
    // The pane's text leaves out the last row's line end, or the split would give one part more
    // than there are lines. That end is therefore checked here.
    QVERIFY(row_ended(pane, count - 1));
    const QRegularExpression form("^" + stamp_pattern + R"(\[INFO\]  line (\d+)$)");
    for (int i = 0; i < count; ++i) {
        const auto match = form.match(lines[i]);
        QVERIFY2(match.hasMatch() && match.captured(1).toInt() == i, qPrintable(lines[i]));
    }
}

// The monitor and the debug pane keep only their newest lines, as many as
// the Preferences tab says; lines queued beyond that are dropped before they
// are written.
void TestMainWindowMonitor::panes_keep_the_newest_lines_set_on_the_preferences_tab()
{
    {
        // This window is destroyed at the end of the block, so what the second one shows can only
        // come from the saved preferences.
        auto window = open_window();
        QCOMPARE(window->monitor_lines_box->value(), 100000);
        QCOMPARE(window->debug_lines_box->value(), 20000);
        window->monitor_lines_box->setValue(1000);
        window->debug_lines_box->setValue(1000);
        // The values are saved as soon as they are set, without closing the window.
        QCOMPARE(appdata->saved_preferences().monitor_max_lines, 1000);
        QCOMPARE(appdata->saved_preferences().debug_max_lines, 1000);

        const int count = 2500;
        // One line and one record per turn; the debug pane takes the logger's records, the monitor
        // the notifications.
        for (int i = 0; i < count; ++i) {
            send_line(*window, QStringLiteral("[INFO] line %1\n").arg(i));
            window->logger->info("record {}", i);
        }
        // Lines beyond the bound are dropped as they come, before any paint.
        const LineStore& kept = window->monitor_output_txt->store();
        // The difference of the two numbers is how many lines are kept. Dropping old lines raises
        // the first number, and the others keep theirs.
        QCOMPARE(int(kept.end_number() - kept.first_number()), 1000);

        const QStringList lines = window->monitor_output_txt->plain_text().split('\n');
        QCOMPARE(window->monitor_output_txt->row_count(), 1000);
        QCOMPARE(lines.size(), 1000);
        QVERIFY2(lines.first().endsWith(QStringLiteral("line 1500")), qPrintable(lines.first()));
        QVERIFY2(lines[999].endsWith(QStringLiteral("line 2499")), qPrintable(lines[999]));

        const LogPaneView* debug = window->debug_txt;
        QCOMPARE(debug->row_count(), 1000);
        // The debug pane has the same bound, so the same count of records makes its first row
        // "record 1500".
        QVERIFY2(debug->row_text(0).endsWith(QStringLiteral("record 1500")),
                 qPrintable(debug->row_text(0)));
    }
    auto again = open_window();
    QCOMPARE(again->monitor_lines_box->value(), 1000);
    QCOMPARE(again->debug_lines_box->value(), 1000);
    // The log tail has a bound of its own, which the other two boxes did not change.
    QCOMPARE(again->log_tail_lines_box->value(), 100000);
}

// Each row lacks a text in params.log in another way: at the level of the params, of the key or of
// the value's type. None of them may throw or write a row.
void TestMainWindowMonitor::notifications_without_a_text_log_data()
{
    QTest::addColumn<QString>("message");
    QTest::newRow("no params") << R"({"method": "log"})";
    QTest::newRow("params not an object") << R"({"method": "log", "params": ["x"]})";
    QTest::newRow("no log") << R"({"method": "log", "params": {"programId": "p"}})";
    QTest::newRow("log not text") << R"({"method": "log", "params": {"log": 5}})";
    QTest::newRow("log null") << R"({"method": "log", "params": {"log": null}})";
}

void TestMainWindowMonitor::notifications_without_a_text_log()
{
    QFETCH(QString, message);
    auto window = open_window();
    // Begins after the window is open, so the records of its start are not captured.
    LogCapture log({"MainWindow"});
    const Json parsed = Json::parse(message.toStdString());
    window->on_recv(parsed);
    QVERIFY(window->monitor_output_txt->store().empty());
    QCOMPARE(window->monitor_output_txt->row_count(), 0);
    // Comparing the whole list shows that one record, and no more, is written for a message that
    // is passed over.
    QCOMPARE(log.lines(), QStringList{"DEBUG Log notification without a text params.log: " +
                                      QString::fromStdString(one_line(parsed))});
}

void TestMainWindowMonitor::auto_scroll_follows_the_newest_line()
{
    auto window = open_window();
    LogPaneView* pane = window->monitor_output_txt;
    QVERIFY(window->auto_scroll->isChecked());
    QVERIFY(pane->auto_scrolls());
    // Many more lines than the view holds, so that there is something to scroll.
    for (int i = 0; i < 300; ++i)
        send_line(*window, QStringLiteral("line %1\n").arg(i));
    QCoreApplication::processEvents(); // the pane catches up on the next turn
    // Counts the newest row as seen when it is the last visible one and its whole rectangle lies
    // inside the viewport; a row cut off at the lower edge is not enough.
    const auto newest_in_view = [pane] {
        const int newest = pane->row_count() - 1;
        return newest >= 0 && pane->last_visible_row() == newest &&
               pane->viewport()->rect().contains(pane->row_rect(newest));
    };
    // Without a scroll range the newest line would be in view whatever the pane did.
    QVERIFY(pane->verticalScrollBar()->maximum() > 0);
    QVERIFY(newest_in_view());

    // Scrolled up with a selection, the next line still brings the pane down;
    // the selection stays what it was.
    const std::uint64_t first = pane->rows().line_at(0);
    // Columns 3 to 9 of the first line, the end not included, make six characters. Positions name
    // a line by its number in the store and not by its row.
    pane->set_selection({first, 3}, {first, 9});
    const QString selected = pane->selected_text();
    QCOMPARE(selected.size(), 6);
    pane->verticalScrollBar()->setValue(0);
    QVERIFY(!newest_in_view());
    // Sent while the view is at the top, to show that auto scroll does not depend on where the
    // user has scrolled to.
    send_line(*window, "newest");
    QCoreApplication::processEvents();
    QVERIFY(newest_in_view());
    QVERIFY(pane->row_text(pane->row_count() - 1).endsWith("newest"));
    QCOMPARE(pane->selected_text(), selected);
}

// The first case selects backwards, from row 3 up to row 1, so it also shows that the start and
// the end are given in the order of the text.
void TestMainWindowMonitor::without_auto_scroll_the_cursor_is_given_back_data()
{
    // Rows and columns; row -1: the end of the pane.
    QTest::addColumn<int>("anchor_row");
    QTest::addColumn<int>("anchor_column");
    QTest::addColumn<int>("cursor_row");
    QTest::addColumn<int>("cursor_column");
    QTest::newRow("a selection") << 3 << 4 << 1 << 2;
    QTest::newRow("at the end") << -1 << 0 << -1 << 0;
}

void TestMainWindowMonitor::without_auto_scroll_the_cursor_is_given_back()
{
    QFETCH(int, anchor_row);
    QFETCH(int, anchor_column);
    QFETCH(int, cursor_row);
    QFETCH(int, cursor_column);
    auto window = open_window();
    LogPaneView* pane = window->monitor_output_txt;
    // Turned off by a click before any line comes, and the pane takes over the setting from the
    // box.
    window->auto_scroll->click();
    QVERIFY(!window->auto_scroll->isChecked());
    QVERIFY(!pane->auto_scrolls());
    for (int i = 0; i < 300; ++i)
        send_line(*window, QStringLiteral("line %1\n").arg(i));

    const int last = pane->row_count() - 1;
    // The end is taken after the first 300 lines. It must stay at this place and not move on with
    // the lines that follow.
    const LinePosition end{pane->rows().line_at(last), int(pane->row_text(last).size())};
    const auto at = [&](int row, int column) {
        return row < 0 ? end : LinePosition{pane->rows().line_at(row), column};
    };
    const LinePosition anchor = at(anchor_row, anchor_column);
    const LinePosition cursor = at(cursor_row, cursor_column);
    pane->set_selection(anchor, cursor);
    // The scroll bar counts in rows, so the value 10 makes row 10 the first one visible.
    pane->verticalScrollBar()->setValue(10);
    const QString selected = pane->selected_text();
    // The two cases differ here: equal anchor and cursor mean that nothing is selected.
    QCOMPARE(selected.isEmpty(), anchor == cursor);

    for (int i = 0; i < 100; ++i)
        send_line(*window, QStringLiteral("more %1\n").arg(i));
    QCoreApplication::processEvents();
    QVERIFY(pane->plain_text().endsWith("more 99"));
    QVERIFY(row_ended(pane, pane->row_count() - 1));
    // The pane gives the two positions in order, while the test set them as anchor and cursor, so
    // the smaller one is compared with the start.
    QCOMPARE(pane->selection_start(), std::min(anchor, cursor));
    QCOMPARE(pane->selection_end(), std::max(anchor, cursor));
    QCOMPARE(pane->selected_text(), selected);
    // The hundred new lines lengthen the range but leave the view where it was.
    QCOMPARE(pane->verticalScrollBar()->value(), 10);
    QCOMPARE(pane->first_visible_row(), 10);
}

void TestMainWindowMonitor::level_and_program_name_are_saved()
{
    {
        auto window = open_window();
        QVERIFY(!window->show_program_name_chk->isChecked());
        // Index 2 is "warn", and the choice is saved at once.
        window->monitor_log_level_cmb->setCurrentIndex(2);
        QCOMPARE(appdata->saved_preferences().monitor_level, QStringLiteral("warn"));
        window->show_program_name_chk->click();
        QVERIFY(appdata->saved_preferences().show_program_name);

        // An [INFO] line is below the chosen level and gets no row.
        send_line(*window, "[INFO] hidden\n");
        QCOMPARE(window->monitor_output_txt->row_count(), 0);
        send_line(*window, "[WARNING] shown\n", "tank");
        // [WARNING] counts as a warning too. It is longer than [ERROR], so no blank is added and
        // one blank stands before the text.
        QVERIFY(QRegularExpression("^" + stamp_pattern + R"(- tank - \[WARNING\] shown$)")
                    .match(window->monitor_output_txt->plain_text())
                    .hasMatch());
        QCOMPARE(window->monitor_output_txt->row_count(), 1);
        QVERIFY(row_ended(window->monitor_output_txt, 0));
    }
    auto again = open_window();
    // The level is not taken over from the saved "warn": each start begins with all output, while
    // the program name setting is kept.
    QCOMPARE(again->monitor_log_level_cmb->currentText(), QStringLiteral("all output"));
    // The start's own save is made once the window is painted.
    again->show();
    QVERIFY(QTest::qWaitForWindowExposed(again.get()));
    QTRY_COMPARE(appdata->saved_preferences().monitor_level, QStringLiteral("all output"));
    QVERIFY(again->show_program_name_chk->isChecked());
    QVERIFY(appdata->saved_preferences().show_program_name);
    QVERIFY(again->auto_scroll->isChecked());
}

void TestMainWindowMonitor::clear_empties_the_pane_and_what_is_queued()
{
    auto window = open_window();
    send_line(*window, "written\n");
    // Separates the two states a line can be in at the click, painted and waiting to be painted.
    QCoreApplication::processEvents(); // painted
    send_line(*window, "not painted yet\n");
    QTest::mouseClick(window->monitor_clear_btn, Qt::LeftButton);
    QVERIFY(window->monitor_output_txt->store().empty());
    QCOMPARE(window->monitor_output_txt->row_count(), 0);
    // The paint that was pending at the click runs now and must not bring the second line back.
    QCoreApplication::processEvents();
    QCOMPARE(window->monitor_output_txt->row_count(), 0);

    send_line(*window, "[INFO] first again");
    // The new line starts a row of its own, with nothing left over from before the clear.
    QCOMPARE(written(*window),
             (QStringList{"#449545:<ts>", "#dcdcaa:[INFO] ", "text: first again"}));
}

// The program selector offers each program id as it first comes; with the
// level box it filters the lines kept, the earlier ones too, and new ones.
void TestMainWindowMonitor::program_and_level_choices_apply_to_the_kept_lines()
{
    auto window = open_window();
    // Takes away the time stamps and joins blanks, so the expected lines need not repeat the blank
    // that pads [INFO].
    const auto pane_lines = [&] {
        QStringList lines =
            window->monitor_output_txt->plain_text().split('\n', Qt::SkipEmptyParts);
        lines.replaceInStrings(QRegularExpression(stamp_pattern), "");
        lines.replaceInStrings(QRegularExpression(" +"), " ");
        return lines;
    };
    send_line(*window, "[INFO] pump one\n", "pump");
    send_line(*window, "[ERROR] tank one\n", "tank");
    send_line(*window, "[INFO] pump two\n", "pump");
    // A line without a program id adds nothing to the box, which stays at "All programs" and two
    // names.
    send_line(*window, "no program\n", "");
    QCOMPARE(window->monitor_program_cmb->count(), 3);
    QCOMPARE(window->monitor_program_cmb->itemText(0), "All programs");
    QCOMPARE(window->monitor_program_cmb->itemText(1), "pump");
    QCOMPARE(window->monitor_program_cmb->itemText(2), "tank");

    // Choosing a program filters the lines that are already there, not just those to come.
    window->monitor_program_cmb->setCurrentText("pump");
    QCOMPARE(pane_lines(), (QStringList{"[INFO] pump one", "[INFO] pump two"}));
    send_line(*window, "[ERROR] pump three\n", "pump");
    // Hidden while "pump" is chosen, but still kept, as the choices below show.
    send_line(*window, "[ERROR] tank two\n", "tank");
    QCOMPARE(pane_lines(),
             (QStringList{"[INFO] pump one", "[INFO] pump two", "[ERROR] pump three"}));

    window->monitor_log_level_cmb->setCurrentText("error"); // both choices at once
    QCOMPARE(pane_lines(), QStringList{"[ERROR] pump three"});
    // Back to all programs while the level stays at "error", so three lines remain, in the order
    // in which they came.
    window->monitor_program_cmb->setCurrentIndex(0);
    QCOMPARE(pane_lines(),
             (QStringList{"[ERROR] tank one", "[ERROR] pump three", "[ERROR] tank two"}));
    window->monitor_log_level_cmb->setCurrentIndex(0);
    // Four lines from the start and two sent under the filter: none was lost by being hidden.
    QCOMPARE(pane_lines().size(), 6);

    // Cleared lines do not come back with the next choice; the box lists
    // each program again as its next line comes.
    window->monitor_program_cmb->setCurrentText("tank");
    // Cleared while "tank" is chosen. Its hidden lines go too, and the box falls back to its first
    // entry.
    QTest::mouseClick(window->monitor_clear_btn, Qt::LeftButton);
    QCOMPARE(pane_lines(), QStringList());
    QCOMPARE(window->monitor_program_cmb->count(), 1);
    send_line(*window, "[INFO] tank three\n", "tank");
    QCOMPARE(window->monitor_program_cmb->count(), 2);
    window->monitor_program_cmb->setCurrentText("tank");
    QCOMPARE(pane_lines(), QStringList{"[INFO] tank three"});
}

// The program box lists each id on one line of at most about 200
// characters; chosen, it shows the lines of that whole id only, also when
// two ids begin alike.
void TestMainWindowMonitor::program_ids_listed_on_one_line_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("first_listed");

    // Ids are kept cut at LineStore::max_program_characters (200): two that
    // begin alike beyond that are one program.
    const QString long_id(190, QLatin1Char('p'));
    QTest::newRow("short") << "pump"
                           << "tank"
                           << "pump";
    // The line break is listed as a blank, yet the choice must go by the id itself.
    QTest::newRow("a line break") << "pump\nnorth"
                                  << "pump\nsouth"
                                  << "pump north";
    QTest::newRow("long, parted before the cut")
        << long_id + "-1" << long_id + "-2" << long_id + "-1";
}

void TestMainWindowMonitor::program_ids_listed_on_one_line()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QString, first_listed);
    auto window = open_window();
    send_line(*window, "[INFO] of the first\n", first);
    send_line(*window, "[INFO] of the second\n", second);
    // "All programs" and two entries; ids taken for the same program would give two in all.
    QCOMPARE(window->monitor_program_cmb->count(), 3);
    QCOMPARE(window->monitor_program_cmb->itemText(1), first_listed);

    // Set directly and not by the check box, so that the lines hold nothing but the time stamp and
    // the text.
    window->preferences.show_program_name = false; // the id is not in the pane
    window->monitor_program_cmb->setCurrentIndex(1);
    QStringList lines = window->monitor_output_txt->plain_text().split('\n', Qt::SkipEmptyParts);
    lines.replaceInStrings(QRegularExpression(stamp_pattern), "");
    // One line shows that the choice does not take in the other id with the same beginning.
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.front().endsWith("of the first"), qPrintable(lines.front()));
}

// A line cut at max_monitor_line_characters keeps its line end: the next
// line starts a row of its own instead of being glued to the cut one. Past
// the store's line cut the line goes on in a new row, its text whole.
void TestMainWindowMonitor::cut_line_keeps_its_end_and_the_next_starts_a_row()
{
    auto window = open_window();
    const LogPaneView* pane = window->monitor_output_txt;
    send_line(*window, "[INFO] " + QString(20000, 'x') + "\n");
    send_line(*window, "[WARN] next\n");

    // The cut line takes two rows, since its stamp pushes it past the store's line cut, and the
    // next line takes the third.
    QCOMPARE(pane->row_count(), 3);
    QCOMPARE(pane->row_text(0).size(), LineStore::default_line_cut);
    // Row 0 is marked as going on in the next one, so it has no line end of its own.
    QVERIFY(pane->store().wrapped(pane->rows().line_at(0)));
    QVERIFY2(pane->row_text(1).endsWith("x... (10007 more characters)"),
             qPrintable(pane->row_text(1)));
    // The line end that came with the cut line sits at the end of its second row.
    QVERIFY(row_ended(pane, 1));
    QVERIFY(QRegularExpression("^" + stamp_pattern + R"(\[WARN\]  next$)")
                .match(pane->row_text(2))
                .hasMatch());
    // The pane's text joins wrapped rows again, so the first part of the split is the whole line.
    const QString line = pane->plain_text().split('\n').first();
    // The time stamp, the 10,000 characters kept with the level column's
    // blank, and the note of what was cut.
    QCOMPARE(line.size(),
             17 + 10000 + 1 + int(QStringLiteral("... (10007 more characters)").size()));
}

// Text without a line end follows on the same line, but no row grows past
// the line cut: 3,000 unended lines of 4,000 characters with Lines Kept at
// 1,000 leave 1,000 rows of at most 10,000 characters, the newest text kept.
void TestMainWindowMonitor::unended_lines_stay_bounded_in_rows_and_characters()
{
    auto window = open_window();
    window->monitor_lines_box->setValue(1000);
    const LogPaneView* pane = window->monitor_output_txt;
    const QString body(4000 - 12, 'y');
    // The number is filled up to five digits, so all lines have the same length. Together they
    // make about 12 million characters, more than 1,000 rows can hold, so the oldest must go.
    for (int i = 0; i < 3000; ++i)
        send_line(*window, QStringLiteral("line %1 ").arg(i, 5, 10, QChar('0')) + body);

    QCOMPARE(pane->row_count(), 1000);
    qsizetype characters = 0;
    for (int row = 0; row < pane->row_count(); ++row) {
        const qsizetype size = pane->row_text(row).size();
        QVERIFY2(size <= LineStore::default_line_cut, qPrintable(QString::number(size)));
        characters += size;
        // Every row but the newest goes on in the next, since no line end was sent.
        if (row < pane->row_count() - 1)
            QVERIFY(pane->store().wrapped(pane->rows().line_at(row)));
    }
    QVERIFY(characters <= qsizetype(1000) * LineStore::default_line_cut);
    // With no row above the cut, a total of more than 999 full rows means that rows are filled up
    // before a new one is begun.
    QVERIFY(characters > qsizetype(999) * LineStore::default_line_cut);
    QVERIFY(pane->plain_text().endsWith(QStringLiteral("line 02999 ") + body));
    QVERIFY(!row_ended(pane, pane->row_count() - 1)); // open for what comes next
}

void TestMainWindowMonitor::program_box_emptied_by_clear_and_new_connection_data()
{
    QTest::addColumn<bool>("by_clear");
    QTest::newRow("Clear") << true;
    QTest::newRow("a new connection") << false;
}

// Clear and every new connection empty the program box back to "All
// programs"; ids are listed again as their next lines come. A new connection
// keeps the lines (they are emptied by Clear only).
void TestMainWindowMonitor::program_box_emptied_by_clear_and_new_connection()
{
    QFETCH(bool, by_clear);
    auto window = open_window();
    QComboBox* box = window->monitor_program_cmb;
    send_line(*window, "[INFO] pump one\n", "pump");
    send_line(*window, "[INFO] tank one\n", "tank");
    QCOMPARE(box->count(), 3);
    box->setCurrentText("tank");
    // With "tank" chosen one of the two lines is shown, so a return to "All programs" can be seen
    // in the number of rows.
    QCOMPARE(window->monitor_output_txt->row_count(), 1);

    if (by_clear)
        QTest::mouseClick(window->monitor_clear_btn, Qt::LeftButton);
    else
        window->connection_status(OrvaneClientState::CONNECTED);
    QCOMPARE(box->count(), 1);
    QCOMPARE(box->currentIndex(), 0);
    QCOMPARE(box->currentText(), MainWindow::all_programs);
    // After Clear nothing is left. After a new connection the choice is back at all programs, so
    // the line of "pump" shows again as well.
    QCOMPARE(window->monitor_output_txt->row_count(), by_clear ? 0 : 2);

    send_line(*window, "[INFO] tank two\n", "tank");
    send_line(*window, "[INFO] tank three\n", "tank");
    QCOMPARE(box->count(), 2);
    QCOMPARE(box->itemText(1), QStringLiteral("tank"));
    box->setCurrentIndex(1);
    // The earlier "tank one" still belongs to its program, so choosing the newly listed entry
    // finds it if Clear has not removed it.
    QCOMPARE(rows_of(window->monitor_output_txt),
             by_clear
                 ? QStringList({"[INFO]  tank two", "[INFO]  tank three"})
                 : QStringList({"[INFO]  tank one", "[INFO]  tank two", "[INFO]  tank three"}));
}

// The box lists LineStore::max_programs ids at most; once they are cleared it
// takes new ones again.
void TestMainWindowMonitor::program_box_takes_new_ids_after_a_thousand_were_cleared()
{
    auto window = open_window();
    QComboBox* box = window->monitor_program_cmb;
    // Every id is new, so the box grows by one entry per line up to its bound.
    for (int i = 0; i < LineStore::max_programs; ++i)
        send_line(*window, "x\n", QStringLiteral("program %1").arg(i));
    QCOMPARE(box->count(), 1 + LineStore::max_programs);
    send_line(*window, "x\n", "one too many");
    QCOMPARE(box->count(), 1 + LineStore::max_programs);
    // An id past the bound is not listed; the entries already there stay.
    QCOMPARE(box->findText("one too many"), -1);

    QTest::mouseClick(window->monitor_clear_btn, Qt::LeftButton);
    QCOMPARE(box->count(), 1);
    send_line(*window, "[INFO] fresh\n", "fresh");
    // An id that was listed before the clear can be listed again, in the order of its next line.
    send_line(*window, "[INFO] program 7\n", "program 7");
    QCOMPARE(box->count(), 3);
    QCOMPARE(box->itemText(1), QStringLiteral("fresh"));
    QCOMPARE(box->itemText(2), QStringLiteral("program 7"));
    box->setCurrentIndex(1);
    QCOMPARE(rows_of(window->monitor_output_txt), QStringList{"[INFO]  fresh"});
}

// An id of a million characters is kept cut, once: in the box, in the
// shown line and in the store, which holds nothing like a megabyte for it.
void TestMainWindowMonitor::program_id_of_a_million_characters_kept_cut()
{
    auto window = open_window();
    window->show_program_name_chk->click();
    // The number is added behind the million characters, so the ids differ only in a part that is
    // cut off.
    const QString huge(1 << 20, 'q');
    const QString cut(LineStore::max_program_characters, 'q');
    for (int i = 0; i < 50; ++i)
        send_line(*window, QStringLiteral("[INFO] %1\n").arg(i), huge + QString::number(i));

    // Alike in their first 200 characters, the 50 ids are one program.
    QComboBox* box = window->monitor_program_cmb;
    QCOMPARE(box->count(), 2);
    QCOMPARE(box->itemText(1), cut);
    // The tool tip holds the cut id as well, not the whole one.
    QCOMPARE(box->itemData(1, Qt::ToolTipRole).toString(), cut);
    const LogPaneView* pane = window->monitor_output_txt;
    QCOMPARE(pane->row_count(), 50);
    QCOMPARE(rows_of(pane).last(), "- " + cut + " - [INFO]  49");
    // Fifty lines with the full id in each would need about 50 million characters. Staying below
    // one megabyte shows that not even one of the ids is held whole.
    QVERIFY2(pane->store().held_bytes() < (1 << 20),
             qPrintable(QString::number(pane->store().held_bytes())));
    box->setCurrentIndex(1);
    // All fifty lines share the cut id, so choosing it hides none.
    QCOMPARE(pane->row_count(), 50);
}

void TestMainWindowMonitor::find_in_both_panes_data()
{
    QTest::addColumn<QString>("pane_name");
    QTest::newRow("monitor") << "monitor_output_txt";
    QTest::newRow("debug") << "debug_txt";
}

void TestMainWindowMonitor::find_in_both_panes()
{
    QFETCH(QString, pane_name);
    auto window = open_window();
    // The debug pane has to be visible before it can take the focus and the key presses.
    window->show_debug_chk->click();
    auto* pane = window->findChild<LogPaneView*>(pane_name);
    QVERIFY(pane);
    // The logger may have written to the debug pane during the start, and the row numbers below
    // count from an empty one.
    clear_pane(pane);
    for (const char* text : {"alpha Beta", "gamma beta", "delta BETA"}) {
        // The panes are filled in different ways, the monitor by notifications and the debug pane
        // by log records, but end up with the same three rows.
        if (pane == window->monitor_output_txt)
            send_line(*window, QString(text) + '\n');
        else
            window->logger->info(text);
    }
    QCOMPARE(pane->row_count(), 3);
    // Gives the row and the selected text, such as "0:Beta", because a found match is shown as the
    // pane's selection.
    const auto found = [pane] {
        return QStringLiteral("%1:%2")
            .arg(pane->rows().row_of(pane->selection_start().line))
            .arg(pane->selected_text());
    };

    window->activateWindow();
    // Focus and key presses need an active window.
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    pane->setFocus();
    // The bar is made when it is first asked for, not with the window.
    QVERIFY(!pane->parentWidget()->findChild<FindBar*>());
    QTest::keyClick(pane, Qt::Key_F, Qt::ControlModifier);
    FindBar* bar = TextPaneTools::of(pane)->find_bar();
    QCOMPARE(pane->parentWidget()->findChildren<FindBar*>().size(), 1);
    QVERIFY(bar->isVisible());
    QVERIFY(bar->query_edit->hasFocus());
    QVERIFY(!bar->match_case_chk->isChecked());

    // Each key searches anew, so the first match is selected before Return is pressed.
    QTest::keyClicks(bar->query_edit, "beta");
    QCOMPARE(found(), QStringLiteral("0:Beta")); // found while typing, any case
    QCOMPARE(bar->matches_lbl->text(), QStringLiteral("3 matches"));
    QCOMPARE(bar->shaded_count(), 3);
    QCOMPARE(pane->count_matches("beta", Qt::CaseInsensitive, 100), 3);
    QTest::keyClick(bar->query_edit, Qt::Key_Return);
    QCOMPARE(found(), QStringLiteral("1:beta"));
    QTest::keyClick(bar->query_edit, Qt::Key_Enter);
    QCOMPARE(found(), QStringLiteral("2:BETA"));
    // From the last match the search goes on at the top, and with Shift from the first one at the
    // bottom.
    QTest::keyClick(bar->query_edit, Qt::Key_Return);
    QCOMPARE(found(), QStringLiteral("0:Beta")); // wrapped
    QTest::keyClick(bar->query_edit, Qt::Key_Return, Qt::ShiftModifier);
    QCOMPARE(found(), QStringLiteral("2:BETA")); // wrapped back
    QTest::mouseClick(bar->previous_btn, Qt::LeftButton);
    QCOMPARE(found(), QStringLiteral("1:beta"));

    // With the case respected only "beta" in row 1 is left. The selection is there already and
    // does not move.
    bar->match_case_chk->click();
    QCOMPARE(bar->matches_lbl->text(), QStringLiteral("1 match"));
    QCOMPARE(found(), QStringLiteral("1:beta"));
    QVERIFY(bar->find_next());
    QCOMPARE(found(), QStringLiteral("1:beta")); // the only one, wrapped to
    // Selects the old text so that the typed one replaces it.
    bar->query_edit->selectAll();
    QTest::keyClicks(bar->query_edit, "omega");
    QVERIFY(!bar->find_next());
    QCOMPARE(bar->matches_lbl->text(), QStringLiteral("No matches"));

    // Closing the bar also takes away the shading of the matches and gives the focus back to the
    // pane.
    QTest::keyClick(bar->query_edit, Qt::Key_Escape);
    QVERIFY(!bar->isVisible());
    QCOMPARE(bar->shaded_count(), 0);
    QVERIFY(pane->hasFocus());
}

void TestMainWindowMonitor::context_menu_copies_and_saves()
{
    auto window = open_window();
    LogPaneView* pane = window->monitor_output_txt;
    send_line(*window, "[INFO] Grüße 😀 <b>\n");
    send_line(*window, "[ERROR] second");
    TextPaneTools* tools = TextPaneTools::of(pane);
    QVERIFY(tools);
    QVERIFY(TextPaneTools::of(window->debug_txt));
    QCOMPARE(pane->contextMenuPolicy(), Qt::CustomContextMenu);

    // The cast gives both returns the same type, which the lambda needs, as a bare nullptr would
    // be of another one.
    const auto action = [](QMenu* menu, const QString& text) {
        for (QAction* each : menu->actions())
            if (each->text() == text)
                return each;
        return static_cast<QAction*>(nullptr);
    };
    // The caller owns the menu, so it is held in a unique_ptr.
    std::unique_ptr<QMenu> menu(tools->context_menu());
    QStringList texts;
    for (QAction* each : menu->actions())
        texts << each->text();
    QCOMPARE(texts, (QStringList{"Copy", "Select All", "Copy All", "", "Find...", "Save As..."}));
    QVERIFY(!action(menu.get(), "Copy")->isEnabled()); // nothing selected

    action(menu.get(), "Copy All")->trigger();
    // Every line as it came, the last one's line end too.
    QCOMPARE(QGuiApplication::clipboard()->text(), text_pane::plain_text(pane));
    action(menu.get(), "Select All")->trigger();
    QCOMPARE(pane->selected_text(), pane->plain_text());
    // A new menu is asked for, because the first one was made while nothing was selected.
    menu.reset(tools->context_menu());
    QVERIFY(action(menu.get(), "Copy")->isEnabled());

    QTemporaryDir folder;
    const QString path = folder.filePath("monitor.txt");
    QString suggested;
    // Takes the place of the file dialog, which would wait for a user. It answers with the path
    // only when asked for this pane and with an empty one otherwise.
    tools->ask_save_path = [&](QAbstractScrollArea* asked_for, const QString& file_name) {
        suggested = file_name;
        return asked_for == pane ? path : QString();
    };
    action(menu.get(), "Save As...")->trigger();
    QCOMPARE(suggested, QStringLiteral("monitor.txt"));
    QFile saved(path);
    // The menu entry has written the file by the time trigger() returns, so it can be read without
    // waiting.
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(saved.readAll()), text_pane::plain_text(pane));
    QVERIFY(pane->plain_text().contains(QStringLiteral("Grüße 😀 <b>\n")));
}

void TestMainWindowMonitor::failed_save_is_told()
{
    auto window = open_window();
    window->logger->info("something");
    QTemporaryDir folder;
    // The folder in this path does not exist, so the file cannot be opened for writing.
    const QString path = folder.filePath("missing folder/debug.txt");
    LogCapture log({"MainWindow"});
    TextPaneTools* tools = TextPaneTools::of(window->debug_txt);
    tools->ask_save_path = [&](QAbstractScrollArea*, const QString&) { return path; };
    tools->save_as();

    QVERIFY(!QFile::exists(path));
    // A failure is logged once, with the path and a reason after it.
    QCOMPARE(log.lines().size(), 1);
    QVERIFY2(log.lines().first().startsWith("ERROR Unable to save the pane to " + path + ": "),
             qPrintable(log.lines().first()));
    // The box is looked up by its object name and may come on a later turn of the event loop.
    QTRY_VERIFY(window->findChild<QMessageBox*>(QStringLiteral("save_failed_box")));
    // The function answers with the error as text, which must not be empty here.
    QVERIFY(!save_plain_text(window->debug_txt, path).isEmpty());
}

// Starts the tests with an application object, which widgets need; the generated code for the
// class is included below, as the class stands in this .cpp.
QTEST_MAIN(TestMainWindowMonitor)
#include "test_main_window_monitor.moc"
