#pragma once

#include <QObject>

// Told when the log tail window is about to close, however it is closed.
// (A header of its own: moc reads the window's field `signals` as its keyword.)
class TailWidgetSignals : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void closing();
};
