// Which program log lines the monitor shows at each level, and the coloured
// pieces each shown line is written as.
#include "logs/monitor_filter.h"

#include <QDateTime>
#include <QtTest>

namespace
{

// The order carries meaning: a chosen level also covers the entries after it, and the first entry
// covers all lines. The position of an entry is also its bit in level_bits, so "info" is bit 1,
// "warn" bit 2 and "error" bit 3.
const QStringList standard_levels{"all output", "info", "warn", "error"};
// A fixed stamp that monitor_pieces is given as text, so the expected pieces don't depend on the
// clock.
const QString stamp = QStringLiteral("07:08:09.123456");

QString color_name(LogColor color)
{
    switch (color) {
    case LogColor::Green:
        return "green";
    case LogColor::Blue:
        return "blue";
    case LogColor::Yellow:
        return "yellow";
    case LogColor::Orange:
        return "orange";
    case LogColor::Red:
        return "red";
    case LogColor::Text:
        return "text";
    }
    // Reached only by a value outside the enumerators above. The switch has no default, so a
    // compiler that checks switches can point out a colour that was added and not named here.
    return "?";
}

// "colour:text" for each piece, so that a mismatch reads as the pane would.
QStringList described(const LogPieces& pieces)
{
    QStringList out;
    for (const LogPiece& piece : pieces)
        out << color_name(piece.color) + ':' + piece.text;
    return out;
}

} // namespace

// The slots follow a line through the monitor: reading the notification, cutting its text,
// choosing by level, then stamping and colouring. Choosing is tested twice, from the text of the
// line and from bits worked out beforehand.
class TestMonitorFilter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void filter_data();
    void filter();
    // Shares the rows of filter(), so a case added there is checked on both paths and the two
    // cannot drift apart.
    void filter_by_level_bits_data() { filter_data(); }
    void filter_by_level_bits();
    void level_bits_data();
    void level_bits();
    void search_words_run_from_the_level_to_the_end();
    void line_text_cut_keeps_its_end_data();
    void line_text_cut_keeps_its_end();
    void pieces_data();
    void pieces();
    void time_stamp_data();
    void time_stamp();
    void log_notification_data();
    void log_notification();
};

// A line is shown when it holds the upper-case word of the chosen level or of a later one. At
// "warn" the words are WARN and ERROR, so "[INFO] started" has neither and is hidden.
void TestMonitorFilter::filter_data()
{
    QTest::addColumn<QStringList>("levels");
    QTest::addColumn<QString>("level");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("shown");

    const QStringList std = standard_levels;
    // WARNING is shown because it contains WARN; the words are searched as plain parts of the
    // line, not as whole words.
    QTest::newRow("WARNING at warn") << std << "warn"
                                     << "[WARNING] slow" << true;
    QTest::newRow("INFO only, hidden at warn") << std << "warn"
                                               << "[INFO] started" << false;
    QTest::newRow("ERROR at warn") << std << "warn"
                                   << "[ERROR] failed" << true;
    QTest::newRow("INFO at info") << std << "info"
                                  << "[INFO] started" << true;
    QTest::newRow("WARN at error") << std << "error"
                                   << "[WARN] slow" << false;
    // The bracketed level does not decide alone. ERROR appears further on in the text, and that is
    // enough to show an [INFO] line at "error".
    QTest::newRow("[INFO] then an ERROR word, at error") << std << "error"
                                                         << "[INFO] an ERROR was cleared" << true;
    QTest::newRow("a word holding INFO") << std << "info"
                                         << "INFORMATION only" << true;
    // The search respects case: "info" in small letters is not INFO. Only the first level, which
    // looks for no word, shows such a line.
    QTest::newRow("lower case at info") << std << "info"
                                        << "[info] started" << false;
    QTest::newRow("lower case at error") << std << "error"
                                         << "error: failed" << false;
    QTest::newRow("lower case at all output") << std << "all output"
                                              << "[info] started" << true;
    QTest::newRow("no level at all output") << std << "all output"
                                            << "plain" << true;
    // An empty line contains no word, so it shows at "all output" and is hidden at "info".
    QTest::newRow("empty at all output") << std << "all output"
                                         << "" << true;
    QTest::newRow("empty at info") << std << "info"
                                   << "" << false;
    // A level missing from the list has no position to start from, so the filter falls back to
    // showing everything and not to hiding everything.
    QTest::newRow("level not listed shows all") << std << "verbose"
                                                << "plain" << true;
    // Rank comes from the list and not from the words. Here "warn" stands after "error", so
    // choosing "error" looks for ERROR and WARN, and a line that the standard list hides is shown.
    QTest::newRow("own list: later entries count")
        << QStringList{"all output", "error", "warn"} << "error"
        << "[WARN] slow" << true;
}

void TestMonitorFilter::filter()
{
    QFETCH(QStringList, levels);
    QFETCH(QString, level);
    QFETCH(QString, line);
    QFETCH(bool, shown);
    QCOMPARE(MonitorFilter(levels, level).shows(line), shown);
}

// The bits a line gets when it comes choose it as its text would.
void TestMonitorFilter::filter_by_level_bits()
{
    QFETCH(QStringList, levels);
    QFETCH(QString, level);
    QFETCH(QString, line);
    QFETCH(bool, shown);
    // The leading :: is needed: inside this class the slot level_bits() hides the free function of
    // the same name.
    QCOMPARE(MonitorFilter(levels, level).shows(::level_bits(levels, line)), shown);
}

// The word of the entry at position n sets bit n. Bit 0 belongs to the first entry and stays clear
// in these rows, as that level needs no word to show a line.
void TestMonitorFilter::level_bits_data()
{
    QTest::addColumn<QStringList>("levels");
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("bits");

    QTest::newRow("none") << standard_levels << "plain" << 0;
    QTest::newRow("INFO") << standard_levels << "[INFO] x" << 0b0010;
    QTest::newRow("WARNING holds WARN") << standard_levels << "WARNING" << 0b0100;
    // INFO gives bit 1 and ERROR bit 3, which together are 0b1010. A line keeps every level it
    // mentions, not just the first or the highest.
    QTest::newRow("INFO and ERROR") << standard_levels << "[INFO] an ERROR" << 0b1010;
    QTest::newRow("lower case is none") << standard_levels << "info warn error" << 0;
    // Nine entries, but only positions 0 to 7 have a bit. "H" is at position 8 and adds nothing,
    // "G" at 7 gives 0b10000000 and "A" at 1 gives 0b10.
    QTest::newRow("beyond eight words, no bit")
        << QStringList{"all output", "a", "b", "c", "d", "e", "f", "g", "h"} << "H G A"
        << 0b10000010;
}

void TestMonitorFilter::level_bits()
{
    QFETCH(QStringList, levels);
    QFETCH(QString, line);
    QFETCH(int, bits);
    QCOMPARE(int(::level_bits(levels, line)), bits);
}

void TestMonitorFilter::line_text_cut_keeps_its_end_data()
{
    QTest::addColumn<QByteArray>("log");
    QTest::addColumn<QString>("kept");

    // Taken from the constant, so the rows stay right at the edge when the limit changes.
    const int cut = int(max_monitor_line_characters);
    const QByteArray longest(cut, 'x');
    // The five more characters are the "yyyyy" that the longer rows append; the line end is not
    // among them.
    const QString cut_note = QString(cut, 'x') + "... (5 more characters)";
    QTest::newRow("short, ended") << QByteArray("[INFO] a\n") << "[INFO] a\n";
    QTest::newRow("short, unended") << QByteArray("[INFO] a") << "[INFO] a";
    // The line end does not count towards the limit, whether it is LF or CR LF, so a line of
    // exactly the longest length is kept whole.
    QTest::newRow("longest, ended, whole") << longest + "\n" << QString(longest) + "\n";
    QTest::newRow("longest, CR LF, whole") << longest + "\r\n" << QString(longest) + "\r\n";
    // The cut takes characters from the text but puts the line end back after the note. Without it
    // the next line would run on in the same row.
    QTest::newRow("longer, ended: the end kept after the note") << longest + "yyyyy\n"
                                                                << cut_note + "\n";
    QTest::newRow("longer, CR LF kept") << longest + "yyyyy\r\n" << cut_note + "\r\n";
    QTest::newRow("longer, unended") << longest + "yyyyy" << cut_note;
    // Only the last of the five line feeds is the end of the line. The other four are text beyond
    // the limit, hence "4 more characters" and a single line feed after the note.
    QTest::newRow("line ends inside are text") << longest + "\n\n\n\n\n"
                                               << QString(longest) + "... (4 more characters)\n";
    // Each of these characters takes two bytes in UTF-8, so the log has twice as many bytes as the
    // limit allows characters and still must not be cut.
    QTest::newRow("characters, not bytes") << QString(cut, QChar(0xe9)).toUtf8() + "\n"
                                           << QString(cut, QChar(0xe9)) + "\n";
}

void TestMonitorFilter::line_text_cut_keeps_its_end()
{
    QFETCH(QByteArray, log);
    QFETCH(QString, kept);
    // The view only points into `log`, which lives until the end of this function. Its size is
    // passed along, so the text needs no terminating null.
    QCOMPARE(monitor_line_text(std::string_view(log.constData(), std::size_t(log.size()))), kept);
}

// The list is empty for the first level because there is nothing to look for: all lines are shown.
void TestMonitorFilter::search_words_run_from_the_level_to_the_end()
{
    QCOMPARE(MonitorFilter(standard_levels, "warn").search_words(), (QStringList{"WARN", "ERROR"}));
    QVERIFY(MonitorFilter(standard_levels, "all output").search_words().isEmpty());
}

void TestMonitorFilter::pieces_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("show_name");
    QTest::addColumn<QStringList>("expected");

    // The two spaces after the stamp belong to the green piece and are there even when nothing
    // follows.
    const QString ts = "green:" + stamp + "  ";
    const QString name = "blue:- pump-1 - ";
    // A marker is written as three pieces, so that the brackets and the word can differ in colour.
    // The closing bracket of INFO and WARN carries an extra space, that of ERROR does not; the
    // line's own space stays in the text piece after it.
    const QStringList info{"yellow:[", "yellow:INFO", "yellow:] "};
    const QStringList warn{"yellow:[", "orange:WARN", "yellow:] "};
    const QStringList error{"yellow:[", "red:ERROR", "yellow:]"};

    QTest::newRow("info") << "[INFO] started" << false
                          << QStringList{ts} + info + QStringList{"text: started"};
    QTest::newRow("info with name")
        << "[INFO] started" << true << QStringList{ts, name} + info + QStringList{"text: started"};
    // Text in front of the marker takes the colour of the piece before it: green after the stamp,
    // blue when a name is shown.
    QTest::newRow("text before warn, green")
        << "2024-01-01 [WARN] slow\n"
        << false << QStringList{ts, "green:2024-01-01 "} + warn + QStringList{"text: slow\n"};
    QTest::newRow("text before warn, blue with name")
        << "2024-01-01 [WARN] slow\n"
        << true << QStringList{ts, name, "blue:2024-01-01 "} + warn + QStringList{"text: slow\n"};
    QTest::newRow("error: no padding")
        << "[ERROR]failed" << false << QStringList{ts} + error + QStringList{"text:failed"};
    QTest::newRow("[INFO] then an ERROR word")
        << "[INFO] an ERROR was cleared" << false
        << QStringList{ts} + info + QStringList{"text: an ERROR was cleared"};
    // [INFO] wins although [ERROR] stands before it, so markers are tried in a fixed order and not
    // by position. What comes before the split, the other marker included, stays one plain piece.
    QTest::newRow("[ERROR] before [INFO] splits at [INFO]")
        << "x [ERROR] y [INFO] z" << false
        << QStringList{ts, "green:x [ERROR] y "} + info + QStringList{"text: z"};
    QTest::newRow("[ERROR] before [INFO], with name")
        << "x [ERROR] y [INFO] z" << true
        << QStringList{ts, name, "blue:x [ERROR] y "} + info + QStringList{"text: z"};
    QTest::newRow("marker twice splits at the first")
        << "[WARN] a [WARN] b" << false << QStringList{ts} + warn + QStringList{"text: a [WARN] b"};
    // Nothing follows the marker, so no empty text piece is added.
    QTest::newRow("marker only") << "[WARN]" << false << QStringList{ts} + warn;
    // The marker needs its closing bracket right after the word. This line counts as a warning for
    // the filter but gets no coloured marker here.
    QTest::newRow("WARNING is no marker")
        << "[WARNING] slow" << false << QStringList{ts, "text:[WARNING] slow"};
    QTest::newRow("lower case is no marker")
        << "[info] started" << false << QStringList{ts, "text:[info] started"};
    // Markup characters pass through unchanged; the pieces hold plain text, not HTML.
    QTest::newRow("no marker") << "plain <b>&amp;" << false
                               << QStringList{ts, "text:plain <b>&amp;"};
    // An empty line still gets its stamp, and its name if asked for, but no text piece.
    QTest::newRow("empty") << "" << false << QStringList{ts};
    QTest::newRow("empty with name") << "" << true << QStringList{ts, name};
}

void TestMonitorFilter::pieces()
{
    QFETCH(QString, line);
    QFETCH(bool, show_name);
    QFETCH(QStringList, expected);
    // A missing id, not an empty one, is what leaves the name piece out.
    const std::optional<QString> id = show_name ? std::optional<QString>("pump-1") : std::nullopt;
    QCOMPARE(described(monitor_pieces(stamp, line, id)), expected);
}

void TestMonitorFilter::time_stamp_data()
{
    QTest::addColumn<QTime>("local");
    QTest::addColumn<int>("microseconds");
    QTest::addColumn<QString>("expected");
    // The milliseconds and microseconds form one six-digit fraction: 123 ms and 456 µs give
    // .123456.
    QTest::newRow("morning") << QTime(7, 8, 9, 123) << 456 << "07:08:09.123456";
    // The fraction is padded to six digits; without the zeros, 7 µs would read as .7, which is 700
    // ms.
    QTest::newRow("leading zeros") << QTime(0, 0, 0, 0) << 7 << "00:00:00.000007";
    QTest::newRow("24-hour, last microsecond")
        << QTime(23, 59, 59, 999) << 999 << "23:59:59.999999";
}

// QDateTime takes the date and time as local, and the stamp is expected in local time again, so
// the rows hold in whichever time zone the test runs.
void TestMonitorFilter::time_stamp()
{
    QFETCH(QTime, local);
    QFETCH(int, microseconds);
    QFETCH(QString, expected);
    // A winter date: no clock change anywhere near it.
    const qint64 ms = QDateTime(QDate(2024, 1, 15), local).toMSecsSinceEpoch();
    // The milliseconds come from QDateTime, which is no finer than that, so the microseconds have
    // to be added separately.
    const std::chrono::system_clock::time_point when{std::chrono::milliseconds(ms) +
                                                     std::chrono::microseconds(microseconds)};
    QCOMPARE(monitor_time_stamp(when), expected);
}

// The window's monitor and the command line read a "log" notification alike.
void TestMonitorFilter::log_notification_data()
{
    // In rows that are not read, the program and text columns are only fillers: the test returns
    // before it compares them.
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("read");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("text");

    // The line feed stays in the text, as the line's end is dealt with when it is cut, not when it
    // is read.
    QTest::newRow("line of a program")
        << R"({"method":"log","params":{"log":"a\n","programId":"pump"}})" << true << "pump"
        << "a\n";
    QTest::newRow("no program") << R"({"method":"log","params":{"log":"b"}})" << true << ""
                                << "b";
    // A null program reads the same as a missing one, as an empty id and not the word "null".
    QTest::newRow("null program") << R"({"method":"log","params":{"log":"b","programId":null}})"
                                  << true << ""
                                  << "b";
    // An id that is not text is still accepted and shown as JSON, so 42 becomes "42". The log
    // itself is stricter: a number there rejects the whole notification.
    QTest::newRow("number as program")
        << R"({"method":"log","params":{"log":"c","programId":42}})" << true << "42"
        << "c";
    QTest::newRow("object as program")
        << R"({"method":"log","params":{"log":"c","programId":{"x":1}}})" << true << R"({"x":1})"
        << "c";
    QTest::newRow("log not text") << R"({"method":"log","params":{"log":5}})" << false << ""
                                  << "";
    QTest::newRow("no log") << R"({"method":"log","params":{}})" << false << ""
                            << "";
    // The params or the message may be a list. Looking up a key in one throws in the JSON library,
    // so the type has to be checked first.
    QTest::newRow("params a list") << R"({"method":"log","params":["x"]})" << false << ""
                                   << "";
    QTest::newRow("no params") << R"({"method":"log"})" << false << ""
                               << "";
    QTest::newRow("not an object") << R"(["log"])" << false << ""
                                   << "";
}

void TestMonitorFilter::log_notification()
{
    QFETCH(QString, message);
    QFETCH(bool, read);
    QFETCH(QString, program);
    QFETCH(QString, text);
    const Json parsed = Json::parse(message.toStdString());
    const auto notification = read_log_notification(parsed);
    QCOMPARE(notification.has_value(), read);
    // Without a value there is nothing to compare, and reading through an empty optional would be
    // undefined.
    if (!read)
        return;
    QCOMPARE(notification->program_id, program);
    QCOMPARE(QString::fromUtf8(notification->text.data(), notification->text.size()), text);
}

QTEST_APPLESS_MAIN(TestMonitorFilter)
#include "test_monitor_filter.moc"
