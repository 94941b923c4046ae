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

const QString non_breaking_space = QStringLiteral("&nbsp;");
const QString tab_as_spaces = non_breaking_space.repeated(8);

bool is_ascii_letter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// The tag that stands for one escape sequence.
QString tag_for(QStringView sequence)
{
    QStringView codes = sequence.sliced(2); // after ESC "["
    if (!codes.isEmpty() && is_ascii_letter(codes.back()))
        codes.chop(1);
    QStringList items;
    for (QStringView code : codes.split(u';')) {
        const auto color = ANSI_COLOR_MAP.constFind(code.toString());
        if (color != ANSI_COLOR_MAP.constEnd())
            items << QStringLiteral("color: ") + *color;
    }
    if (items.isEmpty())
        return QStringLiteral("</span>");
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
    QString& html;
    bool after_blank = true; // the start of the line counts as a blank
};

} // namespace

QString ansi_to_html(const QString& line)
{
    QString html;
    html.reserve(line.size() + line.size() / 4);
    TextWriter text(html);
    QStringView whole(line);
    while (whole.endsWith(u'\n') || whole.endsWith(u'\r'))
        whole.chop(1);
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
