/*
 * Turns one log line with ANSI colour sequences into an HTML fragment or into coloured pieces of
 * plain text. Both paths drop the line's end, walk the matches of one pattern from left to right
 * and hand on the text between them. They read a sequence's codes through the same helper, so they
 * agree on what begins a colour and what ends one. The HTML path leaves nesting to the span tags,
 * the other keeps a stack. That state is local to a call: no colour carries over to the next line.
 */
#include "ansi_html.h"

#include <QStringList>

const QHash<QString, QString> ANSI_COLOR_MAP{
    {"30", "black"},     {"31", "red"},        {"32", "green"},      {"33", "yellow"},
    {"34", "blue"},      {"35", "magenta"},    {"36", "cyan"},       {"37", "white"},
    {"90", "gray"},      {"91", "lightcoral"}, {"92", "lightgreen"}, {"93", "lightyellow"},
    {"94", "lightblue"}, {"95", "lightpink"},  {"96", "lightcyan"},  {"97", "white"},
};

const QRegularExpression ansi_escape(QStringLiteral("\\x1b\\[(\\d+)(;\\d+)*[A-Za-z]?|\\x1b\\[m"));

namespace
{

// The colour names above as values (the SVG colours of those names).
const QHash<QString, LineColor> color_values{
    {"black", 0xff000000},      {"red", 0xffff0000},        {"green", 0xff008000},
    {"yellow", 0xffffff00},     {"blue", 0xff0000ff},       {"magenta", 0xffff00ff},
    {"cyan", 0xff00ffff},       {"white", 0xffffffff},      {"gray", 0xff808080},
    {"lightcoral", 0xfff08080}, {"lightgreen", 0xff90ee90}, {"lightyellow", 0xffffffe0},
    {"lightblue", 0xffadd8e6},  {"lightpink", 0xffffb6c1},  {"lightcyan", 0xffe0ffff},
};

const QString non_breaking_space = QStringLiteral("&nbsp;");
const QString tab_as_spaces = non_breaking_space.repeated(8);

// The same letters as the pattern's final class, so a letter found at the end of a match is its
// terminator.
bool is_ascii_letter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// The colour names of one escape sequence's listed codes, in order.
QStringList listed_colors(QStringView sequence)
{
    QStringView codes = sequence.sliced(2); // after ESC "["
    // The letter is optional in a match: chopping blindly would turn ESC "[31" into code 3. For
    // ESC "[1;31m" the codes left are "1;31", which give just red; ESC "[m" leaves one empty code,
    // which is not listed.
    if (!codes.isEmpty() && is_ascii_letter(codes.back()))
        codes.chop(1);
    QStringList colors;
    for (QStringView code : codes.split(u';')) {
        const auto color = ANSI_COLOR_MAP.constFind(code.toString());
        if (color != ANSI_COLOR_MAP.constEnd())
            colors << *color;
    }
    return colors;
}

// The tag that stands for one escape sequence.
QString tag_for(QStringView sequence)
{
    QStringList items;
    for (const QString& color : listed_colors(sequence))
        items << QStringLiteral("color: ") + color;
    if (items.isEmpty())
        return QStringLiteral("</span>");
    // Codes "31;32" give "color: red; color: green", where CSS lets the last one win.
    return QStringLiteral("<span style=\"%1\">").arg(items.join(QStringLiteral("; ")));
}

// Appends the line's own text as HTML text. HTML folds blanks together and
// drops them at the start of a line: a blank that follows another blank (or
// starts the line) is written as a non-breaking space, so alignment survives
// while single blanks still let long lines wrap.
class TextWriter
{
public:
    explicit TextWriter(QString& html)
        : html(html)
    {
    }

    void append(QStringView text)
    {
        for (QChar c : text) {
            switch (c.unicode()) {
            case u'\t':
                html += tab_as_spaces;
                after_blank = true;
                // Goes on with the loop, past the reset of after_blank below; the `break` cases
                // reach it.
                continue;
            case u' ':
                html += after_blank ? non_breaking_space : QStringLiteral(" ");
                after_blank = true;
                continue;
            case u'&':
                html += QStringLiteral("&amp;");
                break;
            case u'<':
                html += QStringLiteral("&lt;");
                break;
            case u'>':
                html += QStringLiteral("&gt;");
                break;
            case u'"':
                html += QStringLiteral("&quot;");
                break;
            default:
                html += c;
            }
            after_blank = false;
        }
    }

private:
    // Not owned: the caller adds its tags to the same string between calls of append.
    QString& html;
    // Kept between calls, so a run of blanks split by a sequence still counts as one: the second
    // blank becomes non-breaking.
    bool after_blank = true; // the start of the line counts as a blank
};

} // namespace

// Chops every trailing "\n" and "\r", in whatever order. The result points into `line`, which must
// outlive it.
QStringView without_line_end(const QString& line)
{
    QStringView whole(line);
    while (whole.endsWith(u'\n') || whole.endsWith(u'\r'))
        whole.chop(1);
    return whole;
}

QString ansi_to_html(const QString& line)
{
    QString html;
    html.reserve(line.size() + line.size() / 4);
    TextWriter text(html);
    const QStringView whole = without_line_end(line);
    // End of the last match, as an offset into `whole`, like the match's own offsets.
    qsizetype written = 0;
    for (auto matches = ansi_escape.globalMatch(whole); matches.hasNext();) {
        const QRegularExpressionMatch match = matches.next();
        text.append(whole.sliced(written, match.capturedStart() - written));
        html += tag_for(match.capturedView());
        written = match.capturedEnd();
    }
    text.append(whole.sliced(written));
    return html;
}

LineColor ansi_color_value(const QString& name)
{
    return color_values.value(name, pane_text_color);
}

std::vector<LinePiece> ansi_to_pieces(const QString& line)
{
    std::vector<LinePiece> pieces;
    // With "a", code 31, "b", code 32, "c", code 0, "d", the pieces are a in pane_text_color, b
    // red, c green and d red again.
    std::vector<LineColor> colors; // begun and not yet ended, innermost last
    const QString tab_spaces(8, u' ');
    auto add = [&](QStringView text) {
        // Sequences side by side have no text between them and must not leave empty pieces.
        if (text.isEmpty())
            return;
        QString plain = text.toString();
        plain.replace(u'\t', tab_spaces);
        const LineColor color = colors.empty() ? pane_text_color : colors.back();
        // A sequence may leave the colour as it was; joining keeps such text in one piece.
        if (!pieces.empty() && pieces.back().color == color)
            pieces.back().text += plain;
        else
            pieces.push_back({plain, color});
    };
    const QStringView whole = without_line_end(line);
    qsizetype written = 0;
    for (auto matches = ansi_escape.globalMatch(whole); matches.hasNext();) {
        const QRegularExpressionMatch match = matches.next();
        add(whole.sliced(written, match.capturedStart() - written));
        const QStringList listed = listed_colors(match.capturedView());
        if (!listed.isEmpty())
            colors.push_back(ansi_color_value(listed.back()));
        else if (!colors.empty())
            colors.pop_back();
        written = match.capturedEnd();
    }
    add(whole.sliced(written));
    return pieces;
}
