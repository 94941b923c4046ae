// The Devices tab of the real main window, headless and without sockets:
// listings become cards in instance id order, events tick and remove them,
// Delete asks first, and Descriptor opens a window of its own.
#include "devices/descriptor_payload.h"
#include "file_contents.h"
#include "gzip.h"
#include "log_capture.h"
#include "panes/find_bar.h"
#include "panes/text_pane_tools.h"
#include "window_support.h"

#include <QAccessible>
#include <QFile>
#include <QMessageBox>
#include <QScrollBar>
#include <QTimer>
#include <QtTest>

namespace
{

// Turns expected requests written as raw JSON text into values, so a comparison does not depend on
// spacing or member order. Malformed text throws, so a typo in a test cannot pass as an empty
// value.
Json parse(const QByteArray& text)
{
    return Json::parse(text.toStdString());
}

// Builds one entry of a device listing with every member present. The three texts are Json rather
// than strings so that a test can pass null. Tests that need an incomplete entry erase a member
// afterwards.
Json device(const char* id, bool online = true, bool is_mutable = true, Json name = "Name",
            Json description = "Description", Json desc = "Desc")
{
    return {{"instanceId", id},
            {"driverId", "modbus-tcp"},
            {"online", online},
            {"mutable", is_mutable},
            {"dynamic", false},
            {"name", std::move(name)},
            {"description", std::move(description)},
            {"desc", std::move(desc)}};
}

// The cards of the Devices tab, top to bottom, as the layout holds them.
QList<DeviceWidget*> cards(const MainWindow& window)
{
    // Building the forms is a side effect the helpers below rely on: the title, check boxes and
    // buttons they read belong to the form. A test that cares whether a form is built yet must go
    // through window.devices() instead.
    QList<DeviceWidget*> found;
    for (int i = 0; i < window.devices_area->count(); ++i) {
        // A layout item that is no widget, such as a stretch, gives a null pointer here, which the
        // cast passes on as null, so it is skipped.
        if (auto* card = qobject_cast<DeviceWidget*>(window.devices_area->itemAt(i)->widget())) {
            card->ensure_form(); // as when scrolled to
            found << card;
        }
    }
    return found;
}

QStringList titles(const MainWindow& window)
{
    QStringList found;
    for (const DeviceWidget* card : cards(window))
        found << card->device_box->title();
    return found;
}

// 'y' for each card whose Online is ticked, 'n' for the others.
QString ticks(const MainWindow& window)
{
    QString found;
    for (const DeviceWidget* card : cards(window))
        found += card->online_chk->isChecked() ? 'y' : 'n';
    return found;
}

// The first card with this title, or null when there is none. Several tests use the result
// unchecked, so they must have listed the device first.
DeviceWidget* card_titled(const MainWindow& window, const QString& title)
{
    for (DeviceWidget* card : cards(window))
        if (card->device_box->title() == title)
            return card;
    return nullptr;
}

// Answers the last request with `result`.
void answer_last(MainWindow& window, const Json& result)
{
    // The client's message_id is the number the next request will get, so the last one sent
    // carries one less. With message_id at 8, the reply goes to request 7. Anything sent in
    // between would take the answer instead.
    window.on_recv({{"id", window.client->message_id - 1}, {"result", result}});
}

// Asks for the list and answers that request with `listing`.
void list(MainWindow& window, const Json& listing, int code = 0)
{
    // The request has to go out first, because answer_last takes its id from the counter this call
    // advances. A code other than 0 makes the reply a refusal, even when a listing comes with it.
    window.get_devices();
    answer_last(window, {{"code", code}, {"value", listing}});
}

// An event is a notification: it has a method and no id, so on_recv cannot match it to a request
// as it does a reply.
void send_event(MainWindow& window, const char* id, const char* word)
{
    window.on_recv({{"jsonrpc", "2.0"},
                    {"method", "onDeviceEvent"},
                    {"params", {{"id", id}, {"event", word}}}});
}

// Answers the next message box with `button`, after `meanwhile`, as a user would.
void answer_next_box(QMessageBox::StandardButton button, QString* title, QString* text,
                     std::function<void()> meanwhile = {})
{
    // Must be called before the click that opens the box, since that click does not return until
    // the box is closed. The zero timer then fires inside the box's own event loop. The lambda
    // copies the two pointers, so the strings behind them must outlive the box. If no box is open,
    // they stay untouched and the caller's comparison fails.
    QTimer::singleShot(0, [=] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        *title = box->windowTitle();
        *text = box->text();
        // Runs while the box is still open, so the window has to cope with a change between the
        // question and the answer.
        if (meanwhile)
            meanwhile();
        // NoButton stands for closing the box without choosing, which is what reject() does.
        if (button == QMessageBox::NoButton)
            box->reject();
        else
            box->button(button)->click();
    });
}

// The window's logger also writes debug lines of every request.
QStringList critical_lines(const LogCapture& log)
{
    // The anchor matters: a debug line that merely quotes the word CRITICAL does not count.
    return log.lines().filter(QRegularExpression(QStringLiteral("^CRITICAL ")));
}

double luminance(const QColor& colour)
{
    const auto channel = [](double c) {
        c /= 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.red()) + 0.7152 * channel(colour.green()) +
           0.0722 * channel(colour.blue());
}

// Contrast ratio of two colours in either order. Black and white give (1 + 0.05) / (0 + 0.05) =
// 21, and two equal colours give 1.
double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

// Qt Test runs each private slot as a test and pairs it with the slot of the same name ending in
// _data, which supplies its rows. The tests play the controller: they hand replies and events to
// on_recv and read the window's requests back with sent_since.
class TestMainWindowDevices : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // Qt Test calls init before each row as well as each plain test, so no row sees settings
        // or files left by another. If the check below fails, the test itself is not run.
        appdata = std::make_unique<AppDataFolder>();
        QVERIFY(appdata->is_valid());
    }

    // Each listing in turn; cards land at their sorted place and never move
    // or change once shown.
    void listings_data()
    {
        // A row may hold several listings, answered one after the other on the same window. The
        // other columns describe the state after the last of them.
        QTest::addColumn<QList<Json>>("listings");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QString>("ticks");        // Online per card
        QTest::addColumn<QStringList>("critical"); // lines of the window's logger

        // Deliberately out of order, so that appending the cards as they arrive would fail.
        const Json bac = Json::array({device("b"), device("a"), device("c")});
        QTest::newRow("instance id order")
            << QList<Json>{bac} << QStringList{"a", "b", "c"} << "yyy" << QStringList();
        // The second listing holds only "ab", so the cards of the first must stay around it. Being
        // offline, it gives the "n" at the second place of "ynyy".
        QTest::newRow("a later id lands between")
            << QList<Json>{bac, Json::array({device("ab", false)})}
            << QStringList{"a", "ab", "b", "c"} << "ynyy" << QStringList();
        // Ids compare by character code, not alphabetically: "B" is 66 and "a" is 97.
        QTest::newRow("upper case first")
            << QList<Json>{Json::array({device("b"), device("a"), device("B", false)})}
            << QStringList{"B", "a", "b"} << "nyy" << QStringList();
        // The two entries differ only in their online state, so the tick tells which of them made
        // the card.
        QTest::newRow("an id twice in one list: the first entry")
            << QList<Json>{Json::array({device("x", true), device("x", false)})} << QStringList{"x"}
            << "y" << QStringList();
        // A listing does not refresh a known device; its online state changes through events,
        // which have a test of their own.
        QTest::newRow("an id listed again keeps its card as it was")
            << QList<Json>{Json::array({device("x", false)}), Json::array({device("x", true)})}
            << QStringList{"x"} << "n" << QStringList();
        QTest::newRow("a device missing later keeps its card")
            << QList<Json>{Json::array({device("a"), device("b")}), Json::array({device("b")})}
            << QStringList{"a", "b"} << "yy" << QStringList();
        // The broken entry stands between two good ones, to show that it costs one critical line
        // and not the rest of the list.
        Json incomplete = device("m");
        incomplete.erase("driverId");
        QTest::newRow("a missing member")
            << QList<Json>{Json::array({device("z"), incomplete, device("a")})}
            << QStringList{"a", "z"} << "yy"
            << QStringList{R"(CRITICAL Unable to create a device: device m has no "driverId")"};
        // Without an id there is nothing to name the entry by, so the line quotes the whole entry
        // as JSON. A bare 7 is not even an object and gets a line of its own. Both lines come in
        // the order of the listing.
        Json anonymous = device("n");
        anonymous.erase("instanceId");
        QTest::newRow("an entry without instanceId")
            << QList<Json>{Json::array({anonymous, 7, device("a")})} << QStringList{"a"} << "y"
            << QStringList{"CRITICAL Unable to create a device: no \"instanceId\" in " +
                               QString::fromStdString(anonymous.dump()),
                           "CRITICAL Unable to create a device: not an object: 7"};
    }
    void listings()
    {
        QFETCH(QList<Json>, listings);
        QFETCH(QStringList, titles);
        QFETCH(QString, ticks);
        QFETCH(QStringList, critical);
        auto window = open_window();
        // Created once the window is open, so lines logged while opening it are not counted.
        LogCapture log({"MainWindow"});
        // Guarded pointers, because a rebuilt card might be allocated at the address of the old
        // one. A plain pointer would then still look equal, while a QPointer turns null when its
        // card is destroyed.
        QList<QPointer<DeviceWidget>> earlier;
        for (const Json& listing : listings) {
            list(*window, listing);
            for (const auto& card : earlier)
                QVERIFY2(card && cards(*window).contains(card.data()), "a card was rebuilt");
            // The set is renewed after each listing, so cards that the latest listing added are
            // checked against the next one too.
            earlier.clear();
            for (DeviceWidget* card : cards(*window))
                earlier << card;
        }
        // The fetched local variables hide the helper functions of the same names; the leading ::
        // reaches the helpers.
        QCOMPARE(::titles(*window), titles);
        QCOMPARE(::ticks(*window), ticks);
        QCOMPARE(critical_lines(log), critical);
        // The records are in the order of their cards.
        QCOMPARE(window->devices().size(), std::size_t(titles.size()));
        for (std::size_t i = 0; i < window->devices().size(); ++i)
            QCOMPARE(window->devices()[i]->window.data(), cards(*window)[int(i)]);
    }

    void refused_list_makes_no_cards()
    {
        auto window = open_window();
        // The listing itself is well formed, so only the code of 1 can keep its device out.
        list(*window, Json::array({device("a")}), 1);
        QVERIFY(window->devices().empty());
        QVERIFY(cards(*window).isEmpty());
    }

    // What a card shows, and that the user can only delete and describe.
    void card_data()
    {
        QTest::addColumn<Json>("entry");
        QTest::addColumn<QStringList>("shown"); // the texts not hidden, top to bottom
        QTest::addColumn<bool>("deletable");

        // The tags in the name must appear literally, which the plain text format checked below
        // ensures.
        QTest::newRow("everything")
            << device("gw", true, true, "<b>Gateway</b>", "Hall A", "10.0.4.20")
            << QStringList{"modbus-tcp", "<b>Gateway</b>", "Hall A", "10.0.4.20"} << true;
        // A null description is treated like an empty one: its label is hidden. The driver
        // remains, as the one text this card has to show.
        QTest::newRow("empty texts hidden")
            << device("gw", false, true, "", nullptr, "") << QStringList{"modbus-tcp"} << true;
        QTest::newRow("not mutable: no Delete")
            << device("gw", true, false, "Gateway", "", "d")
            << QStringList{"modbus-tcp", "Gateway", "d"} << false;
    }
    void card()
    {
        QFETCH(Json, entry);
        QFETCH(QStringList, shown);
        QFETCH(bool, deletable);
        auto window = open_window();
        list(*window, Json::array({entry}));
        DeviceWidget* card = card_titled(*window, "gw");
        QVERIFY(card);
        QStringList texts;
        // The cast gives the braced list a single element type, which the range-for needs to
        // deduce it. The order is that of the labels on the card, and the expected texts follow
        // it.
        for (const QLabel* label : {static_cast<QLabel*>(card->driver_id_txt), card->name_txt,
                                    card->description_txt, card->desc_txt}) {
            QCOMPARE(label->textFormat(), Qt::PlainText); // a name is not markup
            // isHidden() tells whether the label itself was hidden. isVisible() would also be
            // false for a shown label whose tab is not the current one.
            if (!label->isHidden())
                texts << label->text();
        }
        QCOMPARE(texts, shown);
        QCOMPARE(card->online_chk->isChecked(), entry.at("online").get<bool>());
        // One column serves two checks: the Mutable box is ticked exactly when the Delete button
        // is offered.
        QCOMPARE(card->mutable_chk->isChecked(), deletable);
        for (const QCheckBox* box : {card->online_chk, card->mutable_chk, card->dynamic_chk})
            QVERIFY(!box->isEnabled());
        QCOMPARE(!card->delete_btn->isHidden(), deletable);

        // Descriptor works on every card; nothing else is sent.
        const qint64 since = window->client->message_id;
        QTest::mouseClick(card->descriptor_btn, Qt::LeftButton);
        // The box is disabled, so this click must neither toggle it nor send anything. The single
        // describe request expected below covers the second part.
        QTest::mouseClick(card->online_chk, Qt::LeftButton);
        QCOMPARE(sent_since(*window, since),
                 QList<Json>{parse(R"({"method": "describe", "params": ["gw", true]})")});
        QCOMPARE(card->online_chk->isChecked(), entry.at("online").get<bool>());
    }

    void events_data()
    {
        QTest::addColumn<bool>("listed_online");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<bool>("online");
        QTest::addColumn<QStringList>("lines"); // of the card's logger

        // Each row starts from the listed state and applies its events in order. Rows that expect
        // no change start in the state a wrong reaction would flip, such as "online" in lower case
        // on an offline device.
        QTest::newRow("ONLINE ticks") << false << QStringList{"ONLINE"} << true << QStringList();
        QTest::newRow("OFFLINE unticks")
            << true << QStringList{"OFFLINE"} << false << QStringList();
        QTest::newRow("back and forth")
            << true << QStringList{"OFFLINE", "ONLINE"} << true << QStringList();
        QTest::newRow("ADDED changes nothing")
            << false << QStringList{"ADDED"} << false << QStringList();
        QTest::newRow("unknown word") << true << QStringList{"REBOOTING"} << true
                                      << QStringList{"CRITICAL Unable to process event: REBOOTING"};
        QTest::newRow("case matters") << false << QStringList{"online"} << false
                                      << QStringList{"CRITICAL Unable to process event: online"};
    }
    void events()
    {
        QFETCH(bool, listed_online);
        QFETCH(QStringList, events);
        QFETCH(bool, online);
        QFETCH(QStringList, lines);
        auto window = open_window();
        // Unknown words are reported by the device's own logger, not by the window's, so that is
        // the one to capture.
        LogCapture log({"Device Dataclass"});
        // The second device starts in the opposite state and must keep it, as no event names it.
        list(*window, Json::array({device("d", listed_online), device("e", !listed_online)}));
        const qint64 since = window->client->message_id;
        for (const QString& word : events)
            send_event(*window, "d", word.toUtf8().constData());
        QCOMPARE(card_titled(*window, "d")->online_chk->isChecked(), online);
        // The record holds the online state as well as the check box, and the two must agree.
        QCOMPARE(window->devices().front()->online, online);
        QCOMPARE(card_titled(*window, "e")->online_chk->isChecked(), !listed_online);
        QCOMPARE(log.lines(), lines);
        QVERIFY(sent_since(*window, since).isEmpty()); // events send nothing
    }

    void event_for_unknown_id()
    {
        auto window = open_window();
        list(*window, Json::array({device("a", false)}));
        // An event for an id the window does not know makes it ask for the list again. Until that
        // is answered, the cards stay as they are, so "a" remains offline although the event said
        // ONLINE.
        const qint64 since = window->client->message_id;
        send_event(*window, "zz", "ONLINE");
        QCOMPARE(sent_since(*window, since),
                 QList<Json>{parse(R"({"method": "devices", "params": [false]})")});
        QCOMPARE(ticks(*window), QStringLiteral("n"));
    }

    void removed_event()
    {
        auto window = open_window();
        list(*window, Json::array({device("a"), device("b"), device("c")}));
        // Guarded, to tell the two stages apart: after the event the card still exists but is
        // hidden, and after the deferred deletion the pointer is null.
        QPointer<DeviceWidget> card = card_titled(*window, "b");
        send_event(*window, "b", "REMOVED");
        // The record and its place in the list go at once, the card on the next turn.
        QCOMPARE(window->devices().size(), std::size_t(2));
        QCOMPARE(titles(*window), (QStringList{"a", "c"}));
        QVERIFY(card && card->isHidden());
        // A list in the same turn still puts its cards in order.
        list(*window, Json::array({device("bb"), device("a")}));
        QCOMPARE(titles(*window), (QStringList{"a", "bb", "c"}));
        // Carries out the pending deletions now, as the next turn of the event loop would.
        drop_deleted_cards();
        QVERIFY(!card);
        for (std::size_t i = 0; i < window->devices().size(); ++i)
            QCOMPARE(window->devices()[i]->window.data(), cards(*window)[int(i)]);

        // Gone for the window: its next event fetches the list, which brings it back.
        const qint64 since = window->client->message_id;
        send_event(*window, "b", "ONLINE");
        QCOMPARE(sent_since(*window, since).size(), 1);
        // Answers the request the event has just caused; list() would send another one. The
        // restored card takes its state from this listing, not from the ONLINE event, hence the
        // "n" at the second place below.
        answer_last(*window, {{"code", 0}, {"value", Json::array({device("b", false)})}});
        QCOMPARE(titles(*window), (QStringList{"a", "b", "bb", "c"}));
        QCOMPARE(ticks(*window), QStringLiteral("ynyy"));
    }

    void delete_confirmation_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("removed_meanwhile");
        QTest::addColumn<bool>("sent");
        // Only Ok may send the request; Cancel and closing the box are both a refusal.
        QTest::newRow("Ok") << int(QMessageBox::Ok) << false << true;
        QTest::newRow("Cancel") << int(QMessageBox::Cancel) << false << false;
        QTest::newRow("closed") << int(QMessageBox::NoButton) << false << false;
        QTest::newRow("Ok after the device was removed") << int(QMessageBox::Ok) << true << true;
        // Losing the link clears the cards as well, so removed_meanwhile is true here although no
        // REMOVED event is sent. The test recognises this row by its name.
        QTest::newRow("Ok after the link went down") << int(QMessageBox::Ok) << true << true;
    }
    void delete_confirmation()
    {
        QFETCH(int, answer);
        QFETCH(bool, removed_meanwhile);
        QFETCH(bool, sent);
        auto window = open_window();
        // The angle brackets check that the id reaches the title, the text and the request
        // unchanged.
        list(*window, Json::array({device("pump <1>")}));
        const qint64 since = window->client->message_id;
        QString title, text;
        // The lambda copies what it captures, and a unique_ptr cannot be copied, so it gets a
        // plain pointer. The window outlives the box.
        MainWindow* shown = window.get();
        // The tag is a C string; wrapping the other side in a QByteArray compares the characters
        // and not two addresses.
        const bool link_down = QTest::currentDataTag() == QByteArray("Ok after the link went down");
        // The link is tested first, because in that row removed_meanwhile is true as well.
        answer_next_box(QMessageBox::StandardButton(answer), &title, &text, [=] {
            if (link_down)
                shown->connection_status(OrvaneClientState::DISCONNECTED);
            else if (removed_meanwhile)
                send_event(*shown, "pump <1>", "REMOVED");
        });
        // Returns only after the box has been answered, so the title, text and requests can be
        // checked right away. By then the card may already be removed.
        QTest::mouseClick(card_titled(*window, "pump <1>")->delete_btn, Qt::LeftButton);
        QCOMPARE(title, QStringLiteral("Delete Device pump <1>"));
        QCOMPARE(text, QStringLiteral("Are you sure you want to delete device pump <1>?"));
        // Once Ok is pressed the request goes out even if the device has left the list meanwhile:
        // the id was settled when the question was asked.
        QCOMPARE(sent_since(*window, since),
                 sent ? QList<Json>{parse(R"({"method": "deleteDevice", "params": ["pump <1>"]})")}
                      : QList<Json>());
        drop_deleted_cards();
        // Only the event removes the card.
        QCOMPARE(titles(*window), removed_meanwhile ? QStringList() : QStringList{"pump <1>"});
    }

    // An instance id or a driver of any length and shape shows on one line of
    // at most about 200 characters: on the card, in the Delete box and as the
    // descriptor window's title; requests still name the device whole.
    void ids_show_on_one_line_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("shown");

        QTest::newRow("short") << "pump <1>"
                               << "pump <1>";
        // Each line break character and tab becomes one space, so the pair \r\n gives two.
        QTest::newRow("line breaks and a tab") << "pump\r\n1\t2"
                                               << "pump  1 2";
        // Cut to the first 200 characters plus an ellipsis, 201 in all.
        QTest::newRow("a million characters")
            << QString(1000000, QLatin1Char('d')) << QString(200, QLatin1Char('d')) + QChar(0x2026);
    }
    void ids_show_on_one_line()
    {
        QFETCH(QString, id);
        QFETCH(QString, shown);
        auto window = open_window();
        Json entry = device(id.toUtf8().constData());
        // The driver gets the same text as the id, so one expected value serves both labels.
        entry["driverId"] = id.toStdString();
        list(*window, Json::array({entry}));
        // value(0) gives null for an empty list, so a missing card fails the check below instead
        // of stopping the program at an index.
        DeviceWidget* card = cards(*window).value(0);
        QVERIFY(card);
        // The accessible name is what a screen reader announces, so it is held to the same limit
        // as the text on the screen.
        QCOMPARE(QAccessible::queryAccessibleInterface(card->device_box)->text(QAccessible::Name),
                 shown);
        QCOMPARE(card->driver_id_txt->text(), shown);
        QCOMPARE(QAccessible::queryAccessibleInterface(card->delete_btn)->text(QAccessible::Name),
                 card->delete_btn->text() + ' ' + shown);

        QString title, text;
        answer_next_box(QMessageBox::Cancel, &title, &text);
        card->delete_btn->click();
        QCOMPARE(title, "Delete Device " + shown);
        QCOMPARE(text, "Are you sure you want to delete device " + shown + "?");

        const qint64 since = window->client->message_id;
        card->descriptor_btn->click();
        const Json describe = {{"method", "describe"},
                               {"params", Json::array({id.toStdString(), true})}};
        QCOMPARE(sent_since(*window, since), QList<Json>{describe});
        // The smallest descriptor that can be shown. Only a readable reply opens the window whose
        // title is checked next.
        answer_last(*window, {{"code", 0}, {"value", gzip_of("{}").toBase64().toStdString()}});
        QCOMPARE(window->descriptor_window_dialogs().size(), std::size_t(1));
        QCOMPARE(window->descriptor_window_dialogs().front()->windowTitle(), shown);
    }

    // Every press opens one more window; a reply that cannot be read opens none.
    void descriptors_data()
    {
        QTest::addColumn<QList<Json>>("results"); // one reply for each press
        QTest::addColumn<QString>("text");        // shown in each window; none if empty
        QTest::addColumn<QString>("why");         // the line when nothing is shown

        // Markup first, where rich text would be guessed from it.
        const QByteArray text = "<b>Pump</b> &amp; co\n{\n  \"range\": \"-50 … 250 °C\"\n}";
        // The layers of a good reply, from the inside out: UTF-8 text, gzip, Base64. The rows
        // below spoil one layer at a time, so each must be refused with its own reason.
        const Json good = {{"code", 0}, {"value", gzip_of(text).toBase64().toStdString()}};
        QTest::newRow("two presses, two windows")
            << QList<Json>{good, good} << QString::fromUtf8(text) << "";
        QTest::newRow("not Base64")
            << QList<Json>{{{"code", 0}, {"value", "*** not base64 ***"}}} << ""
            << "not Base64";
        QTest::newRow("not gzip")
            << QList<Json>{{{"code", 0}, {"value", QByteArray(text).toBase64().toStdString()}}}
            << ""
            << "not gzip (incorrect header check)";
        // The bytes FF and FE occur nowhere in valid UTF-8. They pass the Base64 and gzip steps,
        // so the text check is the one to refuse them.
        QTest::newRow("not UTF-8")
            << QList<Json>{{{"code", 0}, {"value", gzip_of("\xff\xfe").toBase64().toStdString()}}}
            << ""
            << "not UTF-8";
        // One byte over the limit of 64 * 1024 * 1024 = 67108864. A run of zeros compresses so
        // well that the reply stays small, which means the limit has to apply to the inflated
        // size.
        QTest::newRow("a bomb") << QList<Json>{{{"code", 0},
                                                {"value",
                                                 gzip_of(QByteArray(max_descriptor_bytes + 1, '\0'))
                                                     .toBase64()
                                                     .toStdString()}}}
                                << ""
                                << "it inflates beyond 67108864 bytes";
        // The controller's answer is quoted whole, so its reason reaches the user.
        QTest::newRow("refused")
            << QList<Json>{{{"code", 1}, {"reason", "Device not found"}}} << ""
            << R"(the controller answered {"code":1,"reason":"Device not found"})";
        QTest::newRow("no value") << QList<Json>{{{"code", 0}}} << ""
                                  << "no descriptor in the reply";
        QTest::newRow("a value of another kind") << QList<Json>{{{"code", 0}, {"value", 5}}} << ""
                                                 << "no descriptor in the reply";
    }
    void descriptors()
    {
        QFETCH(QList<Json>, results);
        QFETCH(QString, text);
        QFETCH(QString, why);
        auto window = open_window();
        // Chosen before any descriptor opens, since a window keeps the theme it was opened with.
        window->palette_cmb->setCurrentText("dark");
        list(*window, Json::array({device("gw", true, false)}));
        LogCapture log({"MainWindow"});
        for (const Json& result : results) {
            QTest::mouseClick(card_titled(*window, "gw")->descriptor_btn, Qt::LeftButton);
            // Each press is answered before the next one, as answer_last can reach only the latest
            // request.
            answer_last(*window, result);
        }
        QStringList lines;
        for (int i = 0; i < results.size(); ++i) {
            // Logged for every reply, good or bad; a failure adds its reason as a second line.
            lines << "CRITICAL In on_describe";
            if (!why.isEmpty())
                lines << "CRITICAL Unable to show the descriptor of gw: " + why;
        }
        QCOMPARE(critical_lines(log), lines);
        QCOMPARE(window->statusbar->currentMessage(),
                 why.isEmpty() ? QString() : "Unable to show the descriptor of gw: " + why);

        // A reference to the window's own list, so the checks at the end see it change without
        // asking again.
        const auto& dialogs = window->descriptor_window_dialogs();
        QCOMPARE(dialogs.size(), std::size_t(text.isEmpty() ? 0 : results.size()));
        if (text.isEmpty())
            return;
        const QString dark = resource_text(":/themes/dark.qss");
        // Without this, a missing resource would compare equal to a window with no style sheet.
        QVERIFY(!dark.isEmpty());
        window->palette_cmb->setCurrentText("light"); // does not reach open windows
        QList<QPointer<DescriptorWidget>> opened;
        for (const auto& dialog : dialogs) {
            // With no parent, a descriptor window does not close or stack with the main window.
            // Destroying it is therefore left to the list that holds it.
            QVERIFY(dialog->isWindow() && !dialog->parent());
            QVERIFY(dialog->isVisible());
            QCOMPARE(dialog->windowTitle(), QStringLiteral("gw"));
            QCOMPARE(dialog->descriptor_area->toPlainText(), text); // markup shown as written
            QVERIFY(dialog->descriptor_area->isReadOnly());
            QCOMPARE(dialog->styleSheet(), dark);
            QVERIFY(!dialog->windowIcon().isNull());
            // Wholly on the screen, however large its form.
            QVERIFY(dialog->screen()->availableGeometry().contains(dialog->frameGeometry()));
            // Find and Save As, the find bar right below the text.
            TextPaneTools* tools = TextPaneTools::of(dialog->descriptor_area);
            QVERIFY(tools);
            // The text is item 0 of the container, so index 1 is directly below it.
            QCOMPARE(dialog->descriptor_text_container->indexOf(tools->find_bar()), 1);
            // The window's own text is readable on its background.
            const QColor background = dialog->grab().toImage().pixelColor(2, 2);
            const QCheckBox* match_case = tools->find_bar()->match_case_chk;
            const QColor ink = match_case->palette().color(match_case->foregroundRole());
            // 4.5 is the usual accessibility minimum for normal text. On failure the message names
            // both colours.
            QVERIFY2(contrast(ink, background) >= 4.5,
                     qPrintable(ink.name() + " on " + background.name()));
            opened << dialog.get();
        }
        QVERIFY(opened[0] != opened[1]);

        // Closing one only hides it; closing the main window destroys them all.
        QVERIFY(opened[0]->close());
        // A closed window stays in the list and alive, so both are still counted.
        QCOMPARE(dialogs.size(), std::size_t(2));
        QVERIFY(opened[0]);
        // The main window object itself lives on after close(), so the reference to its list is
        // still valid in the next check.
        QVERIFY(window->close());
        QVERIFY(dialogs.empty());
        QVERIFY(!opened[0] && !opened[1]);
    }

    void going_offline_clears_the_cards_data()
    {
        QTest::addColumn<bool>("card_lost");
        QTest::newRow("every card there") << false;
        QTest::newRow("a card already gone") << true;
    }
    void going_offline_clears_the_cards()
    {
        QFETCH(bool, card_lost);
        auto window = open_window();
        list(*window, Json::array({device("a"), device("b")}));
        const QList<QPointer<DeviceWidget>> shown{cards(*window)[0], cards(*window)[1]};
        // Destroys the card behind the window's back, leaving a record without one. Clearing must
        // report it and still go on to remove device "b".
        if (card_lost)
            delete shown[0].data();
        LogCapture log({"MainWindow"});
        window->connection_status(OrvaneClientState::DISCONNECTED);
        QVERIFY(window->devices().empty());
        QCOMPARE(critical_lines(log),
                 card_lost ? QStringList{"CRITICAL Error deleting devices: device a has no card"}
                           : QStringList());
        // The cards leave the layout at once, while the widgets are destroyed only by the deferred
        // deletion that follows.
        QVERIFY(titles(*window).isEmpty());
        drop_deleted_cards();
        QVERIFY(!shown[0] && !shown[1]);

        // A new link lists them afresh.
        list(*window, Json::array({device("b"), device("a")}));
        QCOMPARE(titles(*window), (QStringList{"a", "b"}));
    }

    // The list never scrolls sideways: it grows to show every card whole,
    // also beside its vertical scroll bar.
    // The filter looks in the id, name, driver and online state, follows
    // events, and shows ids exactly as they came ("&" is no shortcut mark);
    // each control names its device.
    void filter_and_names()
    {
        auto window = open_window();
        list(*window, Json::array({device("gw&1", true, false, "Gateway"),
                                   device("sensor-2", false, true, "Probe")}));
        // Reads the accessible name and not the title, because a group box takes "&" in its title
        // as a shortcut mark. Cards the filter rejects are hidden but stay in the layout.
        const auto shown = [&] {
            QStringList found;
            for (const DeviceWidget* card : cards(*window))
                if (!card->isHidden())
                    found << QAccessible::queryAccessibleInterface(card->device_box)
                                 ->text(QAccessible::Name);
            return found;
        };
        QCOMPARE(shown(), (QStringList{"gw&1", "sensor-2"}));
        // Matches the online state, which is a check box on the card and not a text.
        window->devices_filter_txt->setText("offline");
        QCOMPARE(shown(), QStringList{"sensor-2"});
        QCOMPARE(window->devices_filter_count_lbl->text(), "1 of 2");
        // The filter is applied again when the state changes: the first device now matches
        // "offline" too and reappears.
        send_event(*window, "gw&1", "OFFLINE");
        QCOMPARE(shown(), (QStringList{"gw&1", "sensor-2"}));
        // Every word has to match, in any field and any case. "MODBUS" finds the driver of both
        // devices, while "probe" is only in the second one's name, so one card is left.
        window->devices_filter_txt->setText("MODBUS probe");
        QCOMPARE(shown(), QStringList{"sensor-2"});
        const DeviceWidget* sensor = cards(*window).value(1);
        QCOMPARE(QAccessible::queryAccessibleInterface(sensor->delete_btn)->text(QAccessible::Name),
                 "Delete sensor-2");
    }

    void cards_are_shown_whole()
    {
        auto window = open_window();
        window->resize(996, 795);
        // A card on a tab that is not current is never visible, and the checks below need real
        // geometry.
        window->tab_selector->setCurrentWidget(window->devices_tab);
        Json listing = Json::array();
        // Twelve cards are too tall for this window, so the vertical bar appears and takes its
        // share of the width.
        for (int i = 0; i < 12; ++i)
            listing.push_back(device(("device-" + std::to_string(i)).c_str(), true, true,
                                     "A device with a rather long name to show", "Description",
                                     "A desc"));
        list(*window, listing);
        QTRY_VERIFY(window->devices_scroll->verticalScrollBar()->isVisible());
        QTest::qWait(20); // the layout settles beside the bar
        for (const DeviceWidget* card : cards(*window)) {
            QVERIFY(card->isVisible());
            QVERIFY(card->width() >= card->minimumSizeHint().width());
            // right() is the last column inside the card, so it must be strictly less than the
            // width: in a viewport 900 wide, at most 899.
            QVERIFY2(card->geometry().right() < window->devices_scroll->viewport()->width(),
                     qPrintable(QString::number(card->geometry().right())));
        }
    }

    // A card takes its final size before its form is built (as it comes
    // into view), whichever optional lines it shows, so the list does not
    // jump as it is scrolled.
    void cards_keep_their_size_when_built()
    {
        auto window = open_window();
        window->tab_selector->setCurrentWidget(window->devices_tab);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        Json listing = Json::array();
        // The four bits of shape cover all 16 combinations: 1 for the name, 2 for the description,
        // 4 for the desc text and 8 for mutable. Shape 5, for example, has a name and a desc, but
        // no description and no Delete button.
        for (int shape = 0; shape < 16; ++shape) {
            const std::string id = "dev-" + std::to_string(shape);
            listing.push_back(device(id.c_str(), true, shape & 8, shape & 1 ? "Name" : "",
                                     shape & 2 ? "Description" : "", shape & 4 ? "Desc" : ""));
        }
        list(*window, listing);
        // Guards the point of the test: if every form were built at once, the sizes below would be
        // compared with themselves. The records are used here because cards() would build the
        // forms.
        QVERIFY(!window->devices().back()->window->form_built()); // out of view
        for (const auto& record : window->devices()) {
            DeviceWidget* card = record->window;
            // The hint of an unbuilt card is an estimate of its final size. A difference would
            // shift the cards below it as soon as it scrolls into view.
            const QSize before = card->sizeHint();
            card->ensure_form();
            QCOMPARE(card->sizeHint(), before);
        }
    }

private:
    // Replaced by init. The windows are local to the tests, so none is left when its folder goes.
    std::unique_ptr<AppDataFolder> appdata;
};

// Supplies main() with the application object that widgets need. The class is declared in a source
// file, so its generated meta-object code has to be included here as well.
QTEST_MAIN(TestMainWindowDevices)
#include "test_main_window_devices.moc"
