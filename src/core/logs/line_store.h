#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// The kept lines of one log pane, as terminals and log viewers keep them: one
// store of lines, bounded in lines and in bytes, each line with its colour
// spans, the program it came from and the level words it holds. Views filter
// it and paint the lines in sight; nothing else keeps a copy of the text.
//
// Each line has a number one above the line before it, which stays its own
// while older lines are dropped, so a view can hold numbers across appends.

// A colour as 0xAARRGGBB (QRgb, without needing Qt's GUI module here); 0
// (transparent) stands for the pane's own text colour.
using LineColor = std::uint32_t;
inline constexpr LineColor pane_text_color = 0;

// A piece of text to append, in one colour.
struct LinePiece {
    QString text;
    LineColor color = pane_text_color;
};

// A run of one colour in a line's text, in UTF-16 units of `LineStore::text`.
struct LineSpan {
    int start = 0;
    int length = 0;
    LineColor color = pane_text_color;

    bool operator==(const LineSpan&) const = default;
};

// Where a match or a selection end lies: a line number and a UTF-16 column.
struct LinePosition {
    std::uint64_t line = 0;
    int column = 0;

    auto operator<=>(const LinePosition&) const = default;
};

class LineStore
{
public:
    // A line of text that came without a line end is followed on the same
    // line by the next text, but never beyond this many UTF-16 units: past
    // it the text goes on in a new line, as a terminal wraps.
    static constexpr int default_line_cut = 10000;
    // At most this many program ids are named at once; lines of further ids
    // count as lines of no program.
    static constexpr int max_programs = 1000;
    // Program ids are kept cut to this many characters.
    static constexpr int max_program_characters = 200;

    LineStore(std::int64_t max_lines, std::int64_t max_bytes, int line_cut = default_line_cut);
    ~LineStore();
    LineStore(const LineStore&) = delete;
    LineStore& operator=(const LineStore&) = delete;

    // The oldest lines go first once either bound is passed (0 or less: no
    // bound). The bound in bytes counts the text (text_bytes); the newest
    // line is kept even when it alone is over it.
    void set_max_lines(std::int64_t lines);
    void set_max_bytes(std::int64_t bytes);

    // Appends `pieces`. Each "\n" ends the line it is in (a "\r" right before
    // it is dropped); text after the last "\n" stays open, and the next
    // append goes on with it. `program` (see program_of) and `levels` are
    // given to every line the pieces begin; a line that was open takes the
    // levels of the new text too (bitwise or).
    void append(const std::vector<LinePiece>& pieces, std::uint32_t program = 0,
                std::uint8_t levels = 0);
    // Drops every line; the numbers go on.
    void clear();

    // The number of the oldest line kept, and one past the newest.
    std::uint64_t first_number() const;
    std::uint64_t end_number() const;
    bool empty() const { return first_number() == end_number(); }

    // The line's text, without its line end.
    QString text(std::uint64_t number) const;
    // Its colour spans, covering the text from start to end.
    std::vector<LineSpan> spans(std::uint64_t number) const;
    // False for the newest line while it is open, and for a line wrapped at
    // the line cut (its text goes on in the next line).
    bool ended(std::uint64_t number) const;
    bool wrapped(std::uint64_t number) const;
    std::uint32_t program(std::uint64_t number) const;
    std::uint8_t levels(std::uint64_t number) const;

    // The number standing for program id `id` (cut to max_program_characters),
    // given out once per id while lines of it are kept; 0 for an empty id and
    // when max_programs ids are named already.
    std::uint32_t program_of(QStringView id);
    // `id` cut to max_program_characters, never between the halves of a pair.
    static QStringView cut_program_id(QStringView id);
    // The (cut) id of a program number; empty for 0 or a number no longer used.
    QString program_name(std::uint32_t program) const;
    // The numbers named now, oldest first. A number that program_of gave and
    // no line uses yet is released when max_programs are named and another
    // id comes (a number is never given to a second id), so append right
    // after asking for it.
    std::vector<std::uint32_t> programs() const;

    // Lines ever begun since the store was made, dropped and cleared ones
    // included: what a benchmark counts.
    std::uint64_t appended_lines() const;
    // What the kept lines cost: the bytes of their text (UTF-8), and the
    // bytes the store holds for them in all.
    std::int64_t text_bytes() const;
    std::int64_t held_bytes() const;

private:
    friend class LineFilter;
    friend class LineMatcher;
    struct Impl;
    Impl* impl;
};

// The lines of a store that one choice shows (a level, a program), in order,
// as rows 0 .. row_count() - 1. It holds line numbers only, never text, and
// catches up with the store when asked (sync), cheaply: only lines appended
// or dropped since the last sync are looked at.
class LineFilter
{
public:
    using Shows = std::function<bool(const LineStore&, std::uint64_t number)>;

    // Every line, until set_shows says otherwise.
    explicit LineFilter(const LineStore& store);

    // A new choice (null: every line): the rows are made again from every
    // kept line.
    void set_shows(Shows shows);
    // Takes in lines appended and drops lines dropped since the last call; the
    // open newest line is looked at again each time (its levels may grow).
    // True when the rows changed.
    bool sync();

    int row_count() const;
    std::uint64_t line_at(int row) const;
    // The row showing line `number`, or the row of the first line after it
    // that is shown (row_count() when none).
    int row_of(std::uint64_t number) const;

    // The text of rows `from` .. `to` (inclusive), joined with "\n", a
    // wrapped line joined to the next without one; columns cut the first and
    // the last row. What Copy, Copy All and Save As write.
    QString text(LinePosition from, LinePosition to) const;
    QString all_text() const;

    // The next match of `query` at or after `from` (or the previous one
    // starting before it), among the shown lines, wrapping around the ends;
    // none when there is none. Matches lie within one line; the position is
    // the match's start (its length is the query's). To step through matches,
    // pass a selected match's end going forward and its start going backward.
    std::optional<LinePosition> find(QStringView query, LinePosition from, bool backward,
                                     Qt::CaseSensitivity sensitivity) const;
    // How many matches there are (not overlapping), counting up to `limit`.
    int count(QStringView query, Qt::CaseSensitivity sensitivity, int limit) const;

private:
    const LineStore& store;
    Shows shows;
    std::vector<std::uint64_t> rows; // shown line numbers, oldest first (a ring in practice)
    std::size_t first_row = 0;
    std::uint64_t synced_end = 0;
    std::uint64_t synced_first = 0; // every line shown: rows stay empty, rows are numbers
    bool open_seen = false;         // the newest line was open at the last sync
};
