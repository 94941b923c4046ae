// The program folder's watch on real folders: which changes it reports, that
// it watches folders and not files, and what happens past its bound.
#include "file_contents.h"
#include "programs/folder_watch.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <unistd.h>

namespace
{

// A change made by `how` to the folder at `root`.
bool make_change(const QString& root, const QString& how)
{
    // An unknown `how` falls through to false, so a misspelt row fails at the caller's QVERIFY
    // instead of waiting for a change that was not made.
    const QDir folder(root);
    if (how == "write program.json in place") {
        QFile file(folder.filePath("program.json"));
        // Append keeps the contents and the same file on disk, which makes this a write in place.
        // The byte may sit in QFile's buffer until the file closes on return.
        return file.open(QIODevice::Append) && file.write(" ") == 1;
    }
    if (how == "write a file of a subfolder in place") {
        QFile file(folder.filePath("lib/a.js"));
        return file.open(QIODevice::Append) && file.write(";") == 1;
    }
    if (how == "add a file to a subfolder")
        return write_file(folder.filePath("lib/new.js"), "x");
    if (how == "remove a file")
        return QFile::remove(folder.filePath("main.py"));
    if (how == "replace a file by renaming another over it") {
        // This is how many editors save: write a temporary file, then move it over the old one. It
        // takes the system's rename, because QFile::rename refuses a target that exists.
        return write_file(folder.filePath(".main.py.swp"), "new") &&
               ::rename(QFile::encodeName(folder.filePath(".main.py.swp")).constData(),
                        QFile::encodeName(folder.filePath("main.py")).constData()) == 0;
    }
    if (how == "remove a subfolder's file")
        return QFile::remove(folder.filePath("lib/a.js"));
    if (how == "change a file's permissions")
        return QFile::setPermissions(folder.filePath("main.py"),
                                     QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return false;
}

// The tree has one subfolder, so a full watch covers 2 folders. No mkdir is called for lib, so
// write_file has to make it.
void make_program(const QString& root)
{
    write_file(QDir(root).filePath("program.json"), R"({"id": "p"})");
    write_file(QDir(root).filePath("main.py"), "print(1)");
    write_file(QDir(root).filePath("lib/a.js"), "a");
}

// Spins the event loop until the listing is over, for up to 10 seconds, and gives false on a
// timeout. Tests that change files wait for this first, since a change made before a folder is
// watched could go unreported.
bool listed(const FolderWatch& watch)
{
    return QTest::qWaitFor([&] { return !watch.listing(); }, 10000);
}

} // namespace

class TestFolderWatch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void reports_changes_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("path"); // relative to the folder
        QTest::newRow("program.json written in place") << "write program.json in place"
                                                       << "program.json";
        QTest::newRow("a subfolder's file written in place")
            << "write a file of a subfolder in place"
            << "lib/a.js";
        QTest::newRow("a file added to a subfolder") << "add a file to a subfolder"
                                                     << "lib/new.js";
        QTest::newRow("a file removed") << "remove a file"
                                        << "main.py";
        QTest::newRow("a subfolder's file removed") << "remove a subfolder's file"
                                                    << "lib/a.js";
        // Two names change here, and the temporary file is written before the rename, so its path
        // is the first one reported.
        QTest::newRow("a file replaced as editors save")
            << "replace a file by renaming another over it"
            << ".main.py.swp";
        QTest::newRow("permissions changed") << "change a file's permissions"
                                             << "main.py";
    }
    void reports_changes()
    {
        QFETCH(QString, how);
        QFETCH(QString, path);
        QTemporaryDir folder;
        make_program(folder.path());
        FolderWatch watch;
        // The spies are connected before watch() so that a signal sent early is not lost.
        QSignalSpy watching(&watch, &FolderWatch::watching);
        QSignalSpy changed(&watch, &FolderWatch::changed);
        watch.watch(folder.path());
        QVERIFY(listed(watch));
        QCOMPARE(watching.size(), 1);
        // The signal's first argument is the number of folders watched, here the folder and lib;
        // the second describes a shortfall and is empty when nothing was left out.
        QCOMPARE(watching[0][0].toInt(), 2);
        QCOMPARE(watching[0][1].toString(), QString());
        // Folders only, however many files.
        QStringList folders = watch.folders();
        // The order of folders() is not part of the test. Sorted, the folder comes before lib, as
        // its path is the start of lib's.
        folders.sort();
        QCOMPARE(folders, (QStringList{folder.path(), folder.filePath("lib")}));

        QVERIFY(make_change(folder.path(), how));
        QTRY_VERIFY(!changed.isEmpty());
        // One change may be reported more than once or under several paths, so the test looks at
        // the first report and sets no count.
        QCOMPARE(changed[0][0].toString(), folder.filePath(path));
    }

    // A subfolder made after the folder was listed is watched as well.
    void a_new_subfolder_is_watched()
    {
        QTemporaryDir folder;
        make_program(folder.path());
        FolderWatch watch;
        QSignalSpy changed(&watch, &FolderWatch::changed);
        watch.watch(folder.path());
        QVERIFY(listed(watch));
        QVERIFY(QDir(folder.path()).mkdir("assets"));
        // The wait matters: a file written before the new folder has its own watch might be
        // missed. Clearing the spy afterwards drops reports about the mkdir, so the next one must
        // be about logo.svg.
        QTRY_VERIFY(watch.folders().contains(folder.filePath("assets")));
        changed.clear();
        QVERIFY(write_file(folder.filePath("assets/logo.svg"), "<svg/>"));
        QTRY_VERIFY(!changed.isEmpty());
        QCOMPARE(changed[0][0].toString(), folder.filePath("assets/logo.svg"));
    }

    // Another folder replaces the first: nothing of the first is reported.
    void another_folder_replaces_the_first()
    {
        QTemporaryDir first, second;
        make_program(first.path());
        make_program(second.path());
        FolderWatch watch;
        QSignalSpy changed(&watch, &FolderWatch::changed);
        watch.watch(first.path());
        // The second call comes without waiting for the first listing, so a listing still under
        // way must not add folders of the first tree later.
        watch.watch(second.path());
        QVERIFY(listed(watch));
        QCOMPARE(watch.folder(), second.path());
        for (const QString& path : watch.folders())
            QVERIFY2(path.startsWith(second.path()), qPrintable(path));
        // The first folder is changed before the second, and the test waits 100 ms more after the
        // first report, which gives a stray report from the old folder time to arrive.
        QVERIFY(make_change(first.path(), "write program.json in place"));
        QVERIFY(make_change(second.path(), "remove a file"));
        QTRY_VERIFY(!changed.isEmpty());
        QTest::qWait(100);
        for (const QList<QVariant>& signal : changed)
            QVERIFY2(signal[0].toString().startsWith(second.path()),
                     qPrintable(signal[0].toString()));
    }

    // More subfolders than watches may be had: the bound (like the system's
    // fs.inotify.max_user_watches) costs the rest, says so, and the folder
    // itself goes on reporting.
    void past_the_bound_data()
    {
        QTest::addColumn<int>("bound");
        QTest::addColumn<int>("subfolders");
        QTest::addColumn<int>("watched");
        // The bound counts the folder itself. 10 subfolders make 11 folders, so a bound of 10 is
        // one short and 11 is just enough.
        QTest::newRow("one short") << 10 << 10 << 10;
        QTest::newRow("many over") << 5 << 200 << 5;
        QTest::newRow("just enough") << 11 << 10 << 11;
    }
    void past_the_bound()
    {
        QFETCH(int, bound);
        QFETCH(int, subfolders);
        QFETCH(int, watched);
        QTemporaryDir folder;
        QVERIFY(write_file(folder.filePath("program.json"), "{}"));
        for (int i = 0; i < subfolders; ++i)
            QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("sub%1").arg(i)));
        FolderWatch watch(nullptr, bound);
        QSignalSpy watching(&watch, &FolderWatch::watching);
        QSignalSpy changed(&watch, &FolderWatch::changed);
        watch.watch(folder.path());
        QVERIFY(listed(watch));
        QCOMPARE(watching.size(), 1);
        QCOMPARE(watching[0][0].toInt(), watched);
        QCOMPARE(watch.folders().size(), watched);
        QVERIFY(watch.folders().contains(folder.path()));
        const QString shortfall = watching[0][1].toString();
        // A full watch has subfolders + 1 folders, so `watched` exceeds `subfolders` just when
        // nothing is missing. With a bound of 5 and 200 subfolders the text is "4 of 200
        // subfolders watched: more than 5 folders": the total is still wanted after the watches
        // run out.
        if (watched > subfolders)
            QCOMPARE(shortfall, QString());
        else
            QCOMPARE(shortfall, QStringLiteral("%1 of %2 subfolders watched: more than %3 folders")
                                    .arg(watched - 1)
                                    .arg(subfolders)
                                    .arg(bound));
        QVERIFY(make_change(folder.path(), "write program.json in place"));
        QTRY_VERIFY(!changed.isEmpty());
        QCOMPARE(changed[0][0].toString(), folder.filePath("program.json"));
    }

    // Packing reads every file: reading is no change, or each upload would
    // start the next.
    void reading_is_no_change()
    {
        QTemporaryDir folder;
        make_program(folder.path());
        FolderWatch watch;
        QSignalSpy changed(&watch, &FolderWatch::changed);
        watch.watch(folder.path());
        QVERIFY(listed(watch));
        // Checking for contents proves that the files really were opened and read.
        QVERIFY(!read_file(folder.filePath("program.json")).isEmpty());
        QVERIFY(!read_file(folder.filePath("lib/a.js")).isEmpty());
        // Reports arrive through the event loop, so checking the count at once would pass even if
        // reading did count as a change.
        QTest::qWait(200);
        QCOMPARE(changed.size(), 0);
    }
};

// The watch and the waits need an event loop, so this main makes a core application but no GUI.
QTEST_GUILESS_MAIN(TestFolderWatch)
#include "test_folder_watch.moc"
