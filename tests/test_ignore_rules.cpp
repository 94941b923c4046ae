// Ignore rules in Git's syntax: the matcher against git itself on a tree of
// real folders and files, then the archive builder's way of asking.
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
    // The names are split at spaces, so those that hold a space or another blank character are
    // added separately below. Many look like patterns (*, [ab], #notes, !important) so that
    // escaped and unescaped forms can be told apart.
    QStringList paths =
        QString("a.js ba.js b.js main.py main.pyc README.md keep.txt foo.txt build.log build/ "
                "build/out.o src/ src/build/ src/build.c src/build/x.o src/logs logs/ "
                "logs/today.log doc/ doc/README.md doc/build/ src/lib/ src/lib/deep/ "
                "src/lib/deep/a.js lib/ lib/a.js lib/util/ lib/util/a.js lib/util/ba.js "
                "lib/util/b.txt lib/bq/ lib/bq/z .hidden lib/.hidden a/ a/b/ a/b/c/ a/b/c/d.txt "
                "a/x/ a/x/b/ a/x/b/y a/xb/ a/b.txt foo/ foo/bar foox/ foox/y/ foox/y/bar "
                "foox/y/baz/ out/ out/keep/ out/keep/k.txt out/o.txt #notes !important * "
                "star*name starXname trail a\\b [ab] [ab a?b abc abd abz ab- ab] aB a1 a- - ] x] "
                "^x b d/d/a d/dx secrets/ secrets/readme.txt secrets/prod/ secrets/prod/key.pem "
                "node_modules/ node_modules/x/ node_modules/x/index.js src/node_modules/ "
                "src/node_modules/y.js build/sub/ build/sub/deep.o foo/baz/ foobaz/ foox/baz")
            .split(' ');
    paths += QStringList{"trail ", "a b", "a\tb", "a\vb", "a\fb"};
    // Two bytes each in UTF-8, as git matches them.
    paths += QStringList{"\u00e9.txt", "\u00fc/", "\u00fc/\u00e4.txt", "\u00fc/b.txt"};
    // Builds d/, d/d/ and so on to 16 levels, adding each level as a path of its own, then a file
    // x at the bottom.
    QString deep;
    for (int depth = 0; depth < 16; ++depth) {
        deep += "d/";
        paths << deep;
    }
    paths += QStringList{deep + "x", QString(64, 'a'), QString(64, 'a') + "b"};
    return paths;
}

// Git is given a folder without its slash and finds out from the real tree that it is one. Its
// answer echoes the path in this form, so the same function serves for the question and for
// checking the reply.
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

    // git's answers for `paths` under a .gitignore holding `patterns`, from
    // one `check-ignore` call: the deciding line, its sign, 0 for none.
    void ask_git(const QString& patterns, const QStringList& paths,
                 QHash<QString, IgnoreRules::Verdict>* verdicts)
    {
        // Truncating replaces the rules of the previous row, and the file is closed so that they
        // are on disk before git starts.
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
        // -z separates names by zero bytes, so tabs and other odd characters need no quoting. -v
        // names the deciding line, and -n adds a record for paths without a match, which keeps
        // records and questions in step. --no-index leaves the index out of the decision.
        git.start("git", {"check-ignore", "--no-index", "--stdin", "-z", "-v", "-n"});
        QVERIFY(git.waitForStarted());
        git.write(input);
        // Git reads names until its input ends; with the channel left open it would go on waiting
        // until the timeout.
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
        // Each record has four fields that end in a zero byte, so the split leaves one empty piece
        // after the last: 3 paths give 13 fields.
        QCOMPARE(fields.size(), 4 * paths.size() + 1);
        for (int i = 0; i < paths.size(); ++i) {
            const QByteArray* record = &fields[4 * i];
            // Answers are matched to questions by position, so this makes sure that record i
            // really belongs to path i.
            QCOMPARE(QString::fromUtf8(record[3]), git_path(paths[i]));
            IgnoreRules::Verdict verdict;
            if (!record[2].isEmpty()) {
                // Another source would mean that rules from outside the row took part, and its
                // line numbers would mean nothing here.
                QCOMPARE(record[0], QByteArray(".gitignore"));
                verdict.line = record[1].toInt();
                // Git prints the pattern as written, so a leading ! marks a line that brings the
                // path back. An escaped one starts with a backslash and counts as an ordinary
                // pattern.
                verdict.ignored = !record[2].startsWith('!');
            }
            // A path without a match keeps the default verdict, which same_as_git compares with
            // ours in the same way.
            verdicts->insert(paths[i], verdict);
        }
    }

    QProcessEnvironment git_environment() const
    {
        // No user, system or inherited repository setting may add rules.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Removal has to come before the inserts below, since two of the names set there start
        // with GIT_ as well. An inherited GIT_DIR, for one, would send git to another repository.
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
        // git init may copy a template to this file. It is a second source of rules, so it goes.
        if (exclude.exists())
            QVERIFY(exclude.remove());

        // The tree is built once and shared by the rows; between them .gitignore is the one file
        // that changes. It has to be real because git looks on disk to tell a folder from a file.
        const QDir root(repo_.path());
        const QStringList paths = tree_paths();
        for (const QString& path : paths) {
            if (path.endsWith('/')) {
                QVERIFY(root.mkpath(path));
                continue;
            }
            // A file may be listed before its folder, as d/d/a is, so the parent is made first.
            // For a name at the top the parent is ".", which exists already.
            QVERIFY(root.mkpath(QFileInfo(path).path()));
            QFile file(root.filePath(path));
            // Opening for writing creates the file; it stays empty, as the rules look at names and
            // not at contents.
            QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
        }
    }

    void cleanupTestCase() { qInfo("compared with git: %d path verdicts", compared_); }

    // Every tree path under each set of patterns, against git: whether it is
    // ignored and by which line, for a path inside an ignored folder too.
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
        // The space belongs to the pattern, so the file #notes must not match.
        row("space before # is no comment", " #notes\n");
        row("trailing spaces", "a.js   \nlogs/  \n");
        row("trailing tab kept", "a.js\t\n");
        row("escaped trailing space", "trail\\ \n");
        // The backslash saves the space right after it, and the three spaces beyond are dropped.
        // What remains matches the name "trail " and not "trail".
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
        // If ? could stand for a slash, this would match a/x/b. The next row asks the same of a
        // negated class, which a slash would otherwise satisfy.
        row("question mark is no slash", "a?x/b\n");
        row("class is no slash", "a[!y]x/b\n");
        row("leading **", "**/a.js\n");
        row("leading ** folder", "**/build/\n");
        row("leading ** with more", "**/lib/a.js\n**/d/x\n");
        row("trailing **", "lib/**\n");
        row("trailing ** of a deep folder", "d/d/d/**\n");
        // The middle ** may stand for no folder at all, so both a/b and a/x/b match.
        row("middle **", "a/**/b\n");
        row("middle ** folders only", "a/**/b/\n");
        row("** at both ends", "**/d/**/x\n");
        row("** before an escaped slash", "d/**\\/x\n");
        row("** alone", "**\n");
        row("** folders", "**/\n");
        row("/** everything", "/**\n");
        row("**/** everything", "**/**\n");
        row("stars glued to a name", "a**\n**a\n");
        // With a letter right behind them the two stars act as one: a/b and a/xb match, a/x/b does
        // not.
        row("stars glued after a slash", "a/**b\n");
        row("stars glued before a slash", "**b/**\n");
        row("three stars", "***\n");
        row("class", "[abc]\n");
        row("range", "ab[c-z]\n");
        row("negated range", "ab[!c-z]\n");
        row("caret negates", "ab[^c]\n");
        // A ] directly after the opening bracket is a member and doesn't close the class, so these
        // match the names ] and x].
        row("bracket first", "[]]\nx[]]\n");
        row("negated bracket first", "a[!]]\n");
        row("bracket and dash", "ab[]-]\n");
        row("dash first and last", "a[-]\n[a-]\na[-b]\n");
        // Once a-c is complete, the next dash stands for itself, so the members are a, b, c, - and
        // e: abc and ab- match, abd does not.
        row("dash after a range", "ab[a-c-e]\n");
        row("reversed range", "ab[z-a]\n");
        row("named classes", "a[[:digit:]]\na[[:upper:]]\n[[:punct:]]*\n");
        row("more named classes", "[[:alpha:]][[:space:]]b\n[[:xdigit:]][[:lower:]]c\n");
        // The tree has a and b with a space, a tab, a vertical tab and a form feed between them.
        // C's isspace takes all four, but git's own table decides here.
        row("space is git's", "a[[:space:]]b\n");
        row("blank and cntrl", "a[[:blank:]]b\n[[:alpha:]][[:cntrl:]]b\n");
        row("unknown named class", "[[:foo:]]*\n");
        row("colon without close", "a[[:]b]\n");
        // The tree holds a file named [ab, so falling back to plain text for the unclosed class
        // would show up as a mismatch.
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
        // The name of 64 a's must fail and the same name with a b after it must match, so a
        // matcher can't save time by giving up early.
        row("many stars, late match", "*a*a*a*a*a*a*a*a*a*a*a*a*a*ab\n");
        row("many ** , no match", "**/**/**/**/**/**/**/**/**/**/y\n");
        // The file at the bottom lies 16 folders deep, and the folders can be shared out among the
        // ** parts in a great many ways.
        row("many ** , deep match", "d/**/**/**/**/**/**/**/**/**/**/x\n");
        row("many stars across folders", "d/*d*/*d*/*/**/**/*d*/**/*x\n");
        row("folders take their subfolders along", "build/\nnode_modules/\nsecrets/\n");
        row("an anchored folder takes its subfolders along", "/secrets/\n/src/\n");
        row("a folder by a path pattern", "secrets/prod/\nsrc/node_modules/\n");
        row("nothing inside an ignored folder comes back",
            "secrets/\n!secrets/prod/\n!secrets/prod/key.pem\n!key.pem\n!*\n");
        row("a re-included folder, its contents judged on their own", "*\n!secrets/\n");
        row("a file path names one file", "lib/a.js\nsecrets/prod/key.pem\n");
        row("an anchored file", "/a.js\n/index.js\n");
        row("one folder, any name", "*/a.js\n*/*/index.js\n");
        row("everything in a folder", "lib/**\nsecrets/**\n!secrets/prod/\n");
        row("ignored folder, re-included subfolder", "out/\n!out/keep/\n");
        row("ignored folder, re-included file", "*.txt\nout/\n!k.txt\n");
        row("folder contents, re-included subfolder", "out/*\n!out/keep/\n");
        row("** right after the literal start", "foo**/baz/\nfoo**/baz\n");
        row("** right after a longer literal start", "foox**/bar\n");
        row("** after a wildcard stays in one folder", "fo?**/baz/\nf[o]o**/bar\n");
        row("** after an escape stays in one folder", "fo\\o**/bar\n");
        row("? is one byte of UTF-8", "?.txt\n\u00fc/?.txt\n");
        row("?? takes a two-byte character", "??.txt\n");
        row("classes take bytes", "[\u00e9][\u00e9].txt\n[!a]?.txt\n");
        row("named classes take no byte above ASCII", "[[:alpha:]]*.txt\n[[:print:]]?.txt\n");
        row("a range up to a two-byte character", "[\u00e0-\u00ff]*\n");
        row("a non-ASCII folder and file", "\u00fc/\n\u00e4.txt\n");
        row("a non-ASCII name after *", "*\u00e4.txt\n");
    }
    void same_as_git()
    {
        QFETCH(QString, patterns);
        const QStringList paths = tree_paths();
        QHash<QString, IgnoreRules::Verdict> git;
        ask_git(patterns, paths, &git);
        // Without this, a failure to ask git would be followed by a comparison with missing
        // answers and a misleading list of mismatches.
        if (QTest::currentTestFailed())
            return;

        const IgnoreRules rules(patterns);
        QStringList mismatches;
        int compared = 0;
        for (const QString& path : paths) {
            ++compared;
            // Our matcher does not look at the disk, so it is told whether the path is a folder,
            // which git works out from the tree.
            const IgnoreRules::Verdict ours = rules.verdict(git_path(path), path.endsWith('/'));
            const IgnoreRules::Verdict theirs = git.value(path);
            // The line is compared as well as the answer, so a right answer reached through the
            // wrong pattern still fails. Mismatches are gathered first, and one failure then shows
            // the whole pattern of errors.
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

    // The builder's questions, both by relative path: a folder ends with "/"
    // ("./" is the program folder), anything else is a file.
    void builder_questions_data()
    {
        QTest::addColumn<QString>("patterns");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("ignored");
        const auto row = [](const char* name, const QString& patterns, const QString& path,
                            bool ignored) { QTest::newRow(name) << patterns << path << ignored; };
        row("a file name, top", "a.js", "a.js", true);
        row("a file name, in any folder", "a.js", "lib/util/a.js", true);
        row("a file name, not a prefix", "a.js", "lib/ba.js", false);
        row("a file path, that file", "lib/a.js", "lib/a.js", true);
        row("a file path, not the same name elsewhere", "lib/a.js", "src/lib/a.js", false);
        // The slash ties the pattern to the top but does not make it a suffix or a bare name:
        // neither src/lib/a.js nor a.js is meant.
        row("a file path, not the bare name", "lib/a.js", "a.js", false);
        row("an anchored file, top", "/a.js", "a.js", true);
        row("an anchored file, not nested", "/a.js", "lib/a.js", false);
        row("leading ** matches no folder", "**/a.js", "a.js", true);
        row("leading ** matches folders", "**/a.js", "lib/util/a.js", true);
        row("file path with a leading ./", "lib/a.js", "./lib/a.js", true);
        row("folder pattern, top", "build/", "build/", true);
        row("folder pattern, nested", "build/", "src/build/", true);
        row("folder pattern, a file of that name", "build/", "build", false);
        row("folder pattern, a file inside", "build/", "build/out.o", true);
        // The file matches no pattern itself; it is out because secrets/ above it is, so the
        // answer has to take the parent folders into account.
        row("folder pattern, a file two levels down", "secrets/", "secrets/prod/key.pem", true);
        row("folder pattern, a subfolder", "node_modules/", "node_modules/x/", true);
        row("folder pattern, a nested folder's file", "node_modules/", "src/node_modules/y.js",
            true);
        row("anchored folder, top", "/build/", "build/", true);
        row("anchored folder, nested", "/build/", "src/build/", false);
        row("anchored folder, a file beneath", "/build/", "build/sub/deep.o", true);
        row("nested folder by its name", "util/", "lib/util/", true);
        row("folder path with a leading ./", "lib/", "./lib/", true);
        row("skipped folder", "out/\n!out/keep/", "out/", true);
        row("its re-included subfolder stays out", "out/\n!out/keep/", "out/keep/", true);
        row("a re-included file stays out", "out/\n!out/keep/k.txt", "out/keep/k.txt", true);
        row("folder contents, a subfolder comes back", "out/*\n!out/keep/", "out/keep/", false);
        row("folder contents, its file too", "out/*\n!out/keep/", "out/keep/k.txt", false);
        row("folder contents, the others", "out/*\n!out/keep/", "out/o.txt", true);
        // The program folder holds all the rest, so ignoring it would leave nothing to pack, even
        // under patterns that match any name.
        row("* spares the program folder", "*", "./", false);
        row("** spares the program folder", "**", "./", false);
        row("*/ spares the program folder", "*/", "./", false);
        row("*/ takes the others", "*/", "lib/", true);
        row("*/ takes the files in them", "*/", "lib/a.js", true);
        row("*/ spares the top files", "*/", "a.js", false);
        row("trailing spaces", "lib/   ", "lib/", true);
        // The escaped space is part of the name, so the folder "lib " is ignored and, in the next
        // row, "lib" is not.
        row("escaped trailing space", "lib\\ ", "lib /", true);
        row("escaped trailing space, plain name", "lib\\ ", "lib/", false);
        row("CRLF, file", "a.js\r\nlib/\r\n", "a.js", true);
        row("CRLF, folder", "a.js\r\nlib/\r\n", "lib/", true);
        row("unclosed bracket matches nothing", "[ab", "[ab", false);
        row("closed bracket", "[ab]", "a", true);
        row("re-included file", "*.js\n!a.js", "a.js", false);
        row("its sibling", "*.js\n!a.js", "b.js", true);
        row("** after the literal start crosses folders", "foo**/baz/", "foox/y/baz/", true);
        row("** after the literal start may match nothing", "foo**/baz/", "foobaz/", true);
        row("? is one byte", "?.txt", "\u00e9.txt", false);
        row("?? is a two-byte character", "??.txt", "\u00e9.txt", true);
    }
    void builder_questions()
    {
        QFETCH(QString, patterns);
        QFETCH(QString, path);
        QFETCH(bool, ignored);
        const IgnoreRules rules(patterns);
        // The slash picks the question, so a row's path must be written as the kind of thing it
        // means: under build/, the path "build" is a file and is kept.
        const bool answer =
            path.endsWith('/') ? rules.ignores_folder(path) : rules.ignores_file(path);
        QCOMPARE(answer, ignored);
    }
};

// No application object is made: the waitFor calls of QProcess block on their own and need no
// event loop.
QTEST_APPLESS_MAIN(TestIgnoreRules)
#include "test_ignore_rules.moc"
