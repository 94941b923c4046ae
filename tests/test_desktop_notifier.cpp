/*
 * Drives a DesktopNotifier against a NotificationService that is started anew for each test and
 * data row, then reads back what the service recorded in `shown`. A call to notify() returns
 * before the message is delivered, so the tests wait with QTRY_COMPARE on the number of recorded
 * notifications before looking into them. The later tests take the service away, make it withhold
 * its answers, or give the notifier a connection that is not open. What could not be shown is
 * collected through the logger callback. Counts in `shown` run from the start of a test, so an
 * added notify() shifts the numbers after it.
 */
#include "notification_service.h"
#include "notify/desktop_notifier.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QtTest>
#include <memory>

// Desktop notifications sent to a real notification service, which the suite
// runs on a private session bus (tests/support/with_session_bus.sh).

namespace
{

const QString service_name = QStringLiteral("org.freedesktop.Notifications");
const QString app_name = QStringLiteral("Orvane Client");
// Wall-clock limit for notify() to give control back. The answers are held back in one test, so a
// notify() that waited for its reply would run past it.
const int return_at_once_ms = 50;

} // namespace

class TestDesktopNotifier : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void arrives_as_sent_data();
    void arrives_as_sent();
    void keys_replace_data();
    void keys_replace();
    void keys_are_bounded();
    void without_service();
    void slow_service_does_not_block();
    void disconnected_connection();

private:
    std::unique_ptr<NotificationService> service;
};

void TestDesktopNotifier::initTestCase()
{
    // A skip here keeps all the tests below from running, so a plain run on a developer's desktop
    // neither pops up notifications nor fails.
    if (qEnvironmentVariableIsEmpty("ORVANE_TEST_PRIVATE_BUS"))
        QSKIP("runs only on a private session bus: tests/support/with_session_bus.sh");
    QVERIFY(QDBusConnection::sessionBus().isConnected());
}

void TestDesktopNotifier::init()
{
    // A new object empties `shown`, which is why a test can wait for size 1 without regard to the
    // rows before it.
    service = std::make_unique<NotificationService>();
    QVERIFY(service->start());
}

void TestDesktopNotifier::cleanup()
{
    service.reset();
}

void TestDesktopNotifier::cleanupTestCase()
{
    // The named connection is shared by the services of all tests, so it is closed once at the end
    // and not in cleanup().
    QDBusConnection::disconnectFromBus(QStringLiteral("service"));
}

void TestDesktopNotifier::arrives_as_sent_data()
{
    // The columns are both the input and the expected result: nothing may be altered on the way.
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("key");
    QTest::newRow("summary alone") << "Program blink stopped" << QString() << QString();
    QTest::newRow("with a body") << "Link to 10.0.0.7 lost for 30 s"
                                 << "Trying again in 5 s" << QString();
    QTest::newRow("first under a key")
        << "Link to 10.0.0.7 is back" << QString() << "link 10.0.0.7";
    // Typographic quotes, markup, an ampersand and a line break must arrive unescaped and
    // unstripped.
    QTest::newRow("characters as they are")
        << QStringLiteral("Programm „Blinken“ gestoppt") << "<b>a & b</b>\nline two" << QString();
}

void TestDesktopNotifier::arrives_as_sent()
{
    QFETCH(QString, summary);
    QFETCH(QString, body);
    QFETCH(QString, key);
    DesktopNotifier notifier(app_name);
    QStringList failures;
    notifier.set_logger([&failures](const QString& line) { failures << line; });

    notifier.notify(summary, body, key);

    // Spins the event loop until the service has recorded the call; reading `shown` right after
    // notify() would find it empty.
    QTRY_COMPARE(service->shown.size(), 1);
    const Shown& shown = service->shown.first();
    QCOMPARE(shown.app_name, app_name);
    // 0 means "replaces nothing". It also holds for the row with a key, since that key has no
    // earlier notification.
    QCOMPARE(shown.replaces_id, 0u);
    QCOMPARE(shown.app_icon, QString());
    QCOMPARE(shown.summary, summary);
    QCOMPARE(shown.body, body);
    QCOMPARE(shown.actions, QStringList());
    // -1 leaves it to the notification service how long the message stays.
    QCOMPARE(shown.expire_timeout, -1);
    QCOMPARE(shown.hints.keys(), (QStringList{"desktop-entry", "urgency"}));
    QCOMPARE(shown.hints.value("desktop-entry"), QVariant(QStringLiteral("orvane-client")));
    // Urgency is a byte on the bus: a service reading it as such sees "normal".
    QCOMPARE(shown.hints.value("urgency").metaType(), QMetaType::fromType<uchar>());
    QCOMPARE(shown.hints.value("urgency").value<uchar>(), uchar(1));
    QCOMPARE(failures, QStringList());
}

void TestDesktopNotifier::keys_replace_data()
{
    // Each step is shown under its key; `replaces` names the earlier step whose
    // notification it replaces, -1 none.
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QList<int>>("replaces");
    // Each step replaces the one directly before it, not the first: step 2 expects the id of step
    // 1.
    QTest::newRow("same key") << QStringList{"link", "link", "link"} << QList<int>{-1, 0, 1};
    QTest::newRow("different keys") << QStringList{"link", "program"} << QList<int>{-1, -1};
    QTest::newRow("no key") << QStringList{"", ""} << QList<int>{-1, -1};
    // Steps 3 and 4 reach back over other notifications: "link" to step 0, "program" to step 2.
    // The keyless step 1 takes no part.
    QTest::newRow("keys between") << QStringList{"link", "", "program", "link", "program"}
                                  << QList<int>{-1, -1, -1, 0, 2};
}

void TestDesktopNotifier::keys_replace()
{
    QFETCH(QStringList, keys);
    QFETCH(QList<int>, replaces);
    DesktopNotifier notifier(app_name);

    for (int step = 0; step < keys.size(); ++step) {
        notifier.notify(QStringLiteral("step %1").arg(step), QString(), keys[step]);
        // Waiting after each step matters: steps sent in one go under the same key would be merged
        // while the first id is outstanding, and the count would fall short.
        QTRY_COMPARE(service->shown.size(), step + 1);
    }

    for (int step = 0; step < keys.size(); ++step) {
        const Shown* shown = service->find(QStringLiteral("step %1").arg(step));
        QVERIFY(shown);
        // The expected id is looked up by the earlier step's summary, which is unique because it
        // carries the step number.
        const uint expected =
            replaces[step] < 0 ? 0
                               : service->find(QStringLiteral("step %1").arg(replaces[step]))->id;
        QCOMPARE(shown->replaces_id, expected);
    }
}

void TestDesktopNotifier::keys_are_bounded()
{
    DesktopNotifier notifier(app_name);
    // One key more than the notifier remembers, so that exactly one has to be forgotten.
    const int keys = DesktopNotifier::max_keys + 1;
    for (int key = 0; key < keys; ++key)
        notifier.notify(QStringLiteral("first %1").arg(key), QString(), QString::number(key));
    QTRY_COMPARE(service->shown.size(), keys);

    // Key 0, the oldest, was forgotten for the last; key 1 is the oldest kept.
    notifier.notify("again 1", QString(), "1");
    // Sent after "again 1" on purpose: key 0 takes up a place again, and sent first it would push
    // out key 1, by then the oldest.
    notifier.notify("again 0", QString(), "0");
    notifier.notify("again last", QString(), QString::number(keys - 1));

    QTRY_COMPARE(service->shown.size(), keys + 3);
    QCOMPARE(service->find("again 1")->replaces_id, service->find("first 1")->id);
    QCOMPARE(service->find("again 0")->replaces_id, 0u);
    QCOMPARE(service->find("again last")->replaces_id,
             service->find(QStringLiteral("first %1").arg(keys - 1))->id);
}

void TestDesktopNotifier::without_service()
{
    DesktopNotifier notifier(app_name);
    QStringList failures;
    notifier.set_logger([&failures](const QString& line) { failures << line; });
    // Shown successfully first, so that the key holds an id by the time the service goes away.
    notifier.notify("Program blink started", QString(), "program blink");
    QTRY_COMPARE(service->shown.size(), 1);
    service->stop();

    QElapsedTimer took;
    took.start();
    notifier.notify("Program blink stopped", QString(), "program blink");
    QVERIFY2(took.elapsed() < return_at_once_ms, qPrintable(QString::number(took.elapsed())));

    // The failure is reported later through the logger, not by notify() itself, hence the wait.
    QTRY_COMPARE(failures.size(), 1);
    // Only the start is compared, as the reason after the colon comes from outside the test.
    QVERIFY2(
        failures.first().startsWith("Desktop notification \"Program blink stopped\" not shown: "),
        qPrintable(failures.first()));
    QVERIFY(!failures.first().contains('\n'));

    // A service that shows up later gets the next one; the ids of the one
    // that went are not its own.
    QVERIFY(service->start());
    notifier.notify("Program blink stopped", "again", "program blink");
    QTRY_COMPARE(service->shown.size(), 2);
    // `shown` outlives stop() and start(), so index 0 is still the notification from before the
    // stop.
    QCOMPARE(service->shown[1].body, QStringLiteral("again"));
    QCOMPARE(service->shown[1].replaces_id, 0u);
    QCOMPARE(failures.size(), 1);
}

void TestDesktopNotifier::slow_service_does_not_block()
{
    // The service still records what it receives but withholds the reply, so the notifier does not
    // learn the id.
    service->hold_answers();
    {
        DesktopNotifier notifier(app_name);
        QElapsedTimer took;
        took.start();
        notifier.notify("Link to 10.0.0.7 lost for 30 s", QString(), "link 10.0.0.7");
        QVERIFY2(took.elapsed() < return_at_once_ms, qPrintable(QString::number(took.elapsed())));
        QTRY_COMPARE(service->shown.size(), 1);

        // The next under the same key waits for the id it replaces; of those
        // that came meanwhile only the last is shown, the others it would replace.
        took.restart();
        notifier.notify("Link to 10.0.0.7 lost for 60 s", QString(), "link 10.0.0.7");
        notifier.notify("Link to 10.0.0.7 is back", QString(), "link 10.0.0.7");
        QVERIFY2(took.elapsed() < return_at_once_ms, qPrintable(QString::number(took.elapsed())));
        service->release_answers();
        // Two and not three: "lost for 60 s" was superseded before it was sent.
        QTRY_COMPARE(service->shown.size(), 2);
        QCOMPARE(service->shown[1].summary, QStringLiteral("Link to 10.0.0.7 is back"));
        QCOMPARE(service->shown[1].replaces_id, service->shown[0].id);

        // A notifier gone before its answer came.
        service->hold_answers();
        notifier.notify("Program blink stopped", QString());
        // Makes sure the call has reached the service before the scope ends and destroys the
        // notifier with its answer still outstanding.
        QTRY_COMPARE(service->shown.size(), 3);
    }
    service->release_answers();
    // The answer goes nowhere; the bus and the service still work.
    DesktopNotifier notifier(app_name);
    notifier.notify("Program blink started", QString());
    QTRY_COMPARE(service->shown.size(), 4);
}

void TestDesktopNotifier::disconnected_connection()
{
    // No connection was ever opened under this name, so the object is a disconnected one.
    DesktopNotifier notifier(app_name, QDBusConnection(QStringLiteral("none")));
    QStringList failures;
    notifier.set_logger([&failures](const QString& line) { failures << line; });

    notifier.notify("Program blink stopped", QString(), "program blink");
    // Compared without waiting: with no connection the logger is called before notify() returns.
    QCOMPARE(failures, QStringList{"Desktop notification \"Program blink stopped\" not shown: "
                                   "no session bus"});

    // Sent behind it on a working connection, this one arrives alone.
    DesktopNotifier working(app_name);
    working.notify("Program blink started", QString());
    QTRY_COMPARE(service->shown.size(), 1);
    QCOMPARE(service->shown.first().summary, QStringLiteral("Program blink started"));
}

QTEST_GUILESS_MAIN(TestDesktopNotifier)
#include "test_desktop_notifier.moc"
