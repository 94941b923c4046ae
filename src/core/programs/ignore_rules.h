#pragma once

#include <QString>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The patterns of a program folder's ".uploadignore", in the syntax of Git's
// ignore files. Unlike Git, every path is judged on its own, never through the
// folders above it: a pattern may re-include a folder or file inside an
// ignored folder.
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

    // How the archive builder asks: a folder by its relative path ("lib/util/",
    // "./"), a file by its bare name, so a file pattern applies in every folder.
    bool ignores_folder(const QString& relative_path) const { return matches(relative_path, true); }
    bool ignores_file(const QString& file_name) const { return matches(file_name, false); }

private:
    struct Token {
        enum Kind { literal, any_char, char_class, star, star_star } kind = literal;
        char32_t ch = 0;
        // char_class: inclusive code point ranges.
        std::vector<std::pair<char32_t, char32_t>> ranges;
        bool negated = false;
        // star_star before a "/": "**/" may also match no folder at all.
        bool may_skip_slash = false;

        bool accepts(char32_t c) const;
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
    static std::optional<std::vector<Token>> compile(std::u32string_view body);
    static bool wildmatch(const std::vector<Token>& tokens, std::u32string_view text);

    std::vector<Pattern> patterns_;
};
