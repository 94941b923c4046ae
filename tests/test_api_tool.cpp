// The API command tool with the real main window, headless and without any
// socket (requests still take an id and are logged): what is sent and what is
// not, the masked login, the history of requests, the replies shown in the
// tool, its theme and its life beside the main window.
#include "file_contents.h"
#include "link/json_frame.h"
#include "store/command_history.h"
#include "tools/api_commands_widget.h"
#include "window_support.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QMenu>
#include <QPointer>
#include <QtTest>

namespace
{

// Json::parse throws on malformed text, so this is for requests known to be valid; invalid ones
// are typed into the tool instead.
Json parse(const QString& text)
{
    return Json::parse(text.toStdString());
}

// Goes through the real button. A press replaces a tool that is already there, so a plain pointer
// from an earlier call must not be used afterwards.
APICommandsWidget* open_tool(MainWindow& window)
{
    QTest::mouseClick(window.api_tool_btn, Qt::LeftButton);
    return window.api_tool_widget();
}

// Types `text` into the tool and presses Send.
void send_text(APICommandsWidget* tool, const QString& text)
{
    tool->json_txt->setText(text);
    QTest::mouseClick(tool->send_btn, Qt::LeftButton);
}

// Reads the tooltips, which carry the whole request text and can be compared directly with the
// stored entries, in the order of the menu.
QStringList menu_entries(const APICommandsWidget* tool)
{
    QStringList entries;
    for (const QAction* action : tool->history_btn->menu()->actions())
        entries << action->toolTip();
    return entries;
}

} // namespace

// The first two tests call command_history and CommandRecall directly. The others drive a real
// main window over a fresh application data folder, and tell what was sent from the connection's
// next message id, its signals and the requests the window has recorded.
class TestApiTool : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    // The history's own rules.
    void history_entries_data();
    void history_entries();
    void recall_walk_data();
    void recall_walk();

    void opens_dark_in_the_light_theme();
    void nothing_sent_data();
    void nothing_sent();
    void an_object_is_sent_on_each_press_data();
    void an_object_is_sent_on_each_press();
    void long_requests_go_whole_data();
    void long_requests_go_whole();
    void login_password_never_shows();
    void history_is_kept_and_recalled();
    void big_requests_leave_the_preferences_readable_data();
    void big_requests_leave_the_preferences_readable();
    void replies_show_in_the_tool_data();
    void replies_show_in_the_tool();
    void the_button_opens_a_fresh_tool();
    void outlives_the_main_window();

private:
    std::unique_ptr<AppDataFolder> appdata;
};

// Runs before each test function and each data row, so no history or saved controller is carried
// from one to the next.
void TestApiTool::init()
{
    appdata = std::make_unique<AppDataFolder>();
    QVERIFY(appdata->is_valid());
}

// A max of -1 stands for the default bound. The kept entries are listed oldest first.
void TestApiTool::history_entries_data()
{
    QTest::addColumn<QStringList>("sent"); // requests as JSON text, in order
    QTest::addColumn<int>("max");
    QTest::addColumn<QStringList>("kept");

    const QString a = R"({"method":"programs","params":[]})";
    const QString b = R"({"method":"devices","params":[false]})";
    const QString c = R"({"method":"x","params":{"k":"ü"}})";
    // The second request is spread over two lines with blanks, but its entry is the compact text,
    // equal to b.
    QTest::newRow("newest last, compact") << QStringList{a, R"({ "method" : "devices",
        "params" : [ false ] })"} << 100 << QStringList{a, b};
    // An entry is held once: sending a again takes it from the front and puts it last, giving b,
    // c, a.
    QTest::newRow("sent again moves to the end")
        << QStringList{a, b, c, a} << 100 << QStringList{b, c, a};
    QTest::newRow("the newest again changes nothing")
        << QStringList{a, b, b} << 100 << QStringList{a, b};
    // Entries keep the order of members as sent, so the same members the other way round make a
    // second entry.
    QTest::newRow("member order counts")
        << QStringList{a, R"({"params":[],"method":"programs"})"} << 100
        << QStringList{a, R"({"params":[],"method":"programs"})"};
    // With a bound of 2 the list goes from a, b to b, c when c arrives, and to c, a when a comes
    // back.
    QTest::newRow("beyond the cap the oldest go")
        << QStringList{a, b, c, a} << 2 << QStringList{c, a};
    // The password is masked before the entry is compared with the others, so both logins give the
    // same text and the second adds nothing.
    QTest::newRow("login masked, two passwords are one entry")
        << QStringList{R"({"method":"system_auth","params":["admin","s3cret"]})",
                       R"({"method":"system_auth","params":["admin","other"]})"}
        << 100 << QStringList{R"({"method":"system_auth","params":["admin","********"]})"};
    // Masking knows just the form with a user name and a password. For other forms nothing is kept
    // at all, because a password could stand in a place that is not masked.
    QTest::newRow("a login of another shape is not kept")
        << QStringList{R"({"method":"system_auth","params":["admin","s3cret","more"]})",
                       R"({"method":"system_auth","params":{"password":"s3cret"}})",
                       R"({"method":"system_auth","params":["s3cret"]})",
                       R"({"method":"system_auth"})"}
        << 100 << QStringList{};

    QStringList many;
    for (int i = 0; i < 105; ++i)
        many << QStringLiteral(R"({"method":"m%1"})").arg(i);
    // The requests are m0 to m104; the default bound of 100 drops the five oldest and leaves m5 to
    // m104.
    QTest::newRow("at most 100 by default") << many << -1 << many.mid(5);

    // Requests whose compact text takes `bytes` as UTF-8, `filler` repeated.
    const auto sized = [](int index, qsizetype bytes, QChar filler = 'x') {
        // Three characters before the end of the shell lies between the two quotes, which is where
        // the filler goes. The target size must be larger than the shell.
        const QString shell = QStringLiteral(R"({"method":"m%1","params":[""]})").arg(index);
        const qsizetype filler_bytes = filler.unicode() < 0x80 ? 1 : 2;
        return QString(shell).insert(shell.size() - 3,
                                     QString((bytes - shell.size()) / filler_bytes, filler));
    };
    const qsizetype most = command_history::max_entry_bytes;
    QTest::newRow("an entry of the largest size is kept")
        << QStringList{a, sized(1, most)} << -1 << QStringList{a, sized(1, most)};
    // The oversized request is skipped without disturbing the list: a stays, and b is still added
    // after it.
    QTest::newRow("a larger one is not kept")
        << QStringList{a, sized(1, most + 1), b} << -1 << QStringList{a, b};
    // The filler takes two bytes a character, so the text has only about half as many characters
    // as the limit has bytes. The shell is 29 bytes, and halving the remainder can drop one byte;
    // asking for two over the limit still leaves the text at least one over.
    QTest::newRow("its size counted in UTF-8, not in characters")
        << QStringList{a, sized(1, most + 2, QChar(0xfc))} << -1 << QStringList{a};
    QStringList large;
    for (int i = 0; i < 20; ++i)
        large << sized(i, 60 * 1024);
    // Each entry is 61,440 bytes. Seventeen make 1,044,480, which fits into 1,048,576, and an
    // eighteenth would not, so the three oldest of the twenty go.
    QTest::newRow("beyond 1 MiB in all the oldest go") << large << -1 << large.mid(3);
    // Ten entries come to 614,400 bytes, well inside the total, so here the bound on entries
    // decides.
    QTest::newRow("a bound of entries and one of bytes") << large << 10 << large.mid(10);
}

void TestApiTool::history_entries()
{
    QFETCH(QStringList, sent);
    QFETCH(int, max);
    QFETCH(QStringList, kept);
    QStringList entries;
    for (const QString& text : sent) {
        const QString entry = command_history::entry_for(parse(text));
        // A negative max leaves the argument out, so that the default of with_entry itself is
        // tested and not a number repeated here.
        entries = max < 0 ? command_history::with_entry(entries, entry)
                          : command_history::with_entry(entries, entry, max);
    }
    QCOMPARE(entries, kept);
}

void TestApiTool::recall_walk_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("keys"); // U: Up, D: Down, R: restart
    QTest::addColumn<QStringList>("shown");

    const QStringList abc{"a", "b", "c"};
    QTest::newRow("up to the oldest and stay") << abc << "UUUU" << QStringList{"c", "b", "a", "a"};
    // The draft is the field's text at the moment the walk began. The keys show c, b, c, then the
    // draft, and one more Down has nowhere to go and leaves it.
    QTest::newRow("down past the newest gives the draft back")
        << abc << "UUDDD" << QStringList{"c", "b", "c", "draft", "draft"};
    QTest::newRow("down without a walk keeps the field") << abc << "D" << QStringList{"draft"};
    // A restart forgets the position but not the text: b stays in the field, and the next Up
    // begins again at c.
    QTest::newRow("restart begins at the newest again")
        << abc << "UURU" << QStringList{"c", "b", "b", "c"};
    QTest::newRow("no entries") << QStringList{} << "UD" << QStringList{"draft", "draft"};
}

void TestApiTool::recall_walk()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, keys);
    QFETCH(QStringList, shown);
    CommandRecall walk;
    QString field = "draft";
    QStringList seen;
    for (QChar key : keys) {
        // Left empty by a restart, and by a step that has nothing to show; the field then keeps
        // its text, which is recorded again for that key.
        std::optional<QString> next;
        if (key == 'U')
            next = walk.older(entries, field);
        else if (key == 'D')
            next = walk.newer(entries);
        else
            walk.restart();
        if (next)
            field = *next;
        seen << field;
    }
    QCOMPARE(seen, shown);
}

void TestApiTool::opens_dark_in_the_light_theme()
{
    auto window = open_window();
    // The main window is made light first, so that a tool that took its theme from there would be
    // found out.
    window->palette_cmb->setCurrentText("light");
    APICommandsWidget* tool = open_tool(*window);
    QVERIFY(tool && tool->isVisible());
    // Without a parent the tool is a window in its own right, which lets it stay open after the
    // main window closes.
    QVERIFY(tool->isWindow() && !tool->parent());
    QVERIFY(!tool->isModal());
    QCOMPARE(tool->windowTitle(), QStringLiteral("API Commands Tool"));
    QVERIFY(!tool->windowIcon().isNull());
    const QString dark = resource_text(":/themes/dark.qss");
    QVERIFY(!dark.isEmpty());
    QCOMPARE(tool->styleSheet(), dark);
    QCOMPARE(tool->palette().color(QPalette::Window), QColor(Theme::dark().surface_color));
    // Light is already selected, so choosing it again would change nothing; going to dark and back
    // makes the theme really change while the tool is open.
    window->palette_cmb->setCurrentText("dark");
    window->palette_cmb->setCurrentText("light");
    QCOMPARE(tool->styleSheet(), dark); // does not follow the main window
    // The form.
    QCOMPARE(tool->size(), QSize(400, 300));
    QCOMPARE(tool->json_txt->placeholderText(), QStringLiteral("JSON here"));
    QCOMPARE(tool->send_btn->text(), QStringLiteral("Send"));
    QCOMPARE(tool->horizontalLayout->indexOf(tool->json_txt), 0);
    QCOMPARE(tool->horizontalLayout->indexOf(tool->send_btn), 1);
    QVERIFY(tool->reply_txt->isReadOnly());
    QVERIFY(!tool->history_btn->isEnabled()); // nothing sent yet
}

// The rows hold JSON that is not an object, text that is not valid JSON, and a number too large to
// carry. In each case the text must stay in the field for the user to correct.
void TestApiTool::nothing_sent_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("enter"); // Enter in the field instead of Send

    QTest::newRow("empty") << "" << false;
    QTest::newRow("blanks") << "   " << false;
    QTest::newRow("array") << R"([{"method": "programs", "params": []}])" << false;
    QTest::newRow("number") << "42" << false;
    QTest::newRow("text") << R"("programs")" << false;
    QTest::newRow("null") << "null" << false;
    QTest::newRow("invalid") << R"({"method": "programs", )" << false;
    QTest::newRow("trailing text") << R"({"method": "programs"} x)" << false;
    // Such a number does not fit an integer type, and the request is held back instead of going
    // out with a different value.
    QTest::newRow("integer beyond 64 bits")
        << R"({"method": "x", "params": [123456789012345678901234567890]})" << false;
    // The text is a valid request, so the key alone accounts for nothing being sent: Enter in the
    // field does not press Send.
    QTest::newRow("Enter with an object") << R"({"method": "programs", "params": []})" << true;
}

void TestApiTool::nothing_sent()
{
    QFETCH(QString, text);
    QFETCH(bool, enter);
    auto window = open_window();
    APICommandsWidget* tool = open_tool(*window);
    QSignalSpy sent(&window->client->signals, &WorkerSignals::send);
    // The id counter is compared as well as the signal, since a request takes an id even when no
    // socket is there to carry it.
    const qint64 next_id = window->client->message_id;

    tool->json_txt->setText(text);
    if (enter)
        QTest::keyClick(tool->json_txt, Qt::Key_Return);
    else
        QTest::mouseClick(tool->send_btn, Qt::LeftButton);

    QCOMPARE(sent.size(), 0);
    QCOMPARE(window->client->message_id, next_id);
    QCOMPARE(tool->json_txt->text(), text); // the text stays
    QVERIFY(tool->isVisible());
    QVERIFY(window->preferences.command_list.isEmpty());
}

void TestApiTool::an_object_is_sent_on_each_press_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("own_id"); // in the frame, when the request has its own

    QTest::newRow("plain request") << R"({"method": "programs", "params": []})"
                                   << "";
    QTest::newRow("its own id") << R"({"id": 777, "method": "programs", "params": []})"
                                << "777";
    // 18446744073709551615 is the largest unsigned 64-bit integer and is still accepted, unlike
    // the longer number in nothing_sent_data.
    QTest::newRow("members and numbers as written")
        << R"({"params": [1.50, 18446744073709551615], "method": "x"})"
        << "";
}

void TestApiTool::an_object_is_sent_on_each_press()
{
    QFETCH(QString, text);
    QFETCH(QString, own_id);
    auto window = open_window();
    APICommandsWidget* tool = open_tool(*window);
    QSignalSpy traffic(&window->client->signals, &WorkerSignals::logging);
    const qint64 first_id = window->client->message_id;

    send_text(tool, text);
    // The second press relies on the field keeping its text after sending, and a repeated request
    // must go out again although the history holds it once.
    QTest::mouseClick(tool->send_btn, Qt::LeftButton);

    // The counter moves with each request, also when the request brings an id of its own.
    QCOMPARE(window->client->message_id, first_id + 2);
    const Json request = json_frame::parse_request(text.toStdString());
    QCOMPARE(sent_since(*window, first_id), (QList<Json>{request, request}));
    QCOMPARE(traffic.size(), 2);
    for (int i = 0; i < 2; ++i) {
        // Without an id of its own the two frames carry first_id and first_id + 1; with one, both
        // carry 777.
        const QString id = own_id.isEmpty() ? QString::number(first_id + i) : own_id;
        QCOMPARE(traffic.at(i).at(0).toString(),
                 ">>> " + QString::fromStdString(json_frame::write_request(
                              request, own_id.isEmpty() ? first_id + i : own_id.toLongLong())));
        // The expected line above comes from write_request itself, so the id is also looked for as
        // plain text, independent of that function.
        QVERIFY(traffic.at(i).at(0).toString().contains("\"id\": " + id + ","));
    }
    QCOMPARE(tool->json_txt->text(), text);
}

// A request goes whole up to the tool's bound, however it came into the
// field; past the bound the tool says so and sends nothing. The field's own
// default bound cut a request at 32,767 characters without a word.
void TestApiTool::long_requests_go_whole_data()
{
    QTest::addColumn<int>("characters");
    QTest::addColumn<bool>("pasted"); // from the clipboard, rather than set
    QTest::addColumn<bool>("sent");

    // Taken from the widget, so the rows at the bound and one past it follow when the bound is
    // changed.
    const int bound = APICommandsWidget::max_request_characters;
    QTest::newRow("beyond 32,767") << 40000 << false << true;
    QTest::newRow("beyond 32,767, pasted") << 40000 << true << true;
    QTest::newRow("at the bound") << bound << false << true;
    QTest::newRow("one over the bound") << bound + 1 << false << false;
    QTest::newRow("far over the bound, pasted") << bound + 100000 << true << false;
}

void TestApiTool::long_requests_go_whole()
{
    QFETCH(int, characters);
    QFETCH(bool, pasted);
    QFETCH(bool, sent);
    auto window = open_window();
    APICommandsWidget* tool = open_tool(*window);
    const QString head = R"({"method": "echo", "params": [")";
    const QString tail = R"("]})";
    // Head and tail count towards the length, so the whole request has exactly the wanted number
    // of characters, which the check below confirms.
    const QString text =
        head + QString(characters - head.size() - tail.size(), QLatin1Char('x')) + tail;
    QCOMPARE(text.size(), characters);

    // A paste takes the route of a user's key press and the clipboard, setText the route of code;
    // a limit in the field has to leave both whole.
    if (pasted) {
        QGuiApplication::clipboard()->setText(text);
        tool->json_txt->setFocus();
        QTest::keySequence(tool->json_txt, QKeySequence::Paste);
    } else {
        tool->json_txt->setText(text);
    }
    const qint64 first_id = window->client->message_id;
    QTest::mouseClick(tool->send_btn, Qt::LeftButton);

    QCOMPARE(sent_since(*window, first_id), sent ? QList<Json>{parse(text)} : QList<Json>());
    // The note is hidden exactly when the request went out, so a request that is refused always
    // comes with a reason.
    QCOMPARE(tool->note_lbl->isHidden(), sent);
    if (!sent) {
        // %L1 writes the number with the digit grouping of the default locale, in the way that
        // 32767 reads 32,767 in English.
        QVERIFY2(
            tool->note_lbl->text().contains(QStringLiteral("more than %L1 characters")
                                                .arg(APICommandsWidget::max_request_characters)),
            qPrintable(tool->note_lbl->text()));
        // The field takes one character more than may be sent. That extra character is what sets a
        // request that is too long, however much was pasted, apart from one exactly at the bound.
        QCOMPARE(tool->json_txt->text(), text.left(APICommandsWidget::max_request_characters + 1));
    }
}

void TestApiTool::login_password_never_shows()
{
    auto window = open_window();
    // The debug pane has to be showing debug records here, or looking for the password in it would
    // prove nothing.
    QCOMPARE(window->debug_log_level_cmb->currentText(), QStringLiteral("debug"));
    window->show_debug_chk->click();
    APICommandsWidget* tool = open_tool(*window);
    QSignalSpy traffic(&window->client->signals, &WorkerSignals::logging);
    const qint64 id = window->client->message_id;

    send_text(tool, R"({"method": "system_auth", "params": ["admin", "s3cret-pw"]})");

    QCOMPARE(traffic.size(), 1);
    // The traffic line carries the connection's own id and the mask in place of the second
    // parameter, while the user name stays readable.
    const QString line = traffic.at(0).at(0).toString();
    QCOMPARE(line, QStringLiteral(R"(>>> {"jsonrpc": "2.0", "id": %1, "method": "system_auth", )"
                                  R"("params": ["admin", "********"]})")
                       .arg(id));
    // The masked form is looked for first: it shows that the request did reach the pane, which
    // gives the absence of the password its meaning.
    QVERIFY(pane_text(window->debug_txt).contains(R"(["admin", "********"])"));
    QVERIFY(!pane_text(window->debug_txt).contains("s3cret"));
    // The record that replies are matched against is masked too, so the password does not stay in
    // memory there.
    QCOMPARE(window->session->requests().value(id)["params"][1], "********");

    // Kept masked in the history, in memory and on disk.
    QCOMPARE(window->preferences.command_list,
             QStringList{R"({"method":"system_auth","params":["admin","********"]})"});
    // The file is searched as raw bytes, so the password would be found in whatever member it was
    // stored.
    const QByteArray saved = read_file(appdata->preferences_file());
    QVERIFY(saved.contains("system_auth"));
    QVERIFY(!saved.contains("s3cret"));
    QCOMPARE(menu_entries(tool), window->preferences.command_list);
}

void TestApiTool::history_is_kept_and_recalled()
{
    const QString a = R"({"method":"programs","params":[]})";
    const QString b = R"({"method":"devices","params":[false]})";
    const QString c = R"({"method":"discovered","params":[]})";
    {
        auto window = open_window();
        APICommandsWidget* tool = open_tool(*window);
        for (const QString& text : {a, b, c, a})
            send_text(tool, text);
        QCOMPARE(window->preferences.command_list, (QStringList{b, c, a}));
        // The window is still open at this point: the history is written when a request is sent
        // and does not wait for the end of the program.
        QCOMPARE(appdata->saved_preferences().command_list, (QStringList{b, c, a}));
        QCOMPARE(menu_entries(tool), (QStringList{a, c, b})); // newest first
        QVERIFY(tool->history_btn->isEnabled());

        // Up and Down walk the history; past the newest the typed text comes back.
        tool->json_txt->setText("typed");
        QStringList seen;
        // The entries are b, c, a from oldest to newest. Three Ups reach b and the fourth stays
        // there; two Downs come back to a, and the third leaves the history.
        for (Qt::Key key : {Qt::Key_Up, Qt::Key_Up, Qt::Key_Up, Qt::Key_Up, Qt::Key_Down,
                            Qt::Key_Down, Qt::Key_Down}) {
            QTest::keyClick(tool->json_txt, key);
            seen << tool->json_txt->text();
        }
        QCOMPARE(seen, (QStringList{a, c, b, b, c, a, "typed"}));

        // Picking one from the drop-down puts it into the field.
        tool->history_btn->menu()->actions().at(2)->trigger();
        // The menu lists a, c, b, so the action at index 2 is the oldest entry.
        QCOMPARE(tool->json_txt->text(), b);
    }
    // The next run has them too.
    auto window = open_window();
    // The first window was destroyed at the end of the block above, so this one can have the
    // entries only from the preferences file.
    APICommandsWidget* tool = open_tool(*window);
    QCOMPARE(menu_entries(tool), (QStringList{a, c, b}));
    QTest::keyClick(tool->json_txt, Qt::Key_Up);
    QCOMPARE(tool->json_txt->text(), a);
}

void TestApiTool::big_requests_leave_the_preferences_readable_data()
{
    QTest::addColumn<int>("requests");
    QTest::addColumn<int>("kilobytes");
    QTest::addColumn<int>("kept");
    // A single request of 200,000 bytes is over the limit for one entry, so the history stays
    // empty although all are sent.
    QTest::newRow("100 of 200 KB: all sent, none kept") << 100 << 200 << 0;
    // An entry is about 50,034 bytes with its shell. Twenty make 1,000,680; a twenty-first would
    // give 1,050,714, which is more than the 1,048,576 of one MiB.
    QTest::newRow("30 of 50 KB: the newest MiB kept") << 30 << 50 << 20;
    QTest::newRow("5 of 1 KB: all kept") << 5 << 1 << 5;
}

// However big the requests sent, the history stays small, and the next
// start reads the file with every saved controller in it.
void TestApiTool::big_requests_leave_the_preferences_readable()
{
    QFETCH(int, requests);
    QFETCH(int, kilobytes);
    QFETCH(int, kept);
    {
        Preferences saved;
        // This controller and its fingerprint are what a user would lose if the history made the
        // file unreadable, so they are saved first and looked for at the end.
        saved.controllers.push_back(std::make_shared<OrvaneController>("10.0.0.1"));
        saved.controllers[0]->tls_fingerprint = "pinned";
        QCOMPARE(save_preferences(saved, appdata->preferences_file()), QString());
    }
    auto window = open_window();
    const qint64 first_id = window->client->message_id;
    const std::string padding(std::size_t(kilobytes) * 1000, 'x');
    // The index makes each request different. Equal ones would collapse into a single entry, and
    // the number kept would say nothing about the size bounds.
    for (int i = 0; i < requests; ++i)
        window->send_from_api_command_tool(
            Json{{"method", "echo"}, {"params", Json::array({i, padding})}});

    QCOMPARE(window->client->message_id, first_id + requests); // every one was sent
    QCOMPARE(window->preferences.command_list.size(), qsizetype(kept));
    // The status bar must speak of the history just in the row whose requests are over the limit
    // for one entry; in the others the same check requires that it does not.
    const bool too_large = kilobytes * 1000 > command_history::max_entry_bytes;
    QCOMPARE(window->statusbar->currentMessage().startsWith(
                 "The request was sent but is not kept in the history"),
             too_large);
    // The window goes before the file is read, so that whatever it writes on closing down is part
    // of what the next start sees.
    window.reset();

    // Begins with a value other than the expected one, so a load that left it unset would fail the
    // check.
    PreferencesLoad outcome = PreferencesLoad::Missing;
    const Preferences next = load_preferences(appdata->preferences_file(), &outcome);
    QCOMPARE(outcome, PreferencesLoad::Read);
    QCOMPARE(next.controllers.size(), std::size_t(1));
    QCOMPARE(next.controllers[0]->tls_fingerprint, QStringLiteral("pinned"));
    QCOMPARE(next.command_list.size(), qsizetype(kept));
}

void TestApiTool::replies_show_in_the_tool_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("own_id");
    QTest::newRow("id given by the connection")
        << R"({"method": "programs", "params": []})" << false;
    QTest::newRow("its own id") << R"({"id": 9000, "method": "programs", "params": []})" << true;
}

// A reply belongs to the tool by its id, so the window's own request is sent first and answered
// first, to show that its reply is not taken for the tool's.
void TestApiTool::replies_show_in_the_tool()
{
    QFETCH(QString, text);
    QFETCH(bool, own_id);
    auto window = open_window();
    APICommandsWidget* tool = open_tool(*window);

    // The window's own request: its reply is not the tool's.
    window->get_programs();
    // message_id is the next id to be given out, so the request just sent has the one before it.
    const qint64 window_id = window->client->message_id - 1;
    send_text(tool, text);
    const qint64 tool_id = own_id ? 9000 : window->client->message_id - 1;
    if (own_id) // the reply is matched to what was recorded under its id
        window->on_lookup(Json{{std::to_string(tool_id), parse(text)}});

    // One program is listed, so that the window's own handling of the reply shows up as one entry
    // in programs().
    const Json listing = Json::array({{{"id", "p1"},
                                       {"state", "STOPPED"},
                                       {"attached", false},
                                       {"name", "Pump"},
                                       {"description", ""},
                                       {"disabled", false},
                                       {"envvars", Json::object()},
                                       {"provider", "python"},
                                       {"script", ""},
                                       {"scope", ""}}});
    // The window's request is answered while the tool waits for its own reply; the empty list also
    // leaves no program behind that could be mistaken for the one above.
    window->on_recv({{"jsonrpc", "2.0"},
                     {"id", window_id},
                     {"result", {{"reason", "success"}, {"value", Json::array()}}}});
    QVERIFY(tool->reply_txt->toPlainText().isEmpty());

    const Json reply{{"jsonrpc", "2.0"},
                     {"id", tool_id},
                     {"result", {{"reason", "success"}, {"value", listing}}}};
    window->on_recv(reply);
    // Pretty-printed, and still routed as any reply: the card is there.
    QCOMPARE(tool->reply_txt->toPlainText(), QString::fromStdString(reply.dump(2)));
    // The text above is compared with the output of dump(2); this looks for the line break and the
    // two-blank indent themselves.
    QVERIFY(tool->reply_txt->toPlainText().contains("\n  \"id\": "));
    QCOMPARE(window->programs().size(), std::size_t(1));

    // An error reply to the tool shows too; a notification never does.
    send_text(tool, R"({"method": "nosuch", "params": []})");
    // The id is read from the counter because this request has none of its own, also in the row
    // where the first request did.
    const Json error{{"jsonrpc", "2.0"},
                     {"id", window->client->message_id - 1},
                     {"error", {{"code", -32601}, {"message", "Method not found"}}}};
    window->on_recv(error);
    QCOMPARE(tool->reply_txt->toPlainText(), QString::fromStdString(error.dump(2)));
    // The message bears the id of the tool's last request on purpose: having a method marks it as
    // a notification, and the matching id must not bring it into the tool.
    window->on_recv({{"jsonrpc", "2.0"},
                     {"id", window->client->message_id - 1},
                     {"method", "log"},
                     {"params", {{"log", "x"}, {"programId", "p"}}}});
    QCOMPARE(tool->reply_txt->toPlainText(), QString::fromStdString(error.dump(2)));
}

void TestApiTool::the_button_opens_a_fresh_tool()
{
    auto window = open_window();
    // A QPointer turns null when its object is deleted, which is how the test sees that the
    // earlier tool was released and not merely hidden.
    QPointer<APICommandsWidget> first = open_tool(*window);
    first->json_txt->setText(R"({"method": "x"})");
    APICommandsWidget* second = open_tool(*window);
    QVERIFY(!first); // closed and released
    QVERIFY(second && second->isVisible());
    // The text typed into the first tool must not turn up here: the button makes a new form and
    // does not reuse the old one.
    QVERIFY(second->json_txt->text().isEmpty());

    // A tool closed by the user is replaced the same way.
    QPointer<APICommandsWidget> closed = second;
    QVERIFY(second->close());
    // Closing hides the tool without deleting it, so the window still gives the same object until
    // the next press of the button replaces it.
    QCOMPARE(window->api_tool_widget(), second);
    APICommandsWidget* third = open_tool(*window);
    QVERIFY(!closed);
    QVERIFY(third && third->isVisible());
}

// The application runs until its last window closes: the main window going
// first leaves the tool open and working, and the loop ends with the tool.
void TestApiTool::outlives_the_main_window()
{
    // The test rests on this setting of Qt: with it off, closing the tool would not end the event
    // loop below.
    QVERIFY(QGuiApplication::quitOnLastWindowClosed());
    auto window = open_window();
    QPointer<APICommandsWidget> tool = open_tool(*window);
    const qint64 next_id = window->client->message_id;
    bool tool_closed = false;
    bool gave_up = false;

    // The call waits until the event loop runs, so the close happens inside exec() as it does for
    // a user.
    QTimer::singleShot(0, window.get(), [&] { QVERIFY(window->close()); });
    // Long after the main window's close: had that ended the loop, this never runs.
    QTimer::singleShot(300, tool, [&] {
        QVERIFY(tool->isVisible());
        send_text(tool, R"({"method": "programs", "params": []})");
        tool_closed = tool->close();
    });
    QTimer guard; // a loop that never ends fails instead of hanging
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        gave_up = true;
        // A code other than 0 makes the check on exec() fail, and gave_up tells a loop that hung
        // from one that ended in another way.
        QCoreApplication::exit(1);
    });
    guard.start(10000);
    // Returns 0 when the loop ends by the closing of the last window, which here has to be the
    // tool.
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(!gave_up);
    QVERIFY(tool_closed);
    QCOMPARE(window->client->message_id, next_id + 2); // the tool's request, the heartbeat

    // Both windows are closed by now but neither is deleted, so the tool must still exist here.
    QVERIFY(tool);
    // The tool has no Qt parent that would delete it, so its release depends on what the main
    // window does when it is destroyed.
    window.reset();
    QVERIFY(!tool); // released with the main window at the end
}

// Creates a full QApplication, which the widgets, the clipboard and the quit after the last window
// depend on.
QTEST_MAIN(TestApiTool)
#include "test_api_tool.moc"
