#include "ignore_rules.h"

#include <QStringList>
#include <algorithm>
#include <optional>

namespace
{

using Ranges = std::vector<std::pair<unsigned char, unsigned char>>;

// "[:name:]" inside a bracket class; ASCII only, as Git has it.
std::optional<Ranges> named_class(std::string_view name)
{
    static const std::vector<std::pair<std::string_view, Ranges>> classes = {
        {"alnum", {{'0', '9'}, {'A', 'Z'}, {'a', 'z'}}},
        {"alpha", {{'A', 'Z'}, {'a', 'z'}}},
        {"blank", {{'\t', '\t'}, {' ', ' '}}},
        {"cntrl", {{0, 0x1f}, {0x7f, 0x7f}}},
        {"digit", {{'0', '9'}}},
        {"graph", {{0x21, 0x7e}}},
        {"lower", {{'a', 'z'}}},
        {"print", {{0x20, 0x7e}}},
        {"punct", {{0x21, 0x2f}, {0x3a, 0x40}, {0x5b, 0x60}, {0x7b, 0x7e}}},
        // Git's own: no vertical tab or form feed.
        {"space", {{'\t', '\n'}, {'\r', '\r'}, {' ', ' '}}},
        {"upper", {{'A', 'Z'}}},
        {"xdigit", {{'0', '9'}, {'A', 'F'}, {'a', 'f'}}},
    };
    for (const auto& [known, ranges] : classes)
        if (known == name)
            return ranges;
    return std::nullopt;
}

// The members of a bracket class from `k` (just past "[" and any "!" or
// "^"), as Git reads them: byte by byte, so a character of several UTF-8
// bytes is several members; "]" first is a member, "-" first or last is a
// member, "\" escapes. The position past the closing "]", or nothing when it
// is missing or a "[:class:]" is unknown.
std::optional<std::size_t> read_class(std::string_view body, std::size_t k, Ranges& ranges)
{
    const std::size_t n = body.size();
    unsigned char previous = 0;
    for (bool first = true;; first = false, ++k) {
        if (k >= n)
            return std::nullopt;
        unsigned char member = body[k];
        if (member == ']' && !first)
            return k + 1;
        if (member == '\\') {
            if (++k >= n)
                return std::nullopt;
            member = body[k];
        } else if (member == '-' && previous && k + 1 < n && body[k + 1] != ']') {
            unsigned char high = body[++k];
            if (high == '\\') {
                if (++k >= n)
                    return std::nullopt;
                high = body[k];
            }
            ranges.emplace_back(previous, high);
            previous = 0;
            continue;
        } else if (member == '[' && k + 1 < n && body[k + 1] == ':') {
            const std::size_t close = body.find(']', k + 2);
            if (close == std::string_view::npos)
                return std::nullopt;
            if (close >= k + 3 && body[close - 1] == ':') {
                const auto named = named_class(body.substr(k + 2, close - 1 - (k + 2)));
                if (!named)
                    return std::nullopt;
                ranges.insert(ranges.end(), named->begin(), named->end());
                previous = 0;
                k = close;
                continue;
            }
            // No ":]" before the "]": the "[" is an ordinary member.
        }
        ranges.emplace_back(member, member);
        previous = member;
    }
}

// Spaces at the end go unless the last one is escaped with a backslash.
void trim_trailing_spaces(std::string& line)
{
    std::optional<std::size_t> first_trailing;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == ' ') {
            if (!first_trailing)
                first_trailing = i;
            continue;
        }
        if (line[i] == '\\' && ++i == line.size())
            return;
        first_trailing.reset();
    }
    if (first_trailing)
        line.resize(*first_trailing);
}

} // namespace

bool IgnoreRules::Token::accepts(unsigned char c) const
{
    switch (kind) {
    case literal:
        return c == ch;
    case any_char:
        return c != '/';
    case char_class: {
        if (c == '/')
            return false;
        bool in = false;
        for (const auto& [low, high] : ranges)
            in = in || (low <= c && c <= high);
        return in != negated;
    }
    default:
        return false;
    }
}

IgnoreRules::IgnoreRules(const QString& text)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString& written : lines)
        lines_ << (written.endsWith(QLatin1Char('\r')) ? written.chopped(1) : written);
    for (int index = 0; index < lines.size(); ++index) {
        // Git matches bytes: a class or "?" takes one byte of a UTF-8 character.
        std::string line = lines[index].toStdString();
        if (index == 0 && line.starts_with("\xEF\xBB\xBF"))
            line.erase(0, 3);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line.front() == '#')
            continue;
        trim_trailing_spaces(line);

        Pattern pattern;
        if (!line.empty() && line.front() == '!') {
            pattern.negative = true;
            line.erase(0, 1);
        }
        if (!line.empty() && line.back() == '/') {
            pattern.dir_only = true;
            line.pop_back();
        }
        pattern.basename_only = line.find('/') == std::string::npos;
        if (!pattern.basename_only && line.front() == '/')
            line.erase(0, 1);
        auto tokens = compile(line);
        // Nothing matches such a pattern: no path is empty.
        if (!tokens || tokens->empty())
            continue;
        pattern.tokens = std::move(*tokens);
        pattern.line = index + 1;
        patterns_.push_back(std::move(pattern));
    }
}

std::optional<std::vector<IgnoreRules::Token>> IgnoreRules::compile(std::string_view body)
{
    std::vector<Token> tokens;
    const std::size_t n = body.size();
    // Git compares what precedes the first wildcard as plain text and
    // wildcard-matches only the rest, in which a "**" at the start counts as
    // starting a path component: "foo**/baz" crosses folders after "foo".
    const std::size_t literal_prefix = std::min(body.find_first_of("*?[\\"), n);
    for (std::size_t i = 0; i < n;) {
        Token token;
        const unsigned char c = body[i];
        if (c == '\\') {
            if (i + 1 == n)
                return std::nullopt;
            token.ch = body[i + 1];
            i += 2;
        } else if (c == '?') {
            token.kind = Token::any_char;
            ++i;
        } else if (c == '*') {
            std::size_t end = i;
            while (end < n && body[end] == '*')
                ++end;
            // "**" crosses folders only as a whole path component; elsewhere
            // a run of stars is one "*".
            const bool starts_component = i == 0 || i == literal_prefix || body[i - 1] == '/';
            const bool slash_follows = end < n && body[end] == '/';
            const bool ends_component = end == n || slash_follows ||
                                        (end + 1 < n && body[end] == '\\' && body[end + 1] == '/');
            if (end - i >= 2 && starts_component && ends_component) {
                token.kind = Token::star_star;
                token.may_skip_slash = slash_follows;
            } else {
                token.kind = Token::star;
            }
            i = end;
        } else if (c == '[') {
            token.kind = Token::char_class;
            std::size_t k = i + 1;
            if (k < n && (body[k] == '!' || body[k] == '^')) {
                token.negated = true;
                ++k;
            }
            const auto after = read_class(body, k, token.ranges);
            if (!after)
                return std::nullopt;
            i = *after;
        } else {
            token.ch = c;
            ++i;
        }
        tokens.push_back(std::move(token));
    }
    return tokens;
}

bool IgnoreRules::wildmatch(const std::vector<Token>& tokens, std::string_view text)
{
    // row(i)[j]: tokens from i on match text from j on. Filled from the end,
    // each state once, so no pattern of stars can make matching slower than
    // tokens × bytes; only the rows of the next two tokens are kept, so a long
    // pattern against a long path needs no table of that product.
    const std::size_t n = tokens.size();
    const std::size_t m = text.size();
    std::vector<char> after_next(m + 1, 0); // row i + 2
    std::vector<char> next(m + 1, 0);       // row i + 1
    std::vector<char> current(m + 1, 0);    // row i
    next[m] = 1;                            // row n: only the end matches no tokens
    for (std::size_t i = n; i-- > 0;) {
        const Token& token = tokens[i];
        // For "*" and "**": the stars, having taken some bytes already, can go
        // on from j. Only a "**/" just starting may skip its "/".
        bool going_on = false;
        for (std::size_t j = m + 1; j-- > 0;) {
            const bool more = j < m;
            bool ok = false;
            if (token.kind == Token::star) {
                going_on = next[j] || (more && text[j] != '/' && going_on);
                ok = going_on;
            } else if (token.kind == Token::star_star) {
                going_on = next[j] || (more && going_on);
                ok = going_on || (token.may_skip_slash && after_next[j]);
            } else {
                ok = more && token.accepts(static_cast<unsigned char>(text[j])) && next[j + 1];
            }
            current[j] = ok;
        }
        std::swap(after_next, next);
        std::swap(next, current);
    }
    return next[0] != 0;
}

IgnoreRules::Verdict IgnoreRules::own_verdict(std::string_view path, bool is_dir) const
{
    const std::size_t slash = path.rfind('/');
    const std::string_view base = path.substr(slash == std::string_view::npos ? 0 : slash + 1);
    for (auto pattern = patterns_.rbegin(); pattern != patterns_.rend(); ++pattern) {
        if (pattern->dir_only && !is_dir)
            continue;
        if (wildmatch(pattern->tokens, pattern->basename_only ? base : path))
            return {!pattern->negative, pattern->line};
    }
    return {};
}

IgnoreRules::Verdict IgnoreRules::verdict(const QString& path, bool is_dir) const
{
    QString relative = path;
    while (relative.startsWith(QLatin1String("./")))
        relative.remove(0, 2);
    while (relative.endsWith(QLatin1Char('/'))) {
        relative.chop(1);
        is_dir = true;
    }
    if (relative.isEmpty() || relative == QLatin1String("."))
        return {};

    // The outermost ignored folder above the path decides, as in Git: nothing
    // inside it can be re-included.
    const std::string text = relative.toStdString();
    for (std::size_t slash = text.find('/'); slash != std::string::npos;
         slash = text.find('/', slash + 1)) {
        const Verdict folder = own_verdict(std::string_view(text).substr(0, slash), true);
        if (folder.ignored)
            return folder;
    }
    return own_verdict(text, is_dir);
}
