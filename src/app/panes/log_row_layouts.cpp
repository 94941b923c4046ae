/*
 * Shapes lines of a LineStore into QTextLayouts and keeps them in a map by line number. A lookup
 * fills the map on demand through lay_out, and keep_only and clear shrink it. A change of font
 * empties it, since each layout holds the font it was made with.
 */
#include "log_row_layouts.h"

#include <QColor>
#include <QFontMetricsF>
#include <QTextOption>

namespace
{

// Wide enough for any row: a line is cut at LineStore::default_line_cut units.
constexpr qreal unbounded_width = 4.0e6;

std::unique_ptr<QTextLayout> lay_out(const QString& text, const std::vector<LineSpan>& spans,
                                     const QFont& font)
{
    auto layout = std::make_unique<QTextLayout>(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    // Tab stops every eight columns, as a terminal has them.
    option.setTabStopDistance(8 * QFontMetricsF(font).horizontalAdvance(QLatin1Char(' ')));
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    QList<QTextLayout::FormatRange> formats;
    for (const LineSpan& span : spans) {
        if (span.color == pane_text_color || span.length <= 0)
            continue;
        QTextCharFormat format;
        format.setForeground(QColor::fromRgba(span.color));
        formats.append({span.start, span.length, format});
    }
    layout->setFormats(formats);
    layout->beginLayout();
    QTextLine line = layout->createLine();
    if (line.isValid()) {
        line.setLineWidth(unbounded_width);
        line.setPosition(QPointF(0, 0));
    }
    layout->endLayout();
    return layout;
}

} // namespace

void LogRowLayouts::set_font(const QFont& font)
{
    if (font == row_font)
        return;
    row_font = font;
    rows.clear();
}

const QTextLayout& LogRowLayouts::of(const LineStore& store, std::uint64_t number)
{
    // A number not seen before gets an empty Row here, so a null layout means it was never laid
    // out.
    Row& row = rows[number];
    if (!row.layout || !row.final) {
        // While this is false the next call replaces the layout, and a reference returned earlier
        // is then dead.
        row.final = store.ended(number) || store.wrapped(number);
        row.layout = lay_out(store.text(number), store.spans(number), row_font);
    }
    return *row.layout;
}

void LogRowLayouts::keep_only(std::uint64_t first, std::uint64_t last)
{
    std::erase_if(rows,
                  [&](const auto& entry) { return entry.first < first || entry.first > last; });
}

void LogRowLayouts::clear()
{
    rows.clear();
}
