// What the window does with the trust kept in saved controllers: a refused
// certificate explained, pins and host keys forgotten only when the user says
// so, and a host key accepted on first use remembered.
#include "window_support.h"

#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

namespace
{

// Checks how a window treats the certificate pin and SSH host key of a saved controller, without
// connecting: the tests emit the client's signals and call the window's methods directly. Before
// each row a fresh preferences folder is given one controller at this address, which the window
// opened afterwards finds by address. The tests set the trust fields on that record, act, then
// compare the record and, where trust is changed, the saved file as well.
const QString address = QStringLiteral("10.0.0.7");

// Answers the next modal box with `button`, noting its text.
void answer_next_box(QMessageBox::StandardButton button, QString* text)
{
    // Must be called before whatever opens the box: a modal box blocks its caller in an event loop
    // of its own, and the queued call runs inside that loop. The pointer is copied into the
    // lambda, so the string it points to must live until then.
    QTimer::singleShot(0, [=] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // With no box up the text stays empty, and the caller's check for the address in it fails.
        if (!box)
            return;
        *text = box->text();
        // The click ends the box and lets the blocked caller go on, so the text is taken first.
        box->button(button)->click();
    });
}

} // namespace

// Every test opens its own window, after init() has written the controller it will look up.
class TestMainWindowTrust : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        appdata = std::make_unique<AppDataFolder>();
        QVERIFY(appdata->is_valid());
        // Has to come before open_window(), so that the window finds the record among its saved
        // controllers.
        QVERIFY(appdata->save_controllers({{address, "admin", "secret"}}, 0));
    }

    // The status label says why, until the next attempt to connect; the
    // status bar says it in a line, with the way to trust a new certificate
    // when one is pinned.
    void refusal_is_explained_until_the_next_attempt()
    {
        auto window = open_window();
        const QString why = QStringLiteral("Not connected to 10.0.0.7: its certificate is not the "
                                           "one pinned for it. Pinned SHA-256: ab. Presented ...");
        // A pin must be present for the status bar message to end with the hint on forgetting it.
        window->get_controller_by_ip(address)->tls_fingerprint = "ab";
        // The refusal signal carries only the text, so the address it concerns is set on the
        // client first.
        window->client->ip_address = address;
        Q_EMIT window->client->signals.refused(why);
        QCOMPARE(window->status_label->toolTip(), why);
        // The bar gets the reason only up to the end of its first sentence, then the hint; the
        // fingerprints are left to the tool tip.
        QCOMPARE(window->statusbar->currentMessage(),
                 "Not connected to 10.0.0.7: its certificate is not the one pinned for it. " +
                     MainWindow::forget_hint);
        // A refused link also ends as disconnected, and that state must not wipe the explanation.
        // Only the move to CONNECTING clears it.
        window->connection_status(OrvaneClientState::DISCONNECTED);
        QCOMPARE(window->status_label->toolTip(), why);
        window->connection_status(OrvaneClientState::CONNECTING);
        QVERIFY(window->status_label->toolTip().isEmpty());
    }

    void forgetting_data()
    {
        QTest::addColumn<QString>("pin");
        QTest::addColumn<QString>("key");
        // The button travels through the table as an int and is cast back where the box is
        // answered.
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("offered");
        QTest::addColumn<bool>("forgotten");

        QTest::newRow("both, confirmed")
            << "ab12"
            << "ssh-ed25519 AAAA" << int(QMessageBox::Ok) << true << true;
        // Cancelling must leave both values as they were, in memory and on disk.
        QTest::newRow("both, cancelled")
            << "ab12"
            << "ssh-ed25519 AAAA" << int(QMessageBox::Cancel) << true << false;
        QTest::newRow("only a pin") << "ab12"
                                    << "" << int(QMessageBox::Ok) << true << true;
        QTest::newRow("only a key") << ""
                                    << "ssh-ed25519 AAAA" << int(QMessageBox::Ok) << true << true;
        // The answer in this row is never used, since the test ends once the action is found
        // disabled.
        QTest::newRow("nothing to forget") << ""
                                           << "" << int(QMessageBox::Ok) << false << false;
    }

    // Offered only where there is something to forget; asked first, naming
    // the address; then gone from the saved file too.
    void forgetting()
    {
        QFETCH(QString, pin);
        QFETCH(QString, key);
        QFETCH(int, answer);
        QFETCH(bool, offered);
        QFETCH(bool, forgotten);

        auto window = open_window();
        // Points to the window's own record, so the values set through it are the ones the window
        // sees.
        const ControllerPtr record = window->get_controller_by_ip(address);
        QVERIFY(record);
        record->tls_fingerprint = pin;
        record->ssh_host_key = key;
        // Puts the pin and key on disk before the action runs. Without it the cancelled row would
        // find nothing saved to compare with, and the confirmed rows could not show that the file
        // was changed.
        window->save_preferences();

        QMenu menu;
        window->add_forget_trust_action(&menu, address);
        // The action is found by object name among the menu's children, so the menu need not be
        // shown and a reworded label does no harm.
        auto* action = menu.findChild<QAction*>(QStringLiteral("forget_trust_action"));
        QVERIFY(action);
        QCOMPARE(action->isEnabled(), offered);
        if (!offered)
            return;

        QString text;
        // Queued first because trigger() does not return until the box has been answered.
        answer_next_box(QMessageBox::StandardButton(answer), &text);
        action->trigger();
        QVERIFY2(text.contains(address), qPrintable(text));
        // Loaded from disk after the trigger, so it is a separate object from the window's record.
        const ControllerPtr saved = appdata->saved_preferences().controllers.at(0);
        for (const ControllerPtr& controller : {record, saved}) {
            QCOMPARE(controller->tls_fingerprint, forgotten ? QString() : pin);
            QCOMPARE(controller->ssh_host_key, forgotten ? QString() : key);
        }
    }

    void unknown_address_offers_nothing()
    {
        auto window = open_window();
        QMenu menu;
        window->add_forget_trust_action(&menu, QStringLiteral("10.9.9.9"));
        // An address without a record still gets the action, but disabled.
        QVERIFY(!menu.findChild<QAction*>(QStringLiteral("forget_trust_action"))->isEnabled());
    }

    void host_key_on_first_use_data()
    {
        QTest::addColumn<QString>("tailed");     // the log tail address
        QTest::addColumn<QString>("remembered"); // the record's key before
        QTest::addColumn<QString>("after");

        const QString key = QStringLiteral("ssh-ed25519 AAAAnew");
        // Only this row stores the offered key. An older key is not overwritten, and with the tail
        // address empty or matching no saved controller, the record at the test's own address
        // stays without one.
        QTest::newRow("first use") << address << "" << key;
        QTest::newRow("a key is remembered already") << address << "ssh-ed25519 AAAAold"
                                                     << "ssh-ed25519 AAAAold";
        QTest::newRow("tail closed meanwhile") << ""
                                               << ""
                                               << "";
        QTest::newRow("not a saved controller") << "10.9.9.9"
                                                << ""
                                                << "";
    }

    void host_key_on_first_use()
    {
        QFETCH(QString, tailed);
        QFETCH(QString, remembered);
        QFETCH(QString, after);

        auto window = open_window();
        window->get_controller_by_ip(address)->ssh_host_key = remembered;
        // Saves the starting key, so the file holds the old state when the handler runs. In the
        // first row the new key can then be in the file only if the handler saved it itself.
        window->save_preferences();
        // The handler is given just the key; the controller it belongs to is found from this
        // address.
        window->log_tail().log_tail_address = tailed;
        window->on_log_tail_host_key(QStringLiteral("ssh-ed25519 AAAAnew"));
        QCOMPARE(window->get_controller_by_ip(address)->ssh_host_key, after);
        QCOMPARE(appdata->saved_preferences().controllers.at(0)->ssh_host_key, after);
    }

private:
    std::unique_ptr<AppDataFolder> appdata;
};

QTEST_MAIN(TestMainWindowTrust)
#include "test_main_window_trust.moc"
