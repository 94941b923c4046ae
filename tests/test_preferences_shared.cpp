// Two clients of one user, each a process of its own, saving one preferences
// file: in turn, and at the same moment.
#include "file_contents.h"
#include "store/datastore.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace
{

class Client
{
public:
    explicit Client(const QString& file)
    {
        process.setProgram(PREFERENCES_CLIENT);
        process.setArguments({file});
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start();
    }
    ~Client()
    {
        process.write("quit\n");
        process.closeWriteChannel();
        if (!process.waitForFinished(5000))
            process.kill();
    }
    bool started() { return process.waitForStarted(5000); }
    // Handed over at once: a command left in the buffer would wait for the
    // next answer read from this client, and the two would never overlap.
    void send(const QByteArray& command)
    {
        process.write(command + '\n');
        process.waitForBytesWritten(5000);
    }
    // The answer to the command sent before.
    QString answer(int timeout_ms = 30000)
    {
        QDeadlineTimer deadline(timeout_ms);
        while (!process.canReadLine() && !deadline.hasExpired())
            process.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
        return QString::fromUtf8(process.readLine()).trimmed();
    }
    QString ask(const QByteArray& command)
    {
        send(command);
        return answer();
    }

private:
    QProcess process;
};

struct Saved {
    QString pin;
    QString host_key;
};

QMap<QString, Saved> saved_controllers(const QString& file)
{
    QMap<QString, Saved> saved;
    for (const auto& controller : load_preferences(file).controllers)
        saved.insert(controller->ip_address,
                     {controller->tls_fingerprint, controller->ssh_host_key});
    return saved;
}

} // namespace

class TestPreferencesShared : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

private Q_SLOTS:
    void initTestCase() { QVERIFY(dir.isValid()); }

    // Both start from the same file; each then saves what it learnt. Neither
    // save may drop what the other stored, and a pin stored first stands
    // against another certificate met later at that address.
    void saving_in_turn()
    {
        const QString file = dir.filePath("in-turn/prefs.json");
        Client first(file);
        Client second(file);
        QVERIFY(first.started() && second.started());

        QCOMPARE(first.ask("pin 10.0.0.1 pinned-by-first"), QStringLiteral("ok pinned-by-first"));
        QCOMPARE(second.ask("pin 10.0.0.1 impostor"), QStringLiteral("ok pinned-by-first"));
        QCOMPARE(second.ask("hostkey 10.0.0.2 key-of-second"), QStringLiteral("ok key-of-second"));
        QCOMPARE(first.ask("theme 0"), QStringLiteral("ok"));
        QCOMPARE(first.ask("hostkey 10.0.0.2 impostor"), QStringLiteral("ok key-of-second"));

        QMap<QString, Saved> saved = saved_controllers(file);
        QCOMPARE(saved.keys(), (QStringList{"10.0.0.1", "10.0.0.2"}));
        QCOMPARE(saved["10.0.0.1"].pin, QStringLiteral("pinned-by-first"));
        QCOMPARE(saved["10.0.0.2"].host_key, QStringLiteral("key-of-second"));
        QCOMPARE(load_preferences(file).last_palette_index, 0);

        // Clearing the history in one is not undone by the other's next save.
        QCOMPARE(second.ask("clear"), QStringLiteral("ok"));
        QCOMPARE(first.ask("theme 1"), QStringLiteral("ok"));
        QVERIFY(saved_controllers(file).isEmpty());
    }

    // Another client stalls at its commit, holding the lock, while this one
    // saves what it learnt: nothing is written without the lock, the save is
    // waiting (the caller tries again), and once the other has written what
    // it read before, this one's change survives that write and the next save.
    void a_held_lock_is_waited_for_data()
    {
        QTest::addColumn<QString>("change"); // made here while the other holds the lock
        QTest::addColumn<int>("hold_s");
        QTest::newRow("a pin, lock held 8 s") << "pin" << 8;
        QTest::newRow("a host key, lock held 6 s") << "host key" << 6;
        QTest::newRow("a new pinned controller, lock held 6 s") << "new controller" << 6;
    }
    void a_held_lock_is_waited_for()
    {
        QFETCH(QString, change);
        QFETCH(int, hold_s);
        const QString file = dir.filePath(QStringLiteral("held/%1/prefs.json").arg(change));
        {
            Preferences first;
            first.controllers = {std::make_shared<OrvaneController>("10.0.0.1"),
                                 std::make_shared<OrvaneController>("10.0.0.2")};
            QCOMPARE(save_preferences(first, file), QString());
        }
        PreferencesFile here(file);
        Preferences mine = here.load();
        QCOMPARE(mine.controllers.size(), std::size_t(2));

        Client other(file);
        QVERIFY(other.started());
        other.send(QByteArray("stall ") + QByteArray::number(hold_s));
        QCOMPARE(other.answer(), QStringLiteral("held"));
        const QByteArray before = read_file(file);

        const QString address = change == "new controller" ? "10.0.0.3" : "10.0.0.1";
        if (change == "new controller")
            mine.controllers.push_back(std::make_shared<OrvaneController>(address));
        OrvaneController& record =
            change == "new controller" ? *mine.controllers.back() : *mine.controllers.front();
        QString& learnt = change == "host key" ? record.ssh_host_key : record.tls_fingerprint;
        learnt = "learnt-here";
        QVERIFY(!here.save(mine).isEmpty());
        QCOMPARE(here.save_state(), PreferencesSave::WaitingForLock);
        QCOMPARE(read_file(file), before);

        QCOMPARE(other.answer(), QStringLiteral("ok")); // its stale write is in, the lock free
        QCOMPARE(here.save(mine), QString());
        QCOMPARE(here.save_state(), PreferencesSave::Saved);
        mine.last_palette_index = 0; // and the next change, saved as usual
        QCOMPARE(here.save(mine), QString());

        QCOMPARE(learnt, QStringLiteral("learnt-here"));
        const QMap<QString, Saved> saved = saved_controllers(file);
        QCOMPARE(saved.size(), change == "new controller" ? 3 : 2);
        QCOMPARE(change == "host key" ? saved[address].host_key : saved[address].pin,
                 QStringLiteral("learnt-here"));
    }

    // Saves that overlap: each client adds its own controllers, one save each;
    // the file ends up holding all of them.
    void saving_at_once()
    {
        const QString file = dir.filePath("at-once/prefs.json");
        Client first(file);
        Client second(file);
        QVERIFY(first.started() && second.started());
        const int each = 100;
        first.send(QByteArray("add first ") + QByteArray::number(each));
        second.send(QByteArray("add second ") + QByteArray::number(each));
        QCOMPARE(first.answer(120000), QStringLiteral("ok"));
        QCOMPARE(second.answer(120000), QStringLiteral("ok"));

        const QMap<QString, Saved> saved = saved_controllers(file);
        QCOMPARE(saved.size(), 2 * each);
        for (int i = 0; i < each; ++i) {
            QVERIFY(saved.contains(QStringLiteral("first.%1").arg(i)));
            QVERIFY(saved.contains(QStringLiteral("second.%1").arg(i)));
        }
    }
};

QTEST_GUILESS_MAIN(TestPreferencesShared)
#include "test_preferences_shared.moc"
