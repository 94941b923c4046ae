// The real main window, headless, without any socket: start-up, the form,
// routing, the debug pane and the theme.
#include "log_capture.h"
#include "logging.h"
#include "theme_style.h"
#include "window_support.h"

#include <QAbstractSpinBox>
#include <QAccessible>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabBar>
#include <QThread>
#include <QToolButton>
#include <QtTest>
#include <cmath>

// Opens a real main window for each test and drives it by clicks, by direct slot calls and by
// messages put in as if received. Results are read from the widgets, from the debug pane and from
// the preferences in the test's own folder. Log records travel from a logger to the pane, at once
// on the GUI thread and through the event loop from other threads. Some start-up work waits for
// the first paint, so several tests let the window be exposed, or poll, before they look. Tests
// about a restart destroy one window and open another on the same folder.
class TestMainWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void first_start_without_preferences();
    void filter_clear_buttons_wait_for_the_first_paint_data();
    void filter_clear_buttons_wait_for_the_first_paint();
    void start_up_record_written_once_data();
    void start_up_record_written_once();
    void form_has_the_widgets_data();
    void form_has_the_widgets();
    void form_focus_chain_tabs_and_lists();
    void every_control_is_named_and_reachable_by_keyboard();
    void routing_lines_data();
    void routing_lines();
    void debug_record_format_data();
    void debug_record_format();
    void debug_level_filters_and_is_not_restored();
    void huge_message_leaves_short_lines();
    void hidden_pane_keeps_collecting_and_clear_empties();
    void debug_pane_follows_the_newest_record();
    void theme_persists_and_keeps_old_colours();
    void log_panes_are_consoles_in_both_themes_data();
    void log_panes_are_consoles_in_both_themes();
    void login_is_recorded_without_its_password();
    void records_from_other_threads_reach_the_pane();
    void themes_are_readable_data();
    void themes_are_readable();

private:
    // Replaced by init() and kept while a test runs, so two windows opened in one test share their
    // preferences and two tests do not.
    std::unique_ptr<AppDataFolder> appdata;
};

void TestMainWindow::init()
{
    appdata = std::make_unique<AppDataFolder>();
    // A failure here makes Qt Test skip the test, which would otherwise run without a folder for
    // its preferences.
    QVERIFY(appdata->is_valid());
}

void TestMainWindow::first_start_without_preferences()
{
    // Checked before the window is made, since the window writes this file itself soon after it
    // starts.
    QVERIFY(!QFile::exists(appdata->preferences_file()));
    auto window = open_window();

    QCOMPARE(window->windowTitle(), QStringLiteral("Orvane Client v0.1.6"));
    // Set once the window was first painted.
    QTRY_VERIFY(!window->windowIcon().pixmap(32, 32).isNull());
    QCOMPARE(window->palette_cmb->currentText(), QStringLiteral("dark"));
    QCOMPARE(window->palette().color(QPalette::Window), ThemeColors::named("dark").canvas);
    QCOMPARE(window->focusWidget(), window->username_txt);
    QCOMPARE(window->ip_history->count(), 0);
    QVERIFY(window->username_txt->text().isEmpty());
    QVERIFY(window->password_txt->text().isEmpty());
    QCOMPARE(window->status_label->text(), QStringLiteral("Disconnected"));
    QCOMPARE(window->status_label->styleSheet(), QStringLiteral("color: #F85149"));
    QCOMPARE(window->connect_btn->text(), QStringLiteral("Connect"));
    QCOMPARE(window->debug_log_level_cmb->currentText(), QStringLiteral("debug"));
    QCOMPARE(window->monitor_log_level_cmb->currentText(), QStringLiteral("all output"));
    // isHidden() asks whether the widget itself was hidden, whatever its parents do; isVisible()
    // would also be false just because a parent is not shown.
    QVERIFY(window->upload_progress->isHidden());
    QVERIFY(window->debug_group->isHidden());

    // Connect without an address does nothing.
    QTest::mouseClick(window->connect_btn, Qt::LeftButton);
    QCOMPARE(window->connect_btn->text(), QStringLiteral("Connect"));
    // Gives the event loop time to run anything the click might have put off, so that the checks
    // below mean something.
    QTest::qWait(300);
    QCOMPARE(window->state, OrvaneClientState::DISCONNECTED);
    QVERIFY(!window->client->websocket); // no socket was even made

    // The waits above let the first paint happen, and the start-up record is written after it.
    QVERIFY(QFile::exists(appdata->preferences_file()));
    const Preferences saved = appdata->saved_preferences();
    // Index 1 is dark and index 0 is light, the order of the entries in the palette box.
    QCOMPARE(saved.last_palette_index, 1);
    QCOMPARE(saved.debug_level, QStringLiteral("debug"));
    QVERIFY(saved.controllers.empty());
}

void TestMainWindow::filter_clear_buttons_wait_for_the_first_paint_data()
{
    // Object names, looked up with findChild(), so a renamed field fails at the null check that
    // follows.
    QTest::addColumn<QString>("field");
    QTest::newRow("programs") << "programs_filter_txt";
    QTest::newRow("devices") << "devices_filter_txt";
    QTest::newRow("discovered") << "discovered_filter_txt";
}

// The style looks the clear button's icon up in the desktop's icon theme,
// which took longer than the rest of the window: the buttons come right after
// the first paint, and then work.
void TestMainWindow::filter_clear_buttons_wait_for_the_first_paint()
{
    QFETCH(QString, field);
    auto window = open_window();
    auto* filter = window->findChild<QLineEdit*>(field);
    QVERIFY(filter);
    // Has to come before the event loop turns, because the first paint is what switches the button
    // on.
    QVERIFY(!filter->isClearButtonEnabled());

    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QTRY_VERIFY(filter->isClearButtonEnabled());
    // A filter on a tab that is not current is not visible and could not be used by mouse, so the
    // page that contains it is brought to the front.
    for (int tab = 0; tab < window->tab_selector->count(); ++tab) {
        if (window->tab_selector->widget(tab)->isAncestorOf(filter))
            window->tab_selector->setCurrentIndex(tab);
    }
    QTest::keyClicks(filter, QStringLiteral("abc"));
    // Qt puts the clear button into the line edit as a tool button and shows it when there is
    // text, hence the wait for it to be visible.
    auto* clear = filter->findChild<QToolButton*>();
    QVERIFY(clear);
    QTRY_VERIFY(clear->isVisible());
    QTest::mouseClick(clear, Qt::LeftButton);
    QVERIFY(filter->text().isEmpty());
}

void TestMainWindow::start_up_record_written_once_data()
{
    // What happens before the window had a chance to paint; the word picks the branch in the test.
    QTest::addColumn<QString>("before_paint");
    QTest::newRow("nothing") << "nothing";
    QTest::newRow("a change of theme") << "theme";
    QTest::newRow("window closed") << "close";
}

// The start-up steps' changes to the preferences are written once, after
// the first paint (the sync to disk would hold it up), or at once with the
// first save asked for before it, or when the window goes first.
void TestMainWindow::start_up_record_written_once()
{
    QFETCH(QString, before_paint);
    auto window = open_window();
    if (before_paint == "nothing") {
        // No event loop has turned yet, so the record must still be unwritten here. In the other
        // two rows something else forces the writing.
        QVERIFY(!QFile::exists(appdata->preferences_file()));
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QTRY_VERIFY(QFile::exists(appdata->preferences_file()));
        QCOMPARE(appdata->saved_preferences().last_palette_index, 1);
        return;
    }
    // Choosing a theme saves at once, and that save takes the waiting start-up changes with it.
    if (before_paint == "theme")
        window->palette_cmb->setCurrentIndex(0);
    else
        window.reset();
    // A plain check without polling: the file has to be there as soon as the change or the
    // destruction returns.
    QVERIFY(QFile::exists(appdata->preferences_file()));
    const Preferences saved = appdata->saved_preferences();
    // 0 is the light theme just chosen, 1 the dark one from the start. The debug level below
    // belongs to the start-up changes and must be in the file in both cases.
    QCOMPARE(saved.last_palette_index, before_paint == "theme" ? 0 : 1);
    QCOMPARE(saved.debug_level, QStringLiteral("debug"));
}

void TestMainWindow::form_has_the_widgets_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");

    // Object name, class name and text. The text is compared for group boxes, buttons and labels;
    // for the other classes it is ignored and left empty here. An empty text for a label does mean
    // that the label must be empty.
    const QList<std::array<const char*, 3>> widgets{
        {"orvane_controller_group", "QGroupBox", "Orvane Controller"},
        {"username_label", "QLabel", "Username"},
        {"password_label", "QLabel", "Password"},
        {"ip_address_label", "QLabel", "IP Address"},
        {"status_group", "QGroupBox", "Status"},
        {"connect_btn", "QPushButton", "Connect"},
        {"tab_selector", "QTabWidget", ""},
        {"programs_scroll", "QScrollArea", ""},
        {"devices_scroll", "QScrollArea", ""},
        {"discovered_scroll", "QScrollArea", ""},
        {"show_debug_chk", "QCheckBox", "Show Debug"},
        {"hide_node_red_chk", "QCheckBox", "Hide Node-Red Programs"},
        {"clear_ip_history_btn", "QPushButton", "Clear IP History"},
        {"api_tool_btn", "QPushButton", "API Tool"},
        {"program_load_group", "QGroupBox", "Program Folder to Load"},
        {"select_folder_btn", "QPushButton", "Select Folder"},
        {"program_file_path_txt", "QLabel", ""},
        {"load_btn", "QPushButton", "Load To Orvane"},
        {"auto_load_chk", "QCheckBox", "Auto load on changes"},
        {"upload_progress", "QProgressBar", ""},
        {"monitor_groups", "QGroupBox", "Monitor"},
        {"ControlGroup", "QGroupBox", "Controls"},
        {"show_program_name_chk", "QCheckBox", "Show Program Name"},
        {"auto_scroll", "QCheckBox", "AutoScroll"},
        {"monitor_clear_btn", "QPushButton", "Clear"},
        {"monitor_output_txt", "LogPaneView", ""},
        {"debug_group", "QGroupBox", "Debug"},
        {"ControlGroup_2", "QGroupBox", "Controls"},
        {"debug_clear_btn", "QPushButton", "Clear"},
        {"debug_txt", "LogPaneView", ""},
        {"frame", "QFrame", ""},
        {"log_tail_btn", "QPushButton", "Show Log Tail"},
    };
    for (const auto& [object, kind, text] : widgets)
        QTest::newRow(object) << object << kind << text;
}

void TestMainWindow::form_has_the_widgets()
{
    QFETCH(QString, object);
    QFETCH(QString, kind);
    QFETCH(QString, text);
    auto window = open_window();

    const QWidget* widget = window->findChild<QWidget*>(object);
    QVERIFY2(widget, qPrintable(object));
    // Compares the exact class, so a subclass fails here although the casts below would accept it.
    QCOMPARE(widget->metaObject()->className(), kind);
    // Check boxes and push buttons both come under QAbstractButton, so one branch serves them.
    if (auto* box = qobject_cast<const QGroupBox*>(widget))
        QCOMPARE(box->title(), text);
    else if (auto* button = qobject_cast<const QAbstractButton*>(widget))
        QCOMPARE(button->text(), text);
    else if (auto* label = qobject_cast<const QLabel*>(widget))
        QCOMPARE(label->text(), text);
}

void TestMainWindow::form_focus_chain_tabs_and_lists()
{
    auto window = open_window();

    // The Tab key visits these widgets in this order, whatever lies between.
    const QStringList chain{
        "username_txt",          "password_txt",          "ip_history",      "connect_btn",
        "monitor_log_level_cmb", "show_program_name_chk", "auto_scroll",     "monitor_clear_btn",
        "monitor_output_txt",    "debug_log_level_cmb",   "debug_clear_btn", "debug_txt",
        "tab_selector",          "devices_scroll",        "palette_cmb",     "discovered_scroll",
        "programs_scroll",       "clear_ip_history_btn",  "show_debug_chk",  "hide_node_red_chk"};
    QStringList visited;
    QWidget* next = window->username_txt;
    // The focus chain is a ring that also holds widgets not listed above. Those are passed over,
    // and the limit of 500 steps ends the walk if a listed one is missing.
    for (int step = 0; step < 500 && visited.size() < chain.size(); ++step) {
        // A name counts at its first visit, so going round the ring again cannot add it twice or
        // change the order.
        if (chain.contains(next->objectName()) && !visited.contains(next->objectName()))
            visited << next->objectName();
        next = next->nextInFocusChain();
    }
    QCOMPARE(visited, chain);

    QCOMPARE(window->tab_selector->currentIndex(), 0);
    const QStringList tabs{"Programs", "Devices", "Discovered", "Preferences"};
    for (int i = 0; i < tabs.size(); ++i)
        QCOMPARE(window->tab_selector->tabText(i), tabs[i]);
    QVERIFY(window->ip_history->isEditable());
    QCOMPARE(window->password_txt->echoMode(), QLineEdit::Password);
    QVERIFY(window->auto_scroll->isChecked());
    QVERIFY(window->monitor_output_txt->isReadOnly());
    QVERIFY(window->debug_txt->isReadOnly());

    // Each card list holds only its closing stretch, in front of which cards go.
    for (const QVBoxLayout* list :
         {window->programs_area, window->devices_area, window->discovered_area}) {
        // One item, a vertical stretch. It keeps the cards at the top as long as they are put in
        // front of it, so a card appended behind it would break the layout.
        QCOMPARE(list->count(), 1);
        QVERIFY(list->itemAt(0)->spacerItem());
        QCOMPARE(list->itemAt(0)->expandingDirections(), Qt::Vertical);
    }
}

// What a screen reader reads out for each control of the window and of the
// API tool, and the Tab key reaching it.
void TestMainWindow::every_control_is_named_and_reachable_by_keyboard()
{
    auto window = open_window();
    // The API tool has to be opened first, as its widget is one of the two checked below.
    window->on_show_api_tool();
    // Both pointers are cast to QWidget* because a braced list in a for loop needs one common
    // type.
    for (QWidget* checked :
         {static_cast<QWidget*>(window.get()), static_cast<QWidget*>(window->api_tool_widget())}) {
        const QStringList unnamed = unnamed_controls(checked);
        QVERIFY2(unnamed.isEmpty(), qPrintable("unnamed: " + unnamed.join(", ")));
        const QStringList unreachable = unreachable_controls(checked);
        QVERIFY2(unreachable.isEmpty(),
                 qPrintable("out of the Tab key's reach: " + unreachable.join(", ")));
    }
    // Keeps the checks above from passing for want of controls: an empty list of complaints means
    // little if the window had nothing to look at.
    QVERIFY(window->findChildren<QAbstractButton*>().size() > 10);
}

void TestMainWindow::routing_lines_data()
{
    // A reply carries just an id, so what it answers is found through the request recorded under
    // that id.
    QTest::addColumn<QString>("recorded"); // request recorded under id 90, or empty
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("line"); // the one line expected, or empty for none

    // The id is known but this method has no handler for its reply, so the router logs the
    // recorded request. The spaces of the input are gone because the request is written out in
    // compact form.
    QTest::newRow("reply to uploadStart")
        << R"({"method": "uploadStart", "params": ["p1"]})"
        << R"({"id": 90, "result": {}})"
        << R"(DEBUG I don't know what to do with 90 response lookup Match, is {"method":"uploadStart","params":["p1"]})";
    QTest::newRow("reply to uploadEnd")
        << R"({"method": "uploadEnd", "params": []})"
        << R"({"id": 90, "result": 1})"
        << R"(DEBUG I don't know what to do with 90 response lookup Match, is {"method":"uploadEnd","params":[]})";
    QTest::newRow("reply to heartbeat")
        << R"({"method": "heartbeat", "params": null})"
        << R"({"id": 90, "result": null})"
        << R"(DEBUG I don't know what to do with 90 response lookup Match, is {"method":"heartbeat","params":null})";
    // Same id and an equally plain result, but a reply to this method is expected and logs
    // nothing.
    QTest::newRow("reply to start is silent") << R"({"method": "start", "params": ["p"]})"
                                              << R"({"id": 90, "result": {}})"
                                              << "";
    // Without a recorded request the reply is dropped silently, unlike a method that is not known.
    QTest::newRow("never recorded id") << ""
                                       << R"({"id": 90, "result": {}})"
                                       << "";
    QTest::newRow("unlisted notification")
        << ""
        << R"({"method": "onWhatever", "params": []})"
        << "DEBUG I don't know what to do with method: onWhatever";
    // The method decides before the id is looked at. Taken as a reply to the recorded start, this
    // message would have logged nothing, as in the row for start above.
    QTest::newRow("method and id is a notification")
        << R"({"method": "start", "params": []})"
        << R"({"method": "onOther", "id": 90})"
        << "DEBUG I don't know what to do with method: onOther";
    // With nothing to route by, the whole message goes into the log line.
    QTest::newRow("neither method nor id")
        << ""
        << R"({"result": 5})"
        << R"(DEBUG Not sure what to do with recv message {"result":5})";
    // An error reply ends the routing early, so the line of the next row is not written although
    // the recorded method is the same.
    QTest::newRow("error reply to a login is abandoned")
        << R"({"method": "system_auth", "params": ["a", "b"]})"
        << R"({"id": 90, "error": {"code": -32600}})"
        << "";
    // Here the refusal comes as a result with a reason and not as an error, so the login handler
    // sees it and logs the whole reply.
    QTest::newRow("failed login")
        << R"({"method": "system_auth", "params": ["a", "b"]})"
        << R"({"id": 90, "result": {"reason": "locked"}})"
        << R"(DEBUG Log in result: {"id":90,"result":{"reason":"locked"}})";
}

void TestMainWindow::routing_lines()
{
    QFETCH(QString, recorded);
    QFETCH(QString, message);
    QFETCH(QString, line);
    auto window = open_window();
    // Made after the window, so that lines logged during start-up are not in the list.
    LogCapture log({"MainWindow"});
    // The table has ids as text for its keys. It must be filled before the message goes in, since
    // the reply is matched against it on arrival.
    if (!recorded.isEmpty())
        window->on_lookup(Json{{"90", Json::parse(recorded.toStdString())}});
    window->on_recv(Json::parse(message.toStdString()));
    // Compares the complete list, so an additional line fails as well as a wrong one.
    QCOMPARE(log.lines(), line.isEmpty() ? QStringList() : QStringList{line});
}

void TestMainWindow::debug_record_format_data()
{
    // Held as an int, a type Qt Test can store in a column as it is; the test casts it back.
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("color");
    // Level names are padded to eight characters, the length of CRITICAL, so the messages line up.
    QTest::newRow("debug") << int(spdlog::level::debug) << "DEBUG   "
                           << "#569cd6";
    QTest::newRow("info") << int(spdlog::level::info) << "INFO    "
                          << "#dcdcaa";
    QTest::newRow("warning") << int(spdlog::level::warn) << "WARNING "
                             << "#da9d3b";
    QTest::newRow("error") << int(spdlog::level::err) << "ERROR   "
                           << "#f85149";
    QTest::newRow("critical") << int(spdlog::level::critical) << "CRITICAL"
                              << "#bb86a1";
}

void TestMainWindow::debug_record_format()
{
    QFETCH(int, level);
    QFETCH(QString, shown);
    QFETCH(QString, color);
    auto window = open_window();
    clear_pane(window->debug_txt);
    // Uses the client's logger, not the window's, which shows that records of both end up in the
    // same pane.
    window->client->logger->log(spdlog::level::level_enum(level), "payload {}", 7);

    // Date, time with a comma before the milliseconds, padded level, then the message. Anchored at
    // both ends, so nothing may stand before or after it.
    const QRegularExpression form(QString(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} )") +
                                  QRegularExpression::escape(shown) + " - payload 7$");
    QVERIFY2(form.match(last_line(window->debug_txt)).hasMatch(),
             qPrintable(last_line(window->debug_txt)));
    const LogPaneView* pane = window->debug_txt;
    const int record = last_record(pane);
    // A record is three runs: 0 is the time stamp, 1 the level in its own colour, 2 the message in
    // the theme's text colour.
    QCOMPARE(foreground_at(pane, record, 0).name(), QStringLiteral("#449545"));
    QCOMPARE(foreground_at(pane, record, 1).name(), color);
    QCOMPARE(foreground_at(pane, record, 2).name(),
             QColor(window->theme.default_text_color).name());
    // Exactly three runs, so the separator and the message share one.
    QCOMPARE(int(pane->row_spans(record).size()), 3);
    QVERIFY(row_ended(pane, record)); // the next record starts a line of its own
}

void TestMainWindow::debug_level_filters_and_is_not_restored()
{
    {
        // The block destroys this window before the next one starts, so the second one reads what
        // the first one saved.
        auto window = open_window();
        window->debug_log_level_cmb->setCurrentIndex(1); // info
        QCOMPARE(appdata->saved_preferences().debug_level, QStringLiteral("info"));
        clear_pane(window->debug_txt);
        // Traffic is logged at debug level, as the last check of this test shows, so at info it is
        // left out.
        window->on_logging(QStringLiteral(">>> traffic"));
        window->logger->debug("routing line");
        window->client->logger->critical("Ignoring SSL Hostname Mismatch Error");
        // These two are critical and still stay out of the pane: which logger a record comes from
        // matters as well as its level.
        logging::named_logger("OrvaneDiscovery")->critical("discovery line");
        logging::named_logger("Program Dataclass")->critical("program line");
        const QString pane = pane_text(window->debug_txt);
        QVERIFY(!pane.contains(QStringLiteral("traffic")));
        QVERIFY(!pane.contains(QStringLiteral("routing line")));
        QVERIFY(!pane.contains(QStringLiteral("discovery line")));
        QVERIFY(!pane.contains(QStringLiteral("program line")));
        QVERIFY(pane.contains(QStringLiteral("CRITICAL - Ignoring SSL Hostname Mismatch Error")));
    }
    auto again = open_window();
    // Info was saved, yet the new window starts at debug.
    QCOMPARE(again->debug_log_level_cmb->currentText(), QStringLiteral("debug"));
    // The start-up record is written once the window is painted.
    QVERIFY(QTest::qWaitForWindowExposed(again.get()));
    // The file still says info until the start-up record replaces it, so this polls.
    QTRY_COMPARE(appdata->saved_preferences().debug_level, QStringLiteral("debug"));
    again->on_logging(QStringLiteral(">>> traffic"));
    QVERIFY(last_line(again->debug_txt).endsWith(QStringLiteral("DEBUG    - >>> traffic")));
}

// A message of a megabyte: each line the debug pane gets from it is cut (the
// traffic line and the router's), as is any other long line; above the debug
// level its traffic line is not even written out.
void TestMainWindow::huge_message_leaves_short_lines()
{
    auto window = open_window();
    // 1 << 20 is 1048576 characters inside a valid JSON object with neither method nor id, which
    // is why the router logs it as a message it cannot place.
    const QByteArray big = QByteArray(R"({"note": ")") + QByteArray(1 << 20, 'x') + "\"}";
    clear_pane(window->debug_txt);
    window->client->recv(big);
    // The message is handled after recv() returns. Waiting for the reader to run empty makes sure
    // the router's line is in the pane before the next record is logged.
    QTRY_COMPARE(window->client->reader.pending(), 0);
    window->logger->info("{}", std::string(100000, 'y'));
    const QStringList lines = pane_text(window->debug_txt).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines[0].contains(QStringLiteral("DEBUG    - <<< {\"note\": \"xxx")));
    QVERIFY(lines[1].contains(QStringLiteral("DEBUG    - Not sure what to do with recv message")));
    // 23 characters of time stamp, a space, 8 of level and 3 for the separator make 35.
    const int stamp_and_level = 35;
    for (const QString& line : lines) {
        // The 40 leave room for the note on what was cut: "... (" and " more characters)" are 22
        // characters, and the count has at most 7 digits here.
        QVERIFY2(line.size() <= stamp_and_level + int(logging::max_line_characters) + 40,
                 qPrintable(QString::number(line.size())));
        QVERIFY2(line.endsWith(QStringLiteral(" more characters)")), qPrintable(line.right(60)));
    }
    // The first max_line_characters of the message are kept and the rest is counted. The stamp and
    // level are not part of that count.
    QVERIFY(lines[2].endsWith(
        QStringLiteral("... (%1 more characters)").arg(100000 - logging::max_line_characters)));

    window->debug_log_level_cmb->setCurrentIndex(1); // info
    // Listens for the signal and not for lines in the pane, because a filtered pane would look the
    // same if the traffic text were still being built.
    QSignalSpy traffic(&window->client->signals, &WorkerSignals::logging);
    window->client->recv(big);
    window->client->send(Json{{"method", "programs"}, {"params", Json::array()}});
    QTRY_COMPARE(window->client->reader.pending(), 0);
    // Covers both directions, the megabyte received and the request sent.
    QCOMPARE(traffic.size(), 0);
}

void TestMainWindow::hidden_pane_keeps_collecting_and_clear_empties()
{
    auto window = open_window();
    QVERIFY(!window->show_debug_chk->isChecked());
    QVERIFY(!window->debug_group->isVisible());
    // Logged while the pane is out of sight. The record must be there afterwards, so hiding the
    // group may not stop the collecting.
    window->logger->info("while hidden");
    QVERIFY(pane_text(window->debug_txt).contains(QStringLiteral("while hidden")));

    QTest::mouseClick(window->show_debug_chk, Qt::LeftButton);
    QVERIFY(window->debug_group->isVisible());
    QVERIFY(appdata->saved_preferences().show_debug);
    // A second window on the same preferences, alive just for this statement, while the first one
    // stays open.
    QVERIFY(open_window()->debug_group->isVisible()); // restored at the next start

    QTest::mouseClick(window->debug_clear_btn, Qt::LeftButton);
    QVERIFY(pane_text(window->debug_txt).isEmpty());
    window->logger->info("first again");
    // One row, so Clear leaves no empty line in front of the next record.
    QCOMPARE(window->debug_txt->row_count(), 1);
    QVERIFY(window->debug_txt->row_text(0).endsWith(QStringLiteral("INFO     - first again")));
}

void TestMainWindow::debug_pane_follows_the_newest_record()
{
    auto window = open_window();
    // The group is hidden at the start, and a pane has to be shown before its scroll range and
    // visible rows mean anything.
    QTest::mouseClick(window->show_debug_chk, Qt::LeftButton);
    LogPaneView* pane = window->debug_txt;
    // True when the last row is the lowest one in view and lies wholly inside the viewport, so a
    // row cut off at the bottom edge does not count. Testing for an empty pane first keeps a row
    // number of -1 out of row_rect().
    const auto newest_in_view = [pane] {
        const int newest = pane->row_count() - 1;
        return newest >= 0 && pane->last_visible_row() == newest &&
               pane->viewport()->rect().contains(pane->row_rect(newest));
    };
    // Meant to be more rows than the pane can show; the scroll bar check below confirms that it
    // was enough.
    for (int i = 0; i < 200; ++i)
        window->logger->info("record {}", i);
    QTRY_VERIFY(pane->verticalScrollBar()->maximum() > 0);
    QTRY_VERIFY(newest_in_view());

    // Scrolled up by the user, the pane goes back down with the next record.
    pane->verticalScrollBar()->setValue(0);
    // Proves that the scrolling up took effect, without which the last checks would pass by
    // themselves.
    QVERIFY(!newest_in_view());
    window->logger->info("one more");
    QTRY_VERIFY(newest_in_view());
    QVERIFY(last_line(pane).endsWith(QStringLiteral("one more")));
}

void TestMainWindow::theme_persists_and_keeps_old_colours()
{
    auto window = open_window();
    const QColor dark_canvas = window->palette().color(QPalette::Window);
    // Copied before the switch, since window->theme holds the light values afterwards.
    const QString dark_text = window->theme.default_text_color;
    window->logger->info("written in the dark");

    window->palette_cmb->setCurrentIndex(0);
    QCOMPARE(window->palette_cmb->currentText(), QStringLiteral("light"));
    const QColor light_canvas = ThemeColors::named("light").canvas;
    // If both themes had the same canvas, the comparisons after the switch would prove nothing.
    // The text colours are checked for the same reason.
    QVERIFY(light_canvas != dark_canvas);
    QCOMPARE(window->palette().color(QPalette::Window), light_canvas);
    QCOMPARE(window->debug_txt->palette().color(QPalette::Base),
             ThemeColors::named("light").console);
    QVERIFY(QColor(window->theme.default_text_color) != QColor(dark_text));
    QCOMPARE(appdata->saved_preferences().last_palette_index, 0);
    // The level colour is the one the debug_record_format rows expect under the dark theme, so it
    // does not depend on the theme.
    QCOMPARE(window->theme.level_color("INFO"), QStringLiteral("#dcdcaa"));

    window->logger->info("written in the light");
    const LogPaneView* pane = window->debug_txt;
    const int light_record = last_record(pane);
    // The two records are neighbours because nothing is logged between them; the check of the text
    // below would show it if that changed.
    const int dark_record = light_record - 1;
    QVERIFY(pane->row_text(dark_record).endsWith(QStringLiteral("written in the dark")));
    // A record keeps the colours it was written with, so changing the theme does not repaint old
    // lines.
    QCOMPARE(foreground_at(pane, dark_record, 2), QColor(dark_text));
    QCOMPARE(foreground_at(pane, light_record, 2), QColor(window->theme.default_text_color));

    window.reset();
    auto again = open_window();
    QCOMPARE(again->palette_cmb->currentText(), QStringLiteral("light"));
    QCOMPARE(again->palette().color(QPalette::Window), light_canvas);
}

void TestMainWindow::log_panes_are_consoles_in_both_themes_data()
{
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QString>("pane_name");
    // Two themes times two panes give four rows, named for instance "light debug_txt".
    for (const char* theme : {"light", "dark"})
        for (const char* pane : {"monitor_output_txt", "debug_txt"})
            QTest::addRow("%s %s", theme, pane) << theme << pane;
}

// The style sheets give the log panes the look of the read-only panes: the
// console's background and text colour, and a fixed-pitch font.
void TestMainWindow::log_panes_are_consoles_in_both_themes()
{
    QFETCH(QString, theme);
    QFETCH(QString, pane_name);
    auto window = open_window();
    window->palette_cmb->setCurrentText(theme);
    // The debug group starts hidden, and its pane could be neither visible nor grabbed that way.
    window->show_debug_chk->click();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto* pane = window->findChild<LogPaneView*>(pane_name);
    QVERIFY(pane && pane->isVisible());
    QVERIFY(QFontInfo(pane->font()).fixedPitch());
    QCOMPARE(pane->palette().color(QPalette::Text), QColor(window->theme.default_text_color));
    const QImage shown = pane->viewport()->grab().toImage();
    // Reads the colour really painted, which a palette could misreport when a style sheet draws
    // the background. It relies on no text lying over the middle pixel.
    QCOMPARE(shown.pixelColor(shown.width() / 2, shown.height() / 2),
             QColor(window->theme.console_color));
}

void TestMainWindow::login_is_recorded_without_its_password()
{
    auto window = open_window();
    window->client->send({{"method", "system_auth"}, {"params", {"admin", "hunter2"}}});
    // message_id is the number for the next request, so the one just sent has the number before
    // it.
    const qint64 id = window->client->message_id - 1;
    // The recorded copy has eight asterisks for the password, whatever its length, while the
    // method and user name stay readable for routing.
    QCOMPARE(window->session->requests().value(id),
             (Json{{"method", "system_auth"}, {"params", {"admin", "********"}}}));

    // Routing by the recorded method still works: a refusal opens the box.
    window->on_recv({{"id", id}, {"result", {{"reason", "locked"}}}});
    QTRY_VERIFY(window->findChild<QMessageBox*>(QStringLiteral("login_failed_box")));
    // The pane is at debug level, where sent messages show up as traffic, so this covers that line
    // as well as the recorded request.
    QVERIFY(!pane_text(window->debug_txt).contains(QStringLiteral("hunter2")));
}

// A worker thread logs through the window's logger while the GUI thread does
// too: every record reaches the pane, written on the GUI thread only, and
// records still on their way when the window goes are dropped safely.
void TestMainWindow::records_from_other_threads_reach_the_pane()
{
    auto window = open_window();
    clear_pane(window->debug_txt);

    // A copy, so that the threads and the last line of the test reach the logger without going
    // through the window, which is gone by then.
    const auto logger = window->logger;
    std::unique_ptr<QThread> worker(QThread::create([logger] {
        for (int i = 0; i < 500; ++i)
            logger->info("from worker {}", i);
    }));
    worker->start();
    // Runs while the worker is logging too, so both threads use the logger at the same time.
    for (int i = 0; i < 500; ++i)
        window->logger->info("from gui {}", i);
    // Blocks without turning the event loop, so the worker is done but its records are still
    // waiting when the counts below are taken.
    worker->wait();

    // Reads the pane anew at each call, which the polling check needs in order to see records
    // arrive.
    const auto lines_with = [&](const QString& text) {
        return pane_text(window->debug_txt).split('\n').filter(text);
    };
    // Nothing of the worker's was written on its own thread: its records wait
    // for the GUI thread's event loop, which has not turned yet.
    QCOMPARE(lines_with("from worker").size(), 0);
    // Records of the GUI thread do not take the queue; they are in the pane when the logging call
    // returns.
    QCOMPARE(lines_with("from gui").size(), 500);
    // Polling turns the event loop, which delivers the waiting records.
    QTRY_COMPARE(lines_with("from worker").size(), 500);
    QCOMPARE(lines_with("from gui").size(), 500);
    // The last one logged is also the last one in the pane, so the queue kept the worker's order.
    QVERIFY(lines_with("from worker").last().endsWith("from worker 499"));

    std::unique_ptr<QThread> late(QThread::create([logger] {
        for (int i = 0; i < 500; ++i)
            logger->info("late {}", i);
    }));
    late->start();
    // Makes sure all 500 records are under way before the window is destroyed.
    late->wait();
    window.reset(); // before the queued records are delivered
    // Turns the event loop once more, so a record still aimed at the destroyed window would be
    // delivered now and show up as a crash.
    QTest::qWait(50);
    // The logger outlives the window, and logging through it must not reach for the pane any more.
    logger->info("after the window");
}

namespace
{

// WCAG's contrast ratio of two colours.
double contrast(const QColor& a, const QColor& b)
{
    // Relative luminance, from 0 for black to 1 for white; the three weights add up to 1.
    const auto luminance = [](const QColor& c) {
        // Undoes the sRGB encoding of one channel given from 0 to 1: linear near black, a power
        // curve above. 1 stays 1, since 1.055 / 1.055 = 1.
        const auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
               0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // The lighter one goes on top, so the order of the arguments does not matter. White on black
    // gives 1.05 / 0.05 = 21, and two equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

void TestMainWindow::themes_are_readable_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("light") << "light";
    QTest::newRow("dark") << "dark";
}

// Text on cards, buttons, fields and the log panes keeps a readable contrast,
// and the window paints with the colours the panes and cards are handed.
void TestMainWindow::themes_are_readable()
{
    QFETCH(QString, name);
    // The same theme in two forms: one gives colours to style sheets and panes by text, the other
    // as QColor. The comparisons further down keep the two in step.
    const Theme theme = Theme::named(name);
    const ThemeColors colors = ThemeColors::named(name);
    // A lookup that answered with some other theme would fail here, before its colours are judged.
    QCOMPARE(theme.name, name);
    // 4.5 is the least contrast WCAG asks of normal-sized text at level AA.
    QVERIFY(contrast(theme.widget_text_color, theme.surface_color) >= 4.5);
    QVERIFY(contrast(theme.default_text_color, theme.console_color) >= 4.5);
    // The level names are drawn on the console's background, not on a card's. On failure the
    // message names the level.
    for (const char* level : {"TRACE", "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL"})
        QVERIFY2(contrast(theme.level_color(level), theme.console_color) >= 4.5, level);

    // Change a colour in one form alone and one of these four comparisons fails.
    QCOMPARE(colors.surface, QColor(theme.surface_color));
    QCOMPARE(colors.console, QColor(theme.console_color));
    QCOMPARE(colors.text, QColor(theme.widget_text_color));
    QCOMPARE(colors.console_text, QColor(theme.default_text_color));
    // The same text colour is used on all six backgrounds, so the worst of them sets the limit.
    // The failing one is named by its colour.
    for (const QColor& paper : {colors.canvas, colors.surface, colors.inset, colors.raised,
                                colors.raised_hover, colors.field})
        QVERIFY2(contrast(colors.text, paper) >= 4.5, qPrintable(paper.name()));
    QVERIFY(contrast(colors.title, colors.surface) >= 4.5);
    QVERIFY(contrast(colors.muted, colors.surface) >= 4.5);
    // White is the text colour expected on the accent, so a lighter accent can fail here although
    // it looks fine as a plain area.
    QVERIFY(contrast(Qt::white, colors.accent) >= 4.5);
    QVERIFY(contrast(colors.selection_text, colors.selection) >= 4.5);
}

// Provides main() for this test alone, so it builds as a program separate from the log tail test,
// which has its own.
QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
