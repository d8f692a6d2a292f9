#pragma once

#include <libsecret/secret.h>

#include <string>

#include "Platform/Core/GLibOwners.h"

namespace pelk::desktop {
class BoundedSteps;
}

namespace pelk::desktop::libsecretstore {

// Which service process a client talks to, for the reopen-after-restart rule of LibsecretStore:
// a client (and its session, which the secrets travel in) belongs to the service process that
// was on the bus when it was opened. A call that failed because that session is gone, or because
// the Secret Service's name now has another owner (the daemon crashed or was updated), is made
// once more with a new client; a process that refused to open a client is no provider taking the
// store's place (LibsecretStore::watchService).
//
// Thread-safety: free functions; safe from any thread. Time-outs: asking the bus for a name's
// owner is one blocking step, bounded by `steps`; sessionGone and ownerOf ask nothing.

// Whether the service answered that the session the client opened does not exist: the service
// on the bus is not the one the client was opened with. libsecret strips the error's name, and
// GIO knows no code for it; gnome-keyring's message is what is left.
bool sessionGone(const core::GErrorOwner& error);

// The unique bus name of the process that owns the client's well-known name now; "" when none
// does or the bus did not say.
std::string currentOwner(SecretService* client, BoundedSteps& steps);

// The unique bus name of the process that owns the Secret Service's name now; empty when none
// does or the bus did not say in time.
std::string secretServiceOwner(BoundedSteps& steps);

// The unique bus name of the process a client just opened talks to.
std::string ownerOf(SecretService* client);

}  // namespace pelk::desktop::libsecretstore
