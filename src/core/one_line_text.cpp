#include "one_line_text.h"

#include "logging.h"

#include <QTextBoundaryFinder>
#include <algorithm>
#include <string_view>

namespace
{

bool breaks_the_line(QChar c)
{
    switch (c.category()) {
    case QChar::Other_Control: // C0, DEL and C1, among them tab, CR, LF and NEL
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

// The JSON writer's output when only a line's worth is wanted: the first
// characters are kept, the others counted.
class CappedOutput : public nlohmann::detail::output_adapter_protocol<char>
{
public:
    explicit CappedOutput(std::size_t max_characters)
        : max_characters(max_characters)
    {
    }
    void write_character(char c) override { write_characters(&c, 1); }
    void write_characters(const char* s, std::size_t length) override
    {
        for (std::size_t i = 0; i < length; ++i) {
            const bool starts_character = (s[i] & 0xC0) != 0x80;
            if (starts_character && characters++ >= max_characters)
                ++more;
            else if (more == 0)
                text += s[i];
        }
    }
    const std::string& kept() const { return text; }
    std::string finish() const
    {
        return more == 0 ? text : text + "... (" + std::to_string(more) + " more characters)";
    }

private:
    const std::size_t max_characters;
    std::size_t characters = 0;
    std::size_t more = 0;
    std::string text;
};

std::shared_ptr<CappedOutput> capped_dump(const Json& value, std::size_t max_characters)
{
    const auto output = std::make_shared<CappedOutput>(max_characters);
    nlohmann::detail::serializer<Json> writer(output, ' ', Json::error_handler_t::replace);
    writer.dump(value, false, false, 0);
    return output;
}

} // namespace

QString one_line_text(const QString& text, qsizetype max_characters)
{
    max_characters = std::max<qsizetype>(max_characters, 0);
    const bool cut = text.size() > max_characters;
    qsizetype end = text.size();
    if (cut) {
        // Whether the cut falls between two characters as a reader sees them
        // depends only on what comes before it and the one unit after it.
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text.left(max_characters + 1));
        graphemes.setPosition(max_characters);
        end = graphemes.isAtBoundary() ? max_characters
                                       : std::max<qsizetype>(graphemes.toPreviousBoundary(), 0);
    }
    QString line = text.left(end);
    for (QChar& c : line) {
        if (breaks_the_line(c))
            c = QLatin1Char(' ');
    }
    if (cut)
        line += QChar(0x2026); // …
    return line;
}

QString one_line_utf8(std::string_view text, qsizetype max_characters)
{
    max_characters = std::max<qsizetype>(max_characters, 0);
    // A character takes at most 4 bytes: this many hold at least one whole
    // character more than the line shows, so the line is cut exactly where
    // the whole text would be.
    const std::size_t enough = std::size_t(max_characters + 2) * 4;
    return one_line_text(QString::fromUtf8(text.data(), qsizetype(std::min(text.size(), enough))),
                         max_characters);
}

QString one_line_text(const Json& value, qsizetype max_characters)
{
    max_characters = std::max<qsizetype>(max_characters, 0);
    if (value.is_string())
        return one_line_utf8(value.get_ref<const std::string&>(), max_characters);
    // One character more than is shown: the line then knows that it is cut.
    return one_line_text(
        QString::fromStdString(capped_dump(value, std::size_t(max_characters) + 1)->kept()),
        max_characters);
}

std::string one_line(const Json& value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string log_text(const Json& value)
{
    // Half a line: a log line may hold two of them and its own words.
    return capped_dump(value, logging::max_line_characters / 2)->finish();
}

QString wrappable_text(const QString& text, qsizetype longest_run)
{
    constexpr QChar zero_width_space(0x200B);
    if (longest_run <= 0 || text.size() <= longest_run)
        return text;
    QString wrappable;
    wrappable.reserve(text.size() + text.size() / longest_run);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    qsizetype run = 0; // characters since the last space or inserted break
    for (qsizetype end = graphemes.toNextBoundary(); end != -1; end = graphemes.toNextBoundary()) {
        if (run >= longest_run && !text.at(start).isSpace()) {
            wrappable += zero_width_space;
            run = 0;
        }
        wrappable += QStringView(text).mid(start, end - start);
        run = text.at(start).isSpace() ? 0 : run + 1;
        start = end;
    }
    return wrappable;
}
