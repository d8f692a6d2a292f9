#include "Platform/Desktop/LibsecretStore.h"

#include <map>
#include <utility>

#include "Platform/Core/GioAsync.h"
#include "Platform/Core/GlobalExecutor.h"
#include "Platform/Core/Task.h"
#include "Platform/Desktop/CallDeadline.h"
#include "Platform/Desktop/PromptGatedSecretService.h"

namespace pelk::desktop {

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

namespace {

using SecretValueOwner = core::GOwned<SecretValue, secret_value_unref>;
using Attributes = core::GOwned<GHashTable, g_hash_table_unref>;

// The attributes that name one item.
Attributes attributes(const std::string& service, const std::string& account) {
  return Attributes(secret_attributes_build(LibsecretStore::schema(), "service", service.c_str(), "account",
                                            account.c_str(), nullptr));
}

// The items found by a search, owned.
class FoundItems {
 public:
  explicit FoundItems(GList* items) : items_(items) {}
  ~FoundItems() { g_list_free_full(items_, g_object_unref); }
  FoundItems(const FoundItems&) = delete;
  FoundItems& operator=(const FoundItems&) = delete;
  GList* begin() const noexcept { return items_; }

 private:
  GList* items_;
};

// A secret's exact bytes; nothing without a secret.
std::optional<std::string> bytesOf(const SecretValueOwner& value) {
  if (!value) return std::nullopt;
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  return std::string(bytes ? bytes : "", bytes ? length : 0);
}

// The item's secret as bytes; nothing when it was not loaded (a locked item).
std::optional<std::string> secretOf(SecretItem* item) {
  return bytesOf(SecretValueOwner(secret_item_get_secret(item)));
}

// Whether the collection the "default" alias names is locked; without one nothing is locked. The
// item client never loads the service's collections, so the proxy made here is a new one whose
// lock state was just read from the service. False with `error` set when the service did not say.
bool isDefaultCollectionLocked(SecretService* client, GCancellable* cancellable, core::GErrorOwner& error) {
  const auto collection = core::GObjectRef<SecretCollection>::adopt(secret_collection_for_alias_sync(
      client, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable, error.out()));
  return collection && secret_collection_get_locked(collection.get());
}

// Whether a search failed because an item it found was deleted, by another client, before its
// secret was read: gnome-keyring then answers that there is no such object at the item's path.
bool foundItemVanished(const core::GErrorOwner& error) {
  return error.matches(SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT) ||
         error.matches(G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
         error.matches(G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT);
}

// The unlocked items of `names` with their secrets, in the service's order. Each is read on its
// own: one that another client deletes after the search is left out, where reading all secrets in
// one call would fail for every item. A read that ends at the bound is no deleted item: an item
// left out then would read as signed out.
GList* unlockedItemsWithSecrets(SecretService* client, GHashTable* names, GCancellable* cancellable,
                                core::GErrorOwner& error) {
  gchar** unlocked = nullptr;
  gchar** locked = nullptr;
  const bool searched = secret_service_search_for_dbus_paths_sync(client, LibsecretStore::schema(), names, cancellable,
                                                                  &unlocked, &locked, error.out());
  g_strfreev(locked);
  GList* items = nullptr;
  for (gchar** path = unlocked; searched && path && *path; ++path) {
    if (SecretItem* item =
            secret_item_new_for_dbus_path_sync(client, *path, SECRET_ITEM_LOAD_SECRET, cancellable, error.out())) {
      items = g_list_prepend(items, item);
    } else if (!g_cancellable_is_cancelled(cancellable) && foundItemVanished(error)) {
      error.reset();
    } else {
      break;
    }
  }
  g_strfreev(unlocked);
  if (error) {
    g_list_free_full(items, g_object_unref);
    return nullptr;
  }
  return g_list_reverse(items);
}

// Whether an item of `names` is locked; sets `error` to say so. Removing leaves locked items
// alone, without an error: they are still there, which is no "not found".
bool hasLockedItem(SecretService* client, GHashTable* names, GCancellable* cancellable, core::GErrorOwner& error) {
  const FoundItems found(
      secret_service_search_sync(client, LibsecretStore::schema(), names, SECRET_SEARCH_ALL, cancellable, error.out()));
  bool locked = false;
  for (GList* item = found.begin(); item; item = item->next) {
    locked = locked || secret_item_get_locked(SECRET_ITEM(item->data));
  }
  if (locked) g_set_error_literal(error.out(), SECRET_ERROR, SECRET_ERROR_IS_LOCKED, "The item is locked");
  return locked || error;
}

// The text of the first unlocked item of `names`, without asking the service to unlock anything:
// a locked item reads as absent. Reads with prompting off take this way rather than a lookup
// whose unlock question the client withdraws at once: while another client's unlock question
// was open, gnome-keyring 42.1 now and then left the bus over such withdrawals.
std::optional<std::string> readUnlocked(SecretService* client, GHashTable* names, GCancellable* cancellable,
                                        core::GErrorOwner& error) {
  const FoundItems found(unlockedItemsWithSecrets(client, names, cancellable, error));
  for (GList* item = found.begin(); item; item = item->next) {
    if (auto text = secretOf(SECRET_ITEM(item->data))) return text;
  }
  return std::nullopt;
}

// A failure without an error code (none has been seen) still has to count as a failure.
int failureCode(const core::GErrorOwner& error) { return error.code() != 0 ? error.code() : -1; }

// The unlock's calls get no cancellable: they run to their end whatever happens to the awaiting
// task. Cancelling would withdraw the question the service shows, and gnome-keyring 42.1 exits
// when a client withdraws a question whose dialog is up (libsecret 0.20.5 then never completes
// the call).

// A client of its own that shows every prompt: it only unlocks.
core::awaitable<core::GObjectRef<SecretService>> openUnlockClient() {
  auto start = [](GCancellable*, GAsyncReadyCallback callback, gpointer data) {
    secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, nullptr, callback, data);
  };
  auto finish = [](GObject*, GAsyncResult* result, GError** error) {
    return core::GObjectRef<SecretService>::adopt(secret_service_open_finish(result, error));
  };
  co_return co_await core::gioAsync<core::GObjectRef<SecretService>>(std::move(start), std::move(finish));
}

// The collection the "default" alias names; null when there is none.
core::awaitable<core::GObjectRef<SecretCollection>> defaultCollection(SecretService* client) {
  auto start = [client](GCancellable*, GAsyncReadyCallback callback, gpointer data) {
    secret_collection_for_alias(client, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, callback, data);
  };
  auto finish = [](GObject*, GAsyncResult* result, GError** error) {
    return core::GObjectRef<SecretCollection>::adopt(secret_collection_for_alias_finish(result, error));
  };
  co_return co_await core::gioAsync<core::GObjectRef<SecretCollection>>(std::move(start), std::move(finish));
}

// Asks the service to unlock `collection`; true when it did (false: the prompt was dismissed).
core::awaitable<bool> unlock(SecretService* client, SecretCollection* collection) {
  auto start = [client, collection](GCancellable*, GAsyncReadyCallback callback, gpointer data) {
    GList one{collection, nullptr, nullptr};
    secret_service_unlock(client, &one, nullptr, callback, data);
  };
  auto finish = [client](GObject*, GAsyncResult* result, GError** error) {
    GList* unlocked = nullptr;
    const gint count = secret_service_unlock_finish(client, result, &unlocked, error);
    g_list_free_full(unlocked, g_object_unref);
    return count > 0;
  };
  co_return co_await core::gioAsync<bool>(std::move(start), std::move(finish));
}

}  // namespace

LibsecretStore::LibsecretStore(std::chrono::milliseconds callBound)
    : log_("com.pelk.desktop", "Keychain"), callBound_(callBound) {}

LibsecretStore::~LibsecretStore() = default;

SecretService* LibsecretStore::itemClient(const CallDeadline& deadline, core::GErrorOwner& error) {
  {
    std::lock_guard lock(mutex_);
    if (items_) return items_.get();
  }
  // Opened without the lock: opening talks to the service (a session is negotiated), and the
  // prompting switch must never wait behind that.
  auto opened = core::GObjectRef<SecretService>::adopt(secret_service_open_sync(
      PromptGatedSecretService::type(), nullptr, SECRET_SERVICE_OPEN_SESSION, deadline.cancellable(), error.out()));
  if (!opened) return nullptr;
  std::lock_guard lock(mutex_);
  // Another call may have opened one meanwhile; the first stays.
  if (!items_) {
    items_ = std::move(opened);
    PromptGatedSecretService::setPromptsAllowed(items_.get(), promptingAllowed_);
  }
  return items_.get();
}

core::awaitable<SecretService*> LibsecretStore::unlockClient() {
  {
    std::lock_guard lock(mutex_);
    if (unlocking_) co_return unlocking_.get();
  }
  core::GObjectRef<SecretService> client = co_await openUnlockClient();
  std::lock_guard lock(mutex_);
  // Another unlock may have opened one meanwhile; the first stays.
  if (!unlocking_) unlocking_ = std::move(client);
  co_return unlocking_.get();
}

void LibsecretStore::setPromptingAllowed(bool allowed) {
  std::lock_guard lock(mutex_);
  promptingAllowed_ = allowed;
  if (items_) PromptGatedSecretService::setPromptsAllowed(items_.get(), allowed);
}

bool LibsecretStore::isPromptingAllowed() const { return promptingAllowed_; }

SecretStore::Status LibsecretStore::store(std::string_view service, std::string_view account, std::string_view secret) {
  const std::string serviceText(service);
  const std::string accountText(account);
  const CallDeadline deadline(callBound_);
  core::GErrorOwner error;
  SecretService* client = itemClient(deadline, error);
  // The binary form keeps the exact bytes (the text form would stop at a NUL character).
  const SecretValueOwner value(
      secret_value_new(secret.data() ? secret.data() : "", static_cast<gssize>(secret.size()), "text/plain"));
  // The label is what keyring managers show; the account key names the item well enough.
  const gboolean stored =
      client &&
      secret_service_store_sync(client, schema(), attributes(serviceText, accountText).get(), SECRET_COLLECTION_DEFAULT,
                                accountText.c_str(), value.get(), deadline.cancellable(), error.out());
  if (stored) return Status::success();
  if (deadline.isNoAnswer(error.get())) {
    log_.error("Secret Service store for %s got no answer within %ld ms", accountText,
               static_cast<long>(callBound_.count()));
    return Status::noAnswer();
  }
  log_.error("Secret Service store failed for %s: %{public}s (%d)", accountText, error.message(), error.code());
  return Status::failure(failureCode(error));
}

std::optional<std::string> LibsecretStore::lookup(std::string_view service, std::string_view account) {
  const std::string serviceText(service);
  const std::string accountText(account);
  const CallDeadline deadline(callBound_);
  core::GErrorOwner error;
  SecretService* client = itemClient(deadline, error);
  std::optional<std::string> text;
  if (client && !promptingAllowed_) {
    text = readUnlocked(client, attributes(serviceText, accountText).get(), deadline.cancellable(), error);
  } else if (client) {
    text = bytesOf(SecretValueOwner(secret_service_lookup_sync(
        client, schema(), attributes(serviceText, accountText).get(), deadline.cancellable(), error.out())));
  }
  if (error) {
    log_.error("Secret Service lookup failed for %s: %{public}s (%d)", accountText, error.message(), error.code());
    return std::nullopt;
  }
  return text;
}

SecretStore::Status LibsecretStore::clear(std::string_view service, std::string_view account) {
  const std::string serviceText(service);
  const std::string accountText(account);
  const CallDeadline deadline(callBound_);
  core::GErrorOwner error;
  SecretService* client = itemClient(deadline, error);
  const Attributes names = attributes(serviceText, accountText);
  const gboolean removed =
      client && secret_service_clear_sync(client, schema(), names.get(), deadline.cancellable(), error.out());
  if (removed) return Status::success();
  if (!error && !hasLockedItem(client, names.get(), deadline.cancellable(), error)) return Status::notFound();
  if (deadline.isNoAnswer(error.get())) {
    log_.error("Secret Service clear for %s got no answer within %ld ms", accountText,
               static_cast<long>(callBound_.count()));
    return Status::noAnswer();
  }
  log_.error("Secret Service clear failed for %s: %{public}s (%d)", accountText, error.message(), error.code());
  return Status::failure(failureCode(error));
}

SecretStore::Items LibsecretStore::loadAll(std::string_view service) {
  const std::string serviceText(service);
  const CallDeadline deadline(callBound_);
  core::GErrorOwner error;
  const auto answered = [&]() -> Items {
    if (deadline.isNoAnswer(error.get())) {
      log_.error("Secret Service load got no answer within %ld ms", static_cast<long>(callBound_.count()));
      return Items::noAnswer();
    }
    log_.error("Secret Service load failed: %{public}s (%d)", error.message(), error.code());
    return Items::failure(failureCode(error), error.message());
  };
  SecretService* client = itemClient(deadline, error);
  if (!client) return answered();
  // Asked first: a service may leave the items of a locked collection out of a search.
  const bool locked = isDefaultCollectionLocked(client, deadline.cancellable(), error);
  if (error) return answered();
  if (locked) return Items::locked();

  const Attributes names(secret_attributes_build(LibsecretStore::schema(), "service", serviceText.c_str(), nullptr));
  // A locked item although the default collection is not is one of another collection (one that
  // was the default once), which unlocking the default collection never opens. It reads as
  // absent, as it does for a lookup; saying "locked" would sign the user out at every start.
  const FoundItems found(unlockedItemsWithSecrets(client, names.get(), deadline.cancellable(), error));
  if (error) return answered();
  std::map<std::string, std::string, std::less<>> values;
  for (GList* link = found.begin(); link; link = link->next) {
    SecretItem* item = SECRET_ITEM(link->data);
    const Attributes itemAttributes(secret_item_get_attributes(item));
    const auto* account = static_cast<const char*>(g_hash_table_lookup(itemAttributes.get(), "account"));
    auto text = secretOf(item);
    // Should one account have two items, the first one readable stands, as a lookup would find.
    if (account && text) values.emplace(account, std::move(*text));
  }
  return Items::loaded(std::move(values));
}

LibsecretStore::LockState LibsecretStore::defaultCollectionLockState() {
  const CallDeadline deadline(callBound_);
  core::GErrorOwner error;
  SecretService* client = itemClient(deadline, error);
  const bool locked = client && isDefaultCollectionLocked(client, deadline.cancellable(), error);
  if (deadline.isNoAnswer(error.get())) {
    log_.error("Secret Service lock state got no answer within %ld ms", static_cast<long>(callBound_.count()));
    return LockState::noAnswer;
  }
  if (!client || error) {
    log_.error("Secret Service lock state unknown: %{public}s (%d)", error.message(), error.code());
    return LockState::unknown;
  }
  return locked ? LockState::locked : LockState::unlocked;
}

core::awaitable<SecretStore::UnlockOutcome> LibsecretStore::unlockDefaultCollection() {
  // Whether anything is locked is asked on a thread that may wait, within the bound: a service
  // that does not answer must not hold up the caller, and nothing is shown to the user yet.
  auto asking = [this]() -> core::awaitable<LockState> { co_return defaultCollectionLockState(); };
  const auto pool = core::blockingExecutor();
  const LockState state = co_await core::runOn(pool, std::move(asking));
  if (state == LockState::noAnswer) co_return UnlockOutcome::noAnswer();
  if (state == LockState::unlocked) co_return UnlockOutcome::unlocked();
  std::optional<UnlockOutcome> outcome;
  try {
    SecretService* client = co_await unlockClient();
    const core::GObjectRef<SecretCollection> collection = co_await defaultCollection(client);
    // No default collection: nothing is locked. An unlocked one: nothing to ask.
    if (!collection || !secret_collection_get_locked(collection.get())) {
      outcome = UnlockOutcome::unlocked();
    } else {
      const bool unlocked = co_await unlock(client, collection.get());
      outcome = unlocked ? UnlockOutcome::unlocked() : UnlockOutcome::dismissed();
    }
  } catch (const core::GioError& error) {
    // GDBus gave up waiting on a step before the question (its own 25 s): the service went silent
    // after saying the collection is locked, which says nothing about the user's answer.
    if (CallDeadline::isTimeOut(error.domain(), error.code())) {
      log_.error("Secret Service unlock got no answer: %{public}s", std::string(error.what()));
      outcome = UnlockOutcome::noAnswer();
    } else {
      log_.error("Secret Service unlock failed: %{public}s (%d)", std::string(error.what()), error.code());
      outcome = UnlockOutcome::failed(error.what());
    }
  }
  co_return std::move(*outcome);
}

}  // namespace pelk::desktop
