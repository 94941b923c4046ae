// The store of log lines behind the panes: line ends, the line cut, bounds,
// colour spans, program ids, and the filtered rows with their text and Find.
#include "logs/line_store.h"

#include <QRandomGenerator>
#include <QtTest>

namespace
{

// Feeds small made-up appends to a LineStore and compares what it reads back, directly or through
// a LineFilter, with hand-written tables or a slower reference. The helpers turn short strings
// into appends and turn kept lines, spans and rows back into strings or vectors, so a failed
// comparison prints readably. Qt Test runs each slot named with _data first, then its partner once
// per table row. Each run builds its own store, so no state passes between rows. Where a filter is
// read after its store has changed, sync() has to come first, because the filter's rows are
// brought up to date there.
constexpr LineColor red = 0xffff0000;
constexpr LineColor green = 0xff00ff00;
// Two UTF-16 units and four UTF-8 bytes, so unit and byte counts differ; first(1) and sliced(1)
// give its two halves.
const QString smile = QStringLiteral("\U0001F600"); // a surrogate pair

// Each entry "levels|program|text" is one append of one piece.
void feed(LineStore& store, const QStringList& appends)
{
    for (const QString& entry : appends) {
        // Splitting "1|x|a|b" gives four parts; those from the third on are joined again, so the
        // text itself may hold "|". An empty program part asks for the id "", whose number is 0.
        const QStringList parts = entry.split(u'|');
        Q_ASSERT(parts.size() >= 3);
        const QString text = parts.mid(2).join(u'|');
        store.append({{text, pane_text_color}}, store.program_of(parts[1]),
                     static_cast<std::uint8_t>(parts[0].toUInt()));
    }
}

// Plain text appends with no levels nor program.
QStringList plain(const QStringList& texts)
{
    QStringList out;
    for (const QString& text : texts)
        out << "0||" + text;
    return out;
}

// Each kept line as its text and "$" (ended), "+" (wrapped) or "~" (open).
QStringList described(const LineStore& store)
{
    QStringList out;
    // Numbers start at first_number(), not at 0, once lines have been dropped or cleared;
    // end_number() is one past the newest line.
    for (auto n = store.first_number(); n < store.end_number(); ++n) {
        // A line is ended by a newline or wrapped by the cut, not both; the marks below rely on
        // that, as "$" would otherwise hide "+".
        Q_ASSERT(!(store.ended(n) && store.wrapped(n)));
        out << store.text(n) + (store.ended(n) ? "$" : store.wrapped(n) ? "+" : "~");
    }
    return out;
}

// Writes spans as "start+length:colour" in hex, so red "ab" then green "cde" gives "0+2:ffff0000
// 2+3:ff00ff00". A line without spans gives an empty string.
QString described(const std::vector<LineSpan>& spans)
{
    QStringList out;
    for (const LineSpan& span : spans)
        out << QStringLiteral("%1+%2:%3").arg(span.start).arg(span.length).arg(span.color, 0, 16);
    return out.join(u' ');
}

// Neighbouring lines differ in colour, so reading the spans of the line before or after shows up
// as a mismatch.
LineColor n_color(std::uint64_t n)
{
    return n % 2 ? red : pane_text_color;
}

// Copies the rows out, so a list taken before a sync can be compared with the rows after it.
std::vector<std::uint64_t> rows_of(const LineFilter& filter)
{
    std::vector<std::uint64_t> rows;
    for (int row = 0; row < filter.row_count(); ++row)
        rows.push_back(filter.line_at(row));
    return rows;
}

// A store of `lines` (plain appends) with every line shown or only lines
// holding level 1.
struct Fixture {
    // The store must stay declared before the filter: members are built in that order, and the
    // filter is built from the store. The bounds of 0 drop nothing, and the cut of 8 makes short
    // texts wrap.
    LineStore store{0, 0, 8};
    LineFilter filter{store};

    Fixture(const QStringList& appends, bool level_one_only)
    {
        // Lines go in before the filter's test is set, so set_shows and sync have to deal with
        // lines that are already there. A test that changes the store later must sync again
        // itself.
        feed(store, appends);
        if (level_one_only)
            filter.set_shows(
                [](const LineStore& s, std::uint64_t n) { return (s.levels(n) & 1) != 0; });
        filter.sync();
    }
};

// What QString finds over the same rows: the answer the store must give.
std::optional<LinePosition> plain_find(const LineFilter& filter, const QString& query,
                                       LinePosition from, bool backward, Qt::CaseSensitivity cs)
{
    const int count = filter.row_count();
    if (count == 0 || query.isEmpty())
        return std::nullopt;
    // Rows are walked from first to last and columns from left to right, so the list is already in
    // LinePosition order and both searches below can stop at the first hit.
    std::vector<std::pair<LinePosition, bool>> all; // every match, in order
    for (int row = 0; row < count; ++row) {
        const auto n = filter.line_at(row);
        // Each row is read alone, with a column past its end standing for the end, so a match
        // cannot run from a wrapped line into its continuation.
        const QString text = filter.text({n, 0}, {n, INT_MAX});
        // Steps on by one unit, not by the query's length, so overlapping matches count as places
        // to stop: "aa" in "aaa" is found at 0 and at 1.
        for (qsizetype at = text.indexOf(query, 0, cs); at >= 0;
             at = text.indexOf(query, at + 1, cs))
            all.push_back({{n, int(at)}, true});
    }
    if (all.empty())
        return std::nullopt;
    // Forward takes a match that starts exactly at `from`; with none there or later, it goes round
    // to the first match.
    if (!backward) {
        for (const auto& [pos, _] : all)
            if (!(pos < from))
                return pos;
        return all.front().first;
    }
    // Backward wants a match starting strictly before `from`, so repeating it from the last hit
    // moves on instead of finding the same one. With none before, it goes round to the last match.
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (it->first < from)
            return it->first;
    return all.back().first;
}

} // namespace

// Lets addColumn and QFETCH carry these types in the test tables; it has to stand outside the
// unnamed namespace.
Q_DECLARE_METATYPE(LinePosition)
Q_DECLARE_METATYPE(std::optional<LinePosition>)

char* toString(const LinePosition& position)
{
    // QCOMPARE uses this to print both positions when they differ. The string from QTest::toString
    // is allocated on the heap and passes to the caller, which frees it.
    return QTest::toString(
        QStringLiteral("line %1 column %2").arg(position.line).arg(position.column));
}

// The private slots are the tests. A slot without a _data partner runs once; a new table needs the
// exact name of its test plus _data to be picked up.
class TestLineStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void lines_data();
    void lines();
    void levels_and_programs_data();
    void levels_and_programs();
    void bounds_data();
    void bounds();
    void numbers_go_on_across_drops_and_clear();
    void spans_data();
    void spans();
    void text_across_chunks_data();
    void text_across_chunks();
    void program_ids_data();
    void program_ids();
    void program_table_full_then_freed();
    void program_ids_cut();
    void sync_matches_a_rebuild_data();
    void sync_matches_a_rebuild();
    void sync_takes_in_the_open_line_as_its_levels_grow();
    void row_of_data();
    void row_of();
    void text_data();
    void text();
    void find_data();
    void find();
    void find_agrees_with_qstring_data();
    void find_agrees_with_qstring();
    void count_data();
    void count();
};

void TestLineStore::lines_data()
{
    // The values streamed into each row must follow the order and the types of these columns. A
    // cut of 80 is longer than any text used with it, so those rows test line ends alone.
    QTest::addColumn<int>("cut");
    QTest::addColumn<QStringList>("appends");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("one line") << 80 << QStringList{"abc\n"} << QStringList{"abc$"};
    QTest::newRow("CR before LF dropped")
        << 80 << QStringList{"a\r\nb\r\n"} << QStringList{"a$", "b$"};
    QTest::newRow("lone CR kept") << 80 << QStringList{"a\rb\n"} << QStringList{"a\rb$"};
    // The CR ends one append and its LF begins the next, so the store can't settle whether to drop
    // the CR until more text comes.
    QTest::newRow("CR and LF in two appends")
        << 80 << QStringList{"a\r", "\nb"} << QStringList{"a$", "b~"};
    QTest::newRow("open line continued")
        << 80 << QStringList{"ab", "cd\nef"} << QStringList{"abcd$", "ef~"};
    // A newline leaves no open line behind it: two newlines make two ended lines, not a third
    // empty one.
    QTest::newRow("empty lines") << 80 << QStringList{"\n\n"} << QStringList{"$", "$"};
    QTest::newRow("newline alone ends the open line")
        << 80 << QStringList{"a", "\n"} << QStringList{"a$"};
    QTest::newRow("empty append adds nothing") << 80 << QStringList{""} << QStringList{};
    QTest::newRow("non-ASCII kept")
        << 80 << QStringList{"é" + smile + "ü\nñ"} << QStringList{"é" + smile + "ü$", "ñ~"};
    QTest::newRow("wrapped at the cut, newest text kept")
        << 4 << QStringList{"abcdefghij"} << QStringList{"abcd+", "efgh+", "ij~"};
    QTest::newRow("wrapped across appends")
        << 4 << QStringList{"ab", "cdef\n"} << QStringList{"abcd+", "ef$"};
    // A line that just reaches the cut is not wrapped yet. It wraps when more text comes, so a
    // newline arriving now ends it without leaving an empty line after it.
    QTest::newRow("exactly the cut, then its end")
        << 4 << QStringList{"abcd\n"} << QStringList{"abcd$"};
    // The CR would be the fifth unit with a cut of 4, yet it must not push a new line out, as the
    // LF after it removes it.
    QTest::newRow("exactly the cut, CR LF") << 4 << QStringList{"abcd\r\n"} << QStringList{"abcd$"};
    QTest::newRow("exactly the cut, then more")
        << 4 << QStringList{"abcd", "e"} << QStringList{"abcd+", "e~"};
    // "abc" and the pair make 5 units against a cut of 4. Cutting at 4 would leave half a pair on
    // each side, so the line stops at 3 and the pair moves on whole.
    QTest::newRow("pair not split")
        << 4 << QStringList{"abc" + smile + "d"} << QStringList{"abc+", smile + "d~"};
    // The first half arrives as the fourth unit and fits; only with the second half is the pair
    // too long. The half already stored must then move to the new line, leaving "abc" wrapped.
    QTest::newRow("pair not split across appends")
        << 4 << QStringList{"abc" + smile.first(1), smile.sliced(1) + "d"}
        << QStringList{"abc+", smile + "d~"};
    QTest::newRow("pairs at the cut")
        << 4 << QStringList{smile + smile + smile} << QStringList{smile + smile + "+", smile + "~"};
    // Ten units at a cut of 3 give 3 + 3 + 3 + 1, and only the last part carries the newline's
    // end.
    QTest::newRow("long line wraps many times")
        << 3 << QStringList{QString(10, u'x') + "\n"} << QStringList{"xxx+", "xxx+", "xxx+", "x$"};
}

void TestLineStore::lines()
{
    QFETCH(int, cut);
    QFETCH(QStringList, appends);
    QFETCH(QStringList, lines);
    LineStore store(0, 0, cut);
    feed(store, plain(appends));
    QCOMPARE(described(store), lines);
    // Wrapped parts and the open line count as appended lines too; with no bound nothing is
    // dropped, so the count equals the lines kept.
    QCOMPARE(store.appended_lines(), std::uint64_t(lines.size()));
    std::int64_t bytes = 0;
    for (auto n = store.first_number(); n < store.end_number(); ++n) {
        // The cut is measured in UTF-16 units while text_bytes() counts UTF-8 without line ends:
        // "é" is one unit but two bytes.
        QVERIFY(store.text(n).size() <= cut);
        bytes += store.text(n).toUtf8().size();
    }
    QCOMPARE(store.text_bytes(), bytes);
}

void TestLineStore::levels_and_programs_data()
{
    QTest::addColumn<int>("cut");
    QTest::addColumn<QStringList>("appends");
    // "text|levels|program" per line
    QTest::addColumn<QStringList>("lines");

    // Levels are bits joined by OR over the appends that add to a line: 1 and 2 give 3.
    QTest::newRow("open line takes the new levels")
        << 80 << QStringList{"1||ab", "2||cd\n"} << QStringList{"abcd|3|"};
    // "a" has ended before the second append, so it keeps 1; "b" is still open and goes from 1 to
    // 3 when "c" joins it.
    QTest::newRow("a line begun takes only its append's levels")
        << 80 << QStringList{"1||a\nb", "2||c\n"} << QStringList{"a|1|", "bc|3|"};
    QTest::newRow("a line keeps the program it began with")
        << 80 << QStringList{"0|x|a", "0|y|b\nc"} << QStringList{"ab|0|x", "c|0|y"};
    // With a cut of 2, "b" still fits on the line x began, giving it levels 1 | 2 = 3. "cd" starts
    // a line of its own, so it takes program y and level 2 with nothing carried over.
    QTest::newRow("a wrapped line goes on with the new append's program and levels")
        << 2 << QStringList{"1|x|a", "2|y|bcd"} << QStringList{"ab|3|x", "cd|2|y"};
    // Level 4 came without text, so there is nothing for it to mark and the open line stays at 1.
    QTest::newRow("an empty append leaves the levels")
        << 80 << QStringList{"1||a", "4||"} << QStringList{"a|1|"};
    QTest::newRow("each line of one append")
        << 80 << QStringList{"5|p|a\nb\n"} << QStringList{"a|5|p", "b|5|p"};
}

void TestLineStore::levels_and_programs()
{
    QFETCH(int, cut);
    QFETCH(QStringList, appends);
    QFETCH(QStringList, lines);
    LineStore store(0, 0, cut);
    feed(store, appends);
    QStringList got;
    for (auto n = store.first_number(); n < store.end_number(); ++n)
        got << QStringLiteral("%1|%2|%3")
                   .arg(store.text(n))
                   .arg(store.levels(n))
                   .arg(store.program_name(store.program(n)));
    QCOMPARE(got, lines);
}

void TestLineStore::bounds_data()
{
    QTest::addColumn<qint64>("max_lines");
    QTest::addColumn<qint64>("max_bytes");
    QTest::addColumn<int>("cut");
    QTest::addColumn<QStringList>("appends");
    QTest::addColumn<QStringList>("lines");
    // The number of the oldest kept line, which equals how many were dropped since numbers start
    // at 0.
    QTest::addColumn<qint64>("first");

    QTest::newRow("no bound") << 0ll << 0ll << 80 << QStringList{"a\n", "b\n"}
                              << QStringList{"a$", "b$"} << 0ll;
    QTest::newRow("lines") << 2ll << 0ll << 80 << QStringList{"a\n", "b\n", "c\n"}
                           << QStringList{"b$", "c$"} << 1ll;
    QTest::newRow("lines in one append")
        << 2ll << 0ll << 80 << QStringList{"a\nb\nc\nd"} << QStringList{"c$", "d~"} << 2ll;
    // Three lines of 2 bytes make 6, over the bound of 4, so "ab" goes. The two left fill the
    // bound exactly, which also shows that newlines are not counted.
    QTest::newRow("bytes") << 0ll << 4ll << 80 << QStringList{"ab\n", "cd\n", "ef\n"}
                           << QStringList{"cd$", "ef$"} << 1ll;
    // "éé" is 4 bytes in UTF-8 and "a" is 1; the sum of 5 is over 4. Counted in UTF-16 units it
    // would be 3 and nothing would go.
    QTest::newRow("bytes of UTF-8")
        << 0ll << 4ll << 80 << QStringList{"a\n", "éé\n"} << QStringList{"éé$"} << 1ll;
    QTest::newRow("the open line counts")
        << 0ll << 4ll << 80 << QStringList{"ab\n", "cde"} << QStringList{"cde~"} << 1ll;
    // Dropping stops at the newest line, even when its 6 bytes are over the bound of 3; the store
    // does not end up empty because of one long line.
    QTest::newRow("the newest line alone over the bytes is kept")
        << 0ll << 3ll << 80 << QStringList{"ab\n", "abcdef\n"} << QStringList{"abcdef$"} << 1ll;
    QTest::newRow("wrapped parts are lines")
        << 2ll << 0ll << 2 << QStringList{"abcdef"} << QStringList{"cd+", "ef~"} << 1ll;
    // The 1000 x fill 250 lines of 4, numbers 0 to 249; the ten letters make three more. With
    // three lines kept, the first number is 250.
    QTest::newRow("a huge line without an end keeps its newest text")
        << 3ll << 0ll << 4 << QStringList{QString(1000, u'x') + "abcdefghij"}
        << QStringList{"abcd+", "efgh+", "ij~"} << 250ll;
}

void TestLineStore::bounds()
{
    QFETCH(qint64, max_lines);
    QFETCH(qint64, max_bytes);
    QFETCH(int, cut);
    QFETCH(QStringList, appends);
    QFETCH(QStringList, lines);
    QFETCH(qint64, first);
    LineStore store(max_lines, max_bytes, cut);
    feed(store, plain(appends));
    QCOMPARE(described(store), lines);
    QCOMPARE(store.first_number(), std::uint64_t(first));
    // Numbers run without gaps, so the first number and the count of kept lines give the end.
    QCOMPARE(store.end_number(), std::uint64_t(first + lines.size()));
    std::int64_t bytes = 0;
    for (auto n = store.first_number(); n < store.end_number(); ++n)
        bytes += store.text(n).toUtf8().size();
    QCOMPARE(store.text_bytes(), bytes);
    // Dropped lines read as nothing.
    if (first > 0) {
        // A number that was dropped may still be asked for: the answer is empty text and no spans,
        // not the content of a line now in its place.
        QCOMPARE(store.text(first - 1), QString());
        QCOMPARE(store.spans(first - 1).size(), std::size_t(0));
    }
}

void TestLineStore::numbers_go_on_across_drops_and_clear()
{
    LineStore store(3, 0);
    feed(store, plain({"a\nb\nc\nd\ne"}));
    // Five lines with room for three leave c, d and e, numbered 2, 3 and 4.
    QCOMPARE(store.first_number(), 2u);
    QCOMPARE(store.end_number(), 5u);
    // A smaller bound takes effect at once, without waiting for the next append.
    store.set_max_lines(1);
    QCOMPARE(described(store), QStringList{"e~"});
    QCOMPARE(store.first_number(), 4u);
    store.clear();
    QVERIFY(store.empty());
    // Clear moves the first number up to the end instead of back to 0, so a number held from
    // before cannot come to mean a newer line.
    QCOMPARE(store.first_number(), 5u);
    QCOMPARE(store.text_bytes(), 0);
    // The open line went with the rest: new text begins a new line.
    feed(store, plain({"f\n"}));
    QCOMPARE(described(store), QStringList{"f$"});
    QCOMPARE(store.first_number(), 5u);
    // Counts the five lines from before the clear and "f": neither drops nor clear take from it.
    QCOMPARE(store.appended_lines(), 6u);
    // "f" fills the bound of 1 byte exactly and stays until "g" makes it 2.
    store.set_max_bytes(1);
    feed(store, plain({"g\n"}));
    QCOMPARE(described(store), QStringList{"g$"});
}

void TestLineStore::spans_data()
{
    QTest::addColumn<int>("cut");
    // Each append is a list of pieces "colour:text", colour as hex.
    QTest::addColumn<QList<QStringList>>("appends");
    QTest::addColumn<QStringList>("spans"); // per line

    const QString r = QString::number(red, 16);
    const QString g = QString::number(green, 16);
    QTest::newRow("pane colour") << 80 << QList<QStringList>{{"0:abc\n"}} << QStringList{"0+3:0"};
    // A colour given to nothing but a newline leaves no span, as spans cover text only.
    QTest::newRow("empty line has none")
        << 80 << QList<QStringList>{{"ff0000:\n"}} << QStringList{""};
    QTest::newRow("two colours") << 80 << QList<QStringList>{{r + ":ab", g + ":cde\n"}}
                                 << QStringList{"0+2:" + r + " 2+3:" + g};
    // The same colour coming again extends the last span, within an append or in the next one: 2 +
    // 1 + 1 units make one span of 4.
    QTest::newRow("one colour in pieces and appends is one span")
        << 80 << QList<QStringList>{{r + ":ab", r + ":c"}, {r + ":d\n"}} << QStringList{"0+4:" + r};
    QTest::newRow("a colour over a line end")
        << 80 << QList<QStringList>{{r + ":ab\ncd\n"}} << QStringList{"0+2:" + r, "0+2:" + r};
    // With a cut of 3 the green piece is split: "c" fills the first line and "def" begins the
    // next, whose span starts again at column 0.
    QTest::newRow("across the cut") << 3 << QList<QStringList>{{r + ":ab", g + ":cdef\n"}}
                                    << QStringList{"0+2:" + r + " 2+1:" + g, "0+3:" + g};
    // When the LF comes, the CR is taken back from the red span already stored, which shrinks from
    // 3 units to 2.
    QTest::newRow("CR dropped from its span")
        << 80 << QList<QStringList>{{r + ":ab\r"}, {g + ":\n"}} << QStringList{"0+2:" + r};
    // Here the CR was the whole green span, so removing it must remove the span too and not leave
    // one of length 0.
    QTest::newRow("CR alone in its span")
        << 80 << QList<QStringList>{{r + ":ab", g + ":\r"}, {"0:\n"}} << QStringList{"0+2:" + r};
    // "é" is one unit and the pair is two, so the span is 3 long though the text takes 6 bytes.
    QTest::newRow("UTF-16 units of the pane colour")
        << 80 << QList<QStringList>{{"0:é" + smile + "\n"}} << QStringList{"0+3:0"};
    QTest::newRow("UTF-16 units in colours")
        << 80 << QList<QStringList>{{r + ":é" + smile, g + ":x\n"}}
        << QStringList{"0+3:" + r + " 3+1:" + g};
    // A length of 300 does not fit in one byte, so this fails if span lengths are held in eight
    // bits without a way round.
    QTest::newRow("long span") << 1000
                               << QList<QStringList>{{r + ":" + QString(300, u'x'), "0:y\n"}}
                               << QStringList{"0+300:" + r + " 300+1:0"};
    // The red half sits in the fourth column until the green half arrives and the pair moves. Each
    // half keeps the colour it came with, so the new line has two spans of one unit.
    QTest::newRow("pair moved at the cut keeps its colour")
        << 4 << QList<QStringList>{{"0:abc", r + ":" + smile.first(1)}, {g + ":" + smile.sliced(1)}}
        << QStringList{"0+3:0", "0+1:" + r + " 1+1:" + g};
    // Colours past the palette's 255 are written whole.
    QList<QStringList> many{{}};
    QStringList many_spans;
    // The offset grows to 299 * 977 = 292123, well within 24 bits, so the top byte stays ff and
    // the 300 colours differ from each other.
    for (int i = 0; i < 300; ++i) {
        const QString color = QString::number(0xff000000u + i * 977u, 16);
        many[0] << color + ":x";
        many_spans << QStringLiteral("%1+1:").arg(i) + color;
    }
    many[0] << "0:\n";
    QTest::newRow("many colours") << 1000 << many << QStringList{many_spans.join(u' ')};
    QTest::newRow("open line") << 80 << QList<QStringList>{{r + ":ab", "0:c"}}
                               << QStringList{"0+2:" + r + " 2+1:0"};
}

void TestLineStore::spans()
{
    QFETCH(int, cut);
    QFETCH(QList<QStringList>, appends);
    QFETCH(QStringList, spans);
    LineStore store(0, 0, cut);
    for (const QStringList& append : appends) {
        std::vector<LinePiece> pieces;
        for (const QString& piece : append) {
            // Only the first colon separates, so the text of a piece may hold colons itself.
            const qsizetype colon = piece.indexOf(u':');
            pieces.push_back({piece.sliced(colon + 1), piece.first(colon).toUInt(nullptr, 16)});
        }
        store.append(pieces);
    }
    QStringList got;
    for (auto n = store.first_number(); n < store.end_number(); ++n) {
        const auto line_spans = store.spans(n);
        got << described(line_spans);
        // Spans must follow one another from column 0 with no gap or overlap and add up to the
        // text's length; code that paints them can rely on that.
        int covered = 0;
        for (const LineSpan& span : line_spans) {
            QCOMPARE(span.start, covered);
            covered += span.length;
        }
        QCOMPARE(covered, store.text(n).size());
    }
    QCOMPARE(got, spans);
}

void TestLineStore::text_across_chunks_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("count");
    QTest::addColumn<qint64>("max_lines");
    QTest::addColumn<qint64>("max_bytes");
    // Each row writes more than its bound allows, as the test also requires that lines were
    // dropped.
    QTest::newRow("short lines, many chunks, dropped") << 100 << 20000 << 5000ll << 0ll;
    QTest::newRow("lines bigger than a chunk") << 50000 << 60 << 0ll << 1000000ll;
    QTest::newRow("mixed sizes, bound in bytes") << 7000 << 3000 << 0ll << 2000000ll;
}

// Kept lines read back as written while chunks fill, are freed and made
// again; the text and bytes counted stay right.
void TestLineStore::text_across_chunks()
{
    QFETCH(int, length);
    QFETCH(int, count);
    QFETCH(qint64, max_lines);
    QFETCH(qint64, max_bytes);
    LineStore store(max_lines, max_bytes, 1000000);
    auto line = [&](std::uint64_t n) {
        const int size = int(n * 7919 % std::uint64_t(length)) + 1;
        QString text = QStringLiteral("%1 ").arg(n);
        const QString filler = n % 3 ? QStringLiteral("abc") : QStringLiteral("é") + smile;
        while (text.size() < size)
            text += filler;
        return text;
    };
    // The newline is a piece of its own and adds no text, so each line has one span in its own
    // colour.
    for (int i = 0; i < count; ++i)
        store.append({{line(i), n_color(i)}, {QStringLiteral("\n")}});
    QCOMPARE(store.end_number(), std::uint64_t(count));
    QVERIFY(store.first_number() > 0);
    std::int64_t bytes = 0;
    for (auto n = store.first_number(); n < store.end_number(); ++n) {
        QCOMPARE(store.text(n), line(n));
        QCOMPARE(store.spans(n).front().color, n_color(n));
        bytes += line(n).toUtf8().size();
    }
    QCOMPARE(store.text_bytes(), bytes);
    if (max_bytes > 0)
        QVERIFY(bytes <= max_bytes);
    // Catches memory that grows with the text written instead of the text kept: the limit is twice
    // the kept bytes plus a fixed allowance for the store's own tables and part-filled chunks.
    QVERIFY(store.held_bytes() < 2 * bytes + 200000);
}

void TestLineStore::program_ids_data()
{
    QTest::addColumn<qint64>("max_lines");
    QTest::addColumn<QStringList>("ids"); // one line each
    QTest::addColumn<QStringList>("named");

    QTest::newRow("one number per id")
        << 0ll << QStringList{"a", "b", "a"} << QStringList{"a", "b"};
    QTest::newRow("no program") << 0ll << QStringList{"", "a"} << QStringList{"a"};
    // The lines kept are the last two, both from c; a and b lost their last line on the way and
    // are no longer listed.
    QTest::newRow("released with its last line")
        << 2ll << QStringList{"a", "b", "a", "c", "c"} << QStringList{"c"};
    // The kept lines are always one of a and one of b, so neither id is released. The expected
    // order is a, b although the older kept line is b's.
    QTest::newRow("kept while a line is kept")
        << 2ll << QStringList{"a", "b", "a", "b", "a"} << QStringList{"a", "b"};
}

void TestLineStore::program_ids()
{
    QFETCH(qint64, max_lines);
    QFETCH(QStringList, ids);
    QFETCH(QStringList, named);
    LineStore store(max_lines, 0);
    for (const QString& id : ids) {
        const auto number = store.program_of(id);
        // Number 0 stands for "no program" and is given here for the empty id alone.
        QCOMPARE(number == 0, id.isEmpty());
        QCOMPARE(store.program_of(id), number);
        // An id is held by the lines that carry its number, so the number has to be passed on with
        // the append.
        store.append({{id + "\n"}}, number);
        QCOMPARE(store.program_name(store.program(store.end_number() - 1)), id);
    }
    QStringList got;
    for (auto number : store.programs())
        got << store.program_name(number);
    QCOMPARE(got, named);
    QCOMPARE(store.program_name(0), QString());
    store.clear();
    QVERIFY(store.programs().empty());
}

// A long run with many ids: the table fills only with ids whose lines are
// kept, and frees as they go; Clear frees it all.
void TestLineStore::program_table_full_then_freed()
{
    // As many lines are kept as ids are allowed, each with its own id, so the loop fills the table
    // exactly and drops nothing.
    LineStore store(LineStore::max_programs, 0);
    std::uint32_t last = 0;
    for (int i = 0; i < LineStore::max_programs; ++i) {
        const auto number = store.program_of(QString::number(i));
        QVERIFY(number != 0);
        QVERIFY(number != last); // never the number of an id gone before
        last = number;
        store.append({{"x\n"}}, number);
    }
    // With each id held by a kept line nothing can be released, so a new id gets 0, while asking
    // for a known one still gives its number.
    QCOMPARE(store.program_of(QStringLiteral("one too many")), 0u);
    const auto oldest = store.program(store.first_number());
    QCOMPARE(store.program_of(QStringLiteral("0")), oldest);
    // A new line drops the oldest, and with it the oldest id.
    store.append({{"y\n"}});
    QCOMPARE(store.program_name(oldest), QString());
    const auto freed = store.program_of(QStringLiteral("new"));
    QVERIFY(freed != 0);
    // The place is free again but the number just released is not handed out at once, so a number
    // kept by a caller does not start naming another program.
    QVERIFY(freed != oldest);
    store.append({{"z\n"}}, freed);
    QCOMPARE(store.program_name(store.program(store.end_number() - 1)), QStringLiteral("new"));
    // A long run of ever new ids, fewer lines kept than ids allowed: never full.
    LineStore run(100, 0);
    for (int i = 0; i < 5 * LineStore::max_programs; ++i) {
        const auto number = run.program_of(QStringLiteral("run %1").arg(i));
        QVERIFY(number != 0);
        run.append({{"w\n"}}, number);
    }
    // One id for each of the 100 kept lines; the thousands before them were released as their
    // lines went.
    QCOMPARE(run.programs().size(), std::size_t(100));
    // Ids asked for and never used make room once the table is full.
    LineStore unused(0, 0);
    // No line is appended here, so nothing holds these ids. The table may fill up with them, but
    // the next request has to clear them out instead of answering 0.
    for (int i = 0; i < LineStore::max_programs; ++i)
        QVERIFY(unused.program_of(QString::number(i)) != 0);
    QVERIFY(unused.program_of(QStringLiteral("more")) != 0);
    store.clear();
    QVERIFY(store.programs().empty());
    QVERIFY(store.program_of(QStringLiteral("after clear")) != 0);
}

void TestLineStore::program_ids_cut()
{
    LineStore store(0, 0);
    const int max = LineStore::max_program_characters;
    const QString longer = QString(max, u'a') + "tail";
    const auto number = store.program_of(longer);
    QCOMPARE(store.program_name(number), QString(max, u'a'));
    QCOMPARE(store.program_of(QString(max, u'a')), number); // the same id once cut
    // The cut would fall between the halves of the pair, so the pair is left out whole and the id
    // ends one character short of the maximum.
    const QString paired = QString(max - 1, u'b') + smile + "c";
    QCOMPARE(store.program_name(store.program_of(paired)), QString(max - 1, u'b'));
    // Stored once, not per line.
    const QString huge(1000000, u'h');
    const auto big = store.program_of(huge);
    for (int i = 0; i < 1000; ++i)
        store.append({{"x\n"}}, big);
    // The id alone is 1000000 characters, so this also fails if it is stored before being cut.
    QVERIFY(store.held_bytes() < 200000);
}

void TestLineStore::sync_matches_a_rebuild_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<qint64>("max_lines");
    // The fixed seeds repeat the same steps on each run, so a failing row can be run again as it
    // was.
    QTest::addColumn<bool>("filtered");
    QTest::newRow("every line, no bound") << 1u << 0ll << false;
    QTest::newRow("every line, bound") << 2u << 20ll << false;
    QTest::newRow("level one, no bound") << 3u << 0ll << true;
    QTest::newRow("level one, bound") << 4u << 20ll << true;
    QTest::newRow("level one, tight bound") << 5u << 2ll << true;
}

// Random appends (open lines, wraps, drops, clears), synced after each:
// the rows are always those a filter made afresh would have.
void TestLineStore::sync_matches_a_rebuild()
{
    QFETCH(quint32, seed);
    QFETCH(qint64, max_lines);
    QFETCH(bool, filtered);
    QRandomGenerator random(seed);
    // With a cut of 6, "defghijk" wraps by itself, and short words wrap when the open line is
    // nearly full.
    LineStore store(max_lines, 0, 6);
    LineFilter::Shows level_one = [](const LineStore& s, std::uint64_t n) {
        return (s.levels(n) & 1) != 0;
    };
    LineFilter filter(store);
    if (filtered)
        filter.set_shows(level_one);
    // Mixes open text, ended lines, bare newlines and CR LF, so an append may extend the open
    // line, end it, or begin others.
    const QStringList words{"a", "bc\n", "\n", "defghijk", "x\ny", "\r\n"};
    for (int step = 0; step < 2000; ++step) {
        if (random.bounded(200) == 0)
            store.clear();
        else
            store.append({{words[random.bounded(int(words.size()))]}}, 0,
                         std::uint8_t(random.bounded(4)));
        // About a third of the steps skip the sync, so the next one has to take in several
        // appends, drops or a clear together, including rows it had that are now gone.
        if (random.bounded(3) == 0)
            continue; // several appends between syncs
        // Must be read before the sync: the store has already changed, but the filter still has
        // its old rows, and those are what `changed` is judged against.
        const auto before = rows_of(filter);
        const bool changed = filter.sync();
        // Never synced on purpose: the constructor and set_shows have to build the rows from what
        // the store holds by themselves.
        LineFilter fresh(store);
        if (filtered)
            fresh.set_shows(level_one);
        QCOMPARE(rows_of(filter), rows_of(fresh));
        // sync() reports whether the row list differs, not whether the store does: text added to
        // an open line already shown gives false.
        QCOMPARE(changed, rows_of(filter) != before);
    }
}

void TestLineStore::sync_takes_in_the_open_line_as_its_levels_grow()
{
    LineStore store(0, 0);
    LineFilter filter(store);
    filter.set_shows([](const LineStore& s, std::uint64_t n) { return (s.levels(n) & 2) != 0; });
    // The open line has level 1, so the test for bit 2 turns it down for now.
    feed(store, {"1||a"});
    QVERIFY(!filter.sync());
    QCOMPARE(filter.row_count(), 0);
    // The same line now has levels 3 and must appear. A sync that went on only from the lines
    // after the last one seen would miss it.
    feed(store, {"2||b"});
    QVERIFY(filter.sync());
    QCOMPARE(rows_of(filter), std::vector<std::uint64_t>{0});
    feed(store, {"0||c\nd"});
    QVERIFY(!filter.sync());
    QCOMPARE(rows_of(filter), std::vector<std::uint64_t>{0});
    feed(store, {"2||e\n"});
    QVERIFY(filter.sync());
    QCOMPARE(rows_of(filter), (std::vector<std::uint64_t>{0, 1}));
}

void TestLineStore::row_of_data()
{
    QTest::addColumn<bool>("filtered");
    QTest::addColumn<qint64>("number");
    QTest::addColumn<int>("row");
    // Lines 0..4 with levels 1, 0, 1, 0, 1; line 0 dropped (bound 4).
    QTest::newRow("every line: dropped") << false << 0ll << 0;
    QTest::newRow("every line: kept") << false << 3ll << 2;
    QTest::newRow("every line: past the end") << false << 9ll << 4;
    QTest::newRow("filtered: shown") << true << 4ll << 1;
    QTest::newRow("filtered: not shown, next") << true << 3ll << 1;
    QTest::newRow("filtered: dropped") << true << 0ll << 0;
    QTest::newRow("filtered: past the end") << true << 5ll << 2;
}

void TestLineStore::row_of()
{
    QFETCH(bool, filtered);
    QFETCH(qint64, number);
    QFETCH(int, row);
    Fixture f({"1||a\n", "0||b\n", "1||c\n", "0||d\n", "1||e\n"}, filtered);
    f.store.set_max_lines(4);
    f.filter.sync();
    QCOMPARE(f.filter.row_of(std::uint64_t(number)), row);
}

void TestLineStore::text_data()
{
    QTest::addColumn<bool>("filtered");
    QTest::addColumn<LinePosition>("from");
    QTest::addColumn<LinePosition>("to");
    QTest::addColumn<QString>("text");
    // Cut 8. Lines: 0 "one" (1), 1 "abcdefgh" wrapped (1), 2 "ij" (1),
    // 3 "hidden" (0), 4 "klmnopqr" wrapped (1), 5 "st" (0), 6 "end" open (1).
    QTest::newRow("all") << false << LinePosition{0, 0} << LinePosition{6, 3}
                         << "one\nabcdefghij\nhidden\nklmnopqrst\nend";
    QTest::newRow("columns cut the ends")
        << false << LinePosition{0, 1} << LinePosition{2, 1} << "ne\nabcdefghi";
    QTest::newRow("either order") << false << LinePosition{2, 1} << LinePosition{0, 1}
                                  << "ne\nabcdefghi";
    QTest::newRow("within a line") << false << LinePosition{1, 2} << LinePosition{1, 5} << "cde";
    // Columns past the text are drawn back to its end, so both ends meet there and the result is
    // empty.
    QTest::newRow("columns past the end")
        << false << LinePosition{0, 9} << LinePosition{0, 99} << "";
    QTest::newRow("filtered: only shown rows")
        << true << LinePosition{0, 0} << LinePosition{6, 3} << "one\nabcdefghij\nklmnopqr\nend";
    // The hidden end line adds neither its text nor a newline after "ij".
    QTest::newRow("filtered: ends on a hidden line")
        << true << LinePosition{2, 0} << LinePosition{3, 2} << "ij";
    QTest::newRow("filtered: starts on a hidden line")
        << true << LinePosition{3, 2} << LinePosition{4, 3} << "klm";
}

void TestLineStore::text()
{
    QFETCH(bool, filtered);
    QFETCH(LinePosition, from);
    QFETCH(LinePosition, to);
    QFETCH(QString, text);
    Fixture f({"1||one\n", "1||abcdefghij\n", "0||hidden\n", "1||klmnopqr", "0||st\n", "1||end"},
              filtered);
    QCOMPARE(f.filter.text(from, to), text);
    // These rows span the whole store, where all_text() must give the same as the two positions
    // do.
    if (from.line == 0 && from.column == 0 && to.line == 6)
        QCOMPARE(f.filter.all_text(), text);
}

void TestLineStore::find_data()
{
    QTest::addColumn<bool>("filtered");
    QTest::addColumn<QString>("query");
    QTest::addColumn<LinePosition>("from");
    QTest::addColumn<bool>("backward");
    QTest::addColumn<bool>("match_case");
    QTest::addColumn<std::optional<LinePosition>>("found");
    // Lines (cut 8): 0 "Error at" (1), 1 "éerror" (0), 2 "no ERROR" (1),
    // 3 "errorerr" wrapped (1), 4 "or" (1)
    using P = LinePosition;
    const std::optional<P> none;
    QTest::newRow("forward from the start")
        << false << "error" << P{0, 0} << false << false << std::optional<P>(P{0, 0});
    QTest::newRow("forward, match case")
        << false << "error" << P{0, 0} << false << true << std::optional<P>(P{1, 1});
    QTest::newRow("forward from a match's end")
        << false << "error" << P{0, 5} << false << false << std::optional<P>(P{1, 1});
    QTest::newRow("forward on the same line")
        << false << "err" << P{3, 1} << false << true << std::optional<P>(P{3, 5});
    QTest::newRow("forward wraps around")
        << false << "error" << P{3, 1} << false << false << std::optional<P>(P{0, 0});
    // The match at {2, 3} starts at `from` itself and is passed over in favour of the one before
    // it.
    QTest::newRow("backward from a match's start")
        << false << "error" << P{2, 3} << true << false << std::optional<P>(P{1, 1});
    QTest::newRow("backward wraps around")
        << false << "error" << P{0, 0} << true << false << std::optional<P>(P{3, 0});
    QTest::newRow("backward on the same line")
        << false << "err" << P{3, 5} << true << true << std::optional<P>(P{3, 0});
    // "É" and "é" match only by Unicode case rules; folding ASCII letters alone would miss this.
    QTest::newRow("non-ASCII query, any case")
        << false << "ÉERR" << P{0, 0} << false << false << std::optional<P>(P{1, 0});
    QTest::newRow("non-ASCII query, match case")
        << false << "ÉERR" << P{0, 0} << false << true << none;
    QTest::newRow("not across a wrap")
        << false << "error" << P{3, 1} << false << true << std::optional<P>(P{1, 1});
    QTest::newRow("filtered: hidden lines skipped")
        << true << "error" << P{0, 1} << false << false << std::optional<P>(P{2, 3});
    QTest::newRow("filtered: from a hidden line backward")
        << true << "error" << P{1, 3} << true << false << std::optional<P>(P{0, 0});
    QTest::newRow("filtered: only the from line matches")
        << true << "Error" << P{0, 0} << false << true << std::optional<P>(P{0, 0});
    // The only match lies before `from` on the same line, so going round has to come back to the
    // start of that line instead of stopping short of it.
    QTest::newRow("filtered: wraps onto the from line")
        << true << "Error" << P{0, 1} << false << true << std::optional<P>(P{0, 0});
    QTest::newRow("none") << false << "warn" << P{0, 0} << false << false << none;
    QTest::newRow("empty query") << false << "" << P{0, 0} << false << false << none;
    QTest::newRow("in the open line")
        << false << "or" << P{4, 0} << false << true << std::optional<P>(P{4, 0});
}

void TestLineStore::find()
{
    QFETCH(bool, filtered);
    QFETCH(QString, query);
    QFETCH(LinePosition, from);
    QFETCH(bool, backward);
    QFETCH(bool, match_case);
    QFETCH(std::optional<LinePosition>, found);
    Fixture f({"1||Error at\n", "0||éerror\n", "1||no ERROR\n", "1||errorerror"}, filtered);
    const auto cs = match_case ? Qt::CaseSensitive : Qt::CaseInsensitive;
    const auto got = f.filter.find(query, from, backward, cs);
    // Compared first because QCOMPARE leaves the test on failure; past this point both hold a
    // value or neither does, so `*got` can be read.
    QCOMPARE(got.has_value(), found.has_value());
    if (found)
        QCOMPARE(*got, *found);
    // Also checks the table and plain_find against each other, before the random test relies on
    // plain_find alone.
    QCOMPARE(got, plain_find(f.filter, query, from, backward, cs));
}

void TestLineStore::find_agrees_with_qstring_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<bool>("match_case");
    QTest::newRow("match case") << 11u << true;
    QTest::newRow("any case") << 12u << false;
}

// Lines long enough for the 16-byte steps and their tails, with letters of
// both cases, non-ASCII letters and pairs; every answer as QString's.
void TestLineStore::find_agrees_with_qstring()
{
    QFETCH(quint32, seed);
    QFETCH(bool, match_case);
    const auto cs = match_case ? Qt::CaseSensitive : Qt::CaseInsensitive;
    QRandomGenerator random(seed);
    const QStringList letters{"a", "A", "b", "B", "-", "é", "É", smile, "\u212a", "k"};
    LineStore store(0, 0, 60);
    QString all;
    for (int i = 0; i < 300; ++i) {
        QString line;
        const int length = random.bounded(50);
        for (int k = 0; k < length; ++k)
            line += letters[random.bounded(int(letters.size()))];
        // About one line in ten gets no newline and runs into the next, which together with the
        // pairs pushes some lines over the cut of 60.
        all += line + (random.bounded(10) ? "\n" : "");
    }
    store.append({{all}});
    LineFilter filter(store);
    // Ranges from one character to more than 16 bytes, with repeated letters for near misses; the
    // longest will hardly ever occur, so "not found" is compared too.
    const QStringList queries{"ab",
                              "aBa",
                              "a-b",
                              "éa",
                              "Éb",
                              smile + "a",
                              "k",
                              "bk",
                              "-",
                              "abababab",
                              "aaaaaaaaaaaaaaaaaaaa"};
    for (const QString& query : queries) {
        for (int i = 0; i < 30; ++i) {
            // May give end_number() itself, one past the last line, and the column may pass the
            // end of any line, so starts outside the text are covered.
            const std::uint64_t line = random.bounded(quint32(store.end_number() + 1));
            const LinePosition from{line, int(random.bounded(70))};
            for (bool backward : {false, true})
                QCOMPARE(filter.find(query, from, backward, cs),
                         plain_find(filter, query, from, backward, cs));
        }
    }
}

void TestLineStore::count_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("match_case");
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("count");
    // Two in "ab AB", two in "abab", one in "é Ab" and one in "AB" make 6; with case matched, one
    // and two are left, making 3.
    QTest::newRow("any case") << "ab" << false << 100 << 6;
    QTest::newRow("match case") << "ab" << true << 100 << 3;
    QTest::newRow("not overlapping") << "aa" << true << 100 << 2;
    // Counting stops at the limit, so a result equal to it means "at least this many".
    QTest::newRow("up to the limit") << "ab" << false << 4 << 4;
    QTest::newRow("none") << "zz" << false << 100 << 0;
    QTest::newRow("empty") << "" << false << 100 << 0;
    QTest::newRow("non-ASCII, any case") << "É a" << false << 100 << 1;
    QTest::newRow("non-ASCII, match case") << "é" << true << 100 << 1;
}

void TestLineStore::count()
{
    QFETCH(QString, query);
    QFETCH(bool, match_case);
    QFETCH(int, limit);
    QFETCH(int, count);
    Fixture f({"0||ab AB\n", "0||xaaaay\n", "0||abab\n", "0||é Ab\n", "0||AB"}, false);
    QCOMPARE(f.filter.count(query, match_case ? Qt::CaseSensitive : Qt::CaseInsensitive, limit),
             count);
}

// No application object is made, as nothing here needs an event loop or a window. The moc include
// must follow the class, because Q_OBJECT stands in a source file and not in a header.
QTEST_APPLESS_MAIN(TestLineStore)
#include "test_line_store.moc"
