#pragma once

#include "json.h"

#include <QObject>

// A request that the user wants sent from the API tool.
// (A header of its own: moc reads the window's field `signals` as its keyword.)
class APIWidgetSignals : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void send(const Json& request);
};
