// Ignore rules in Git's syntax: the matcher against git itself on a tree of
// real folders and files, then where the archive builder's way of asking (each
// path on its own, files by bare name) parts from git, and the builder's API.
#include "programs/ignore_rules.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace
{

// A folder ends with "/". The deep chain and the long names give the
// pathological patterns something to chew on; deeper chains crash git 2.39's
// `check-ignore --stdin` on a later ignored path.
QStringList tree_paths()
{
    QStringList paths =
        QString("a.js ba.js b.js main.py main.pyc README.md keep.txt foo.txt build.log build/ "
                "build/out.o src/ src/build/ src/build.c src/build/x.o src/logs logs/ "
                "logs/today.log doc/ doc/README.md doc/build/ src/lib/ src/lib/deep/ "
                "src/lib/deep/a.js lib/ lib/a.js lib/util/ lib/util/a.js lib/util/ba.js "
                "lib/util/b.txt lib/bq/ lib/bq/z .hidden lib/.hidden a/ a/b/ a/b/c/ a/b/c/d.txt "
                "a/x/ a/x/b/ a/x/b/y a/xb/ a/b.txt foo/ foo/bar foox/ foox/y/ foox/y/bar "
                "foox/y/baz/ out/ out/keep/ out/keep/k.txt out/o.txt #notes !important * "
                "star*name starXname trail a\\b [ab] [ab a?b abc abd abz ab- ab] aB a1 a- - ] x] "
                "^x b d/d/a d/dx")
            .split(' ');
    paths += QStringList{"trail ", "a b"};
    QString deep;
    for (int depth = 0; depth < 16; ++depth) {
        deep += "d/";
        paths << deep;
    }
    paths += QStringList{deep + "x", QString(64, 'a'), QString(64, 'a') + "b"};
    return paths;
}

// Only for the rows where git and the builder part.
const QString non_ascii_name = QString::fromUtf8("\xC3\xA9.txt");

QString bare_name(const QString& path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

QString git_path(QString path)
{
    if (path.endsWith('/'))
        path.chop(1);
    return path;
}

} // namespace

class TestIgnoreRules : public QObject
{
    Q_OBJECT

    QTemporaryDir repo_;
    int compared_ = 0;
    int shadowed_ = 0;

    // git's answers for `paths` under a .gitignore holding `patterns`, from
    // one `check-ignore` call: the deciding line, its sign, 0 for none.
    void ask_git(const QString& patterns, const QStringList& paths,
                 QHash<QString, IgnoreRules::Verdict>* verdicts)
    {
        QFile ignore(repo_.filePath(".gitignore"));
        QVERIFY(ignore.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ignore.write(patterns.toUtf8());
        ignore.close();

        QByteArray input;
        for (const QString& path : paths)
            input += git_path(path).toUtf8() + '\0';
        QProcess git;
        git.setWorkingDirectory(repo_.path());
        git.setProcessEnvironment(git_environment());
        git.start("git", {"check-ignore", "--no-index", "--stdin", "-z", "-v", "-n"});
        QVERIFY(git.waitForStarted());
        git.write(input);
        git.closeWriteChannel();
        QVERIFY(git.waitForFinished(60000));
        // 0: something ignored, 1: nothing ignored; anything else is an error.
        const bool answered = git.exitStatus() == QProcess::NormalExit && git.exitCode() <= 1;
        QVERIFY2(answered, qPrintable(QString("git: status %1, exit code %2: %3")
                                          .arg(git.exitStatus())
                                          .arg(git.exitCode())
                                          .arg(QString::fromUtf8(git.readAllStandardError()))));

        // Per path: source, line, pattern, path; the first three empty for no match.
        const QList<QByteArray> fields = git.readAllStandardOutput().split('\0');
        QCOMPARE(fields.size(), 4 * paths.size() + 1);
        for (int i = 0; i < paths.size(); ++i) {
            const QByteArray* record = &fields[4 * i];
            QCOMPARE(QString::fromUtf8(record[3]), git_path(paths[i]));
            IgnoreRules::Verdict verdict;
            if (!record[2].isEmpty()) {
                QCOMPARE(record[0], QByteArray(".gitignore"));
                verdict.line = record[1].toInt();
                verdict.ignored = !record[2].startsWith('!');
            }
            verdicts->insert(paths[i], verdict);
        }
    }

    QProcessEnvironment git_environment() const
    {
        // No user, system or inherited repository setting may add rules.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const QString& name : environment.keys())
            if (name.startsWith("GIT_"))
                environment.remove(name);
        environment.insert("HOME", repo_.path());
        environment.insert("XDG_CONFIG_HOME", repo_.path());
        environment.insert("GIT_CONFIG_NOSYSTEM", "1");
        environment.insert("GIT_CONFIG_GLOBAL", "/dev/null");
        return environment;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(repo_.isValid());
        QProcess init;
        init.setWorkingDirectory(repo_.path());
        init.setProcessEnvironment(git_environment());
        init.start("git", {"init", "-q"});
        QVERIFY2(init.waitForStarted(), "the comparison with git needs git");
        QVERIFY(init.waitForFinished(60000));
        QCOMPARE(init.exitCode(), 0);
        QFile exclude(repo_.filePath(".git/info/exclude"));
        if (exclude.exists())
            QVERIFY(exclude.remove());

        const QDir root(repo_.path());
        const QStringList paths = tree_paths() << non_ascii_name;
        for (const QString& path : paths) {
            if (path.endsWith('/')) {
                QVERIFY(root.mkpath(path));
                continue;
            }
            QVERIFY(root.mkpath(QFileInfo(path).path()));
            QFile file(root.filePath(path));
            QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
        }
    }

    void cleanupTestCase()
    {
        qInfo("compared with git: %d path verdicts (%d left out: inside a folder git ignores)",
              compared_, shadowed_);
    }

    // Every tree path under each set of patterns, against git. git judges a
    // path inside an ignored folder by that folder, which the builder never
    // does, so such paths are left out; the folder itself is still compared.
    void same_as_git_data()
    {
        QTest::addColumn<QString>("patterns");
        const auto row = [](const char* name, const QString& patterns) {
            QTest::newRow(name) << patterns;
        };
        row("plain names", "a.js\nmain.py\nREADME.md\nabc\nd\nx\n");
        row("a name that is also a folder", "build\nlogs\n");
        row("suffix", "*.js");
        row("star inside", "a*c\nma*.py*\n");
        row("star matches nothing", "abc*\n");
        row("comment and blank lines", "# a.js\n\n   \nb.js\n#main.py");
        row("space before # is no comment", " #notes\n");
        row("trailing spaces", "a.js   \nlogs/  \n");
        row("trailing tab kept", "a.js\t\n");
        row("escaped trailing space", "trail\\ \n");
        row("escaped space then spaces", "trail\\    \n");
        row("two escaped spaces", "trail\\ \\ \n");
        row("escaped star", "\\*\nstar\\*name\n");
        row("escaped hash", "\\#notes\n");
        row("escaped bang", "\\!important\n");
        row("escaped backslash", "a\\\\b\n");
        row("escaped ordinary character", "\\a.js\n");
        row("escaped brackets", "\\[ab]\n");
        row("escaped question mark", "a\\?b\n");
        row("trailing backslash", "a.js\\\n");
        row("leading slash", "/a.js\n/build\n/d/d\n");
        row("leading slash, folder", "/build/\n");
        row("leading slash with star", "/*.js\n/*\n");
        row("trailing slash", "build/\nlogs/\na.js/\nd/\n");
        row("middle slash", "lib/a.js\nsrc/build\na/b\n");
        row("middle slash with stars", "*/a.js\nlib/*\nsrc/*/deep\n");
        row("star does not cross folders", "a/*/y\nd/*/d\n");
        row("question mark", "?\na?b\nab?\n");
        row("two question marks", "??\n");
        row("question mark is no slash", "a?x/b\n");
        row("class is no slash", "a[!y]x/b\n");
        row("leading **", "**/a.js\n");
        row("leading ** folder", "**/build/\n");
        row("leading ** with more", "**/lib/a.js\n**/d/x\n");
        row("trailing **", "lib/**\n");
        row("trailing ** of a deep folder", "d/d/d/**\n");
        row("middle **", "a/**/b\n");
        row("middle ** folders only", "a/**/b/\n");
        row("** at both ends", "**/d/**/x\n");
        row("** before an escaped slash", "d/**\\/x\n");
        row("** alone", "**\n");
        row("** folders", "**/\n");
        row("/** everything", "/**\n");
        row("**/** everything", "**/**\n");
        row("stars glued to a name", "a**\n**a\n");
        row("stars glued after a slash", "a/**b\n");
        row("stars glued before a slash", "**b/**\n");
        row("three stars", "***\n");
        row("class", "[abc]\n");
        row("range", "ab[c-z]\n");
        row("negated range", "ab[!c-z]\n");
        row("caret negates", "ab[^c]\n");
        row("bracket first", "[]]\nx[]]\n");
        row("negated bracket first", "a[!]]\n");
        row("bracket and dash", "ab[]-]\n");
        row("dash first and last", "a[-]\n[a-]\na[-b]\n");
        row("dash after a range", "ab[a-c-e]\n");
        row("reversed range", "ab[z-a]\n");
        row("named classes", "a[[:digit:]]\na[[:upper:]]\n[[:punct:]]*\n");
        row("more named classes", "[[:alpha:]][[:space:]]b\n[[:xdigit:]][[:lower:]]c\n");
        row("unknown named class", "[[:foo:]]*\n");
        row("colon without close", "a[[:]b]\n");
        row("unclosed bracket", "[ab\n");
        row("lone bracket", "[\n");
        row("empty brackets", "[]\n");
        row("escape in class", "a[\\]]\nab[\\-]\n");
        row("escaped range end", "ab[a-\\z]\n");
        row("case matters", "ab\nREADME.MD\n");
        row("dot files", ".*\n");
        row("negation", "*.js\n!a.js\n");
        row("negation of a path", "*.js\n!lib/a.js\n");
        row("last match wins", "*.js\n!a.js\na.js\n");
        row("a later exclude wins", "!a.js\n*.js\n");
        row("re-include a folder", "lib/\n!lib/\n");
        row("only folders and scripts", "*\n!*/\n!*.js\n");
        row("several rounds", "a*\n!ab*\nabc\n");
        row("negated folder pattern", "*\n!*/\n");
        row("bang alone", "!\n*.py\n");
        row("CRLF", "a.js\r\nlib/\r\n# x\r\n\r\n");
        // Built from a QChar: QString::fromUtf8() would drop it before the rules see it.
        row("byte order mark", QChar(0xFEFF) + QString("a.js\n"));
        row("no final newline", "main.py\nb.js");
        row("slash alone", "/\n//\n");
        // Naive backtracking needs far longer than any test run on these.
        row("many stars, no match", "*a*a*a*a*a*a*a*a*a*a*a*a*b\n");
        row("many stars, late match", "*a*a*a*a*a*a*a*a*a*a*a*a*a*ab\n");
        row("many ** , no match", "**/**/**/**/**/**/**/**/**/**/y\n");
        row("many ** , deep match", "d/**/**/**/**/**/**/**/**/**/**/x\n");
        row("many stars across folders", "d/*d*/*d*/*/**/**/*d*/**/*x\n");
    }
    void same_as_git()
    {
        QFETCH(QString, patterns);
        const QStringList paths = tree_paths();
        QHash<QString, IgnoreRules::Verdict> git;
        ask_git(patterns, paths, &git);
        if (QTest::currentTestFailed())
            return;

        const IgnoreRules rules(patterns);
        QStringList mismatches;
        int compared = 0;
        for (const QString& path : paths) {
            bool shadowed = false;
            for (int slash = path.indexOf('/'); slash >= 0 && slash + 1 < path.size();
                 slash = path.indexOf('/', slash + 1))
                shadowed = shadowed || git.value(path.left(slash + 1)).ignored;
            if (shadowed) {
                ++shadowed_;
                continue;
            }
            ++compared;
            const IgnoreRules::Verdict ours = rules.verdict(git_path(path), path.endsWith('/'));
            const IgnoreRules::Verdict theirs = git.value(path);
            if (ours.ignored != theirs.ignored || ours.line != theirs.line)
                mismatches << QString("%1: ours %2 (line %3), git %4 (line %5)")
                                  .arg(path)
                                  .arg(ours.ignored)
                                  .arg(ours.line)
                                  .arg(theirs.ignored)
                                  .arg(theirs.line);
        }
        compared_ += compared;
        QVERIFY(compared > 0);
        QVERIFY2(mismatches.isEmpty(), qPrintable(mismatches.join('\n')));
    }

    // Each row: git's answer for the path in the tree, and the builder's, which
    // asks about a folder by its path and about a file by its bare name alone.
    void differs_from_git_data()
    {
        QTest::addColumn<QString>("patterns");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("git_ignores");
        QTest::addColumn<bool>("we_ignore");
        const auto row = [](const char* name, const QString& patterns, const QString& path,
                            bool git_ignores, bool we_ignore) {
            QTest::newRow(name) << patterns << path << git_ignores << we_ignore;
        };
        row("a file pattern with a folder names no file", "lib/a.js", "lib/a.js", true, false);
        row("nor with a star for the folder", "*/a.js", "lib/a.js", true, false);
        row("trailing ** leaves the files", "lib/**", "lib/a.js", true, false);
        row("an anchored file pattern applies in every folder", "/a.js", "lib/a.js", false, true);
        row("files are not judged by their folder", "out/", "out/o.txt", true, false);
        row("a folder inside an ignored one can come back", "out/\n!out/keep/", "out/keep/", true,
            false);
        row("so can a file", "*.txt\nout/\n!k.txt", "out/keep/k.txt", true, false);
        // git lets "**" right after a literal start cross folders, though it is
        // no whole path component.
        row("stars glued to a name stay in one folder", "foo**/baz/", "foox/y/baz/", true, false);
        // git matches bytes of UTF-8.
        row("? is one character", "?.txt", non_ascii_name, false, true);
    }
    void differs_from_git()
    {
        QFETCH(QString, patterns);
        QFETCH(QString, path);
        QFETCH(bool, git_ignores);
        QFETCH(bool, we_ignore);
        QVERIFY(git_ignores != we_ignore);
        QHash<QString, IgnoreRules::Verdict> git;
        ask_git(patterns, {path}, &git);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(git.value(path).ignored, git_ignores);

        const IgnoreRules rules(patterns);
        const bool ours =
            path.endsWith('/') ? rules.ignores_folder(path) : rules.ignores_file(bare_name(path));
        QCOMPARE(ours, we_ignore);
    }

    // The builder's questions: a folder ends with "/" ("./" is the program
    // folder), anything else is a bare file name.
    void builder_questions_data()
    {
        QTest::addColumn<QString>("patterns");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("ignored");
        const auto row = [](const char* name, const QString& patterns, const QString& path,
                            bool ignored) { QTest::newRow(name) << patterns << path << ignored; };
        row("a file name, anywhere", "a.js", "a.js", true);
        row("a file pattern with a folder", "lib/a.js", "a.js", false);
        row("leading ** matches no folder", "**/a.js", "a.js", true);
        row("folder pattern, top", "build/", "build/", true);
        row("folder pattern, nested", "build/", "src/build/", true);
        row("folder pattern, a file of that name", "build/", "build", false);
        row("anchored folder, top", "/build/", "build/", true);
        row("anchored folder, nested", "/build/", "src/build/", false);
        row("nested folder by its name", "util/", "lib/util/", true);
        row("folder path with a leading ./", "lib/", "./lib/", true);
        row("skipped folder", "out/\n!out/keep/", "out/", true);
        row("its re-included subfolder", "out/\n!out/keep/", "out/keep/", false);
        row("* spares the program folder", "*", "./", false);
        row("** spares the program folder", "**", "./", false);
        row("*/ spares the program folder", "*/", "./", false);
        row("*/ takes the others", "*/", "lib/", true);
        row("trailing spaces", "lib/   ", "lib/", true);
        row("escaped trailing space", "lib\\ ", "lib /", true);
        row("escaped trailing space, plain name", "lib\\ ", "lib/", false);
        row("CRLF, file", "a.js\r\nlib/\r\n", "a.js", true);
        row("CRLF, folder", "a.js\r\nlib/\r\n", "lib/", true);
        row("unclosed bracket matches nothing", "[ab", "[ab", false);
        row("closed bracket", "[ab]", "a", true);
        row("re-included file", "*.js\n!a.js", "a.js", false);
        row("its sibling", "*.js\n!a.js", "b.js", true);
    }
    void builder_questions()
    {
        QFETCH(QString, patterns);
        QFETCH(QString, path);
        QFETCH(bool, ignored);
        const IgnoreRules rules(patterns);
        const bool answer =
            path.endsWith('/') ? rules.ignores_folder(path) : rules.ignores_file(path);
        QCOMPARE(answer, ignored);
    }
};

QTEST_APPLESS_MAIN(TestIgnoreRules)
#include "test_ignore_rules.moc"
