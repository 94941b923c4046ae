#pragma once

#include "connection_state.h"
#include "json.h"

#include <QObject>
#include <QString>

// The signals of the connection object (and of discovery, which uses `received`).
class WorkerSignals : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void connection(OrvaneClientState status); // each change of the link
    void send(const Json& request);            // a request to frame and send
    void received(const Json& message);        // a decoded message from the controller
    void lookup(const Json& announcement);     // {"<id>": request}, just before it leaves
    void logging(const QString& line);         // one traffic line
    void refused(const QString& why);          // the controller's certificate was not trusted
};
