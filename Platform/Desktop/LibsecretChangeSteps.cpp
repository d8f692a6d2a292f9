#include "Platform/Desktop/LibsecretChangeSteps.h"

#include "Platform/Desktop/BoundedSteps.h"
#include "Platform/Desktop/LibsecretDefaultCollection.h"
#include "Platform/Desktop/LibsecretErrors.h"
#include "Platform/Desktop/LibsecretItemReads.h"

namespace pelk::desktop::libsecretstore {

std::optional<bool> replaceSecret(SecretService* client, GHashTable* names, SecretValue* value, BoundedSteps& steps,
                                  core::GErrorOwner& error) {
  core::GOwned<gchar*, g_strfreev> unlocked;
  if (!searchUnlocked(client, names, steps, error, unlocked)) return false;
  if (!unlocked.get() || !unlocked.get()[0]) return std::nullopt;
  const gchar* path = unlocked.get()[0];
  const auto item = steps(error, [client, path](GCancellable* cancellable, GError** out) {
    return core::GObjectRef<SecretItem>::adopt(
        secret_item_new_for_dbus_path_sync(client, path, SECRET_ITEM_NONE, cancellable, out));
  });
  const bool replaced = item && steps(error, [&](GCancellable* cancellable, GError** out) -> bool {
    return secret_item_set_secret_sync(item.get(), value, cancellable, out);
  });
  if (replaced) return true;
  if (steps.isNoAnswer(error.get()) || !objectMissing(error)) return false;
  error.reset();
  return std::nullopt;
}

bool refuseWhileLocked(SecretService* client, BoundedSteps& steps, core::GErrorOwner& error,
                       PromptGatedSecretService::ChangeScope& scope) {
  DefaultCollection collection;
  if (!readDefaultCollection(client, steps, error, collection)) return false;
  scope.withdrawn = collection.locked;
  return collection.locked;
}

Refusal refusalOf(const PromptGatedSecretService::ChangeScope& scope) {
  if (scope.withdrawn) return Refusal::withdrawn;
  return scope.dismissed ? Refusal::dismissed : Refusal::none;
}

SecretStore::Status refusedChange(const core::Logger& log, const char* call, const std::string& account,
                                  Refusal refusal) {
  if (refusal == Refusal::withdrawn) {
    log.error("Secret Service %{public}s for %s was not made: the collection is locked", call, account);
    return SecretStore::Status::failure(SECRET_ERROR_IS_LOCKED);
  }
  log.error("Secret Service %{public}s for %s was not made: its confirmation was dismissed", call, account);
  return SecretStore::Status::failure(G_IO_ERROR_CANCELLED);
}

SecretStore::Status failedChange(const core::Logger& log, const char* call, const std::string& account,
                                 const BoundedSteps& steps, const core::GErrorOwner& error) {
  if (steps.isNoAnswer(error.get())) {
    log.error("Secret Service %{public}s for %s got no answer within %ld ms", call, account,
              static_cast<long>(steps.bound().count()));
    return SecretStore::Status::noAnswer();
  }
  log.error("Secret Service %{public}s failed for %s: %{public}s (%d)", call, account, error.message(), error.code());
  return SecretStore::Status::failure(failureCode(error));
}

}  // namespace pelk::desktop::libsecretstore
