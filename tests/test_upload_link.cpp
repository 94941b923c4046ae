// A program folder to the simulated controller and back, through the real
// main window on loopback: upload, the new card, download into a new folder.
#include "link_support.h"
#include "logging.h"
#include "network_isolation.h"
#include "programs/ignore_rules.h"
#include "programs/upload_archive.h"
#include "window_support.h"

#include <QDirIterator>
#include <QtTest>

namespace
{

// Upper limit for each polled wait; a wait ends as soon as its condition holds, so only a failing
// run takes this long.
constexpr int wait_ms = 10000;

// Every file below `root` with its bytes, by relative path.
QMap<QString, QByteArray> files_below(const QString& root)
{
    QMap<QString, QByteArray> files;
    // Without QDir::Hidden, dot files such as .uploadignore would be skipped on Unix, and the test
    // reads its ignore rules from this map.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        // A file that can't be opened gets no entry, so a comparison of two maps shows it as
        // missing.
        if (file.open(QIODevice::ReadOnly))
            files.insert(QDir(root).relativeFilePath(path), file.readAll());
    }
    return files;
}

// Stops at the first failure and leaves what was copied so far. QFile::copy never overwrites, so
// `to` must not already hold the same files.
bool copy_tree(const QString& from, const QString& to)
{
    if (!QDir().mkpath(to))
        return false;
    QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = QDir(to).filePath(QDir(from).relativeFilePath(path));
        // A file's parent folder is made first, so the copy doesn't depend on the iterator giving
        // folders before their contents; mkpath also succeeds on an existing folder.
        if (it.fileInfo().isDir()
                ? !QDir().mkpath(target)
                : !QDir().mkpath(QFileInfo(target).path()) || !QFile::copy(path, target))
            return false;
    }
    return true;
}

} // namespace

class TestUploadLink : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        REQUIRE_ISOLATED_NETWORK();
        appdata = std::make_unique<AppDataFolder>();
        QString error;
        sim = start_quiet_controller(&error);
        QVERIFY2(sim, qPrintable(error));
    }

    void upload_and_download_the_example()
    {
        QTemporaryDir work;
        const QString program = work.filePath("tank-level-alarm");
        QVERIFY(copy_tree(QStringLiteral(ORVANE_EXAMPLES "/tank-level-alarm"), program));
        QTemporaryDir downloads;
        // One answer per folder dialog, in order: the program to upload, then the folder to
        // download into. The list must outlive the window, whose callback holds it by reference.
        QStringList chosen{program, downloads.path()};

        auto window = open_window();
        window->folder_dialog = [&](const QString&, const QString&) { return chosen.takeFirst(); };
        fill(*window, QStringLiteral("127.0.0.1"), sim_user, sim_password);
        QTest::mouseClick(window->connect_btn, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(window->programs().size() >= 6, wait_ms);

        QTest::mouseClick(window->select_folder_btn, Qt::LeftButton);
        QTest::mouseClick(window->load_btn, Qt::LeftButton);
        // Checked without waiting, so the bar must show once the click returns; otherwise the wait
        // for it to hide could pass before the upload began.
        QVERIFY(window->upload_progress->isVisibleTo(window.get()));
        QTRY_VERIFY_WITH_TIMEOUT(!window->upload_progress->isVisibleTo(window.get()), wait_ms);

        // The controller holds exactly the archive the folder makes.
        const UploadArchive expected = build_upload_archive(
            program, IgnoreRules(QString::fromUtf8(files_below(program).value(".uploadignore"))),
            logging::named_logger("x"));
        QTRY_COMPARE_WITH_TIMEOUT(sim->uploaded_archive("tank-level-alarm"), expected.bytes,
                                  wait_ms);

        // Its card arrives through the controller's event and a new listing.
        ProgramWidget* card = nullptr;
        // The macro evaluates its condition repeatedly, so the search runs afresh on each poll and
        // leaves the match in `card`; null counts as not yet.
        QTRY_VERIFY_WITH_TIMEOUT((card = [&]() -> ProgramWidget* {
                                     for (const auto& p : window->programs())
                                         if (p->name == "Tank level alarm")
                                             return p->window;
                                     return nullptr;
                                 }()),
                                 wait_ms);

        card->ensure_form();
        QTest::mouseClick(card->download_btn, Qt::LeftButton);
        const QString copy = downloads.filePath("tank-level-alarm");
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(copy + "/lib/band.py"), wait_ms);
        QMap<QString, QByteArray> uploaded = files_below(program);
        // The two files the download must lack; every other file has to come back under the same
        // relative path with the same bytes.
        uploaded.remove(".uploadignore");
        uploaded.remove("build/notes.txt");
        QCOMPARE(files_below(copy), uploaded);
    }

private:
    std::unique_ptr<AppDataFolder> appdata;
    std::unique_ptr<SimulatedController> sim;
};

QTEST_MAIN(TestUploadLink)
#include "test_upload_link.moc"
