/*
 * Checks how text of unknown length and content is turned into something short enough to display.
 * One group of tests covers one_line_text, which replaces control characters and line breaks by
 * spaces and cuts at a limit; it is called with plain text, with JSON strings and with other JSON
 * values. The string tests use the plain text result as their expectation, so they are only as
 * good as the rows of text(). The last group covers wrappable_text, which shortens nothing but
 * adds invisible places to break.
 */
#include "one_line_text.h"

#include <QtTest>

// Text from the controller as a status bar, a title or a list entry shows it.
class TestOneLineText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void text_data();
    void text();
    void string_member_as_its_text_data();
    void string_member_as_its_text();
    void other_members_as_json_data();
    void other_members_as_json();
    void wrappable_data();
    void wrappable();
};

namespace
{

// Comes on top of the limit, so a text cut at 200 is up to 201 characters long.
const QString ellipsis = QStringLiteral("\u2026");

// A free function, so that a plain literal can be passed and is converted to QString on the way.
QString repeated(const QString& piece, int times)
{
    return piece.repeated(times);
}

} // namespace

// The limit counts QChars, that is UTF-16 units: an emoji takes two, and a combining mark one of
// its own. A cut moves back until it parts neither a pair nor a letter from its marks.
void TestOneLineText::text_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("max");
    QTest::addColumn<QString>("shown");

    const QString emoji = QStringLiteral("\U0001F600"); // a surrogate pair
    const QString acute = QStringLiteral("\u0301");     // a combining mark

    QTest::newRow("empty") << QString() << 200 << QString();
    QTest::newRow("short") << "Pumpe Süd" << 200 << "Pumpe Süd";
    QTest::newRow("exactly the limit") << repeated("x", 200) << 200 << repeated("x", 200);
    QTest::newRow("one over the limit")
        << repeated("x", 201) << 200 << repeated("x", 200) + ellipsis;
    QTest::newRow("line feed") << "first\nsecond" << 200 << "first second";
    // Each control character becomes one space and runs are not merged, so CR LF leaves two.
    QTest::newRow("CR LF") << "first\r\nsecond" << 200 << "first  second";
    QTest::newRow("tab") << "a\tb" << 200 << "a b";
    // The text holds a null character. QStringLiteral knows its length, so what follows the null
    // is tested as well.
    QTest::newRow("other controls")
        << QStringLiteral("a\u0000b\u001bc\u007fd\u0085e\u009bf") << 200 << "a b c d e f";
    QTest::newRow("line and paragraph separators")
        << QStringLiteral("a\u2028b\u2029c") << 200 << "a b c";
    // The replaced line feed counts towards the limit: one space and nine letters make ten.
    QTest::newRow("controls within the cut")
        << "\n" + repeated("x", 300) << 10 << " " + repeated("x", 9) + ellipsis;
    QTest::newRow("pair whole before the cut")
        << "ab" + emoji + "c" << 4 << "ab" + emoji + ellipsis;
    // Three units would end between the two halves of the emoji, so the whole pair goes and "ab"
    // remains.
    QTest::newRow("cut would split a pair") << "ab" + emoji + "c" << 3 << "ab" + ellipsis;
    QTest::newRow("pair right at the cut") << "ab" + emoji << 2 << "ab" + ellipsis;
    // 100 pairs fill 200 units, and unit 201 would be the first half of the next pair, so the odd
    // limit is not used up.
    QTest::newRow("pairs only") << repeated(emoji, 150) << 201 << repeated(emoji, 100) + ellipsis;
    QTest::newRow("marks kept with their letter") << "ab" + QString("e") + acute + acute + "x" << 5
                                                  << "ab" + QString("e") + acute + acute + ellipsis;
    QTest::newRow("cut would part a letter from its mark")
        << "ab" + QString("e") + acute + "x" << 3 << "ab" + ellipsis;
    // The limit falls after the first mark. Keeping "e" with one of its two marks would show a
    // different letter, so the cut goes back to before the "e".
    QTest::newRow("cut between two marks")
        << "ab" + QString("e") + acute + acute + "x" << 4 << "ab" + ellipsis;
    // The letter and its 300 marks are one character, longer than the limit. Moving back reaches
    // the start, and only the ellipsis is left.
    QTest::newRow("one letter with endless marks") << "a" + repeated(acute, 300) << 200 << ellipsis;
    QTest::newRow("nothing shown") << "abc" << 0 << ellipsis;
    // "refused" and its break are 8 units, so 25 repeats fill the 200 exactly, the last space
    // included.
    QTest::newRow("ten million characters")
        << repeated("refused\n", 1250000) << 200 << repeated("refused ", 25) + ellipsis;
}

void TestOneLineText::text()
{
    QFETCH(QString, text);
    QFETCH(int, max);
    QFETCH(QString, shown);
    QCOMPARE(one_line_text(text, max), shown);
}

// A string member shows as the same text would, however its UTF-8 runs.
void TestOneLineText::string_member_as_its_text_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("max");

    QTest::newRow("empty") << QString() << 200;
    QTest::newRow("short with a break") << "a\nb" << 200;
    QTest::newRow("ASCII over the limit") << repeated("x", 1000) << 200;
    QTest::newRow("two-byte characters") << repeated("ö", 1000) << 200;
    QTest::newRow("three-byte characters") << repeated("€", 1000) << 200;
    QTest::newRow("four-byte characters") << repeated(QStringLiteral("\U0001F600"), 1000) << 200;
    QTest::newRow("four-byte characters, odd limit")
        << repeated(QStringLiteral("\U0001F600"), 1000) << 201;
    // 100 emoji are 400 bytes of UTF-8 but just 200 units, so the text fits. A limit applied to
    // bytes would cut it.
    QTest::newRow("just under the limit in bytes")
        << repeated(QStringLiteral("\U0001F600"), 100) << 200;
    // One repeat is 7 units. After 28 repeats (196 units) come three single ones, and unit 200 is
    // the first half of a pair, so the cut has to step back.
    QTest::newRow("mixed") << repeated(QStringLiteral("a\u00f6\u20ac\U0001F600\u0301\n"), 300)
                           << 200;
    QTest::newRow("ten million characters") << repeated("x", 10000000) << 200;
}

void TestOneLineText::string_member_as_its_text()
{
    QFETCH(QString, text);
    QFETCH(int, max);
    // Both sides are computed. This shows that the two ways in agree, not that either is right by
    // itself.
    QCOMPARE(one_line_text(Json(text.toStdString()), max), one_line_text(text, max));
}

void TestOneLineText::other_members_as_json_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<int>("max");
    QTest::addColumn<QString>("shown");

    QTest::newRow("null") << "null" << 200 << "null";
    QTest::newRow("number") << "42" << 200 << "42";
    // The break inside the string is written as the JSON escape, a backslash and an "n", so there
    // is no control character left to replace.
    QTest::newRow("object with a break in a string")
        << R"({"a": "x\ny"})" << 200 << R"({"a":"x\ny"})";
    QTest::newRow("array over the limit")
        << "[" + repeated("1,", 500) + "1]" << 10 << "[1,1,1,1,1" + ellipsis;
    QTest::newRow("exactly the limit") << "[1,2]" << 5 << "[1,2]";
    // The JSON text has six characters and loses its closing bracket; what is shown after a cut
    // need not be valid JSON.
    QTest::newRow("one over the limit") << "[1,23]" << 5 << "[1,23" + ellipsis;
}

void TestOneLineText::other_members_as_json()
{
    QFETCH(QString, json);
    QFETCH(int, max);
    QFETCH(QString, shown);
    QCOMPARE(one_line_text(Json::parse(json.toStdString()), max), shown);
}


// Long runs without a space get places to break; words and characters stay whole.
void TestOneLineText::wrappable_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    // The zero-width space: it has no width of its own but lets a line break where it stands.
    const QString zwsp = QStringLiteral("\u200B");
    const QString emoji = QStringLiteral("\U0001F600");
    const QString e_acute = QStringLiteral("e\u0301");
    const QString sixteen = repeated("x", 16);

    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("words") << "Magnetic flow meter DN50, coolant return"
                           << "Magnetic flow meter DN50, coolant return";
    QTest::newRow("a run of exactly the longest") << sixteen << sixteen;
    QTest::newRow("one over") << sixteen + "y" << sixteen + zwsp + "y";
    // 300 is 18 times 16 plus 12, so there are 18 breaks and none after the last, shorter run.
    QTest::newRow("300 characters")
        << repeated("W", 300)
        << (repeated(repeated("W", 16) + zwsp, 18) + repeated("W", 12));
    QTest::newRow("spaces start the count again")
        << repeated("x", 10) + " " + repeated("y", 16) << repeated("x", 10) + " " + repeated("y", 16);
    // A space already allows a break, so none is added before it even though the run has reached
    // 16.
    QTest::newRow("a space where the break would go")
        << sixteen + " y" << sixteen + " y";
    // Runs are counted in whole characters here, not in units: 16 emoji are 32 units and still one
    // run.
    QTest::newRow("pairs stay whole")
        << repeated(emoji, 17) << repeated(emoji, 16) + zwsp + emoji;
    QTest::newRow("marks stay with their letter")
        << repeated(e_acute, 17) << repeated(e_acute, 16) + zwsp + e_acute;
}

void TestOneLineText::wrappable()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    const QString wrappable = wrappable_text(text);
    QCOMPARE(wrappable, shown);
    // Taking the added characters out must give back the original, so nothing else was changed. It
    // works on a copy because remove() edits in place, and it needs rows whose text has no
    // zero-width space of its own.
    QCOMPARE(QString(wrappable).remove(QChar(0x200B)), text);
}

QTEST_APPLESS_MAIN(TestOneLineText)
#include "test_one_line_text.moc"
