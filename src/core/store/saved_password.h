#pragma once

#include "datastore.h"

// What a saved controller's `_password` holds when the desktop's secret store
// keeps the password. It is no token: a client that knows no secret store
// reads it as an empty password and asks for the password again.
inline constexpr const char* secret_store_mark = "kept in the desktop's secret store";

namespace saved_password
{

bool in_secret_store(const OrvaneController& controller);

// The token that every new record starts with: the empty password.
const QString& initial_token();

// True when `controller` holds a password to keep (a token that reads as
// something other than the empty password).
bool has_password(const OrvaneController& controller);

// A token that reads only under an older key is made again under the current
// one; the initial token and the secret store's mark stay as they are. True
// when the token changed.
bool renew_token(OrvaneController& controller);

// The same for every saved controller; how many tokens changed.
int renew_tokens(Preferences& preferences);

} // namespace saved_password
