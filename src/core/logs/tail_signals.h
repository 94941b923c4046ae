#pragma once

#include "store/datastore.h"

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVariantMap>

// Apart from log_tail.h: moc reads the name of LogTail's field `signals` as its keyword.

Q_DECLARE_METATYPE(OrvaneController)

// The log tail worker's signals. `controller` and `close_connection` go from the
// main window to the worker and are handled directly on the GUI thread; the
// others come from the worker thread and reach the main window queued, in order.
class TailSignals : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void controller(const OrvaneController& controller); // tail this controller
    void received(const QString& line);                  // one line, with its end of line
    void close_connection();                             // stop the current tail
    void error(const QVariantMap& error);                // {"error": text}: the tail failed
    void host_key(const QString& key);                   // accepted on first use; remember it
};
