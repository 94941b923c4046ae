// The Programs tab of the real main window, headless and without sockets:
// listings become cards in name order, events recolour and remove them, and
// every control sends its request.
#include "log_capture.h"
#include "window_support.h"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QtTest>

namespace
{

// Turns a literal into a Json value, for listings and replies fed to the window and for the
// requests expected back. Requests are compared as parsed values, so the spacing of a literal does
// not matter.
Json parse(const QByteArray& text)
{
    return Json::parse(text.toStdString());
}

// Builds one full entry of a listing. The defaults describe a stopped Python program, neither
// attached nor disabled, so a test names only what it varies. Keep id and name apart: events find
// a program by its id, while the requests a card sends carry its name.
Json program(const char* id, const char* name, const char* provider = "python",
             const char* state = "STOPPED", bool attached = false, bool disabled = false)
{
    return {{"id", id},
            {"state", state},
            {"attached", attached},
            {"name", name},
            {"description", ""},
            {"disabled", disabled},
            {"envvars", Json::object()},
            {"provider", provider},
            {"script", ""},
            {"scope", ""}};
}

// The cards of the Programs tab, top to bottom, as the layout holds them,
// with their forms built as when they are scrolled to.
QList<ProgramWidget*> cards(const MainWindow& window)
{
    // Walks the layout rather than the records, so a card taken out of the layout is missing here
    // even while its widget still lives, and a card hidden by the filter is still returned.
    QList<ProgramWidget*> found;
    for (int i = 0; i < window.programs_area->count(); ++i) {
        // Layout items that hold no widget, or some other widget, give null here and are skipped.
        if (auto* card = qobject_cast<ProgramWidget*>(window.programs_area->itemAt(i)->widget())) {
            // Callers read the title, buttons and boxes straight away, so the form has to exist
            // first. As a side effect this builds the form of each card in the tab; a test about
            // which forms are built must go through window.programs() instead.
            card->ensure_form();
            found << card;
        }
    }
    return found;
}

// Gives the box titles in layout order. A test with a column of its own called titles has to write
// ::titles to reach this helper.
QStringList titles(const MainWindow& window)
{
    QStringList found;
    for (const ProgramWidget* card : cards(window))
        found << card->program_box->title();
    return found;
}

// Compares the whole title, case included, and returns the topmost match, or null if there is
// none. A title can carry shortcut marks for "&", so tests with such names take cards().value(0)
// instead.
ProgramWidget* card_titled(const MainWindow& window, const QString& title)
{
    for (ProgramWidget* card : cards(window))
        if (card->program_box->title() == title)
            return card;
    return nullptr;
}

// Asks for the list and answers that request with `listing`.
void list(MainWindow& window, const Json& listing)
{
    // The request must go out before the answer, because the reply is tied to it by id alone.
    window.get_programs();
    // message_id is the number the next request will get, so the one just sent has the number
    // below it: if message_id is 8 after the call, the listing request was 7.
    const qint64 id = window.client->message_id - 1;
    window.on_recv({{"id", id}, {"result", {{"reason", "success"}, {"value", listing}}}});
}

// An event carries no message id of its own, unlike the reply made in list(); the id inside params
// is the program's. It is handed over directly, so its effect on the card can be checked as soon
// as this returns.
void send_event(MainWindow& window, const char* id, const QString& word)
{
    window.on_recv({{"jsonrpc", "2.0"},
                    {"method", "onProgramEvent"},
                    {"params", {{"id", id}, {"event", word.toStdString()}}}});
}

// The order is Start, Restart, Stop, which the expected lists of the tests rely on. An empty
// string means the button has no colour of its own and shows the theme's.
QStringList run_styles(const ProgramWidget* card)
{
    return {card->start_btn->styleSheet(), card->restart_btn->styleSheet(),
            card->stop_btn->styleSheet()};
}

// Answers the next message box with `button`, as a user would.
void answer_next_box(QMessageBox::StandardButton button, QString* title, QString* text)
{
    // Call this before the click that opens the box: a modal box runs its own event loop and keeps
    // the click from returning, and the timer fires inside that loop. The lambda copies the two
    // pointers, so the strings they point to must outlive the box.
    QTimer::singleShot(0, [=] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Without a box the strings stay empty, and the caller's comparison of the title then
        // fails.
        if (!box)
            return;
        *title = box->windowTitle();
        *text = box->text();
        // NoButton stands for closing the box without choosing a button.
        if (button == QMessageBox::NoButton)
            box->reject();
        else
            box->button(button)->click();
    });
}

// Relative luminance from 0 for black to 1 for white. Each channel is scaled to 0..1 and made
// linear before it is weighted; the weights add up to 1, with green counting most.
double luminance(const QColor& colour)
{
    const auto channel = [](double c) {
        c /= 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.red()) + 0.7152 * channel(colour.green()) +
           0.0722 * channel(colour.blue());
}

// Contrast ratio of two colours, in either order. White and black give (1 + 0.05) / (0 + 0.05) =
// 21, and two equal colours give 1. The 0.05 also keeps the divisor above zero.
double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

// Each test opens a real window, feeds it replies and events through on_recv(), and checks the
// cards, the records behind them, the requests sent since a remembered message id, and the
// preferences on disk. Requests are counted by message id, so the point where a test takes that
// number decides which ones it sees.
class TestMainWindowPrograms : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this before each test function and each data row, so no row sees preferences
    // saved by another. The windows are locals of the tests and are gone before the folder is
    // replaced.
    void init()
    {
        appdata = std::make_unique<AppDataFolder>();
        QVERIFY(appdata->is_valid());
    }

    // Each listing in turn; cards land at their sorted place and never move.
    void listings_data()
    {
        // Each entry is the text of one whole listing; they are answered one after the other in
        // the same window.
        QTest::addColumn<QList<QByteArray>>("listings");
        QTest::addColumn<bool>("hide_node_red");
        QTest::addColumn<QStringList>("titles");

        // "A" is 0x41, "a" is 0x61 and "b" is 0x62, so Alpha comes before alpha, and beta goes
        // last although it is listed first.
        const QByteArray greek = R"([{"id": "b", "name": "beta"}, {"id": "A", "name": "Alpha"},
                                     {"id": "a", "name": "alpha"}])";
        QTest::newRow("code point order")
            << QList<QByteArray>{greek} << true << QStringList{"Alpha", "alpha", "beta"};
        // "G" is 0x47, below "a" at 0x61, so Gamma lands between Alpha and alpha. An order that
        // ignored case would put it after beta, so this row tells the two apart.
        QTest::newRow("a later listing inserts between")
            << QList<QByteArray>{greek, R"([{"id": "g", "name": "Gamma"}])"} << true
            << QStringList{"Alpha", "Gamma", "alpha", "beta"};
        // The second entry with the same id is dropped, its name included.
        QTest::newRow("one card per id, from the first entry")
            << QList<QByteArray>{R"([{"id": "x", "name": "First"}, {"id": "x", "name": "Second"}])"}
            << true << QStringList{"First"};
        // The later name does not reach the card either: its title stays as it was first built.
        QTest::newRow("an id listed again keeps its card")
            << QList<QByteArray>{R"([{"id": "x", "name": "Old"}])",
                                 R"([{"id": "x", "name": "New"}])"}
            << true << QStringList{"Old"};
        // A listing adds cards and does not take any away; being absent from one is not a
        // deletion.
        QTest::newRow("a program missing later keeps its card")
            << QList<QByteArray>{R"([{"id": "a", "name": "A"}, {"id": "b", "name": "B"}])",
                                 R"([{"id": "b", "name": "B"}])"}
            << true << QStringList{"A", "B"};
        const QByteArray flows = R"([{"id": "f", "name": "Flows", "provider": "nodered"},
                                     {"id": "p", "name": "Pump", "provider": "python"}])";
        // The same listing is used for both settings, so the flag alone decides whether Flows gets
        // a card.
        QTest::newRow("Node-RED hidden") << QList<QByteArray>{flows} << true << QStringList{"Pump"};
        QTest::newRow("Node-RED shown")
            << QList<QByteArray>{flows} << false << QStringList{"Flows", "Pump"};
        QTest::newRow("a program listed as DELETED gets no card")
            << QList<
                   QByteArray>{R"([{"id": "a", "name": "A"}, {"id": "d", "name": "B", "state": "DELETED"},
                                     {"id": "c", "name": "C"}])"}
            << true << QStringList{"A", "C"};
        // The ids run against the listing order, so sorting equal names by id would swap the two
        // cards. The titles cannot show that, and the test looks at the first record's id as well.
        QTest::newRow("equal names keep listing order")
            << QList<QByteArray>{R"([{"id": "2", "name": "Same", "provider": "groovy"},
                                     {"id": "1", "name": "Same", "provider": "python"}])"}
            << true << QStringList{"Same", "Same"};
    }
    void listings()
    {
        QFETCH(QList<QByteArray>, listings);
        QFETCH(bool, hide_node_red);
        QFETCH(QStringList, titles);
        auto window = open_window();
        // Set before the first listing, since the flag is read when a listing is turned into
        // cards.
        window->preferences.hide_node_red = hide_node_red;
        // A QPointer turns null when its card is destroyed, and the layout check below also
        // catches a card that was taken out but not yet destroyed. The list is empty in the first
        // round, so the check starts to count with the second listing.
        QList<QPointer<ProgramWidget>> earlier;
        for (const QByteArray& listing : listings) {
            list(*window, parse(listing));
            for (const auto& card : earlier)
                QVERIFY2(card && cards(*window).contains(card.data()), "a card was rebuilt");
            earlier.clear();
            for (ProgramWidget* card : cards(*window))
                earlier << card;
        }
        // The column fetched above hides the helper of the same name, hence the leading colons.
        QCOMPARE(::titles(*window), titles);
        // The records are in the order of their cards.
        QCOMPARE(window->programs().size(), std::size_t(titles.size()));
        // Records and cards are two separate sequences; comparing them index by index shows that
        // an insertion put both at the same place.
        for (std::size_t i = 0; i < window->programs().size(); ++i)
            QCOMPARE(window->programs()[i]->window.data(), cards(*window)[int(i)]);
        // Both titles read "Same", so only the id tells which program came first.
        if (QTest::currentDataTag() == QByteArray("equal names keep listing order"))
            QCOMPARE(window->programs().front()->id, QStringLiteral("2"));
    }

    void badges_data()
    {
        // The provider word goes into the listing as it stands.
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("tooltip"); // empty: no badge
        QTest::newRow("python") << "python"
                                << "Python";
        QTest::newRow("groovy") << "groovy"
                                << "Groovy";
        QTest::newRow("javascript") << "javascript"
                                    << "Javascript";
        QTest::newRow("nodered") << "nodered"
                                 << "Node-Red";
        // A provider without a badge still gets its card; it leaves the label empty and logs one
        // line.
        QTest::newRow("other") << "structuredtext"
                               << "";
        QTest::newRow("case matters") << "Python"
                                      << "";
    }
    void badges()
    {
        QFETCH(QString, provider);
        QFETCH(QString, tooltip);
        auto window = open_window();
        // Node-RED programs are hidden by default, and the nodered row needs its card to look at
        // the badge.
        window->preferences.hide_node_red = false;
        // Capturing starts before the listing, so a line written while the card or its form is
        // built is caught.
        LogCapture log({"Program Dataclass"});
        list(*window, Json::array({program("p", "P", provider.toUtf8().constData())}));
        const ProgramWidget* card = card_titled(*window, "P");
        QVERIFY(card);
        QCOMPARE(card->language->size(), QSize(20, 20));
        QVERIFY(card->language->hasScaledContents());
        QCOMPARE(card->language->toolTip(), tooltip);
        const QPixmap badge = card->language->pixmap();
        // An empty tooltip marks the rows without a badge. They must log exactly one line, and the
        // others none.
        if (tooltip.isEmpty()) {
            QVERIFY(badge.isNull());
            QCOMPARE(log.lines(), QStringList{"CRITICAL I dont have an icon for: " + provider});
        } else {
            QCOMPARE(badge.size(), QSize(20, 20));
            QVERIFY(log.lines().isEmpty());
        }
        // The debug pane does not show the card's lines.
        QVERIFY(!pane_text(window->debug_txt).contains("I dont have an icon"));
    }

    // The listed state is applied once, then each event in turn.
    void events_data()
    {
        // The words are split at spaces: the first is the state, and "disabled" or "attached"
        // after it sets that flag in the listing. "STOPPED disabled attached" is a stopped program
        // with both set.
        QTest::addColumn<QByteArray>("listed"); // state, disabled
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QStringList>("styles"); // Start, Restart, Stop afterwards
        QTest::addColumn<bool>("disabled");
        QTest::addColumn<bool>("attached");
        QTest::addColumn<QString>("line"); // of the card's logger, if any

        const QString green = "color: green", orange = "color: orange", red = "color: red";
        QTest::newRow("listed RUNNING") << QByteArray("RUNNING") << QStringList()
                                        << QStringList{green, "", ""} << false << false << "";
        QTest::newRow("listed disabled and STOPPED")
            << QByteArray("STOPPED disabled") << QStringList() << QStringList{"", "", red} << true
            << false << "";
        // STARTING is the only event sent here: Start turns orange and stays so. The next row goes
        // on to STARTED, which turns it green just as a listed RUNNING does.
        QTest::newRow("STARTING then STARTED")
            << QByteArray("STOPPED") << QStringList{"STARTING"} << QStringList{orange, "", ""}
            << false << false << "";
        QTest::newRow("STARTED is RUNNING")
            << QByteArray("STOPPED") << QStringList{"STARTING", "STARTED"}
            << QStringList{green, "", ""} << false << false << "";
        QTest::newRow("STOPPED") << QByteArray("RUNNING") << QStringList{"STOPPED"}
                                 << QStringList{"", "", red} << false << false << "";
        // CREATED clears the colour left by RUNNING and sets none in its place.
        QTest::newRow("CREATED neutralises") << QByteArray("RUNNING") << QStringList{"CREATED"}
                                             << QStringList{"", "", ""} << false << false << "";
        // The two boxes are separate from the run state: Start keeps the green of the listed
        // RUNNING.
        QTest::newRow("DISABLED and ATTACHED tick")
            << QByteArray("RUNNING") << QStringList{"DISABLED", "ATTACHED"}
            << QStringList{green, "", ""} << true << true << "";
        QTest::newRow("ENABLED and DETACHED untick")
            << QByteArray("STOPPED disabled attached") << QStringList{"ENABLED", "DETACHED"}
            << QStringList{"", "", red} << false << false << "";
        // The word is logged, and the colour from the listed state is kept.
        QTest::newRow("unknown word changes nothing")
            << QByteArray("RUNNING") << QStringList{"PAUSED"} << QStringList{green, "", ""} << false
            << false << "CRITICAL Unable to process event: PAUSED";
        // No earlier state exists to fall back on, so no button is coloured, but the disabled flag
        // of the same entry still counts.
        QTest::newRow("unknown listed state")
            << QByteArray("WAITING disabled") << QStringList() << QStringList{"", "", ""} << true
            << false << "CRITICAL Unable to process event: WAITING";
    }
    void events()
    {
        QFETCH(QByteArray, listed);
        QFETCH(QStringList, events);
        QFETCH(QStringList, styles);
        QFETCH(bool, disabled);
        QFETCH(bool, attached);
        QFETCH(QString, line);
        auto window = open_window();
        LogCapture log({"Program Dataclass"});
        // The texts passed to program() point into this list, so it has to stay alive through the
        // call.
        const QList<QByteArray> words = listed.split(' ');
        list(*window,
             Json::array({program("p", "P", "python", words[0].constData(),
                                  words.contains("attached"), words.contains("disabled"))}));
        // Taken after the listing, so that its own request is not counted as one sent by an event.
        const qint64 after_listing = window->client->message_id;
        for (const QString& word : events)
            send_event(*window, "p", word);
        const ProgramWidget* card = card_titled(*window, "P");
        QVERIFY(card);
        QCOMPARE(run_styles(card), styles);
        QCOMPARE(card->disabled_chk->isChecked(), disabled);
        QCOMPARE(card->attached_chk->isChecked(), attached);
        QCOMPARE(log.lines(), line.isEmpty() ? QStringList() : QStringList{line});
        // An ATTACHED or DISABLED event changes a box just as a click does. It must not be taken
        // for a click, or the window would send the controller's own news back to it and remember
        // a program the user never chose.
        QVERIFY(sent_since(*window, after_listing).isEmpty()); // events send nothing
        QVERIFY(window->preferences.attached_programs.isEmpty());
    }

    // Removal takes two steps: the record and the place in the layout go while the event is
    // handled, and the widget is destroyed later. The test looks at the state in between, where
    // both a living widget and a new listing have to be dealt with.
    void deleted_event_removes_the_card()
    {
        auto window = open_window();
        list(*window, Json::array({program("p", "P", "python", "RUNNING"), program("q", "Q")}));
        // A QPointer, because the test goes on to ask whether the widget has been destroyed; a
        // plain pointer could not tell.
        QPointer<ProgramWidget> card = card_titled(*window, "P");
        send_event(*window, "p", "DELETED");
        QCOMPARE(window->programs().size(), std::size_t(1)); // the record goes at once
        QVERIFY(card);                                     // the card on the next turn
        // The card loses its green while it waits to be destroyed. The extra parentheses are for
        // the macro: the preprocessor would otherwise split its arguments at the commas between
        // the braces.
        QCOMPARE(run_styles(card), (QStringList{"", "", ""}));
        // A listing in the same turn still puts its cards in name order.
        list(*window, Json::array({program("r", "R")}));
        // The card of P still exists at this point, but it is out of the layout and cannot disturb
        // the place where R is inserted.
        QCOMPARE(titles(*window), (QStringList{"Q", "R"}));
        drop_deleted_cards();
        QVERIFY(!card);
        QCOMPARE(titles(*window), (QStringList{"Q", "R"}));

        // Listed again after it ended: a new record and a new card.
        list(*window, Json::array({program("p", "P")}));
        // The id was used before; ending the program has freed it, so the new entry is not taken
        // for a card that is already there.
        QCOMPARE(titles(*window), (QStringList{"P", "Q", "R"}));
    }

    // An event for a program without a card fetches the whole list once and
    // touches no card; a hidden Node-RED program does so every time.
    void event_for_unknown_id()
    {
        auto window = open_window();
        // Flows gets no card under the default setting, so its id is as unknown to the events as
        // one never listed.
        list(*window, Json::array({program("p", "P", "python", "RUNNING"),
                                   program("f", "Flows", "nodered", "RUNNING")}));
        // The request is left unanswered, and the second event still sends another: the window
        // keeps no note of ids it has already asked about.
        for (int round = 0; round < 2; ++round) {
            const qint64 since = window->client->message_id;
            send_event(*window, "f", "STOPPED");
            QCOMPARE(sent_since(*window, since),
                     QList<Json>{(Json{{"method", "programs"}, {"params", Json::array()}})});
        }
        // P keeps its green, so the STOPPED meant for f was not applied to another card.
        QCOMPARE(run_styles(card_titled(*window, "P")), (QStringList{"color: green", "", ""}));
        QCOMPARE(titles(*window), QStringList{"P"});
    }

    void card_controls_data()
    {
        // The object name of the control, as findChild() looks it up. The requests below carry the
        // name "Pump", not the id "p".
        QTest::addColumn<QString>("control");
        QTest::addColumn<QByteArray>("request");
        QTest::newRow("start") << "start_btn"
                               << QByteArray(R"({"method": "start", "params": ["Pump"]})");
        QTest::newRow("restart") << "restart_btn"
                                 << QByteArray(R"({"method": "restart", "params": ["Pump"]})");
        QTest::newRow("stop") << "stop_btn"
                              << QByteArray(R"({"method": "stop", "params": ["Pump"]})");
        QTest::newRow("download") << "download_btn"
                                  << QByteArray(R"({"method": "download", "params": ["Pump"]})");
        // This request has a second parameter, the state the box has after the click.
        QTest::newRow("disable") << "disabled_chk"
                                 << QByteArray(
                                        R"({"method": "disabled", "params": ["Pump", true]})");
    }
    void card_controls()
    {
        QFETCH(QString, control);
        QFETCH(QByteArray, request);
        auto window = open_window();
        list(*window, Json::array({program("p", "Pump", "python", "RUNNING")}));
        ProgramWidget* card = card_titled(*window, "Pump");
        const QStringList styles_before = run_styles(card);
        const qint64 since = window->client->message_id;
        // A real mouse click rather than a direct call, so the connection from the control to the
        // request is tested too.
        QTest::mouseClick(card->findChild<QAbstractButton*>(control), Qt::LeftButton);
        QCOMPARE(sent_since(*window, since), QList<Json>{parse(request)});
        QCOMPARE(run_styles(card), styles_before); // only events recolour

        // The second click clears the box, and the request must say false. The mark was taken
        // before the first click, so both requests are in the list and last() picks the newer one.
        if (control == "disabled_chk") { // and back
            QTest::mouseClick(card->disabled_chk, Qt::LeftButton);
            QCOMPARE(sent_since(*window, since).last(),
                     parse(R"({"method": "disabled", "params": ["Pump", false]})"));
        }
    }

    // The user's ticks go to the saved preferences; unticking a name that is
    // not there saves all the same.
    void attach_clicks()
    {
        auto window = open_window();
        // Conveyor is listed as attached, so its box starts ticked and the first click on it
        // detaches.
        list(*window, Json::array({program("p", "Pump"),
                                   program("c", "Conveyor", "groovy", "STOPPED", true)}));
        qint64 since = window->client->message_id;
        QTest::mouseClick(card_titled(*window, "Pump")->attached_chk, Qt::LeftButton);
        QCOMPARE(sent_since(*window, since),
                 QList<Json>{parse(R"({"method": "attach", "params": ["Pump"]})")});
        // Read back from the file, which shows that the click itself saved and did not leave it to
        // a later moment.
        QCOMPARE(appdata->saved_preferences().attached_programs, QSet<QString>{"Pump"});

        since = window->client->message_id;
        QTest::mouseClick(card_titled(*window, "Conveyor")->attached_chk, Qt::LeftButton);
        QCOMPARE(sent_since(*window, since),
                 QList<Json>{parse(R"({"method": "detach", "params": ["Conveyor"]})")});
        // Conveyor was attached by the controller and never entered the saved set, so there was
        // nothing to take out; Pump must come through that save unharmed.
        QCOMPARE(appdata->saved_preferences().attached_programs, QSet<QString>{"Pump"});

        QTest::mouseClick(card_titled(*window, "Pump")->attached_chk, Qt::LeftButton);
        QVERIFY(appdata->saved_preferences().attached_programs.isEmpty());
    }

    // Programs the user attached are attached again whenever their card is
    // built, even when the controller lists them attached already.
    void remembered_programs_are_attached_again()
    {
        auto window = open_window();
        // "Gone" is in no listing, so nothing may be sent for it: the listing decides which
        // remembered names are acted on.
        window->preferences.attached_programs = {"Pump", "Gone"};
        // list() sends its own request first, under the current message_id. Starting one higher
        // leaves that out, so only what the reply caused is counted.
        const qint64 since = window->client->message_id + 1; // after the listing request
        list(*window, Json::array({program("c", "Conveyor"),
                                   program("p", "Pump", "python", "RUNNING", true)}));
        QCOMPARE(sent_since(*window, since),
                 QList<Json>{parse(R"({"method": "attach", "params": ["Pump"]})")});
        QVERIFY(card_titled(*window, "Pump")->attached_chk->isChecked());
        list(*window, Json::array({program("p", "Pump", "python", "RUNNING", true)}));
        // The count holds the first attach and the second listing request. Pump kept its card in
        // the second listing; a new attach for it would make the count 3.
        QCOMPARE(sent_since(*window, since).size(), 2); // the second listing request only
    }

    void delete_confirmation_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("sent");
        // The box is answered through its real buttons, and only Ok lets the request go out.
        QTest::newRow("Ok") << int(QMessageBox::Ok) << true;
        QTest::newRow("Cancel") << int(QMessageBox::Cancel) << false;
        QTest::newRow("closed") << int(QMessageBox::NoButton) << false;
    }
    void delete_confirmation()
    {
        QFETCH(int, answer);
        QFETCH(bool, sent);
        auto window = open_window();
        // The name looks like markup; the title, the text and the request must all carry it
        // unchanged.
        list(*window, Json::array({program("p", "Pump <1>")}));
        const qint64 since = window->client->message_id;
        QString title, text;
        // The answer has to be queued first: the click on the next line does not return until the
        // box is closed.
        answer_next_box(QMessageBox::StandardButton(answer), &title, &text);
        QTest::mouseClick(card_titled(*window, "Pump <1>")->delete_btn, Qt::LeftButton);
        QCOMPARE(title, QStringLiteral("Delete Program Pump <1>"));
        QCOMPARE(text, QStringLiteral("Are you sure you want to delete program Pump <1>?"));
        QCOMPARE(sent_since(*window, since),
                 sent ? QList<Json>{parse(R"({"method": "delete", "params": ["Pump <1>"]})")}
                      : QList<Json>());
        drop_deleted_cards();
        QCOMPARE(titles(*window), QStringList{"Pump <1>"}); // the reply or the event removes it
    }

    void delete_reply_data()
    {
        // The reason is JSON text, so a word has its own quotes inside the literal, and a missing
        // reason is the bare null.
        QTest::addColumn<QByteArray>("reason");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QString>("status"); // the status bar's line after it
        // Two of the three programs are called Twin. The request names a program and not an id, so
        // a success takes both cards.
        QTest::newRow("success removes every card of that name")
            << QByteArray(R"("success")") << QStringList{"Other"} << "";
        QTest::newRow("refused keeps them")
            << QByteArray(R"("Program is running")") << QStringList{"Other", "Twin", "Twin"}
            << "Delete of Twin refused: Program is running";
        // With no reason to quote, the status bar stays empty, but the cards are not removed as if
        // the delete had succeeded.
        QTest::newRow("no reason keeps them")
            << QByteArray("null") << QStringList{"Other", "Twin", "Twin"} << "";
    }
    void delete_reply()
    {
        QFETCH(QByteArray, reason);
        QFETCH(QStringList, titles);
        QFETCH(QString, status);
        auto window = open_window();
        list(*window,
             Json::array({program("t1", "Twin"), program("t2", "Twin"), program("o", "Other")}));
        // Sent through the client directly, which leaves out the question box. The reply holds no
        // program name, so the window has to find "Twin" through the id of this request.
        window->client->send(parse(R"({"method": "delete", "params": ["Twin"]})"));
        const qint64 id = window->client->message_id - 1;
        window->on_recv({{"id", id}, {"result", {{"reason", parse(reason)}}}});
        drop_deleted_cards();
        QCOMPARE(::titles(*window), titles);
        QCOMPARE(window->statusbar->currentMessage(), status);

        // The event that follows a removal finds no card and fetches the list.
        const qint64 since = window->client->message_id;
        send_event(*window, "t1", "DELETED");
        // A single title left marks the row where the delete succeeded: t1 has no card any more,
        // and the event makes the window ask for the list. In the other rows t1 still has its
        // card, which the event removes without a request.
        QCOMPARE(sent_since(*window, since).size(), titles.size() == 1 ? 1 : 0);
    }

    // Start, Stop and Restart answered with a refusal or an error say so in
    // the status bar until the next action; a plain answer says nothing.
    void refused_actions_show_in_the_status_bar_data()
    {
        QTest::addColumn<QString>("button");
        // The reply is written without an id, because the id is known only once the button has
        // been clicked; the test adds it then.
        QTest::addColumn<QByteArray>("reply");
        // The whole line expected. Line breaks of the reason become spaces and a long one is cut:
        // "line\n" is 5 characters, so 2,000,000 of them make ten million, and 40 of them, 200
        // characters, are shown before the ellipsis.
        QTest::addColumn<QString>("status");
        QTest::newRow("start done")
            << "start_btn" << QByteArray(R"({"result": {"reason": "success"}})") << "";
        QTest::newRow("start refused")
            << "start_btn" << QByteArray(R"({"result": {"reason": "Program is disabled"}})")
            << "Start of A & B refused: Program is disabled";
        // An error has its text in message and not in reason, but ends up in the same form of
        // line.
        QTest::newRow("stop: an error")
            << "stop_btn"
            << QByteArray(R"({"error": {"code": -32000, "message": "Controller busy"}})")
            << "Stop of A & B refused: Controller busy";
        QTest::newRow("restart refused")
            << "restart_btn" << QByteArray(R"({"result": {"reason": "Program not found"}})")
            << "Restart of A & B refused: Program not found";
        // A reason of any length and shape costs the status bar one short line:
        // ten million characters took 2.3 s at each repaint.
        QTest::newRow("ten million characters over many lines")
            << "start_btn"
            << "{\"result\": {\"reason\": \"" + QByteArray("line\\n").repeated(2000000) + "\"}}"
            << "Start of A & B refused: " + QString("line ").repeated(40) + QChar(0x2026);
        // The object is shown as compact JSON after the usual words, and the code beside it is
        // left out.
        QTest::newRow("a reason that is not text")
            << "stop_btn" << QByteArray(R"({"error": {"code": 1, "message": {"why": [1, 2]}}})")
            << R"(Stop of A & B refused: {"why":[1,2]})";
    }
    void refused_actions_show_in_the_status_bar()
    {
        QFETCH(QString, button);
        QFETCH(QByteArray, reply);
        QFETCH(QString, status);
        auto window = open_window();
        list(*window, Json::array({program("ab", "A & B")}));
        // Taken by position, since the "&" in the name may be marked in the title. value(0) gives
        // null for an empty list, which the next check reports.
        ProgramWidget* card = cards(*window).value(0);
        QVERIFY(card);
        card->findChild<QPushButton*>(button)->click();
        Json answer = parse(reply);
        // The click sent one request, so its id is one below the next number. Without the right id
        // the window could not tell which action was refused.
        answer["id"] = window->client->message_id - 1;
        // Capturing starts after the click, so the log holds only what the reply caused.
        LogCapture log({"MainWindow"});
        window->on_recv(answer);
        QCOMPARE(window->statusbar->currentMessage(), status);
        // The console has the same line.
        QCOMPARE(log.lines().filter(QStringLiteral(" refused: ")),
                 status.isEmpty() ? QStringList() : QStringList{"CRITICAL " + status});

        // A failure stays until the user starts something else.
        card->attached_chk->click();
        // For the rows that showed no refusal this checks that the click adds no text of its own.
        QCOMPARE(window->statusbar->currentMessage(), QString());
    }

    // A name shows as the controller sent it: "&" is no shortcut mark. It
    // shows on one line (a control character as a space) and at most about
    // 200 characters of it.
    void names_show_as_typed_data()
    {
        QTest::addColumn<QString>("name");
        // What is drawn and read out, which may differ from the name: shown text is cleaned up and
        // cut, while the name in requests stays whole.
        QTest::addColumn<QString>("shown");
        QTest::newRow("markup and an entity") << "<b>x</b>&amp;"
                                              << "<b>x</b>&amp;";
        QTest::newRow("a lone ampersand") << "Tom & Jerry"
                                          << "Tom & Jerry";
        QTest::newRow("before a letter") << "&Start"
                                         << "&Start";
        QTest::newRow("doubled") << "R&&D"
                                 << "R&&D";
        QTest::newRow("at the end") << "Salt&"
                                    << "Salt&";
        QTest::newRow("right-to-left and a control character")
            << QString::fromUtf8("\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d &\x01")
            << QString::fromUtf8("\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d & ");
        // Each control character becomes one space, so "\r\n" leaves two; they are not merged.
        QTest::newRow("line breaks") << "Pump\r\nnorth"
                                     << "Pump  north";
        // 10,000 characters are cut to the first 200 and an ellipsis, 201 in all.
        QTest::newRow("ten thousand characters")
            << QString(10000, QLatin1Char('x')) << QString(200, QLatin1Char('x')) + QChar(0x2026);
    }
    void names_show_as_typed()
    {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        auto window = open_window();
        list(*window, Json::array({program("n", name.toUtf8().constData())}));
        ProgramWidget* card = cards(*window).value(0);
        QVERIFY(card);
        // What is read out is what is drawn: the title with its shortcut marks taken out.
        QAccessibleInterface* title = QAccessible::queryAccessibleInterface(card->program_box);
        // The accessible name is compared instead of title(), since the latter may hold the marks
        // that keep "&" from being taken as a shortcut.
        QVERIFY(title);
        QCOMPARE(title->text(QAccessible::Name), shown);
        // Each control names the program it acts on.
        QCOMPARE(QAccessible::queryAccessibleInterface(card->start_btn)->text(QAccessible::Name),
                 "Start " + shown);
        QCOMPARE(QAccessible::queryAccessibleInterface(card->attached_chk)->text(QAccessible::Name),
                 "Attached " + shown);
        // The card's request names the program whole.
        const qint64 since = window->client->message_id;
        card->start_btn->click();
        // The expected request is built from the name column and not from the shown one. A request
        // with the cut or cleaned text would name a program the controller does not have.
        const Json start = {{"method", "start"}, {"params", Json::array({name.toStdString()})}};
        QCOMPARE(sent_since(*window, since), QList<Json>{start});
    }

    // The filter hides the cards that do not match, counts what it shows,
    // follows events and new listings, and is a shortcut away.
    void filter()
    {
        auto window = open_window();
        // Name, provider and state all differ here, so each filter text below can match through
        // one of them alone.
        list(*window, Json::array({program("p1", "Pump station", "python", "STARTED"),
                                   program("p2", "Mixer", "groovy", "STOPPED"),
                                   program("p3", "Pump two", "javascript", "STOPPED")}));
        // isHidden() asks whether the card itself was hidden. isVisible() would also be false for
        // a matching card whenever the tab or the window is not on screen.
        const auto shown = [&] {
            QStringList found;
            for (const ProgramWidget* card : cards(*window))
                if (!card->isHidden())
                    found << card->program_box->title();
            return found;
        };
        QLineEdit* field = window->programs_filter_txt;
        QLabel* count = window->programs_filter_count_lbl;

        // Matches the start of two names although the case differs.
        field->setText("pump");
        QCOMPARE(shown(), (QStringList{"Pump station", "Pump two"}));
        QCOMPARE(count->text(), "2 of 3");
        // Matches the provider of Mixer, which appears in none of the names.
        field->setText("GROOVY");
        QCOMPARE(shown(), QStringList{"Mixer"});
        // Matches the state. It stays in the field for the events and the listing that follow.
        field->setText("stopped");
        QCOMPARE(shown(), (QStringList{"Mixer", "Pump two"}));

        // A hidden card still takes its events, and its state decides anew.
        send_event(*window, "p1", "STOPPED");
        QCOMPARE(shown(), (QStringList{"Mixer", "Pump station", "Pump two"}));
        // Mixer no longer matches and is hidden, in the same call that handles its event.
        send_event(*window, "p2", "STARTED");
        QCOMPARE(shown(), (QStringList{"Pump station", "Pump two"}));
        QCOMPARE(count->text(), "2 of 3");

        // A new listing keeps the filter.
        list(*window, Json::array({program("p4", "Agitator", "python", "STARTED"),
                                   program("p5", "Boiler", "python", "STOPPED")}));
        // Boiler is stopped and shows in its sorted place; Agitator is started, so it is counted
        // in the 5 but not in the 3.
        QCOMPARE(shown(), (QStringList{"Boiler", "Pump station", "Pump two"}));
        QCOMPARE(count->text(), "3 of 5");

        field->clear();
        QCOMPARE(shown().size(), 5);
        // With no filter the count is blank and does not read "5 of 5".
        QCOMPARE(count->text(), QString());

        // The shortcut moves to the filter of the tab in front.
        window->tab_selector->setCurrentWidget(window->programs_tab);
        window->activateWindow();
        // Keyboard focus needs an active window, so the key press has to wait for it.
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QTest::keySequence(window.get(), QKeySequence(MainWindow::filter_shortcut));
        QTRY_VERIFY(field->hasFocus());
    }

    void going_offline_clears_the_cards()
    {
        auto window = open_window();
        list(*window, Json::array({program("a", "A"), program("b", "B")}));
        QPointer<ProgramWidget> card = cards(*window).front();
        // The records are dropped within this call; the widgets need the turn that
        // drop_deleted_cards() gives them.
        window->connection_status(OrvaneClientState::DISCONNECTED);
        QVERIFY(window->programs().empty());
        drop_deleted_cards();
        QVERIFY(!card);
        QVERIFY(titles(*window).isEmpty());
    }

    void node_red_toggle()
    {
        auto window = open_window();
        QVERIFY(window->hide_node_red_chk->isChecked()); // hidden by default
        const Json listing = Json::array({program("f", "Flows", "nodered"), program("p", "Pump")});
        // The box is ticked, so this listing makes a card for Pump only.
        list(*window, listing);
        QPointer<ProgramWidget> pump = card_titled(*window, "Pump");

        const qint64 since = window->client->message_id;
        // One click does three things: it saves the setting, asks for the list again and removes
        // the present cards, the one of Pump included, although its provider is not affected.
        QTest::mouseClick(window->hide_node_red_chk, Qt::LeftButton);
        QVERIFY(!appdata->saved_preferences().hide_node_red);
        QCOMPARE(sent_since(*window, since),
                 QList<Json>{(Json{{"method", "programs"}, {"params", Json::array()}})});
        drop_deleted_cards();
        QVERIFY(!pump); // every card is built again from the new listing
        list(*window, listing);
        QCOMPARE(titles(*window), (QStringList{"Flows", "Pump"}));

        // The comma closes the first window before the second opens, so the setting can only have
        // come from the file.
        auto again = (window.reset(), open_window());
        QVERIFY(!again->hide_node_red_chk->isChecked());
    }

    // The list never scrolls sideways: it grows to show every card whole,
    // also beside its vertical scroll bar.
    void cards_are_shown_whole()
    {
        auto window = open_window();
        // A fixed size, so that twelve cards are too tall for the list and the vertical bar
        // appears.
        window->resize(996, 795);
        Json listing = Json::array();
        for (int i = 0; i < 12; ++i)
            listing.push_back(program(std::to_string(i).c_str(), "Pump", "groovy"));
        list(*window, listing);
        // Listed while another tab is shown: the cards are there when it comes back.
        window->tab_selector->setCurrentWidget(window->devices_tab);
        // Adds one more card while the tab is out of sight, when its layout is not being shown.
        list(*window, Json::array({program("late", "Pump", "groovy")}));
        window->tab_selector->setCurrentWidget(window->programs_tab);
        QTRY_VERIFY(window->programs_scroll->verticalScrollBar()->isVisible());
        QTest::qWait(20); // the layout settles beside the bar
        for (const ProgramWidget* card : cards(*window)) {
            QVERIFY(card->isVisible());
            // right() is the last column inside the card, so it must be below the width: in a
            // viewport 300 wide the card may reach column 299.
            QVERIFY2(card->geometry().right() < window->programs_scroll->viewport()->width(),
                     qPrintable(QString::number(card->geometry().right())));
        }
    }

    // A long list builds the forms of the cards in view only, and those of
    // the others as they are scrolled to; a card keeps its size when its form
    // is built, whatever its title.
    void cards_are_built_as_they_come_into_view()
    {
        // Do not call cards(), titles() or card_titled() in this test: they build all the forms
        // and would hide what is being measured.
        auto window = open_window();
        window->resize(996, 795);
        window->tab_selector->setCurrentWidget(window->programs_tab);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        Json listing = Json::array();
        for (int i = 0; i < 200; ++i)
            listing.push_back(program(std::to_string(i).c_str(), "P", "python", "RUNNING"));
        // "W" is 0x57 and "P" is 0x50, so this card sorts to the very end, out of view until the
        // list is scrolled. Its wide title is also the hard case for the size check below.
        listing.push_back(program("long", std::string(80, 'W').c_str(), "python"));
        list(*window, listing);
        // Counts through the records, which builds nothing; each built form adds one.
        const auto built = [&] {
            int count = 0;
            for (const auto& record : window->programs())
                count += record->window->form_built();
            return count;
        };
        QTRY_VERIFY(built() > 0);
        // The bound is loose, since the number in view depends on fonts and style, but far below
        // the 201 cards listed.
        QVERIFY2(built() < 20, qPrintable(QString::number(built())));
        const ProgramWidget* first = window->programs().front()->window;
        QVERIFY(first->form_built());
        // The state arrived with the listing, before this form was built, so the card has to
        // remember it and colour the button when the form is made.
        QCOMPARE(first->start_btn->styleSheet(), QStringLiteral("color: green"));

        QScrollBar* bar = window->programs_scroll->verticalScrollBar();
        // Jumps straight to the end; the form there is built afterwards, so the check waits for
        // it.
        bar->setValue(bar->maximum());
        ProgramWidget* last = window->programs().back()->window;
        QTRY_VERIFY(last->form_built());
        QCOMPARE(last->program_box->title(), QString(80, QLatin1Char('W')));

        for (const auto& record : window->programs()) {
            ProgramWidget* card = record->window;
            // The size is taken before the form is built. If building changed it, the cards below
            // would move and the scroll range would shift while the user scrolls.
            const QSize before = card->sizeHint();
            card->ensure_form();
            QCOMPARE(card->sizeHint(), before);
        }
    }

    // The buttons' default colour is the theme's: readable on the card in both
    // themes, also after a switch; a colour set by an event stays.
    void cards_are_readable_in_both_themes()
    {
        auto window = open_window();
        list(*window, Json::array({program("p", "Pump", "python", "RUNNING")}));
        ProgramWidget* card = card_titled(*window, "Pump");
        // Goes dark, light and dark again, so a colour left over from the theme before would show
        // in either direction.
        for (const QString theme : {"dark", "light", "dark"}) {
            window->palette_cmb->setCurrentText(theme);
            const QImage shot = card->grab().toImage();
            // One pixel of the card's own background: the middle of the box across, and 3 pixels
            // above its lower edge, clear of the controls.
            const QColor surface = shot.pixelColor(card->program_box->geometry().center().x(),
                                                   card->program_box->geometry().bottom() - 3);
            for (const QWidget* widget : {static_cast<const QWidget*>(card->restart_btn),
                                          static_cast<const QWidget*>(card->attached_chk)}) {
                // The text colour comes from the palette, because pixels of drawn text are blended
                // with the background. Start is left out of this loop as its style sheet sets its
                // colour.
                const QColor text = widget->palette().color(widget->foregroundRole());
                QVERIFY2(contrast(text, surface) >= 4.5,
                         qPrintable(theme + ": " + text.name() + " on " + surface.name()));
            }
            QCOMPARE(card->start_btn->styleSheet(), QStringLiteral("color: green"));
        }
    }

private:
    // Lives until the next init(), so a second window opened in the same test finds the file the
    // first one saved.
    std::unique_ptr<AppDataFolder> appdata;
};

// The class is declared in a source file and not in a header, so the moc output has to be included
// after it for its slots to be found.
QTEST_MAIN(TestMainWindowPrograms)
#include "test_main_window_programs.moc"
