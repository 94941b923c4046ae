// Log lines with ANSI colour sequences as the HTML the log tail window shows.
#include "logs/ansi_html.h"

#include <QColor>
#include <QtTest>

namespace
{

const QString esc = QStringLiteral("\x1b");
const QString tab8 = QStringLiteral("&nbsp;").repeated(8);

QString span(const QString& style)
{
    return QStringLiteral("<span style=\"%1\">").arg(style);
}

// "colour name:text" per piece ("pane" for the pane's own colour).
QStringList described(const std::vector<LinePiece>& pieces)
{
    QStringList out;
    for (const LinePiece& piece : pieces) {
        // Eight hex digits with the alpha first, such as #ff102030, for a colour that turns out to
        // have no name in the map.
        QString name = QStringLiteral("#%1").arg(piece.color, 8, 16, QLatin1Char('0'));
        if (piece.color == pane_text_color)
            name = QStringLiteral("pane");
        // The pane's own colour is left out, so that it stays "pane" even if a listed name has the
        // same value.
        for (const QString& color : ANSI_COLOR_MAP)
            if (ansi_color_value(color) == piece.color && piece.color != pane_text_color)
                name = color;
        out << name + ':' + piece.text;
    }
    return out;
}

} // namespace

// Checks two converters of the same log lines: ansi_to_html, which names colours in span tags, and
// ansi_to_pieces, which gives text with colour values. The two tables share many lines, and the
// last test ties the colour values to the names.
class TestAnsiHtml : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void converts_data();
    void converts();
    void every_listed_code_has_a_colour();
    void pieces_data();
    void pieces();
    void colour_values_are_those_of_the_names();
};

void TestAnsiHtml::converts_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("html");

    QTest::newRow("plain text unchanged") << "service started"
                                          << "service started";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("red word, then reset")
        << esc + "[31mfailed" + esc + "[0m" << span("color: red") + "failed</span>";
    QTest::newRow("bold and red: bold maps to nothing")
        << esc + "[1;31mx" << span("color: red") + "x";
    // Both colours go into one style attribute in the order of their codes. CSS lets the later one
    // win, so the text shows red, as the pieces table expects too.
    QTest::newRow("two colours in one sequence, in order")
        << esc + "[33;31mx" << span("color: yellow; color: red") + "x";
    // A reset gives a closing tag even when no span was opened before it.
    QTest::newRow("ESC[m resets") << "a" + esc + "[mb"
                                  << "a</span>b";
    // 42 is not in the colour map, and a sequence without a listed colour is handled as a reset.
    QTest::newRow("background code closes a span") << esc + "[42mx"
                                                   << "</span>x";
    // Each reset closes one span: b is green inside red, c is back in the red span, d is outside
    // both.
    QTest::newRow("nested: a reset closes the innermost only")
        << esc + "[31ma" + esc + "[32mb" + esc + "[0mc" + esc + "[0md"
        << span("color: red") + "a" + span("color: green") + "b</span>c</span>d";
    QTest::newRow("bright black is gray") << esc + "[90mdim" << span("color: gray") + "dim";
    QTest::newRow("bright colours")
        << esc + "[91;92;93;94;95;96;97m"
        << span("color: lightcoral; color: lightgreen; color: lightyellow; color: lightblue; "
                "color: lightpink; color: lightcyan; color: white");
    // The blank after 31 does not end the sequence and stays in the text, yet the code still takes
    // effect.
    QTest::newRow("no final letter keeps its last digit") << "a" + esc + "[31 red"
                                                          << "a" + span("color: red") + " red";
    // The h of "hello" is taken as the final letter of the sequence, so it is missing from the
    // text, and 32 still gives green.
    QTest::newRow("the letter after the digits ends the sequence")
        << esc + "[32hello" << span("color: green") + "ello";
    QTest::newRow("markup is text") << "<b>bold</b> & \"q\""
                                    << "&lt;b&gt;bold&lt;/b&gt; &amp; &quot;q&quot;";
    // An entity in the log is plain text like the rest, so its ampersand is escaped once more.
    QTest::newRow("markup inside a colour")
        << esc + "[31m<i>&amp;" + esc + "[0m" << span("color: red") + "&lt;i&gt;&amp;amp;</span>";
    QTest::newRow("tab as eight non-breaking spaces") << "a\tb"
                                                      << "a" + tab8 + "b";
    // At the start of a line each blank becomes &nbsp;. Between words the first blank of a run
    // stays ordinary and the others are replaced, so three blanks give one plain and two &nbsp;,
    // and a single blank is left alone.
    QTest::newRow("runs of blanks stay visible") << "  a   b c"
                                                 << "&nbsp;&nbsp;a &nbsp;&nbsp;b c";
    // The run is judged on the visible text: the blank before the sequence makes the one after it
    // a second blank.
    QTest::newRow("blank run across a sequence") << "a " + esc + "[31m b"
                                                 << "a " + span("color: red") + "&nbsp;b";
    QTest::newRow("blank after a tab") << "\t x" << tab8 + "&nbsp;x";
    QTest::newRow("end of line left out") << "line\r\n"
                                          << "line";
    // A question mark, a closing bracket or a leading semicolon does not fit the pattern, so these
    // pass through whole, escape character included.
    QTest::newRow("other shapes stay in the text")
        << esc + "[?25l" + esc + "]0;title\x07" + esc + "[;31m"
        << esc + "[?25l" + esc + "]0;title\x07" + esc + "[;31m";
    QTest::newRow("cursor movement is matched too, as nothing coloured") << esc + "[2Jx"
                                                                         << "</span>x";
    // U+0661 is a digit in Unicode but not in ASCII. The sequence therefore ends after the 3,
    // which is no listed colour and closes a span, and the rest stays as text.
    QTest::newRow("only ASCII digits are codes") << "é " + esc + "[3\u0661m"
                                                 << "é </span>\u0661m";
}

void TestAnsiHtml::converts()
{
    QFETCH(QString, line);
    QFETCH(QString, html);
    QCOMPARE(ansi_to_html(line), html);
}

// A colour that Qt does not know would leave the text in the default colour.
void TestAnsiHtml::every_listed_code_has_a_colour()
{
    QCOMPARE(ANSI_COLOR_MAP.size(), 16);
    for (auto it = ANSI_COLOR_MAP.cbegin(); it != ANSI_COLOR_MAP.cend(); ++it)
        QVERIFY2(QColor::isValidColorName(it.value()), qPrintable(it.key()));
    // Both tables rely on these two codes being absent: a listed code begins a colour, while 0 and
    // 42 must end one.
    QVERIFY(!ANSI_COLOR_MAP.contains("0"));
    QVERIFY(!ANSI_COLOR_MAP.contains("42"));
}

// The expected pieces are written the way described() prints them, one string for each stretch of
// a single colour.
void TestAnsiHtml::pieces_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("pieces");

    QTest::newRow("plain text") << "service started" << QStringList{"pane:service started"};
    QTest::newRow("empty") << "" << QStringList{};
    QTest::newRow("red word, then reset")
        << esc + "[31mfailed" + esc + "[0m ok" << QStringList{"red:failed", "pane: ok"};
    QTest::newRow("bold and red: bold maps to nothing") << esc + "[1;31mx" << QStringList{"red:x"};
    QTest::newRow("two colours in one sequence: the last")
        << esc + "[33;31mx" << QStringList{"red:x"};
    QTest::newRow("ESC[m resets") << esc + "[32ma" + esc + "[mb"
                                  << QStringList{"green:a", "pane:b"};
    // Here the two converters differ: the HTML gets a closing tag, while the pieces show no trace
    // of the reset and the text on both sides joins up.
    QTest::newRow("a reset with nothing begun does nothing")
        << "a" + esc + "[0mb" << QStringList{"pane:ab"};
    QTest::newRow("background code ends the innermost colour")
        << esc + "[31ma" + esc + "[42mb" << QStringList{"red:a", "pane:b"};
    // Colours stack: the first reset goes back from green to red, the second from red to the
    // pane's own colour.
    QTest::newRow("nested: a reset ends the innermost only")
        << esc + "[31ma" + esc + "[32mb" + esc + "[0mc" + esc + "[0md"
        << QStringList{"red:a", "green:b", "red:c", "pane:d"};
    // The nested red and the return to the outer red change nothing visible, so a, b and c join
    // into one piece.
    QTest::newRow("the same colour nested is one piece")
        << esc + "[31ma" + esc + "[31mb" + esc + "[0mc" << QStringList{"red:abc"};
    QTest::newRow("bright colours")
        << esc + "[90mg" + esc + "[96mc" << QStringList{"gray:g", "lightcyan:c"};
    QTest::newRow("no final letter keeps its last digit")
        << "a" + esc + "[31 red" << QStringList{"pane:a", "red: red"};
    QTest::newRow("the letter after the digits ends the sequence")
        << esc + "[32hello" << QStringList{"green:ello"};
    QTest::newRow("markup stays as written") << esc + "[31m<b>&amp;" << QStringList{"red:<b>&amp;"};
    // These are ordinary spaces, eight for the tab, and not the non-breaking ones that the HTML
    // needs.
    QTest::newRow("tab as eight spaces, blanks kept")
        << "a\tb  c" << QStringList{"pane:a        b  c"};
    QTest::newRow("end of line left out") << esc + "[31mline\r\n" << QStringList{"red:line"};
    QTest::newRow("other shapes stay in the text")
        << esc + "[?25l" + esc + "[;31m" << QStringList{"pane:" + esc + "[?25l" + esc + "[;31m"};
    QTest::newRow("only ASCII digits are codes")
        << "é " + esc + "[3\u0661m" << QStringList{"pane:é \u0661m"};
}

void TestAnsiHtml::pieces()
{
    QFETCH(QString, line);
    QFETCH(QStringList, pieces);
    QCOMPARE(described(ansi_to_pieces(line)), pieces);
}

// The pane paints the values; the HTML named the colours: both the same.
void TestAnsiHtml::colour_values_are_those_of_the_names()
{
    for (const QString& name : ANSI_COLOR_MAP) {
        const QColor color(name);
        QVERIFY2(color.isValid(), qPrintable(name));
        // rgba() has the alpha in its top byte, so this also requires the value to be opaque where
        // the named colour is.
        QCOMPARE(ansi_color_value(name), LineColor(color.rgba()));
    }
    // A name that is not a colour falls back to the pane's own colour, so its text is still
    // painted.
    QCOMPARE(ansi_color_value(QStringLiteral("no such colour")), pane_text_color);
}

// No application object is created, since strings and QColor do without one.
QTEST_APPLESS_MAIN(TestAnsiHtml)
#include "test_ansi_html.moc"
