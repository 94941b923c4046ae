/*
 * Checks how ReconnectSchedule spaces the tries to bring a link back. The test passes in the time
 * as plain milliseconds and a fixed number in place of the random one, so the expected waits are
 * exact and nothing sleeps. Asking for the next wait also counts a try, so the order of calls
 * matters: a series is run up first, then the link comes up or the schedule is reset, and the next
 * wait tells whether the series started again.
 */
#include "session/reconnect_schedule.h"

#include <QtTest>

// The waits between tries of a lost link, on a clock the test sets.
class TestReconnectSchedule : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void waits_double_up_to_the_longest_data();
    void waits_double_up_to_the_longest();
    void a_settled_link_starts_again_data();
    void a_settled_link_starts_again();
    void reset_starts_again();
};

void TestReconnectSchedule::waits_double_up_to_the_longest_data()
{
    QTest::addColumn<double>("random");
    QTest::addColumn<QList<qint64>>("waits");

    // Doubling would give 64000 after 32000, but the longest wait is 60000 and the series stays
    // there.
    const QList<qint64> plain{1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000};
    QList<qint64> shortest, longest;
    for (qint64 wait : plain) {
        // The spread is applied after the limit: 1000 becomes 800 or 1200, and 60000 becomes 48000
        // or 72000.
        shortest << wait * 8 / 10;
        longest << wait * 12 / 10;
    }
    QTest::newRow("middle of the spread") << 0.5 << plain;
    QTest::newRow("20% shorter") << 0.0 << shortest;
    QTest::newRow("20% longer") << 1.0 << longest;
}

void TestReconnectSchedule::waits_double_up_to_the_longest()
{
    QFETCH(double, random);
    QFETCH(QList<qint64>, waits);

    // Empty braces take the default timing. A random value of 0.5 leaves the wait as it is, while
    // 0.0 and 1.0 give the two ends of the spread.
    ReconnectSchedule schedule({}, [random] { return random; });
    qint64 now = 0;
    for (int i = 0; i < waits.size(); ++i) {
        const qint64 wait = schedule.next_wait(now);
        QCOMPARE(wait, waits[i]);
        QCOMPARE(schedule.attempt(), i + 1);
        now += wait;
    }
    // A whole night of tries never overflows the doubling.
    for (int i = 0; i < 10000; ++i)
        QVERIFY(schedule.next_wait(now) <= 72000);
}

void TestReconnectSchedule::a_settled_link_starts_again_data()
{
    QTest::addColumn<qint64>("up_ms");
    QTest::addColumn<qint64>("next_wait");

    QTest::newRow("up a moment: the series goes on") << qint64(5000) << qint64(8000);
    QTest::newRow("up just short of 60 s") << qint64(59999) << qint64(8000);
    QTest::newRow("up 60 s: from 1 s again") << qint64(60000) << qint64(1000);
    QTest::newRow("up an hour") << qint64(3600000) << qint64(1000);
}

void TestReconnectSchedule::a_settled_link_starts_again()
{
    QFETCH(qint64, up_ms);
    QFETCH(qint64, next_wait);

    ReconnectSchedule schedule({}, [] { return 0.5; });
    qint64 now = 0;
    for (int i = 0; i < 3; ++i) // 1 s, 2 s, 4 s
        now += schedule.next_wait(now);
    // The link comes up at 7000, after 1000 + 2000 + 4000. With up_ms 59999 it has not yet
    // settled, so the fourth wait of the series, 8000, follows.
    schedule.link_up(now);
    QCOMPARE(schedule.next_wait(now + up_ms), next_wait);
}

void TestReconnectSchedule::reset_starts_again()
{
    ReconnectSchedule schedule({}, [] { return 0.5; });
    // Five calls reach 16000, so without the reset the next wait would be 32000.
    for (int i = 0; i < 5; ++i)
        schedule.next_wait(0);
    schedule.reset();
    QCOMPARE(schedule.attempt(), 0);
    QCOMPARE(schedule.next_wait(0), qint64(1000));
}

QTEST_GUILESS_MAIN(TestReconnectSchedule)
#include "test_reconnect_schedule.moc"
