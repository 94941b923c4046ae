/*
 * Requires every filter word but lets each match a different field; a filter of spaces alone has
 * no words and matches.
 */
#include "card_filter.h"

bool filter_matches(const QString& filter, const QStringList& fields)
{
    for (const QString& word : filter.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        bool found = false;
        for (const QString& field : fields) {
            if (field.contains(word, Qt::CaseInsensitive)) {
                found = true;
                break;
            }
        }
        if (!found)
            return false;
    }
    return true;
}
