#pragma once

#include <QByteArray>

// Settings read from the environment; each has a default that applies when
// the variable is unset or empty.
namespace settings
{

// Key of the password tokens: 32 bytes in 44 characters of URL-safe Base64.
// Variable ENCRYPTION_KEY; when set, it overrides the per-user key file
// (store/password_key.h). Unset, this is the built-in key that earlier
// versions made every token with: such tokens are still read.
QByteArray encryption_key();
bool encryption_key_is_set();
inline constexpr const char* default_encryption_key =
    "Qm3xTz7KwRb2HfLs9UoVy4NcEa6Gd1Ji8Pq0Zk5Xr_M=";

// The controller's RPC port. Variable ORVANE_RPC_PORT; 443 by default.
int rpc_port();
inline constexpr int default_rpc_port = 443;

// The controller's SSH port, for the log tail. Variable ORVANE_SSH_PORT; 22 by default.
int ssh_port();
inline constexpr int default_ssh_port = 22;

} // namespace settings
