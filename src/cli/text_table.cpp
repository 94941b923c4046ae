/*
 * Lays out rows in two passes: the first flattens the cells and measures the columns, the second
 * pads them, since a width is final only once every row has been seen.
 */
#include "text_table.h"

#include "one_line_text.h"

#include <algorithm>

QStringList text_table(const std::vector<QStringList>& rows)
{
    std::vector<QStringList> cells;
    std::vector<qsizetype> widths;
    for (const QStringList& row : rows) {
        QStringList shown;
        for (const QString& cell : row)
            shown << one_line_text(cell);
        for (qsizetype i = 0; i < shown.size(); ++i) {
            // Rows may differ in length; a longer one adds columns.
            if (qsizetype(widths.size()) <= i)
                widths.push_back(0);
            widths[i] = std::max(widths[i], shown[i].size());
        }
        cells.push_back(shown);
    }
    QStringList lines;
    for (const QStringList& row : cells) {
        QString line;
        // Two spaces separate columns: width 5 pads to 7.
        for (qsizetype i = 0; i < row.size(); ++i)
            line += i + 1 < row.size() ? row[i].leftJustified(widths[i] + 2) : row[i];
        lines << line;
    }
    return lines;
}
