#include "Platform/Desktop/LibsecretStore.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "Platform/Desktop/BoundedSteps.h"
#include "Platform/Desktop/LibsecretDefaultCollection.h"
#include "Platform/Desktop/LibsecretErrors.h"
#include "Platform/Desktop/LibsecretItemReads.h"
#include "Platform/Desktop/PromptGatedSecretService.h"
#include "Platform/Desktop/SecretServiceNameWatch.h"

namespace pelk::desktop {

using namespace libsecretstore;

const SecretSchema* LibsecretStore::schema() {
  static const SecretSchema value = {LibsecretStore::schemaName,
                                     SECRET_SCHEMA_NONE,
                                     {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                     0,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr};
  return &value;
}

LibsecretStore::LibsecretStore(std::chrono::milliseconds callBound, BlockingCheck beforeBlocking)
    : log_("com.pelk.desktop", "Keychain"),
      callBound_(callBound),
      beforeBlocking_(std::move(beforeBlocking)),
      stepBound_(callBound.count()),
      questions_(core::GObjectRef<GCancellable>::adopt(g_cancellable_new())) {}

LibsecretStore::~LibsecretStore() = default;

BoundedSteps LibsecretStore::callSteps(const char* call) const {
  std::function<void()> check;
  if (beforeBlocking_) check = [this, call] { beforeBlocking_(call); };
  return BoundedSteps(std::chrono::milliseconds(stepBound_.load()), std::move(check));
}

void LibsecretStore::noteAnswered(bool answered) noexcept {
  if (answered) {
    stepBound_ = callBound_.count();
    return;
  }
  const auto cap = std::max(maxCallBound, callBound_).count();
  auto bound = stepBound_.load();
  while (!stepBound_.compare_exchange_weak(bound, std::min(cap, bound * 2))) {
  }
}

void LibsecretStore::setPromptingAllowed(bool allowed) {
  std::lock_guard lock(mutex_);
  promptingAllowed_ = allowed;
  if (items_) PromptGatedSecretService::setPromptsAllowed(items_.get(), allowed);
}

bool LibsecretStore::isPromptingAllowed() const { return promptingAllowed_; }

std::optional<std::string> LibsecretStore::lookup(std::string_view service, std::string_view account) {
  const std::string serviceText(service);
  const std::string accountText(account);
  BoundedSteps steps = callSteps("lookup");
  core::GErrorOwner error;
  const Attributes names = attributes(serviceText, accountText);
  std::optional<std::string> text;
  bool unconfirmed = false;
  const bool read = withItemClient(steps, error, [&](SecretService* client) -> bool {
    if (!promptingAllowed_) {
      text = readUnlocked(client, names.get(), steps, error, unconfirmed);
    } else {
      text = bytesOf(steps(error, [&](GCancellable* cancellable, GError** out) {
        return SecretValueOwner(secret_service_lookup_sync(client, schema(), names.get(), cancellable, out));
      }));
    }
    return !error && !unconfirmed;
  });
  noteAnswered(!steps.isNoAnswer(error.get()) && !unconfirmed);
  if (!read) {
    if (unconfirmed) log_.error("Secret Service lookup for %s could not read an item it found", accountText);
    if (error) {
      log_.error("Secret Service lookup failed for %s: %{public}s (%d)", accountText, error.message(), error.code());
    }
    return std::nullopt;
  }
  return text;
}

SecretStore::Items LibsecretStore::loadAll(std::string_view service) {
  const std::string serviceText(service);
  BoundedSteps steps = callSteps("loadAll");
  core::GErrorOwner error;
  const Attributes names = attributesOfService(serviceText);
  std::optional<Items> items;
  bool unconfirmed = false;
  withItemClient(steps, error, [&](SecretService* client) -> bool {
    // Asked first: a service may leave the items of a locked collection out of a search.
    DefaultCollection collection;
    if (!readDefaultCollection(client, steps, error, collection)) return false;
    if (collection.locked) {
      items = Items::locked();
      return true;
    }
    // A locked item although the default collection is not is one of another collection (one
    // that was the default once), which unlocking the default collection never opens. It reads as
    // absent, as it does for a lookup; saying "locked" would sign the user out at every start.
    // One of the default collection itself is locked for this client: unlocking asks for it.
    bool lockedThere = false;
    const FoundItems found(
        unlockedItemsWithSecrets(client, names.get(), steps, error, unconfirmed, &collection, &lockedThere));
    if (lockedThere) {
      items = Items::locked();
      return true;
    }
    if (error || unconfirmed) return false;
    std::map<std::string, std::string, std::less<>> values;
    for (GList* link = found.begin(); link; link = link->next) {
      SecretItem* item = SECRET_ITEM(link->data);
      const Attributes itemAttributes(secret_item_get_attributes(item));
      const auto* account = static_cast<const char*>(g_hash_table_lookup(itemAttributes.get(), "account"));
      auto text = secretOf(item);
      // Should one account have two items, the first one readable stands, as a lookup would find.
      if (account && text) values.emplace(account, std::move(*text));
    }
    items = Items::loaded(std::move(values));
    return true;
  });
  const bool unanswered = !items && (unconfirmed || steps.isNoAnswer(error.get()));
  noteAnswered(!unanswered);
  if (items) return std::move(*items);
  if (unconfirmed) {
    // Not told apart from a deletion, the items would read as signed out; a load that comes again
    // finds them, or finds them gone.
    log_.error("Secret Service load could not read items it found, nor find them deleted");
    return Items::noAnswer();
  }
  if (unanswered) {
    log_.error("Secret Service load got no answer within %ld ms", static_cast<long>(steps.bound().count()));
    return Items::noAnswer();
  }
  // The message goes to the caller: without GDBus's prefix naming the D-Bus error.
  g_dbus_error_strip_remote_error(error.get());
  log_.error("Secret Service load failed: %{public}s (%d)", error.message(), error.code());
  return Items::failure(failureCode(error), error.message());
}

std::unique_ptr<SecretStore::Watch> LibsecretStore::watchService(std::function<void()> appeared) {
  std::string known;
  {
    std::lock_guard lock(mutex_);
    known = items_ ? itemsOwner_ : refusingOwner_;
  }
  return std::make_unique<SecretServiceNameWatch>(std::move(appeared), std::move(known));
}

}  // namespace pelk::desktop
