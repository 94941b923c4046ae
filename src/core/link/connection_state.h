#pragma once

#include <QMetaType>
#include <QString>

// The state of the link to a controller, as the connection object reports it
// and the main window follows it.
enum class OrvaneClientState { DISCONNECTED, CONNECTING, CONNECTED };

// The status word shown for a state: "Disconnected", "Connecting" or "Connected".
QString state_text(OrvaneClientState state);

Q_DECLARE_METATYPE(OrvaneClientState)
