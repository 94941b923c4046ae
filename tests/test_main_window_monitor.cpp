// The program log monitor of the real main window, headless and without any
// socket: what is written and in which colours, following the newest line,
// the level and name settings, and find and the context menu on both panes.
#include "log_capture.h"
#include "panes/find_bar.h"
#include "panes/pane_writer.h"
#include "panes/text_pane_tools.h"
#include "window_support.h"

#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QtTest>

namespace
{

const QString stamp_pattern = QStringLiteral(R"(\d\d:\d\d:\d\d\.\d{6}  )");

// A "log" notification as the controller sends it.
Json log_message(const QString& params)
{
    return {{"jsonrpc", "2.0"}, {"method", "log"}, {"params", Json::parse(params.toStdString())}};
}

void send_line(MainWindow& window, const QString& line, const QString& program = "pump-1")
{
    window.on_recv(log_message(QString::fromStdString(
        Json{{"log", line.toStdString()}, {"programId", program.toStdString()}}.dump())));
}

// The pane as runs of one colour, "colour:text", the default text colour as
// "text", each time stamp as <ts> and each new paragraph as ¶.
QStringList written(const MainWindow& window)
{
    const QString text_color = QColor(window.theme.default_text_color).name();
    const QRegularExpression stamp(stamp_pattern);
    QStringList runs;
    QString last_color;
    for (QTextBlock block = window.monitor_output_txt->document()->begin(); block.isValid();
         block = block.next()) {
        if (block.previous().isValid()) {
            runs << QStringLiteral("¶");
            last_color.clear();
        }
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            QString color = it.fragment().charFormat().foreground().color().name();
            if (color == text_color)
                color = "text";
            if (color == last_color)
                runs.last() += it.fragment().text();
            else
                runs << color + ':' + it.fragment().text();
            last_color = color;
        }
    }
    runs.replaceInStrings(stamp, "<ts>");
    return runs;
}

// Writes what the monitor still holds queued.
void write_queued(MainWindow& window)
{
    window.monitor_output_txt->findChild<PaneWriter*>()->flush();
}

} // namespace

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
    void find_in_both_panes_data();
    void find_in_both_panes();
    void context_menu_copies_and_saves();
    void failed_save_is_told();

private:
    std::unique_ptr<AppDataFolder> appdata;
};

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

    QTest::newRow("warn") << QStringList{R"({"log": "[WARN] slow", "programId": "p"})"} << false
                          << QStringList{"#449545:<ts>", "#dcdcaa:[", "#da9d3b:WARN", "#dcdcaa:] ",
                                         "text: slow"};
    QTest::newRow("error with name, text before in blue")
        << QStringList{R"({"log": "12:00 [ERROR]x", "programId": "pump-1"})"} << true
        << QStringList{"#449545:<ts>", "#569cd6:- pump-1 - 12:00 ",
                       "#dcdcaa:[",    "#f85149:ERROR",
                       "#dcdcaa:]",    "text:x"};
    QTest::newRow("[ERROR] before [INFO] splits at [INFO]")
        << QStringList{R"({"log": "a [ERROR] b [INFO] c", "programId": "p"})"} << false
        << QStringList{"#449545:<ts>a [ERROR] b ", "#dcdcaa:[INFO] ", "text: c"};
    QTest::newRow("markup stays text")
        << QStringList{R"({"log": "<b>bold</b> &amp; [INFO]<i>", "programId": "p"})"} << false
        << QStringList{"#449545:<ts><b>bold</b> &amp; ", "#dcdcaa:[INFO] ", "text:<i>"};
    QTest::newRow("no newline: the next line follows on the same line")
        << QStringList{R"({"log": "one", "programId": "p"})",
                       R"({"log": "two\n", "programId": "p"})"}
        << false << QStringList{"#449545:<ts>", "text:one", "#449545:<ts>", "text:two", "¶"};
    QTest::newRow("beyond the BMP, then another line")
        << QStringList{R"({"log": "😀🎉 [INFO] 𝄞 ok\n", "programId": "p"})",
                       R"({"log": "[WARN] next", "programId": "p"})"}
        << false << QStringList{"#449545:<ts>😀🎉 ", "#dcdcaa:[INFO] ", "text: 𝄞 ok",   "¶",
                                "#449545:<ts>",    "#dcdcaa:[",       "#da9d3b:WARN", "#dcdcaa:] ",
                                "text: next"};
    QTest::newRow("empty line: time stamp and name only")
        << QStringList{R"({"log": "", "programId": "p"})"} << true
        << QStringList{"#449545:<ts>", "#569cd6:- p - "};
    QTest::newRow("missing program id") << QStringList{R"({"log": "x"})"} << true
                                        << QStringList{"#449545:<ts>", "#569cd6:-  - ", "text:x"};
    QTest::newRow("null program id") << QStringList{R"({"log": "x", "programId": null})"} << true
                                     << QStringList{"#449545:<ts>", "#569cd6:-  - ", "text:x"};
    QTest::newRow("program id of another kind")
        << QStringList{R"({"log": "x", "programId": {"n": 42}})"} << true
        << QStringList{"#449545:<ts>", R"(#569cd6:- {"n":42} - )", "text:x"};

    // "[INFO] " and the x's: 10,000 characters, then one more.
    const auto long_line = [](int xs) {
        return QStringLiteral(R"({"log": "[INFO] %1", "programId": "p"})").arg(QString(xs, 'x'));
    };
    QTest::newRow("longest line shown whole")
        << QStringList{long_line(9993)} << false
        << QStringList{"#449545:<ts>", "#dcdcaa:[INFO] ", "text: " + QString(9993, 'x')};
    QTest::newRow("longer line cut")
        << QStringList{long_line(9994)} << false
        << QStringList{"#449545:<ts>", "#dcdcaa:[INFO] ",
                       "text: " + QString(9993, 'x') + "... (1 more characters)"};
    QTest::newRow("megabyte line cut")
        << QStringList{long_line(1 << 20)} << false
        << QStringList{"#449545:<ts>", "#dcdcaa:[INFO] ",
                       "text: " + QString(9993, 'x') +
                           QStringLiteral("... (%1 more characters)").arg((1 << 20) - 9993)};
}

void TestMainWindowMonitor::written_runs()
{
    QFETCH(QStringList, params);
    QFETCH(bool, show_name);
    QFETCH(QStringList, expected);
    auto window = open_window();
    if (show_name)
        window->show_program_name_chk->click();
    for (const QString& each : params)
        window->on_recv(log_message(each));
    write_queued(*window);
    QCOMPARE(written(*window), expected);
}

void TestMainWindowMonitor::default_colour_is_the_theme_at_writing()
{
    auto window = open_window();
    const QColor dark_text(window->theme.default_text_color);
    send_line(*window, "in the dark\n");
    write_queued(*window);
    window->palette_cmb->setCurrentIndex(0); // light
    const QColor light_text(window->theme.default_text_color);
    QVERIFY(light_text != dark_text);
    send_line(*window, "in the light");
    write_queued(*window);

    const QTextBlock first = window->monitor_output_txt->document()->firstBlock();
    QCOMPARE(foreground_at(first, 1), dark_text);
    QCOMPARE(foreground_at(first.next(), 1), light_text);
}

void TestMainWindowMonitor::lines_are_kept_in_order_across_writes()
{
    auto window = open_window();
    QVERIFY(!window->monitor_output_txt->document()->isUndoRedoEnabled());
    const auto* writer = window->monitor_output_txt->findChild<PaneWriter*>();
    const int count = 10000;
    for (int i = 0; i < count; ++i) {
        send_line(*window, QStringLiteral("[INFO] line %1\n").arg(i));
        if (i == 100)
            QCoreApplication::processEvents();
    }
    // A burst takes several turns of the event loop, each writing a part.
    const qsizetype before = writer->pending();
    QCoreApplication::processEvents();
    QVERIFY(writer->pending() > 0 && writer->pending() < before);
    QTRY_COMPARE(writer->pending(), 0);

    const QStringList lines = window->monitor_output_txt->toPlainText().split('\n');
    QCOMPARE(lines.size(), count + 1);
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
        auto window = open_window();
        QCOMPARE(window->monitor_lines_box->value(), 100000);
        QCOMPARE(window->debug_lines_box->value(), 20000);
        window->monitor_lines_box->setValue(1000);
        window->debug_lines_box->setValue(1000);
        QCOMPARE(appdata->saved_preferences().monitor_max_lines, 1000);
        QCOMPARE(appdata->saved_preferences().debug_max_lines, 1000);

        const int count = 2500;
        for (int i = 0; i < count; ++i) {
            send_line(*window, QStringLiteral("[INFO] line %1\n").arg(i));
            window->logger->info("record {}", i);
        }
        QCOMPARE(window->monitor_output_txt->findChild<PaneWriter*>()->pending(), 1000);
        write_queued(*window);

        const QStringList lines = window->monitor_output_txt->toPlainText().split('\n');
        QCOMPARE(lines.size(), 1000 + 1);
        QVERIFY2(lines.first().endsWith(QStringLiteral("line 1500")), qPrintable(lines.first()));
        QVERIFY2(lines[999].endsWith(QStringLiteral("line 2499")), qPrintable(lines[999]));

        write_queued_lines(window->debug_txt);
        const QTextDocument* debug = window->debug_txt->document();
        QCOMPARE(debug->blockCount(), 1000 + 1);
        QVERIFY2(debug->firstBlock().text().endsWith(QStringLiteral("record 1500")),
                 qPrintable(debug->firstBlock().text()));
    }
    auto again = open_window();
    QCOMPARE(again->monitor_lines_box->value(), 1000);
    QCOMPARE(again->debug_lines_box->value(), 1000);
    QCOMPARE(again->log_tail_lines_box->value(), 100000);
}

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
    LogCapture log({"MainWindow"});
    const Json parsed = Json::parse(message.toStdString());
    window->on_recv(parsed);
    write_queued(*window);
    QVERIFY(window->monitor_output_txt->document()->isEmpty());
    QCOMPARE(log.lines(), QStringList{"DEBUG Log notification without a text params.log: " +
                                      QString::fromStdString(one_line(parsed))});
}

void TestMainWindowMonitor::auto_scroll_follows_the_newest_line()
{
    auto window = open_window();
    QPlainTextEdit* pane = window->monitor_output_txt;
    QVERIFY(window->auto_scroll->isChecked());
    for (int i = 0; i < 300; ++i)
        send_line(*window, QStringLiteral("line %1\n").arg(i));
    write_queued(*window);
    const auto newest_in_view = [pane] {
        return pane->textCursor().atEnd() && pane->viewport()->rect().contains(pane->cursorRect());
    };
    QVERIFY(pane->verticalScrollBar()->maximum() > 0);
    QVERIFY(newest_in_view());

    // Scrolled up with a selection, the next line still brings the pane down.
    QTextCursor selection(pane->document());
    selection.setPosition(3);
    selection.setPosition(9, QTextCursor::KeepAnchor);
    pane->setTextCursor(selection);
    pane->verticalScrollBar()->setValue(0);
    send_line(*window, "newest");
    write_queued(*window);
    QVERIFY(newest_in_view());
    QVERIFY(!pane->textCursor().hasSelection());
}

void TestMainWindowMonitor::without_auto_scroll_the_cursor_is_given_back_data()
{
    QTest::addColumn<int>("anchor"); // -1: the end of the pane
    QTest::addColumn<int>("position");
    QTest::newRow("a selection") << 40 << 12;
    QTest::newRow("at the end") << -1 << -1;
}

void TestMainWindowMonitor::without_auto_scroll_the_cursor_is_given_back()
{
    QFETCH(int, anchor);
    QFETCH(int, position);
    auto window = open_window();
    QPlainTextEdit* pane = window->monitor_output_txt;
    window->auto_scroll->click();
    QVERIFY(!window->auto_scroll->isChecked());
    for (int i = 0; i < 300; ++i)
        send_line(*window, QStringLiteral("line %1\n").arg(i));
    write_queued(*window);

    const int end = pane->document()->characterCount() - 1;
    QTextCursor users(pane->document());
    users.setPosition(anchor < 0 ? end : anchor);
    users.setPosition(position < 0 ? end : position, QTextCursor::KeepAnchor);
    pane->setTextCursor(users);
    pane->verticalScrollBar()->setValue(10);
    const int given_anchor = users.anchor();
    const int given_position = users.position();
    const QString selected = pane->textCursor().selectedText();

    for (int i = 0; i < 100; ++i)
        send_line(*window, QStringLiteral("more %1\n").arg(i));
    write_queued(*window);
    QVERIFY(pane->toPlainText().endsWith("more 99\n"));
    QCOMPARE(pane->textCursor().anchor(), given_anchor);
    QCOMPARE(pane->textCursor().position(), given_position);
    QCOMPARE(pane->textCursor().selectedText(), selected);
    QCOMPARE(pane->verticalScrollBar()->value(), 10);
}

void TestMainWindowMonitor::level_and_program_name_are_saved()
{
    {
        auto window = open_window();
        QVERIFY(!window->show_program_name_chk->isChecked());
        window->monitor_log_level_cmb->setCurrentIndex(2);
        QCOMPARE(appdata->saved_preferences().monitor_level, QStringLiteral("warn"));
        window->show_program_name_chk->click();
        QVERIFY(appdata->saved_preferences().show_program_name);

        send_line(*window, "[INFO] hidden\n");
        write_queued(*window);
        QVERIFY(window->monitor_output_txt->document()->isEmpty());
        send_line(*window, "[WARNING] shown\n", "tank");
        write_queued(*window);
        QVERIFY(QRegularExpression("^" + stamp_pattern + R"(- tank - \[WARNING\] shown\n$)")
                    .match(window->monitor_output_txt->toPlainText())
                    .hasMatch());
    }
    auto again = open_window();
    QCOMPARE(again->monitor_log_level_cmb->currentText(), QStringLiteral("all output"));
    QCOMPARE(appdata->saved_preferences().monitor_level, QStringLiteral("all output"));
    QVERIFY(again->show_program_name_chk->isChecked());
    QVERIFY(appdata->saved_preferences().show_program_name);
    QVERIFY(again->auto_scroll->isChecked());
}

void TestMainWindowMonitor::clear_empties_the_pane_and_what_is_queued()
{
    auto window = open_window();
    send_line(*window, "written\n");
    write_queued(*window);
    send_line(*window, "still queued\n");
    QTest::mouseClick(window->monitor_clear_btn, Qt::LeftButton);
    write_queued(*window);
    QVERIFY(window->monitor_output_txt->document()->isEmpty());

    send_line(*window, "[INFO] first again");
    write_queued(*window);
    QCOMPARE(written(*window),
             (QStringList{"#449545:<ts>", "#dcdcaa:[INFO] ", "text: first again"}));
}

// The program selector offers each program id as it first comes; with the
// level box it filters the lines kept, the earlier ones too, and new ones.
void TestMainWindowMonitor::program_and_level_choices_apply_to_the_kept_lines()
{
    auto window = open_window();
    const auto pane_lines = [&] {
        while (window->monitor_rewriting)
            QCoreApplication::processEvents();
        write_queued(*window);
        QStringList lines =
            window->monitor_output_txt->toPlainText().split('\n', Qt::SkipEmptyParts);
        lines.replaceInStrings(QRegularExpression(stamp_pattern), "");
        lines.replaceInStrings(QRegularExpression(" +"), " ");
        return lines;
    };
    send_line(*window, "[INFO] pump one\n", "pump");
    send_line(*window, "[ERROR] tank one\n", "tank");
    send_line(*window, "[INFO] pump two\n", "pump");
    send_line(*window, "no program\n", "");
    QCOMPARE(window->monitor_program_cmb->count(), 3);
    QCOMPARE(window->monitor_program_cmb->itemText(0), "All programs");
    QCOMPARE(window->monitor_program_cmb->itemText(1), "pump");
    QCOMPARE(window->monitor_program_cmb->itemText(2), "tank");

    window->monitor_program_cmb->setCurrentText("pump");
    QCOMPARE(pane_lines(), (QStringList{"[INFO] pump one", "[INFO] pump two"}));
    send_line(*window, "[ERROR] pump three\n", "pump");
    send_line(*window, "[ERROR] tank two\n", "tank");
    QCOMPARE(pane_lines(),
             (QStringList{"[INFO] pump one", "[INFO] pump two", "[ERROR] pump three"}));

    window->monitor_log_level_cmb->setCurrentText("error"); // both choices at once
    QCOMPARE(pane_lines(), QStringList{"[ERROR] pump three"});
    window->monitor_program_cmb->setCurrentIndex(0);
    QCOMPARE(pane_lines(),
             (QStringList{"[ERROR] tank one", "[ERROR] pump three", "[ERROR] tank two"}));
    window->monitor_log_level_cmb->setCurrentIndex(0);
    QCOMPARE(pane_lines().size(), 6);

    // Cleared lines do not come back with the next choice; the programs stay offered.
    QTest::mouseClick(window->monitor_clear_btn, Qt::LeftButton);
    window->monitor_program_cmb->setCurrentText("tank");
    QCOMPARE(pane_lines(), QStringList());
    QCOMPARE(window->monitor_program_cmb->count(), 3);
}

// The program box lists each id on one line of at most about 200
// characters; chosen, it shows the lines of that whole id only, also when
// two ids begin alike.
void TestMainWindowMonitor::program_ids_listed_on_one_line_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("first_listed");

    const QString long_id(300, QLatin1Char('p'));
    QTest::newRow("short") << "pump"
                           << "tank"
                           << "pump";
    QTest::newRow("a line break") << "pump\nnorth"
                                  << "pump\nsouth"
                                  << "pump north";
    QTest::newRow("long, alike up to the cut")
        << long_id + "-1" << long_id + "-2" << QString(200, QLatin1Char('p')) + QChar(0x2026);
}

void TestMainWindowMonitor::program_ids_listed_on_one_line()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QString, first_listed);
    auto window = open_window();
    send_line(*window, "[INFO] of the first\n", first);
    send_line(*window, "[INFO] of the second\n", second);
    QCOMPARE(window->monitor_program_cmb->count(), 3);
    QCOMPARE(window->monitor_program_cmb->itemText(1), first_listed);

    window->preferences.show_program_name = false; // the id is not in the pane
    window->monitor_program_cmb->setCurrentIndex(1);
    while (window->monitor_rewriting)
        QCoreApplication::processEvents();
    write_queued(*window);
    QStringList lines = window->monitor_output_txt->toPlainText().split('\n', Qt::SkipEmptyParts);
    lines.replaceInStrings(QRegularExpression(stamp_pattern), "");
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.front().endsWith("of the first"), qPrintable(lines.front()));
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
    window->show_debug_chk->click();
    auto* pane = window->findChild<QPlainTextEdit*>(pane_name);
    QVERIFY(pane);
    clear_pane(pane);
    for (const char* text : {"alpha Beta", "gamma beta", "delta BETA"}) {
        if (pane == window->monitor_output_txt)
            send_line(*window, QString(text) + '\n');
        else
            window->logger->info(text);
    }
    write_queued_lines(pane);
    const auto found = [pane] {
        const QTextCursor cursor = pane->textCursor();
        return QStringLiteral("%1:%2").arg(cursor.block().blockNumber()).arg(cursor.selectedText());
    };

    window->activateWindow();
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

    QTest::keyClicks(bar->query_edit, "beta");
    QCOMPARE(found(), QStringLiteral("0:Beta")); // found while typing, any case
    QCOMPARE(bar->matches_lbl->text(), QStringLiteral("3 matches"));
    QCOMPARE(pane->extraSelections().size(), 3);
    QTest::keyClick(bar->query_edit, Qt::Key_Return);
    QCOMPARE(found(), QStringLiteral("1:beta"));
    QTest::keyClick(bar->query_edit, Qt::Key_Enter);
    QCOMPARE(found(), QStringLiteral("2:BETA"));
    QTest::keyClick(bar->query_edit, Qt::Key_Return);
    QCOMPARE(found(), QStringLiteral("0:Beta")); // wrapped
    QTest::keyClick(bar->query_edit, Qt::Key_Return, Qt::ShiftModifier);
    QCOMPARE(found(), QStringLiteral("2:BETA")); // wrapped back
    QTest::mouseClick(bar->previous_btn, Qt::LeftButton);
    QCOMPARE(found(), QStringLiteral("1:beta"));

    bar->match_case_chk->click();
    QCOMPARE(bar->matches_lbl->text(), QStringLiteral("1 match"));
    QCOMPARE(found(), QStringLiteral("1:beta"));
    QVERIFY(bar->find_next());
    QCOMPARE(found(), QStringLiteral("1:beta")); // the only one, wrapped to
    bar->query_edit->selectAll();
    QTest::keyClicks(bar->query_edit, "omega");
    QVERIFY(!bar->find_next());
    QCOMPARE(bar->matches_lbl->text(), QStringLiteral("No matches"));

    QTest::keyClick(bar->query_edit, Qt::Key_Escape);
    QVERIFY(!bar->isVisible());
    QVERIFY(pane->extraSelections().isEmpty());
    QVERIFY(pane->hasFocus());
}

void TestMainWindowMonitor::context_menu_copies_and_saves()
{
    auto window = open_window();
    QPlainTextEdit* pane = window->monitor_output_txt;
    send_line(*window, "[INFO] Grüße 😀 <b>\n");
    send_line(*window, "[ERROR] second");
    write_queued(*window);
    TextPaneTools* tools = TextPaneTools::of(pane);
    QVERIFY(tools);
    QVERIFY(TextPaneTools::of(window->debug_txt));
    QCOMPARE(pane->contextMenuPolicy(), Qt::CustomContextMenu);

    const auto action = [](QMenu* menu, const QString& text) {
        for (QAction* each : menu->actions())
            if (each->text() == text)
                return each;
        return static_cast<QAction*>(nullptr);
    };
    std::unique_ptr<QMenu> menu(tools->context_menu());
    QStringList texts;
    for (QAction* each : menu->actions())
        texts << each->text();
    QCOMPARE(texts, (QStringList{"Copy", "Select All", "Copy All", "", "Find...", "Save As..."}));
    QVERIFY(!action(menu.get(), "Copy")->isEnabled()); // nothing selected

    action(menu.get(), "Copy All")->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), pane->toPlainText());
    action(menu.get(), "Select All")->trigger();
    QCOMPARE(pane->textCursor().selectedText().size(), pane->toPlainText().size());
    menu.reset(tools->context_menu());
    QVERIFY(action(menu.get(), "Copy")->isEnabled());

    QTemporaryDir folder;
    const QString path = folder.filePath("monitor.txt");
    QString suggested;
    tools->ask_save_path = [&](QAbstractScrollArea* asked_for, const QString& file_name) {
        suggested = file_name;
        return asked_for == pane ? path : QString();
    };
    action(menu.get(), "Save As...")->trigger();
    QCOMPARE(suggested, QStringLiteral("monitor.txt"));
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(saved.readAll()), pane->toPlainText());
    QVERIFY(pane->toPlainText().contains(QStringLiteral("Grüße 😀 <b>\n")));
}

void TestMainWindowMonitor::failed_save_is_told()
{
    auto window = open_window();
    window->logger->info("something");
    QTemporaryDir folder;
    const QString path = folder.filePath("missing folder/debug.txt");
    LogCapture log({"MainWindow"});
    TextPaneTools* tools = TextPaneTools::of(window->debug_txt);
    tools->ask_save_path = [&](QAbstractScrollArea*, const QString&) { return path; };
    tools->save_as();

    QVERIFY(!QFile::exists(path));
    QCOMPARE(log.lines().size(), 1);
    QVERIFY2(log.lines().first().startsWith("ERROR Unable to save the pane to " + path + ": "),
             qPrintable(log.lines().first()));
    QTRY_VERIFY(window->findChild<QMessageBox*>(QStringLiteral("save_failed_box")));
    QVERIFY(!save_plain_text(window->debug_txt, path).isEmpty());
}

QTEST_MAIN(TestMainWindowMonitor)
#include "test_main_window_monitor.moc"
