#pragma once

#include <QString>
#include <QStringList>

// Whether a card whose texts are `fields` shows under `filter`: each word of
// the filter occurs in one of the fields, ignoring case. An empty filter
// shows every card.
bool filter_matches(const QString& filter, const QStringList& fields);
