#pragma once

#include "datastore.h"

#include <vector>

// The saved controllers as one run last read them from the file or wrote them
// to it: what it has in common with every other run since then.
using SyncedControllers = std::vector<OrvaneController>;

SyncedControllers synced_controllers(const Preferences& preferences);

// Takes into `mine` what other running clients stored in the file since this
// run last synced with it (`synced`): a saved controller they added, a pin, a
// host key or credentials they set, a controller they removed (one this run
// left unchanged). What this run changed meanwhile is kept, except that a pin
// or host key stored there first stands against another one set here, so
// that two clients never end up trusting different controllers at one
// address. Records of `mine` are changed in place, never replaced: the
// connection and `last_controller` keep pointing at them.
void merge_stored_controllers(Preferences& mine, const SyncedControllers& synced,
                              const Preferences& theirs);
