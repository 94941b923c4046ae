// Kills a program with SIGKILL in the middle of saving the preferences, a
// thousand times, and checks after each kill that the file holds one whole
// record, the old or the new, never a mix or a cut-off one.
#include "file_contents.h"
#include "preferences_kill_records.h"
#include "store/datastore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

namespace
{

// How long one save of `record` takes here, the fastest of a few.
std::chrono::microseconds save_duration(const Preferences& record, const QString& path)
{
    qint64 fastest = std::numeric_limits<qint64>::max();
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer timer;
        timer.start();
        if (!save_preferences(record, path).isEmpty())
            return {};
        fastest = std::min(fastest, timer.nsecsElapsed() / 1000);
    }
    return std::chrono::microseconds(fastest);
}

} // namespace

class TestPreferencesKill : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void killed_while_saving_leaves_a_whole_record_data();
    void killed_while_saving_leaves_a_whole_record();
};

void TestPreferencesKill::killed_while_saving_leaves_a_whole_record_data()
{
    QTest::addColumn<int>("first_kib");
    QTest::addColumn<int>("second_kib");
    QTest::addColumn<int>("kills");
    // Equal sizes catch a file written in place (a mix of both records);
    // different sizes also catch one cut short or left with the old tail.
    QTest::newRow("records of equal size") << 64 << 64 << 500;
    QTest::newRow("records of different sizes") << 16 << 192 << 500;
}

void TestPreferencesKill::killed_while_saving_leaves_a_whole_record()
{
    QFETCH(int, first_kib);
    QFETCH(int, second_kib);
    QFETCH(int, kills);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("preferences.json"));
    const Preferences records[2] = {preferences_kill::make_record('a', first_kib),
                                    preferences_kill::make_record('b', second_kib)};

    // The exact bytes of each record, and how long the slower one takes to save.
    QByteArray saved[2];
    std::chrono::microseconds longest_save{};
    for (int i = 0; i < 2; ++i) {
        const auto duration = save_duration(records[i], path);
        QVERIFY2(duration.count() > 0, "the record cannot be saved here");
        longest_save = std::max(longest_save, duration);
        saved[i] = read_file(path);
    }
    QVERIFY(saved[0] != saved[1]);
    int held = 1; // the last record saved above

    const quint32 seed = QRandomGenerator::global()->generate();
    qInfo("random seed %u; one save takes about %lld us", seed,
          static_cast<long long>(longest_save.count()));
    QRandomGenerator random(seed);
    int seen[2] = {0, 0};
    int leftovers = 0;
    for (int kill = 0; kill < kills; ++kill) {
        QProcess saver;
        saver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // It starts with the record the file does not hold, so every save changes it.
        saver.start(QStringLiteral(PREFERENCES_SAVER),
                    {path, QString::number(first_kib), QString::number(second_kib),
                     held == 0 ? QStringLiteral("second") : QStringLiteral("first")});
        QVERIFY2(saver.waitForReadyRead(10000), qPrintable(saver.errorString()));
        QCOMPARE(saver.readLine().trimmed(), QByteArray("saving"));
        // Anywhere within the first two saves: mostly in the middle of a write.
        std::this_thread::sleep_for(
            std::chrono::microseconds(random.bounded(qint64(2 * longest_save.count() + 1))));
        saver.kill();
        QVERIFY(saver.waitForFinished(10000));
        QCOMPARE(saver.exitStatus(), QProcess::CrashExit);

        const QByteArray content = read_file(path);
        const int index = content == saved[0] ? 0 : content == saved[1] ? 1 : -1;
        QVERIFY2(index >= 0, qPrintable(QStringLiteral("kill %1 left a torn file of %2 bytes")
                                            .arg(kill)
                                            .arg(content.size())));
        PreferencesLoad outcome = PreferencesLoad::Missing;
        const Preferences loaded = load_preferences(path, &outcome);
        QCOMPARE(outcome, PreferencesLoad::Read);
        QCOMPARE(loaded.command_list, records[index].command_list);
        QCOMPARE(QFileInfo(path).permissions() & (QFile::ReadOther | QFile::ReadGroup),
                 QFile::Permissions());
        // A kill between the temporary file getting its name and the rename leaves that
        // file behind: it must be a whole record too, and as private as the real one.
        const QStringList files =
            QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
        for (const QString& name : files) {
            if (name == QStringLiteral("preferences.json"))
                continue;
            const QString leftover_path = folder.filePath(name);
            const QByteArray leftover = read_file(leftover_path);
            QVERIFY2(leftover == saved[0] || leftover == saved[1],
                     qPrintable(QStringLiteral("kill %1 left %2 torn").arg(kill).arg(name)));
            QCOMPARE(QFileInfo(leftover_path).permissions() & (QFile::ReadOther | QFile::ReadGroup),
                     QFile::Permissions());
            QVERIFY(QFile::remove(leftover_path));
            ++leftovers;
        }
        held = index;
        ++seen[index];
    }
    qInfo("after %d kills the file held the first record %d times, the second %d times; "
          "%d left a temporary file",
          kills, seen[0], seen[1], leftovers);
    // Kills that always hit before the first save finished would prove nothing.
    QVERIFY(seen[0] > 0 && seen[1] > 0);
}

QTEST_GUILESS_MAIN(TestPreferencesKill)
#include "test_preferences_kill.moc"
