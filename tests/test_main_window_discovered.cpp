// The Discovered tab and the controllers found by discovery, in the real main
// window, headless and without sockets: discovery is switched off and its
// answers are handed to the window as the discovery object passes them on.
#include "file_contents.h"
#include "log_capture.h"
#include "window_support.h"

#include <QAccessible>
#include <QFile>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

namespace
{

Json parse(const QByteArray& text)
{
    return Json::parse(text.toStdString());
}

// Asks for the list and answers that request with `result`.
void answer(MainWindow& window, const Json& result)
{
    window.get_discovered();
    // The counter already stands at the next free id once the request is made, so the request has
    // the id one below: a counter of 8 means request 7. Read it right after get_discovered(),
    // since another request in between would move it.
    const qint64 id = window.client->message_id - 1;
    window.on_recv({{"jsonrpc", "2.0"}, {"id", id}, {"result", result}});
}

QList<DiscoveredWidget*> cards(const MainWindow& window)
{
    // Walks the layout itself, so the result follows the order on screen. Layout items without a
    // widget, and widgets of another type, give null from the cast and are left out.
    QList<DiscoveredWidget*> found;
    for (int i = 0; i < window.discovered_area->count(); ++i) {
        if (auto* card =
                qobject_cast<DiscoveredWidget*>(window.discovered_area->itemAt(i)->widget()))
            found << card;
    }
    return found;
}

// Each card, top to bottom, as "title|IP|name|location".
QStringList shown(const MainWindow& window)
{
    QStringList found;
    // Empty texts keep their separators, so a card with nothing but the id B reads "B|||".
    for (const DiscoveredWidget* card : cards(window))
        found << QStringList{card->discovered_box->title(), card->ip_txt->text(),
                             card->name_txt->text(), card->location_txt->text()}
                     .join('|');
    return found;
}

// Only the host differs between calls; port and name are fixed. The tests look at the window
// straight after this call without running the event loop, so they rely on the signal reaching the
// window before the emit returns.
void found(MainWindow& window, const QString& host)
{
    Q_EMIT window.orvane_discovery()->signals.received(
        Json{{"host", host.toStdString()}, {"port", 443}, {"name", "controller"}});
}

QStringList history(const MainWindow& window)
{
    QStringList items;
    for (int i = 0; i < window.ip_history->count(); ++i)
        items << window.ip_history->itemText(i);
    return items;
}

// Order and duplicates are kept as they stand in the preferences, so a comparison with a list also
// proves the order and that nothing was added twice.
QStringList addresses(const Preferences& preferences)
{
    QStringList found;
    for (const auto& controller : preferences.controllers)
        found << controller->ip_address;
    return found;
}

} // namespace

// Qt Test runs the private slots in order. A slot ending in _data supplies the rows for the slot
// of the same name, which then runs once per row. Most tests open a window, hand it answers
// through the helpers above and compare the cards, the address list or the saved preferences with
// the expected texts.
class TestMainWindowDiscovered : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once, before the first window is opened, and holds for the whole process.
    void initTestCase() { qputenv("ORVANE_DISCOVERY", "off"); }

    // Runs before each test and again before each data row, so preferences saved by one row do not
    // carry over to the next. A failed check here makes Qt Test skip that test or row.
    void init()
    {
        appdata = std::make_unique<AppDataFolder>();
        QVERIFY(appdata->is_valid());
    }

    void discovery_switched_off_opens_no_socket()
    {
        auto window = open_window();
        // The discovery object exists even when switched off; found() depends on that, as it emits
        // through this object.
        QVERIFY(window->orvane_discovery());
        // A bound socket would be in BoundState, so UnconnectedState rules out listening as well
        // as a connection.
        QCOMPARE(window->orvane_discovery()->udp_socket.state(), QAbstractSocket::UnconnectedState);
        QVERIFY(!window->orvane_discovery()->timer.isActive());
    }

    // Each list in turn; cards land at their sorted place, never move and
    // are never updated.
    void lists_data()
    {
        // The column "lists" holds the answers in the order they arrive; "cards" is what must be
        // shown after the last of them, not after each.
        QTest::addColumn<QList<QByteArray>>("lists");
        QTest::addColumn<QStringList>("cards");

        // The ids arrive as b, a, c, so cards simply appended in order of arrival would fail the
        // first row.
        const QByteArray bac = R"([
            {"id": "b", "realIP": "10.0.0.2", "name": "Bee", "location": "Hall 2"},
            {"id": "a", "realIP": "10.0.0.1", "name": "Ant", "location": "Hall 1"},
            {"id": "c", "realIP": "10.0.0.3", "name": "Cat", "location": "Hall 3"}])";
        QTest::newRow("sorted by id")
            << QList<QByteArray>{bac}
            << QStringList{"a|10.0.0.1|Ant|Hall 1", "b|10.0.0.2|Bee|Hall 2",
                           "c|10.0.0.3|Cat|Hall 3"};
        // "a" is a prefix of "ab" and so sorts before it, and "ab" sorts before "b": the new card
        // has to go in at index 1, between two cards that already exist.
        QTest::newRow("a later list inserts between")
            << QList<QByteArray>{bac, R"([{"id": "ab", "realIP": "10.0.0.9", "name": "Aardvark",
                                          "location": "Yard"}])"}
            << QStringList{"a|10.0.0.1|Ant|Hall 1", "ab|10.0.0.9|Aardvark|Yard",
                           "b|10.0.0.2|Bee|Hall 2", "c|10.0.0.3|Cat|Hall 3"};
        QTest::newRow("one card per id, from the first entry")
            << QList<QByteArray>{R"([{"id": "x", "realIP": "1", "name": "First", "location": "L1"},
                                     {"id": "x", "realIP": "2", "name": "Second", "location": "L2"}])"}
            << QStringList{"x|1|First|L1"};
        QTest::newRow("an id listed again keeps its card as it was")
            << QList<QByteArray>{R"([{"id": "x", "realIP": "1", "name": "Old", "location": "L1"}])",
                                 R"([{"id": "x", "realIP": "2", "name": "New", "location": "L2"}])"}
            << QStringList{"x|1|Old|L1"};
        QTest::newRow("an empty list changes nothing")
            << QList<QByteArray>{R"([{"id": "a", "realIP": "1", "name": "A", "location": "L"}])",
                                 "[]"}
            << QStringList{"a|1|A|L"};
        QTest::newRow("missing from a later list keeps its card")
            << QList<QByteArray>{R"([{"id": "a", "realIP": "1", "name": "A", "location": "L"},
                                     {"id": "b", "realIP": "2", "name": "B", "location": "M"}])",
                                 R"([{"id": "b", "realIP": "2", "name": "B", "location": "M"}])"}
            << QStringList{"a|1|A|L", "b|2|B|M"};
        // Each text shows on one line of at most about 200 characters.
        QTest::newRow("texts on one line")
            << QList<QByteArray>{"[{\"id\": \"x\\ny\", \"realIP\": \"10.0.0.1\\t\", "
                                 "\"name\": \"N\\r\\n\", \"location\": \"" +
                                 QByteArray(300, 'L') + "\"}]"}
            << QStringList{"x y|10.0.0.1 |N  |" + QString(200, QLatin1Char('L')) + QChar(0x2026)};
        // The last two ids tell code point order from UTF-16 order. U+1F600 is above U+FFFD, but
        // in a QString it starts with the surrogate 0xD83D, which is below 0xFFFD, so a plain
        // QString comparison would swap them. The capital B (0x42) comes before a (0x61), so case
        // is not folded either.
        QTest::newRow("code point order")
            << QList<QByteArray>{R"([{"id": "b", "realIP": "", "name": "", "location": ""},
                                     {"id": "\ud83d\ude00", "realIP": "", "name": "", "location": ""},
                                     {"id": "\ufffd", "realIP": "", "name": "", "location": ""},
                                     {"id": "B", "realIP": "", "name": "", "location": ""},
                                     {"id": "a", "realIP": "", "name": "", "location": ""}])"}
            << QStringList{"B|||", "a|||", "b|||", QStringLiteral("\ufffd|||"),
                           QStringLiteral("\U0001F600|||")};
        // The number 1 and the text "1" give the same id, so they share one card. "01" is a
        // different text and sorts first, because '0' is below '1'; a numeric comparison would
        // merge all three.
        QTest::newRow("equal ids compared as text")
            << QList<QByteArray>{R"([{"id": "1", "realIP": "", "name": "", "location": ""},
                                     {"id": 1, "realIP": "", "name": "", "location": ""},
                                     {"id": "01", "realIP": "", "name": "", "location": ""}])"}
            << QStringList{"01|||", "1|||"};
        // A null counts as present and shows as empty text, and the number 7 shows as "7". Only a
        // key that is absent makes an entry incomplete, as the row on incomplete entries shows.
        QTest::newRow("empty and other values")
            << QList<QByteArray>{R"([{"id": "e", "realIP": null, "name": "", "location": 7}])"}
            << QStringList{"e|||7"};
        QTest::newRow("markup stays text")
            << QList<QByteArray>{R"([{"id": "<i>m</i>", "realIP": "<b>1</b>", "name": "a &amp; b",
                                     "location": "<img src=x>"}])"}
            << QStringList{"<i>m</i>|<b>1</b>|a &amp; b|<img src=x>"};
        // The first entry lacks the location, the second the id, and the next four are not objects
        // at all. Each is skipped by itself, so the complete entry after them still gets its card.
        QTest::newRow("incomplete entries left out")
            << QList<QByteArray>{R"([{"id": "a", "realIP": "1", "name": "A"},
                                     {"realIP": "1", "name": "A", "location": "L"},
                                     "c", 5, null, [],
                                     {"id": "d", "realIP": "4", "name": "D", "location": "L"}])"}
            << QStringList{"d|4|D|L"};
    }
    void lists()
    {
        QFETCH(QList<QByteArray>, lists);
        QFETCH(QStringList, cards);
        auto window = open_window();
        // A QPointer turns null when its card is deleted, so a card that was destroyed and built
        // anew is noticed even if the new one shows the same texts.
        QList<QPointer<DiscoveredWidget>> earlier;
        for (const QByteArray& list : lists) {
            answer(*window, parse(list));
            // Each card from before this answer must still be alive and still be in the layout.
            // The test's own variable "cards" hides the helper, hence the leading colons. On the
            // first answer there is nothing to compare yet.
            for (const auto& card : earlier)
                QVERIFY2(card && ::cards(*window).contains(card.data()), "a card was rebuilt");
            earlier.clear();
            for (DiscoveredWidget* card : ::cards(*window))
                earlier << card;
        }
        QCOMPARE(shown(*window), cards);
        // The window's records and the cards in the layout run in parallel: record i must point to
        // the card at place i. An insertion that updated only one of the two would show up here.
        QCOMPARE(window->discovered().size(), std::size_t(cards.size()));
        for (std::size_t i = 0; i < window->discovered().size(); ++i) {
            QCOMPARE(window->discovered()[i]->window.data(), ::cards(*window)[int(i)]);
            QVERIFY(window->discovered()[i]->added_to_status);
        }
    }

    // Only a non-empty array is a list; any other answer changes nothing.
    void answers_that_are_no_list_data()
    {
        // These replies carry no id; the test adds the id of its own request before handing them
        // over.
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("an object") << QByteArray(R"({"result": {"id": "a", "realIP": "1",
                                                     "name": "A", "location": "L"}})");
        QTest::newRow("text") << QByteArray(R"({"result": "a"})");
        QTest::newRow("null") << QByteArray(R"({"result": null})");
        QTest::newRow("empty") << QByteArray(R"({"result": []})");
        QTest::newRow("no result") << QByteArray(R"({"error": {"code": -1}})");
    }
    void answers_that_are_no_list()
    {
        QFETCH(QByteArray, reply);
        auto window = open_window();
        // One card is put up first, so that an answer wrongly taken for a list would have
        // something to change.
        answer(*window, parse(R"([{"id": "k", "realIP": "1", "name": "K", "location": "L"}])"));
        window->get_discovered();
        Json message = parse(reply);
        // The reply has to carry the id of the request just made; otherwise it could be passed
        // over for its id and the test would say nothing about its content.
        message["id"] = window->client->message_id - 1;
        window->on_recv(message);
        QCOMPARE(shown(*window), QStringList{"k|1|K|L"});
    }

    // An entry that cannot be read is described in one debug line.
    void incomplete_entry_in_one_debug_line()
    {
        auto window = open_window();
        window->get_discovered();
        const qint64 id = window->client->message_id - 1;
        // Capturing starts after the window is open and the request is made, so the lines compared
        // below come from handling the answer alone.
        LogCapture log({"MainWindow"});
        window->on_recv({{"id", id}, {"result", parse(R"([{"id": "a", "realIP": "1", "name": "A"},
                                  {"id": "b", "realIP": "2", "name": "B", "location": "L"}])")}});
        // The whole log is compared, so the readable second entry must add no line. The entry is
        // written as compact JSON with its keys in the order they arrived.
        QCOMPARE(
            log.lines(),
            QStringList{
                R"(DEBUG Unable to read discovered controller: {"id":"a","realIP":"1","name":"A"})"});
        QCOMPARE(shown(*window), QStringList{"b|2|B|L"});
    }

    void card_form()
    {
        auto window = open_window();
        answer(*window, parse(R"([{"id": "c-1", "realIP": "10.0.0.1", "name": "<b>N</b>",
                                   "location": "Hall"}])"));
        // value(0) gives a null pointer for an empty list, where front() would assert, so a
        // missing card ends in an ordinary test failure on the next line.
        const DiscoveredWidget* card = cards(*window).value(0);
        QVERIFY(card);
        QCOMPARE(card->objectName(), QStringLiteral("Form"));
        QCOMPARE(card->windowTitle(), QStringLiteral("Form"));
        QCOMPARE(card->discovered_box->title(), QStringLiteral("c-1"));
        const QGridLayout* grid = card->gridLayout_2;
        // Gives null both for an empty cell and for a cell that holds something other than a
        // label.
        const auto at = [&](int row, int column) -> QLabel* {
            const QLayoutItem* item = grid->itemAtPosition(row, column);
            return item ? qobject_cast<QLabel*>(item->widget()) : nullptr;
        };
        QCOMPARE(at(0, 0)->text(), QStringLiteral("IP Address:"));
        QCOMPARE(at(5, 0)->text(), QStringLiteral("Name:"));
        QCOMPARE(at(7, 0)->text(), QStringLiteral("Location:"));
        QCOMPARE(at(0, 1), card->ip_txt);
        QCOMPARE(at(5, 1), card->name_txt);
        QCOMPARE(at(7, 1), card->location_txt);
        // The texts sit in rows 0, 5 and 7; the rows between them must stay empty in both columns.
        for (int row : {1, 2, 3, 4, 6})
            QVERIFY(!grid->itemAtPosition(row, 0) && !grid->itemAtPosition(row, 1));
        // A QLabel detects rich text by default, so a name such as "<b>N</b>" would show as a bold
        // N. With PlainText the tags are shown as characters.
        for (const QLabel* label : {card->ip_txt, card->name_txt, card->location_txt})
            QCOMPARE(label->textFormat(), Qt::PlainText);
    }

    // The filter looks in the id, name, address and location; ids show as
    // they came.
    void filter_and_names()
    {
        auto window = open_window();
        answer(*window, parse(R"([{"id": "R&D-1", "realIP": "10.0.0.1", "name": "Press",
                                   "location": "Hall A"},
                                  {"id": "c-2", "realIP": "10.0.0.2", "name": "Oven",
                                   "location": "Hall B"}])"));
        // The window is never shown here, so isVisible() would be false for each card; isHidden()
        // tells only whether a card was hidden explicitly. The accessible name is read instead of
        // the title because a single & in a group box title marks a shortcut and is dropped from
        // what the user sees: an unescaped "R&D-1" would come out as "RD-1".
        const auto visible = [&] {
            QStringList found;
            for (const DiscoveredWidget* card : cards(*window))
                if (!card->isHidden())
                    found << QAccessible::queryAccessibleInterface(card->discovered_box)
                                 ->text(QAccessible::Name);
            return found;
        };
        QCOMPARE(visible(), (QStringList{"R&D-1", "c-2"}));
        // The filter text is lower case and the location is "Hall B", so the match must ignore
        // case.
        window->discovered_filter_txt->setText("hall b");
        QCOMPARE(visible(), QStringList{"c-2"});
        window->discovered_filter_txt->setText("10.0.0.1");
        QCOMPARE(visible(), QStringList{"R&D-1"});
        // The first number counts the cards that match, the second all cards, hidden ones
        // included.
        QCOMPARE(window->discovered_filter_count_lbl->text(), "1 of 2");
    }

    void going_offline_clears_the_cards()
    {
        auto window = open_window();
        const Json list = parse(R"([{"id": "a", "realIP": "1", "name": "A", "location": "L"},
                                    {"id": "b", "realIP": "2", "name": "B", "location": "M"}])");
        answer(*window, list);
        // Watches the card through its deletion: the pointer turns null only when the object is
        // really gone, which is checked after drop_deleted_cards().
        QPointer<DiscoveredWidget> card = cards(*window).front();
        window->connection_status(OrvaneClientState::DISCONNECTED);
        QVERIFY(window->discovered().empty());
        QVERIFY(cards(*window).isEmpty()); // out of the layout before it is deleted
        drop_deleted_cards();
        QVERIFY(!card);
        // Listed again, each controller gets a new card.
        answer(*window, list);
        QCOMPARE(shown(*window), (QStringList{"a|1|A|L", "b|2|B|M"}));
    }

    // The list grows to show its widest card whole beside the scroll bar.
    void list_fits_its_cards()
    {
        auto window = open_window();
        // The window starts small and the location is 120 wide letters, so the card can fit only
        // if the list itself asks for more width.
        window->resize(400, 300);
        const QString wide(120, QChar('W'));
        answer(
            *window,
            Json::array(
                {{{"id", "w"}, {"realIP", "1"}, {"name", "N"}, {"location", wide.toStdString()}}}));
        const DiscoveredWidget* card = cards(*window).value(0);
        QVERIFY(card);
        // The list widens once the card is laid out: the card keeps at least
        // its least width, and lies whole in the list's view beside the bar.
        QScrollArea* list = window->discovered_scroll;
        // The minimum width is not set within the call that adds the card, so this runs the event
        // loop and tries again until it holds or the time runs out.
        QTRY_VERIFY(list->minimumWidth() >= card->minimumSizeHint().width() +
                                                list->verticalScrollBar()->sizeHint().width());
        // A page that is not the current tab is not laid out with its real size, so the tab is
        // chosen before the window is shown and measured.
        window->tab_selector->setCurrentWidget(window->hcontrol_tab);
        window->show();
        // Two conditions are needed: a card squeezed below its least width would fit the view but
        // cut its text, and a card at full width could reach under the scroll bar. The right edge
        // is mapped into the viewport's coordinates to compare it with the visible width.
        QTRY_VERIFY2(
            card->width() >= card->minimumSizeHint().width() &&
                card->mapTo(list->viewport(), QPoint(card->width(), 0)).x() <=
                    list->viewport()->width(),
            qPrintable(QStringLiteral("card %1 (least %2) ends at %3 in a view of %4")
                           .arg(card->width())
                           .arg(card->minimumSizeHint().width())
                           .arg(card->mapTo(list->viewport(), QPoint(card->width(), 0)).x())
                           .arg(list->viewport()->width())));
    }

    // Found controllers join the address list and the saved preferences at
    // once, each once, in the order found, after those already known.
    void found_addresses_data()
    {
        // "saved" is in the preferences file before the window opens, "found" arrives afterwards
        // in that order, and "list" is expected alike in the address list, in memory and in the
        // file.
        QTest::addColumn<QStringList>("saved");
        QTest::addColumn<QStringList>("found");
        QTest::addColumn<QStringList>("list");

        QTest::newRow("into an empty list")
            << QStringList{} << QStringList{"10.0.0.1"} << QStringList{"10.0.0.1"};
        QTest::newRow("after the saved ones")
            << QStringList{"10.0.0.1", "10.0.0.2"} << QStringList{"10.0.0.9", "10.0.0.3"}
            << QStringList{"10.0.0.1", "10.0.0.2", "10.0.0.9", "10.0.0.3"};
        // The hosts are found in the reverse of the saved order, so any reordering by time of
        // discovery would show.
        QTest::newRow("known ones neither added nor moved")
            << QStringList{"10.0.0.1", "10.0.0.2"} << QStringList{"10.0.0.2", "10.0.0.1"}
            << QStringList{"10.0.0.1", "10.0.0.2"};
        QTest::newRow("each once")
            << QStringList{} << QStringList{"ctl.local", "ctl.local", "ctl.local"}
            << QStringList{"ctl.local"};
        // The second spelling has the same four numbers but is another text, so it gets an entry
        // of its own; the third repeats the first and adds nothing.
        QTest::newRow("addresses compared as text")
            << QStringList{} << QStringList{"127.0.0.1", "127.000.000.001", "127.0.0.1"}
            << QStringList{"127.0.0.1", "127.000.000.001"};
        QTest::newRow("case matters") << QStringList{"ctl.local"} << QStringList{"CTL.local"}
                                      << QStringList{"ctl.local", "CTL.local"};
    }
    void found_addresses()
    {
        QFETCH(QStringList, saved);
        QFETCH(QStringList, found);
        QFETCH(QStringList, list);
        QList<SavedController> controllers;
        // Saved entries get credentials so that the end of the test can tell them from found ones,
        // which must have none.
        for (const QString& address : saved)
            controllers << SavedController{address, "user", "pass"};
        QVERIFY(appdata->save_controllers(controllers, -1));
        auto window = open_window();
        for (const QString& host : found)
            ::found(*window, host);
        QCOMPARE(history(*window), list);
        QCOMPARE(addresses(window->preferences), list);
        QVERIFY(!window->preferences.last_controller);
        // Read back while the window is still open, so the found controllers must have been
        // written as they came and not on closing.
        const Preferences written = appdata->saved_preferences();
        QCOMPARE(addresses(written), list);
        QVERIFY(!written.last_controller);
        for (const auto& controller : written.controllers) {
            const bool was_saved = saved.contains(controller->ip_address);
            QCOMPARE(controller->username, was_saved ? QStringLiteral("user") : QString());
            QCOMPARE(controller->password(), was_saved ? QStringLiteral("pass") : QString());
        }
    }

    // Into an empty list the first one found becomes the current entry, as
    // if the user had chosen it; without credentials nothing connects.
    void first_found_becomes_current_without_connecting()
    {
        auto window = open_window();
        QSignalSpy status(&window->client->signals, &WorkerSignals::connection);
        // Typed beforehand to show that choosing the found controller replaces the user name
        // field, even with an empty name.
        window->username_txt->setText("typed");
        // The message counter before anything is found; an equal counter at the end means no
        // request was made in between.
        const qint64 sent = window->client->message_id;

        found(*window, "10.0.0.1");
        QCOMPARE(window->ip_history->currentIndex(), 0);
        QCOMPARE(window->ip_history->currentText(), QStringLiteral("10.0.0.1"));
        // The choice took the controller's (empty) credentials.
        QVERIFY(window->username_txt->text().isEmpty());
        QVERIFY(window->password_txt->text().isEmpty());
        found(*window, "10.0.0.2");
        QCOMPARE(window->ip_history->currentIndex(), 0);
        // Leaves time for a connection started from a timer or a queued call to show itself, as
        // the checks below would otherwise pass too early.
        QTest::qWait(100);
        QCOMPARE(window->state, OrvaneClientState::DISCONNECTED);
        QCOMPARE(status.size(), 0);
        QVERIFY(!window->client->websocket);
        QCOMPARE(window->client->message_id, sent);
        QCOMPARE(window->connect_btn->text(), QStringLiteral("Connect"));
    }

    // A controller found again keeps its place, its credentials and its
    // file: the preferences are not even written again.
    void known_controller_untouched()
    {
        QVERIFY(appdata->save_controllers(
            {{"10.0.0.1", "alice", "secret-1"}, {"10.0.0.2", "bob", "secret-2"}}, -1));
        auto window = open_window();
        const QByteArray before = read_file(appdata->preferences_file());
        QVERIFY(!before.isEmpty());
        // Copies the pointers, not the controllers. The comparison below therefore demands the
        // very same objects in the same order; equal copies would not pass.
        const std::vector<ControllerPtr> records = window->preferences.controllers;

        found(*window, "10.0.0.2");
        found(*window, "10.0.0.1");
        QVERIFY(window->preferences.controllers == records);
        QCOMPARE(records[0]->username, QStringLiteral("alice"));
        QCOMPARE(records[1]->password(), QStringLiteral("secret-2"));
        QCOMPARE(history(*window), (QStringList{"10.0.0.1", "10.0.0.2"}));
        QCOMPARE(window->ip_history->currentIndex(), 0);
        // Every write makes fresh password tokens: equal bytes mean no write.
        QCOMPARE(read_file(appdata->preferences_file()), before);
    }

    // A flood of answers naming ever new hosts adds 256 in a run, then no more.
    void at_most_256_per_run()
    {
        // This saved controller takes row 0 and does not count towards the 256, which is why the
        // totals below are 257.
        QVERIFY(appdata->save_controllers({{"10.9.9.9", "", ""}}, -1));
        auto window = open_window();
        LogCapture log({"MainWindow"});
        for (int i = 0; i < 300; ++i)
            found(*window, QStringLiteral("10.0.%1.%2").arg(i / 100).arg(i % 100));
        // A host already known is still accepted quietly after the limit: it adds no row and no
        // further log line.
        found(*window, "10.9.9.9");
        QCOMPARE(window->ip_history->count(), 257);
        // The 256th new host has i = 255, which gives 255 / 100 = 2 and 255 % 100 = 55. It is the
        // last one added; the remaining 44 of the 300 are turned away.
        QCOMPARE(window->ip_history->itemText(256), QStringLiteral("10.0.2.55"));
        QCOMPARE(window->preferences.controllers.size(), std::size_t(257));
        QCOMPARE(appdata->saved_preferences().controllers.size(), std::size_t(257));
        // One warning stands for all 44 refused hosts, so a flood of answers does not flood the
        // log.
        QCOMPARE(
            log.lines(),
            QStringList{"WARNING Discovery added 256 controllers in this run; it adds no more"});
    }

    // Over all runs too: once 1024 saved controllers were never used (no user
    // name, pin or host key), discovery adds none until the history is cleared.
    void saved_controllers_never_used_are_bounded_data()
    {
        QTest::addColumn<int>("unused");      // saved before the start
        QTest::addColumn<int>("used");        // saved before, with a user name or a pin
        QTest::addColumn<int>("found");       // new hosts that answer
        QTest::addColumn<int>("host_length"); // 0: addresses
        QTest::addColumn<int>("added");
        // 1024 - 1000 leaves room for 24 of the 50 hosts found.
        QTest::newRow("room for 24 more") << 1000 << 0 << 50 << 0 << 24;
        QTest::newRow("full") << 1024 << 0 << 10 << 0 << 0;
        // 1100 controllers are saved, already more than 1024, yet only the 1000 unused ones count,
        // so again 24 fit.
        QTest::newRow("used ones do not count") << 1000 << 100 << 50 << 0 << 24;
        QTest::newRow("a host name of 253 characters") << 0 << 0 << 1 << 253 << 1;
        QTest::newRow("a longer one names no controller") << 0 << 0 << 1 << 254 << 0;
    }
    void saved_controllers_never_used_are_bounded()
    {
        QFETCH(int, unused);
        QFETCH(int, used);
        QFETCH(int, found);
        QFETCH(int, host_length);
        QFETCH(int, added);
        Preferences before;
        for (int i = 0; i < unused + used; ++i) {
            auto controller = std::make_shared<OrvaneController>(
                QStringLiteral("10.1.%1.%2").arg(i / 250).arg(i % 250));
            // The used controllers come after the unused ones and take turns: an odd i gets only a
            // user name, an even i only a pin. Either alone must be enough to count as used.
            if (i >= unused) {
                controller->username = i % 2 ? "user" : "";
                controller->tls_fingerprint = i % 2 ? "" : "pinned";
            }
            before.controllers.push_back(controller);
        }
        // save_preferences() returns an error text, so an empty string means the file was written.
        QCOMPARE(save_preferences(before, appdata->preferences_file()), QString());
        auto window = open_window();
        LogCapture log({"MainWindow"});
        for (int i = 0; i < found; ++i)
            ::found(*window, host_length > 0 ? QString(host_length, QChar('a' + i))
                                             : QStringLiteral("10.2.0.%1").arg(i));

        const std::size_t total = std::size_t(unused + used + added);
        QCOMPARE(window->preferences.controllers.size(), total);
        QCOMPARE(window->ip_history->count(), int(total));
        QCOMPARE(appdata->saved_preferences().controllers.size(), total);
        const QStringList full{"WARNING Discovery adds no more controllers: 1024 saved ones were "
                               "never used; clearing the history makes room"};
        // The warning is expected once, and only when the bound turned hosts away. The name of 254
        // characters is also refused, but without a log line.
        QCOMPARE(log.lines(), added < found && host_length == 0 ? full : QStringList());

        // A cleared history makes room again.
        if (added < found && host_length == 0) {
            // Clearing removes the used controllers as well, so the address found next is the only
            // one left in the list.
            window->on_clear_ip_history();
            ::found(*window, "10.3.0.1");
            QCOMPARE(history(*window), QStringList{"10.3.0.1"});
        }
    }

    // The flag is checked before and after, so it must be the closing that sets it, and it must be
    // set by the time close() returns.
    void closing_the_window_stops_passing_on()
    {
        auto window = open_window();
        QVERIFY(!window->orvane_discovery()->shutdown_now);
        window->close();
        QVERIFY(window->orvane_discovery()->shutdown_now);
    }

private:
    // Held by pointer so that init() can replace it with a new folder for each test and row.
    std::unique_ptr<AppDataFolder> appdata;
};

// The class is declared in a .cpp file, so the code moc generates for its Q_OBJECT has to be
// included here, after the class, or the program would not link.
QTEST_MAIN(TestMainWindowDiscovered)
#include "test_main_window_discovered.moc"
