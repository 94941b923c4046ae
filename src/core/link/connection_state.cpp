/*
 * Gives the status word for a link state; a value outside the enumeration would read as
 * "Disconnected" too.
 */
#include "connection_state.h"

QString state_text(OrvaneClientState state)
{
    switch (state) {
    case OrvaneClientState::CONNECTING:
        return QStringLiteral("Connecting");
    case OrvaneClientState::CONNECTED:
        return QStringLiteral("Connected");
    case OrvaneClientState::DISCONNECTED:
        break;
    }
    return QStringLiteral("Disconnected");
}
