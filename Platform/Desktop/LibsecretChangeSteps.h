#pragma once

#include <libsecret/secret.h>

#include <optional>
#include <string>

#include "Platform/Core/GLibOwners.h"
#include "Platform/Core/Logger.h"
#include "Platform/Desktop/PromptGatedSecretService.h"
#include "Platform/Desktop/SecretStore.h"

namespace pelk::desktop {
class BoundedSteps;
}

namespace pelk::desktop::libsecretstore {

// The change path of LibsecretStore (store and clear) and its refusals: a change is not even
// tried while the default collection is locked and prompting is off, an item that is there
// already gets its secret replaced in place, and a change whose prompt was withdrawn or dismissed
// is a failure, whatever libsecret reports (PromptGatedSecretService::ChangeScope records it).
//
// Thread-safety: free functions; safe from any thread with a client of its own or libsecret's.
// The ChangeScope they read belongs to the calling thread. Time-outs: every call to the service is
// a blocking step bounded by `steps` (BoundedSteps).

// Replaces the secret of the first unlocked item of `names` in place: whether that worked, or
// nothing when there is no such item (none, or it went before it could be changed), so that a new
// one is made. Sets `error` when a step failed otherwise.
std::optional<bool> replaceSecret(SecretService* client, GHashTable* names, SecretValue* value, BoundedSteps& steps,
                                  core::GErrorOwner& error);

// Whether a change must not even be tried because the default collection is locked (marked in
// `scope` as a withdrawn prompt): a background change never asks to unlock it, and KeePassXC
// answers a search of a locked database only after showing its unlock dialog. False, with `error`
// set, when the lock state could not be read.
bool refuseWhileLocked(SecretService* client, BoundedSteps& steps, core::GErrorOwner& error,
                       PromptGatedSecretService::ChangeScope& scope);

// Why a change libsecret may have reported as made was not: its prompt was withdrawn (the
// collection is locked, and a background change never asks to unlock it), withdrawn because the
// user declined the same change's question earlier (notAskedAgain), declined by the user at its
// question (or dismissed by the service), or taken back while it was open (cancelled: a quit).
enum class Refusal { none, withdrawn, notAskedAgain, declined, cancelled };

Refusal refusalOf(const PromptGatedSecretService::ChangeScope& scope);

// The failure of a change that was refused (`call` names it: "store", "clear"), logged.
SecretStore::Status refusedChange(const core::Logger& log, const char* call, const std::string& account,
                                  Refusal refusal);

// The outcome of a change that was neither made nor refused, logged: noAnswer when `steps` got no
// answer, otherwise the failure `error` says.
SecretStore::Status failedChange(const core::Logger& log, const char* call, const std::string& account,
                                 const BoundedSteps& steps, const core::GErrorOwner& error);

}  // namespace pelk::desktop::libsecretstore
