#pragma once

#include "Platform/Core/GLibOwners.h"

namespace pelk::desktop::libsecretstore {

// What an error of the Secret Service (through libsecret or GDBus) says, for LibsecretStore.
//
// Thread-safety: pure functions of the error; safe from any thread. Time-outs: none, they ask
// nothing.

// Whether an error says that the object asked about does not exist: gnome-keyring answers so for
// an item another client deleted and for the collection of a keyring that was never made (its
// "default" alias names the login collection all the same), and libsecret says the same of an
// object whose properties it could not read. A service that left the bus or was replaced makes
// every read fail that way too.
bool objectMissing(const core::GErrorOwner& error);

// The code a failure reports: the error's own, or -1 for an error without a code (none has been
// seen), which still has to count as a failure.
int failureCode(const core::GErrorOwner& error);

}  // namespace pelk::desktop::libsecretstore
