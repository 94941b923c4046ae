/*
 * Tells whether the interfaces that are up are all loopback ones; an interface that is down does
 * not count.
 */
#include "network_isolation.h"

#include <QNetworkInterface>

bool network_is_isolated()
{
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& interface : interfaces) {
        const bool up = interface.flags().testFlag(QNetworkInterface::IsUp);
        if (up && interface.type() != QNetworkInterface::Loopback)
            return false;
    }
    return true;
}
