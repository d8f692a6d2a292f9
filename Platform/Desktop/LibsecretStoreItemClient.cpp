// The item client and the reopen-after-restart rule: a call that fails because the service it
// was opened with was replaced is made once more with a new client.
#include <string>
#include <utility>

#include "Platform/Desktop/BoundedSteps.h"
#include "Platform/Desktop/LibsecretServiceOwner.h"
#include "Platform/Desktop/LibsecretStore.h"
#include "Platform/Desktop/PromptGatedSecretService.h"

namespace pelk::desktop {

using namespace libsecretstore;

LibsecretStore::ItemClient LibsecretStore::itemClient(BoundedSteps& steps, core::GErrorOwner& error) {
  {
    std::lock_guard lock(mutex_);
    if (items_) return {items_.share(), itemsOwner_};
  }
  // Opened without the lock: opening talks to the service (a session is negotiated), and the
  // prompting switch must never wait behind that.
  auto opened = steps(error, [](GCancellable* cancellable, GError** out) {
    return core::GObjectRef<SecretService>::adopt(secret_service_open_sync(
        PromptGatedSecretService::type(), nullptr, SECRET_SERVICE_OPEN_SESSION, cancellable, out));
  });
  if (!opened) {
    // Remembered for watchService: the process that refused is no provider taking the store's
    // place. Asked with steps of their own, so that the error stays the opening's.
    BoundedSteps ownerSteps = callSteps("itemClient");
    std::string refusing = secretServiceOwner(ownerSteps);
    std::lock_guard lock(mutex_);
    if (!items_) refusingOwner_ = std::move(refusing);
    return {};
  }
  std::string owner = ownerOf(opened.get());
  std::lock_guard lock(mutex_);
  // Another call may have opened one meanwhile; the first stays.
  if (!items_) {
    items_ = std::move(opened);
    itemsOwner_ = std::move(owner);
    refusingOwner_.clear();
    PromptGatedSecretService::setPromptsAllowed(items_.get(), promptingAllowed_);
  }
  return {items_.share(), itemsOwner_};
}

bool LibsecretStore::serviceReplaced(const ItemClient& client, BoundedSteps& steps, const core::GErrorOwner& error) {
  if (steps.isNoAnswer(error.get())) return false;
  if (sessionGone(error)) return true;
  const std::string owner = currentOwner(client.get(), steps);
  return !owner.empty() && owner != client.owner;
}

bool LibsecretStore::withItemClient(BoundedSteps& steps, core::GErrorOwner& error,
                                    const std::function<bool(SecretService*)>& attempt,
                                    const std::function<void()>& retrying) {
  for (int round = 0;; ++round) {
    const ItemClient client = itemClient(steps, error);
    if (!client) return false;
    if (attempt(client.get())) return true;
    if (round > 0 || !serviceReplaced(client, steps, error)) return false;
    log_.notice("Secret Service was replaced (%{public}s): opening a new client", error.message());
    {
      std::lock_guard lock(mutex_);
      // Another call may have replaced it already.
      if (items_.get() == client.get()) {
        items_.reset();
        itemsOwner_.clear();
      }
    }
    error.reset();
    steps.restart();
    if (retrying) retrying();
  }
}

}  // namespace pelk::desktop
