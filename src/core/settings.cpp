/*
 * Reads the environment anew at each call and falls back to the built-in default when a value is
 * missing or unusable.
 */
#include "settings.h"

#include <QtGlobal>

namespace settings
{

QByteArray encryption_key()
{
    const QByteArray value = qgetenv("ENCRYPTION_KEY");
    return value.isEmpty() ? QByteArray(default_encryption_key) : value;
}

bool encryption_key_is_set()
{
    return !qgetenv("ENCRYPTION_KEY").isEmpty();
}

int rpc_port()
{
    bool ok = false;
    const int port = qEnvironmentVariableIntValue("ORVANE_RPC_PORT", &ok);
    // Text that is no number clears ok; 70000 parses but still gives the default.
    return ok && port > 0 && port < 65536 ? port : default_rpc_port;
}

int ssh_port()
{
    bool ok = false;
    const int port = qEnvironmentVariableIntValue("ORVANE_SSH_PORT", &ok);
    return ok && port > 0 && port < 65536 ? port : default_ssh_port;
}

} // namespace settings
