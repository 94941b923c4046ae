#pragma once

#include "datastore.h"

#include <vector>

// The saved controllers of `preferences` and its clear mark, as copies.
SyncedControllers synced_controllers(const Preferences& preferences);

// Takes into `mine` what other running clients stored in the file since this
// run last synced with it (`synced`): a saved controller they added, a pin, a
// host key or credentials they set, a clear of the saved controllers (which
// removes those this run left unchanged). A controller missing from the file
// without a new clear mark stays: absence alone may be a file written by a
// client that never saw it. What this run changed meanwhile is kept, except that a pin
// or host key stored there first stands against another one set here, so
// that two clients never end up trusting different controllers at one
// address. Records of `mine` are changed in place, never replaced: the
// connection and `last_controller` keep pointing at them.
void merge_stored_controllers(Preferences& mine, const SyncedControllers& synced,
                              const Preferences& theirs);
