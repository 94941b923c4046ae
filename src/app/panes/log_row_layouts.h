#pragma once

#include "logs/line_store.h"

#include <QFont>
#include <QTextLayout>
#include <cstdint>
#include <memory>
#include <unordered_map>

// The laid-out rows of a log pane, one QTextLayout a line, made when a line
// comes into sight and kept only while it is in sight: shaping is what costs
// when a row is painted, and a repaint of the same rows should not pay it twice.
// The open newest line can still grow, so it is laid out again each time.
class LogRowLayouts
{
public:
    // A new font (or tab width) lays out every row again.
    void set_font(const QFont& font);
    const QFont& font() const { return row_font; }

    // The layout of line `number` of `store`, in one line that never wraps,
    // coloured as its spans say (pane_text_color: the painter's pen).
    const QTextLayout& of(const LineStore& store, std::uint64_t number);
    // Forgets the layouts of lines outside `first` .. `last`.
    void keep_only(std::uint64_t first, std::uint64_t last);
    void clear();

private:
    struct Row {
        std::unique_ptr<QTextLayout> layout;
        bool final = false; // ended or wrapped: its text no longer changes
    };
    QFont row_font;
    std::unordered_map<std::uint64_t, Row> rows;
};
