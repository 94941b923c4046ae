#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The patterns of a program folder's ".uploadignore", in the syntax of Git's
// ignore files and with Git's answers: a path is matched by its path relative
// to the program folder, as bytes of UTF-8, and a path inside an ignored folder
// is ignored by that folder's pattern, whatever a "!" pattern says about it.
class IgnoreRules
{
public:
    // The pattern that decided about a path; line is 1-based, 0 when no
    // pattern matched.
    struct Verdict {
        bool ignored = false;
        int line = 0;
    };

    // The file's whole text. "\r\n" line ends are taken like "\n", and a
    // leading byte order mark is skipped, as Git does.
    explicit IgnoreRules(const QString& text);

    // A "/"-separated path relative to the program folder; a trailing "/"
    // marks a folder as well. The program folder itself ("./" or "") is never
    // ignored: leaving it out would leave nothing to upload.
    Verdict verdict(const QString& path, bool is_dir) const;
    bool matches(const QString& path, bool is_dir) const { return verdict(path, is_dir).ignored; }

    // How the archive builder asks, both by relative path: a folder as
    // "lib/util/" or "./", a file (or a link, which is never a folder to Git)
    // as "lib/util/a.js".
    bool ignores_folder(const QString& relative_path) const { return matches(relative_path, true); }
    // The text of the file's line `line` (1-based) as written, for telling
    // which pattern decided; empty for a line the file does not have.
    QString line_text(int line) const { return line > 0 ? lines_.value(line - 1) : QString(); }
    bool ignores_file(const QString& relative_path) const { return matches(relative_path, false); }

private:
    struct Token {
        enum Kind { literal, any_char, char_class, star, star_star } kind = literal;
        unsigned char ch = 0;
        // char_class: inclusive byte ranges.
        std::vector<std::pair<unsigned char, unsigned char>> ranges;
        bool negated = false;
        // star_star before a "/": "**/" may also match no folder at all.
        bool may_skip_slash = false;

        bool accepts(unsigned char c) const;
    };

    struct Pattern {
        std::vector<Token> tokens;
        int line = 0;
        bool negative = false;
        bool dir_only = false;
        // No "/" but a trailing one: matched against the last path component.
        bool basename_only = false;
    };

    // Nothing for an unclosed "[", an unknown "[:class:]" or a trailing "\",
    // which match nothing.
    static std::optional<std::vector<Token>> compile(std::string_view body);
    static bool wildmatch(const std::vector<Token>& tokens, std::string_view text);

    // The last pattern matching `path` itself, not asking about its folders.
    Verdict own_verdict(std::string_view path, bool is_dir) const;

    std::vector<Pattern> patterns_;
    QStringList lines_;
};
