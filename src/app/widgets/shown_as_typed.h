#pragma once

#include <QString>

// Text from the controller as a group box title or a button text, where Qt
// reads "&" as the mark of a keyboard shortcut and drops it: each "&" is
// doubled, so the text shows exactly as it was typed.
inline QString shown_as_typed(QString text)
{
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}
