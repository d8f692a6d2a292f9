#pragma once

#include <libsecret/secret.h>

#include <string>
#include <vector>

#include "Platform/Core/Asio.h"
#include "Platform/Core/GLibOwners.h"

namespace pelk::desktop::libsecretstore {

// The unlock client of LibsecretStore: a client of its own that shows every prompt, and the
// asynchronous calls an unlock makes with it (reaching the default collection, making one where
// the service has none, finding the service's items it hands out locked, asking to unlock).
// A new client for each unlock: a client talks to the service process that was on the bus when it
// was opened. Its prompts end when that process leaves the bus (ServicePrompt).
//
// Thread-safety: each call completes through the caller's thread-default main context, which
// must run; a client is used by one unlock at a time. Time-outs: the steps before the question
// are bounded by the cancellable they are given (an UnlockStep's); the question itself
// (createDefaultCollection, unlock) gets none: it runs to its end whatever happens to the
// awaiting task. Cancelling it would withdraw the question the service shows, and gnome-keyring
// 42.1 exits when a client withdraws a question whose dialog is up (libsecret 0.20.5 then never
// completes the call). Failures are thrown as core::GioError.

// Opens a client that shows every prompt: it only unlocks (and makes the default collection).
core::awaitable<core::GObjectRef<SecretService>> openUnlockClient(GCancellable* cancellable);

// The collection the "default" alias names; null when there is none, or the alias names one
// that does not exist (a keyring that was never made).
core::awaitable<core::GObjectRef<SecretCollection>> defaultCollectionOrNone(SecretService* client,
                                                                            GCancellable* cancellable);

// Asks the service to unlock `objects` (a collection, or items); true when it did (false: the
// prompt was dismissed).
core::awaitable<bool> unlock(SecretService* client, GList* objects);

// Asks the service to make the collection new items go to (alias "default"), labelled "Default
// keyring", which it does by asking the user; false when the user dismissed the question (the
// service answers the path "/" for none then).
core::awaitable<bool> createDefaultCollection(SecretService* client);

// The items of `service` in the collection at `collectionPath` that the service hands out locked.
core::awaitable<std::vector<core::GObjectRef<SecretItem>>> lockedItems(SecretService* client,
                                                                       const std::string& service,
                                                                       const std::string& collectionPath,
                                                                       GCancellable* cancellable);

}  // namespace pelk::desktop::libsecretstore
