// The unlock: what needs asking, found out with the item client, then asked with an unlock
// client of its own.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Core/GioAsync.h"
#include "Platform/Core/GlobalExecutor.h"
#include "Platform/Core/Task.h"
#include "Platform/Desktop/BoundedSteps.h"
#include "Platform/Desktop/CallDeadline.h"
#include "Platform/Desktop/LibsecretDefaultCollection.h"
#include "Platform/Desktop/LibsecretItemReads.h"
#include "Platform/Desktop/LibsecretStore.h"
#include "Platform/Desktop/LibsecretUnlockClient.h"
#include "Platform/Desktop/LibsecretUnlockStep.h"

namespace pelk::desktop {

using namespace libsecretstore;

LibsecretStore::UnlockNeed LibsecretStore::unlockNeed(const std::string& service) {
  BoundedSteps steps = callSteps("unlockDefaultCollection");
  core::GErrorOwner error;
  UnlockNeed need = UnlockNeed::nothing;
  const Attributes names = attributesOfService(service);
  const bool answered = withItemClient(steps, error, [&](SecretService* client) -> bool {
    DefaultCollection collection;
    if (!readDefaultCollection(client, steps, error, collection)) return false;
    if (!collection.exists) {
      need = UnlockNeed::collectionMissing;
      return true;
    }
    if (collection.locked) {
      need = UnlockNeed::collectionLocked;
      return true;
    }
    core::GOwned<gchar*, g_strfreev> unlocked;
    core::GOwned<gchar*, g_strfreev> locked;
    if (!searchUnlocked(client, names.get(), steps, error, unlocked, &locked)) return false;
    for (gchar** path = locked.get(); path && *path; ++path) {
      if (collection.holds(*path)) need = UnlockNeed::itemsLocked;
    }
    return true;
  });
  if (steps.isNoAnswer(error.get())) {
    log_.error("Secret Service lock state got no answer within %ld ms", static_cast<long>(steps.bound().count()));
    return UnlockNeed::noAnswer;
  }
  if (!answered) {
    log_.error("Secret Service lock state unknown: %{public}s (%d)", error.message(), error.code());
    return UnlockNeed::unknown;
  }
  return need;
}

core::awaitable<SecretStore::UnlockOutcome> LibsecretStore::unlockDefaultCollection(std::string service,
                                                                                   UnlockPurpose purpose) {
  // A session about to be kept (a sign-in) asks afresh what the user declined for the last one.
  if (purpose == UnlockPurpose::save) forgetDeclined();
  // What needs asking is found out on a thread that may wait, within the bound: a service that
  // does not answer must not hold up the caller, and nothing is shown to the user yet.
  auto asking = [this, service]() -> core::awaitable<UnlockNeed> { co_return unlockNeed(service); };
  const auto pool = core::blockingExecutor();
  const UnlockNeed need = co_await core::runOn(pool, std::move(asking));
  if (need == UnlockNeed::noAnswer) {
    noteAnswered(false);
    co_return UnlockOutcome::noAnswer();
  }
  // Nothing to ask. A store without a collection for new items has nothing to read either; it is
  // asked to make one only when a session is about to be kept in it.
  if (need == UnlockNeed::nothing || (need == UnlockNeed::collectionMissing && purpose == UnlockPurpose::read)) {
    noteAnswered(true);
    co_return UnlockOutcome::unlocked();
  }
  const auto bound = std::chrono::milliseconds(stepBound_.load());
  std::optional<UnlockOutcome> outcome;
  // The step under way before a question; none while a question is asked.
  std::optional<UnlockStep> step;
  try {
    step.emplace(bound);
    const core::GObjectRef<SecretService> client = co_await openUnlockClient(step->cancellable());
    step.emplace(bound);
    core::GObjectRef<SecretCollection> collection = co_await defaultCollectionOrNone(client.get(), step->cancellable());
    step.reset();
    if (!collection && purpose == UnlockPurpose::save) {
      log_.notice("Secret Service has no collection for new items: asking to make one");
      const bool created = co_await createDefaultCollection(client.get());
      if (!created) {
        outcome = UnlockOutcome::dismissed();
      } else {
        // Made, unlocked, by the user just now.
        step.emplace(bound);
        collection = co_await defaultCollectionOrNone(client.get(), step->cancellable());
        step.reset();
      }
    }
    if (!outcome && collection && secret_collection_get_locked(collection.get())) {
      GList one{collection.get(), nullptr, nullptr};
      const bool unlocked = co_await unlock(client.get(), &one);
      if (!unlocked) outcome = UnlockOutcome::dismissed();
    }
    if (!outcome && collection) {
      // A provider that asks its user to allow each client hands this one the items locked in an
      // unlocked collection: they are unlocked as the collection is, by asking.
      const std::string path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection.get()));
      step.emplace(bound);
      const std::vector<core::GObjectRef<SecretItem>> locked =
          co_await lockedItems(client.get(), service, path, step->cancellable());
      step.reset();
      if (!locked.empty()) {
        GList* objects = nullptr;
        for (const auto& item : locked) objects = g_list_prepend(objects, item.get());
        const core::GListLinks links(objects);
        const bool unlocked = co_await unlock(client.get(), objects);
        if (!unlocked) outcome = UnlockOutcome::dismissed();
      }
    }
    if (!outcome) outcome = UnlockOutcome::unlocked();
  } catch (const core::GioError& error) {
    // A step before the question that got no answer says nothing about the user's answer: the
    // service went silent after saying the collection is locked. libsecret reports a collection
    // whose properties never came as one that does not exist, so the error alone cannot tell.
    // A question whose service left the bus was answered neither way either.
    if ((step && step->isNoAnswer(error.domain(), error.code())) ||
        CallDeadline::isTimeOut(error.domain(), error.code()) ||
        error.matches(G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
      log_.error("Secret Service unlock got no answer: %{public}s", std::string(error.what()));
      outcome = UnlockOutcome::noAnswer();
    } else {
      log_.error("Secret Service unlock failed: %{public}s (%d)", std::string(error.what()), error.code());
      outcome = UnlockOutcome::failed(error.what());
    }
  }
  noteAnswered(outcome->kind != UnlockOutcome::Kind::noAnswer);
  co_return std::move(*outcome);
}

}  // namespace pelk::desktop
