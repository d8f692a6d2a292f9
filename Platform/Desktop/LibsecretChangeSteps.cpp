/*
 * Carries out the in-place replacement of an existing item's secret, the lock check that comes
 * before a change, and the turning of a refusal or a failed step into a logged Status.
 * replaceSecret finds paths with searchUnlocked, then opens the first one as an item and sets its
 * secret, each call a step of `steps`. refuseWhileLocked reads the default collection and marks
 * the ChangeScope, refusalOf ranks that scope's flags, and refusedChange and failedChange log the
 * outcome and map it to a Status.
 */
#include "Platform/Desktop/LibsecretChangeSteps.h"

#include "Platform/Desktop/BoundedSteps.h"
#include "Platform/Desktop/LibsecretDefaultCollection.h"
#include "Platform/Desktop/LibsecretErrors.h"
#include "Platform/Desktop/LibsecretItemReads.h"

namespace pelk::desktop::libsecretstore {

std::optional<bool> replaceSecret(SecretService* client, GHashTable* names, SecretValue* value, BoundedSteps& steps,
                                  core::GErrorOwner& error) {
  core::GOwned<gchar*, g_strfreev> unlocked;
  // A failed search answers false with `error` set, so the caller does not go on to make a new
  // item.
  if (!searchUnlocked(client, names, steps, error, unlocked)) return false;
  // No array, or an empty one, means there is nothing to replace: nothing tells the caller to make
  // a new item.
  if (!unlocked.get() || !unlocked.get()[0]) return std::nullopt;
  // Only the first unlocked path is changed; any further matching items are left as they are.
  const gchar* path = unlocked.get()[0];
  const auto item = steps(error, [client, path](GCancellable* cancellable, GError** out) {
    return core::GObjectRef<SecretItem>::adopt(
        secret_item_new_for_dbus_path_sync(client, path, SECRET_ITEM_NONE, cancellable, out));
  });
  // An empty `item` means the first step failed with `error` set, so the second step is skipped
  // and `replaced` is false.
  const bool replaced = item && steps(error, [&](GCancellable* cancellable, GError** out) -> bool {
    return secret_item_set_secret_sync(item.get(), value, cancellable, out);
  });
  if (replaced) return true;
  // A step past its bound, or any error other than a missing object, is a failure; a missing
  // object (deleted between search and change) is cleared and answers nothing, so a new item is
  // made instead.
  if (steps.isNoAnswer(error.get()) || !objectMissing(error)) return false;
  error.reset();
  return std::nullopt;
}

bool refuseWhileLocked(SecretService* client, BoundedSteps& steps, core::GErrorOwner& error,
                       PromptGatedSecretService::ChangeScope& scope) {
  DefaultCollection collection;
  if (!readDefaultCollection(client, steps, error, collection)) return false;
  // Only a locked collection marks the scope, so refusalOf then reports the change as withdrawn; a
  // failed read leaves the scope untouched.
  scope.withdrawn = collection.locked;
  return collection.locked;
}

Refusal refusalOf(const PromptGatedSecretService::ChangeScope& scope) {
  // The order sets precedence: with both withdrawn and dismissed set, the answer is withdrawn, and
  // declined comes only from dismissed with none of the other flags set.
  if (scope.cancelled) return Refusal::cancelled;
  if (scope.withdrawn) return Refusal::withdrawn;
  if (scope.notAsked) return Refusal::notAskedAgain;
  return scope.dismissed ? Refusal::declined : Refusal::none;
}

SecretStore::Status refusedChange(const core::Logger& log, const char* call, const std::string& account,
                                  Refusal refusal) {
  switch (refusal) {
    case Refusal::withdrawn:
      log.error("Secret Service %{public}s for %s was not made: the collection is locked", call, account);
      // Only a withdrawn change reports the lock code; every other refusal ends at
      // G_IO_ERROR_CANCELLED below.
      return SecretStore::Status::failure(SECRET_ERROR_IS_LOCKED);
    case Refusal::notAskedAgain:
      log.error("Secret Service %{public}s for %s was not made: the user declined its question earlier, and it is "
                "not asked again before the next sign-in",
                call, account);
      break;
    case Refusal::declined:
      log.error("Secret Service %{public}s for %s was not made: the user declined its question", call, account);
      break;
    case Refusal::cancelled:
    case Refusal::none:
      log.error("Secret Service %{public}s for %s was not made: its question was taken back unanswered", call,
                account);
      break;
  }
  return SecretStore::Status::failure(G_IO_ERROR_CANCELLED);
}

SecretStore::Status failedChange(const core::Logger& log, const char* call, const std::string& account,
                                 const BoundedSteps& steps, const core::GErrorOwner& error) {
  // A step past its bound is checked first and reported as noAnswer with its bound in
  // milliseconds, never as a failure code.
  if (steps.isNoAnswer(error.get())) {
    log.error("Secret Service %{public}s for %s got no answer within %ld ms", call, account,
              static_cast<long>(steps.bound().count()));
    return SecretStore::Status::noAnswer();
  }
  log.error("Secret Service %{public}s failed for %s: %{public}s (%d)", call, account, error.message(), error.code());
  return SecretStore::Status::failure(failureCode(error));
}

}  // namespace pelk::desktop::libsecretstore
