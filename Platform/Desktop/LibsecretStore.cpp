#include "Platform/Desktop/LibsecretStore.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Core/GioAsync.h"
#include "Platform/Core/GlobalExecutor.h"
#include "Platform/Core/Task.h"
#include "Platform/Desktop/BoundedSteps.h"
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

// Whether an error says that the object asked about does not exist: gnome-keyring answers so for
// an item another client deleted and for the collection of a keyring that was never made (its
// "default" alias names the login collection all the same), and libsecret says the same of an
// object whose properties it could not read. A service that left the bus or was replaced makes
// every read fail that way too.
bool objectMissing(const core::GErrorOwner& error) {
  return error.matches(SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT) ||
         error.matches(G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
         error.matches(G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT);
}

// The collection the "default" alias names (where new items go), as the service says it now.
struct DefaultCollection {
  bool exists = false;
  bool locked = false;
  std::string path;

  // Whether `itemPath` names an item of this collection.
  bool holds(std::string_view itemPath) const {
    return exists && itemPath.size() > path.size() + 1 && itemPath.substr(0, path.size()) == path &&
           itemPath[path.size()] == '/';
  }
};

// Reads the default collection; one that does not exist (no alias, or an alias naming nothing)
// is nothing locked. The item client never loads the service's collections, so the proxy made
// here is a new one whose lock state was just read from the service. False with `error` set when
// the service did not say.
bool readDefaultCollection(SecretService* client, BoundedSteps& steps, core::GErrorOwner& error,
                           DefaultCollection& collection) {
  const auto found = steps(error, [client](GCancellable* cancellable, GError** out) {
    return core::GObjectRef<SecretCollection>::adopt(secret_collection_for_alias_sync(
        client, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable, out));
  });
  collection = {};
  if (error) {
    if (steps.isNoAnswer(error.get()) || !objectMissing(error)) return false;
    error.reset();
    return true;
  }
  if (found) {
    collection = {true, secret_collection_get_locked(found.get()) != FALSE,
                  g_dbus_proxy_get_object_path(G_DBUS_PROXY(found.get()))};
  }
  return true;
}

// The D-Bus paths of the unlocked items of `names`, and of the locked ones when asked; false with
// `error` set when the search failed.
bool searchUnlocked(SecretService* client, GHashTable* names, BoundedSteps& steps, core::GErrorOwner& error,
                    core::GOwned<gchar*, g_strfreev>& unlocked, core::GOwned<gchar*, g_strfreev>* lockedPaths = nullptr) {
  gchar** locked = nullptr;
  const bool searched = steps(error, [&](GCancellable* cancellable, GError** out) -> bool {
    return secret_service_search_for_dbus_paths_sync(client, LibsecretStore::schema(), names, cancellable,
                                                     unlocked.out(), &locked, out);
  });
  if (lockedPaths) {
    lockedPaths->reset(locked);
  } else {
    g_strfreev(locked);
  }
  return searched;
}

// What a new search for `names` says of `paths`, items whose reads failed as for deleted ones.
enum class SearchedAgain {
  // The search answered without any of them: they were deleted.
  deleted,
  // The search answered and still found one: the service lists an item it does not hand out.
  stillListed,
  // The search failed: it says nothing about them.
  unknown,
};

SearchedAgain searchAgain(SecretService* client, GHashTable* names, const std::vector<std::string>& paths,
                          BoundedSteps& steps) {
  core::GErrorOwner error;
  core::GOwned<gchar*, g_strfreev> unlocked;
  if (!searchUnlocked(client, names, steps, error, unlocked)) return SearchedAgain::unknown;
  for (gchar** path = unlocked.get(); path && *path; ++path) {
    if (std::find(paths.begin(), paths.end(), *path) != paths.end()) return SearchedAgain::stillListed;
  }
  return SearchedAgain::deleted;
}

// The unlocked items of `names` with their secrets, in the service's order. Each is read on its
// own: one that another client deletes after the search is left out, where reading all secrets in
// one call would fail for every item. A read that fails as for a deleted item is one only when a
// new search no longer finds the item. When that search fails (the service left the bus, or went
// silent), `unconfirmed` is set and nothing is returned: an item left out would read as signed
// out. When it answers and still lists the item, the service answered that it will not hand out
// an item it has, which is its answer however often the call comes again: `error` is set to the
// read's. A read that ends at the bound sets `error`.
GList* unlockedItemsWithSecrets(SecretService* client, GHashTable* names, BoundedSteps& steps,
                                core::GErrorOwner& error, bool& unconfirmed, const DefaultCollection* watched = nullptr,
                                bool* lockedThere = nullptr) {
  unconfirmed = false;
  core::GOwned<gchar*, g_strfreev> unlocked;
  core::GOwned<gchar*, g_strfreev> locked;
  const bool searched = searchUnlocked(client, names, steps, error, unlocked, watched ? &locked : nullptr);
  // An item of the watched collection that the service hands out locked, though the collection is
  // not (a provider that has not allowed this client yet, or a lock that came after the
  // collection's state was read): nothing of it can be read without asking.
  const auto isLockedThere = [&](std::string_view path) {
    if (!watched || !watched->holds(path)) return false;
    if (lockedThere) *lockedThere = true;
    return true;
  };
  for (gchar** path = locked.get(); searched && path && *path; ++path) {
    if (isLockedThere(*path)) return nullptr;
  }
  GList* items = nullptr;
  std::vector<std::string> vanished;
  core::GErrorOwner unreadable;
  for (gchar** path = unlocked.get(); searched && path && *path; ++path) {
    SecretItem* item = steps(error, [client, path](GCancellable* cancellable, GError** out) {
      return secret_item_new_for_dbus_path_sync(client, *path, SECRET_ITEM_LOAD_SECRET, cancellable, out);
    });
    const bool readLocked = item ? secret_item_get_locked(item) != FALSE
                                 : !steps.isNoAnswer(error.get()) && error.matches(SECRET_ERROR, SECRET_ERROR_IS_LOCKED);
    if (readLocked && isLockedThere(*path)) {
      if (item) g_object_unref(item);
      g_list_free_full(items, g_object_unref);
      error.reset();
      return nullptr;
    }
    if (item) {
      items = g_list_prepend(items, item);
    } else if (readLocked) {
      // Locked elsewhere since the search: left out, as a locked item of another collection is.
      error.reset();
    } else if (!steps.isNoAnswer(error.get()) && objectMissing(error)) {
      // Deleted by another client after the search found it.
      vanished.emplace_back(*path);
      if (!unreadable) std::swap(unreadable, error);
      error.reset();
    } else {
      break;
    }
  }
  if (!error && !vanished.empty()) {
    switch (searchAgain(client, names, vanished, steps)) {
      case SearchedAgain::deleted:
        break;
      case SearchedAgain::stillListed:
        std::swap(error, unreadable);
        break;
      case SearchedAgain::unknown:
        unconfirmed = true;
        break;
    }
  }
  if (error || unconfirmed) {
    g_list_free_full(items, g_object_unref);
    return nullptr;
  }
  return g_list_reverse(items);
}

// Whether an item of `names` is locked; sets `error` to say so. Removing leaves locked items
// alone, without an error: they are still there, which is no "not found".
bool hasLockedItem(SecretService* client, GHashTable* names, BoundedSteps& steps, core::GErrorOwner& error) {
  const FoundItems found(steps(error, [client, names](GCancellable* cancellable, GError** out) {
    return secret_service_search_sync(client, LibsecretStore::schema(), names, SECRET_SEARCH_ALL, cancellable, out);
  }));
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
// was open, gnome-keyring 42.1 now and then left the bus over such withdrawals. Sets `unconfirmed`
// as unlockedItemsWithSecrets does.
std::optional<std::string> readUnlocked(SecretService* client, GHashTable* names, BoundedSteps& steps,
                                        core::GErrorOwner& error, bool& unconfirmed) {
  const FoundItems found(unlockedItemsWithSecrets(client, names, steps, error, unconfirmed));
  for (GList* item = found.begin(); item; item = item->next) {
    if (auto text = secretOf(SECRET_ITEM(item->data))) return text;
  }
  return std::nullopt;
}

// Whether the service answered that the session the client opened does not exist: the service
// on the bus is not the one the client was opened with. libsecret strips the error's name, and
// GIO knows no code for it; gnome-keyring's message is what is left.
bool sessionGone(const core::GErrorOwner& error) {
  if (!error) return false;
  if (core::GChars name{g_dbus_error_get_remote_error(error.get())}) {
    return name.string() == "org.freedesktop.Secret.Error.NoSession";
  }
  return error.matches(G_IO_ERROR, G_IO_ERROR_DBUS_ERROR) &&
         std::string_view(error.message()) == "The session wrapping the secret does not exist";
}

// The unique bus name of the process that owns the client's well-known name; "" when none does
// or the bus did not say.
std::string nameOwner(GDBusConnection* bus, const gchar* name, BoundedSteps& steps) {
  core::GErrorOwner error;
  const auto reply = steps(error, [bus, name](GCancellable* cancellable, GError** out) {
    return core::GVariantRef::adopt(g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
        g_variant_new("(s)", name), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable, out));
  });
  if (!reply) return {};
  const gchar* owner = nullptr;
  g_variant_get(reply.get(), "(&s)", &owner);
  return owner ? owner : "";
}

std::string currentOwner(SecretService* client, BoundedSteps& steps) {
  GDBusProxy* proxy = G_DBUS_PROXY(client);
  return nameOwner(g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy), steps);
}

// The unique bus name of the process that owns the Secret Service's name now; empty when none
// does or the bus did not say in time.
std::string secretServiceOwner(BoundedSteps& steps) {
  core::GErrorOwner error;
  const auto bus = core::GObjectRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus) return {};
  return nameOwner(bus.get(), "org.freedesktop.secrets", steps);
}

// The unique bus name of the process a client just opened talks to.
std::string ownerOf(SecretService* client) {
  const core::GChars owner{g_dbus_proxy_get_name_owner(G_DBUS_PROXY(client))};
  return owner ? owner.string() : "";
}

// Replaces the secret of the first unlocked item of `names` in place: whether that worked, or
// nothing when there is no such item (none, or it went before it could be changed), so that a new
// one is made. Sets `error` when a step failed otherwise.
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

// Whether a change must not even be tried because the default collection is locked (marked in
// `scope` as a withdrawn prompt): a background change never asks to unlock it, and KeePassXC
// answers a search of a locked database only after showing its unlock dialog. False, with `error`
// set, when the lock state could not be read.
bool refuseWhileLocked(SecretService* client, BoundedSteps& steps, core::GErrorOwner& error,
                       PromptGatedSecretService::ChangeScope& scope) {
  DefaultCollection collection;
  if (!readDefaultCollection(client, steps, error, collection)) return false;
  scope.withdrawn = collection.locked;
  return collection.locked;
}

// Why a change libsecret may have reported as made was not: its prompt was withdrawn (the
// collection is locked, and a background change never asks to unlock it) or dismissed.
enum class Refusal { none, withdrawn, dismissed };

Refusal refusalOf(const PromptGatedSecretService::ChangeScope& scope) {
  if (scope.withdrawn) return Refusal::withdrawn;
  return scope.dismissed ? Refusal::dismissed : Refusal::none;
}

// The failure of a change that was refused, logged.
SecretStore::Status refusedChange(const core::Logger& log, const char* call, const std::string& account,
                                  Refusal refusal) {
  if (refusal == Refusal::withdrawn) {
    log.error("Secret Service %{public}s for %s was not made: the collection is locked", call, account);
    return SecretStore::Status::failure(SECRET_ERROR_IS_LOCKED);
  }
  log.error("Secret Service %{public}s for %s was not made: its confirmation was dismissed", call, account);
  return SecretStore::Status::failure(G_IO_ERROR_CANCELLED);
}

// A failure without an error code (none has been seen) still has to count as a failure.
int failureCode(const core::GErrorOwner& error) { return error.code() != 0 ? error.code() : -1; }

// The unlock's steps before the question are bounded by a deadline's cancellable; the question
// itself gets none: it runs to its end whatever happens to the awaiting task. Cancelling it would
// withdraw the question the service shows, and gnome-keyring 42.1 exits when a client withdraws a
// question whose dialog is up (libsecret 0.20.5 then never completes the call).

// A client of its own that shows every prompt: it only unlocks (and makes the default collection).
// A new one for each unlock: a client talks to the service process that was on the bus when it
// was opened. Its prompts end when that process leaves the bus (ServicePrompt).
core::awaitable<core::GObjectRef<SecretService>> openUnlockClient(GCancellable* cancellable) {
  auto start = [cancellable](GCancellable*, GAsyncReadyCallback callback, gpointer data) {
    secret_service_open(PromptGatedSecretService::type(), nullptr, SECRET_SERVICE_NONE, cancellable, callback, data);
  };
  auto finish = [](GObject*, GAsyncResult* result, GError** error) {
    return core::GObjectRef<SecretService>::adopt(secret_service_open_finish(result, error));
  };
  co_return co_await core::gioAsync<core::GObjectRef<SecretService>>(std::move(start), std::move(finish));
}

// The collection the "default" alias names; null when there is none, or the alias names one
// that does not exist (a keyring that was never made).
core::awaitable<core::GObjectRef<SecretCollection>> defaultCollectionOrNone(SecretService* client,
                                                                             GCancellable* cancellable) {
  auto start = [client, cancellable](GCancellable*, GAsyncReadyCallback callback, gpointer data) {
    secret_collection_for_alias(client, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable, callback,
                                data);
  };
  auto finish = [cancellable](GObject*, GAsyncResult* result, GError** error) {
    core::GErrorOwner failure;
    auto collection = core::GObjectRef<SecretCollection>::adopt(secret_collection_for_alias_finish(result, failure.out()));
    // Handed on unless it says the collection does not exist (a time-out that libsecret reports
    // so is told apart by the step's bound).
    if (failure && (!objectMissing(failure) || g_cancellable_is_cancelled(cancellable))) {
      g_propagate_error(error, failure.release());
    }
    return collection;
  };
  co_return co_await core::gioAsync<core::GObjectRef<SecretCollection>>(std::move(start), std::move(finish));
}

// Asks the service to unlock `objects` (a collection, or items); true when it did (false: the
// prompt was dismissed).
core::awaitable<bool> unlock(SecretService* client, GList* objects) {
  auto start = [client, objects](GCancellable*, GAsyncReadyCallback callback, gpointer data) {
    secret_service_unlock(client, objects, nullptr, callback, data);
  };
  auto finish = [client](GObject*, GAsyncResult* result, GError** error) {
    GList* unlocked = nullptr;
    const gint count = secret_service_unlock_finish(client, result, &unlocked, error);
    g_list_free_full(unlocked, g_object_unref);
    return count > 0;
  };
  co_return co_await core::gioAsync<bool>(std::move(start), std::move(finish));
}

// The name the collection made for a store without one gets; keyring managers show it.
constexpr const char* newCollectionLabel = "Default keyring";

// Asks the service to make the collection new items go to (alias "default"), which it does by
// asking the user; false when the user dismissed the question (the service answers the path "/"
// for none then).
core::awaitable<bool> createDefaultCollection(SecretService* client) {
  auto start = [client](GCancellable*, GAsyncReadyCallback callback, gpointer data) {
    GHashTable* properties =
        g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, reinterpret_cast<GDestroyNotify>(g_variant_unref));
    g_hash_table_insert(properties, const_cast<char*>("org.freedesktop.Secret.Collection.Label"),
                        g_variant_ref_sink(g_variant_new_string(newCollectionLabel)));
    secret_service_create_collection_dbus_path(client, properties, SECRET_COLLECTION_DEFAULT,
                                               SECRET_COLLECTION_CREATE_NONE, nullptr, callback, data);
    g_hash_table_unref(properties);
  };
  auto finish = [client](GObject*, GAsyncResult* result, GError** error) {
    const core::GChars path{secret_service_create_collection_dbus_path_finish(client, result, error)};
    return path && path.string() != "/" && !path.string().empty();
  };
  co_return co_await core::gioAsync<bool>(std::move(start), std::move(finish));
}

// The items of `service` in the collection at `collectionPath` that the service hands out locked.
core::awaitable<std::vector<core::GObjectRef<SecretItem>>> lockedItems(SecretService* client,
                                                                        const std::string& service,
                                                                        const std::string& collectionPath,
                                                                        GCancellable* cancellable) {
  const Attributes names(secret_attributes_build(LibsecretStore::schema(), "service", service.c_str(), nullptr));
  GHashTable* attributes = names.get();
  auto start = [client, attributes, cancellable](GCancellable*, GAsyncReadyCallback callback, gpointer data) {
    secret_service_search(client, LibsecretStore::schema(), attributes, SECRET_SEARCH_ALL, cancellable, callback,
                          data);
  };
  auto finish = [client](GObject*, GAsyncResult* result, GError** error) {
    return secret_service_search_finish(client, result, error);
  };
  GList* const found = co_await core::gioAsync<GList*>(std::move(start), std::move(finish));
  const DefaultCollection collection{true, false, collectionPath};
  std::vector<core::GObjectRef<SecretItem>> locked;
  for (GList* link = found; link; link = link->next) {
    auto* item = SECRET_ITEM(link->data);
    if (secret_item_get_locked(item) && collection.holds(g_dbus_proxy_get_object_path(G_DBUS_PROXY(item)))) {
      locked.push_back(core::GObjectRef<SecretItem>::ref(item));
    }
  }
  g_list_free_full(found, g_object_unref);
  co_return locked;
}

// One step of the unlock before the question, bounded as a blocking step is (BoundedSteps).
class UnlockStep {
 public:
  explicit UnlockStep(std::chrono::milliseconds bound) : deadline_(bound), started_(std::chrono::steady_clock::now()) {}
  GCancellable* cancellable() const noexcept { return deadline_.cancellable(); }
  // Whether the step that failed with an error of `domain` and `code` got no answer.
  bool isNoAnswer(GQuark domain, int code) const noexcept {
    return deadline_.expired() || std::chrono::steady_clock::now() - started_ >= CallDeadline::gdbusTimeout ||
           CallDeadline::isTimeOut(domain, code);
  }

 private:
  const CallDeadline deadline_;
  const std::chrono::steady_clock::time_point started_;
};

}  // namespace

LibsecretStore::LibsecretStore(std::chrono::milliseconds callBound, BlockingCheck beforeBlocking)
    : log_("com.pelk.desktop", "Keychain"),
      callBound_(callBound),
      beforeBlocking_(std::move(beforeBlocking)),
      stepBound_(callBound.count()) {}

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

template <class Attempt>
bool LibsecretStore::withItemClient(BoundedSteps& steps, core::GErrorOwner& error, Attempt attempt) {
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
  }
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
  BoundedSteps steps = callSteps("store");
  core::GErrorOwner error;
  // The binary form keeps the exact bytes (the text form would stop at a NUL character).
  const SecretValueOwner value(
      secret_value_new(secret.data() ? secret.data() : "", static_cast<gssize>(secret.size()), "text/plain"));
  const Attributes names = attributes(serviceText, accountText);
  Refusal refusal = Refusal::none;
  const bool stored = withItemClient(steps, error, [&](SecretService* client) -> bool {
    PromptGatedSecretService::ChangeScope scope;
    // With prompting on, the service asks the user to unlock, and the store waits for the answer.
    const bool locked = !promptingAllowed_ && refuseWhileLocked(client, steps, error, scope);
    if (!locked && error) return false;
    // An item that is there already gets its secret replaced in place: replacing it through a new
    // item makes KeePassXC ask its user about an item an earlier run made, at every refresh. Still
    // one call that leaves the old secret or the new one.
    std::optional<bool> done = locked ? std::optional<bool>(true)
                                      : replaceSecret(client, names.get(), value.get(), steps, error);
    if (!done) {
      // The label is what keyring managers show; the account key names the item well enough.
      done = steps(error, [&](GCancellable* cancellable, GError** out) -> bool {
        return secret_service_store_sync(client, schema(), names.get(), SECRET_COLLECTION_DEFAULT, accountText.c_str(),
                                          value.get(), cancellable, out);
      });
    }
    refusal = refusalOf(scope);
    return *done;
  });
  const bool unanswered = !stored && steps.isNoAnswer(error.get());
  noteAnswered(!unanswered);
  if (stored && refusal != Refusal::none) return refusedChange(log_, "store", accountText, refusal);
  if (stored) return Status::success();
  if (unanswered) {
    log_.error("Secret Service store for %s got no answer within %ld ms", accountText,
               static_cast<long>(steps.bound().count()));
    return Status::noAnswer();
  }
  log_.error("Secret Service store failed for %s: %{public}s (%d)", accountText, error.message(), error.code());
  return Status::failure(failureCode(error));
}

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

SecretStore::Status LibsecretStore::clear(std::string_view service, std::string_view account) {
  const std::string serviceText(service);
  const std::string accountText(account);
  BoundedSteps steps = callSteps("clear");
  core::GErrorOwner error;
  const Attributes names = attributes(serviceText, accountText);
  std::optional<Status> status;
  Refusal refusal = Refusal::none;
  withItemClient(steps, error, [&](SecretService* client) -> bool {
    PromptGatedSecretService::ChangeScope scope;
    bool removed = false;
    if (!refuseWhileLocked(client, steps, error, scope)) {
      if (error) return false;
      removed = steps(error, [&](GCancellable* cancellable, GError** out) -> bool {
        return secret_service_clear_sync(client, schema(), names.get(), cancellable, out);
      });
    }
    refusal = refusalOf(scope);
    if (refusal != Refusal::none) {
      status = refusedChange(log_, "clear", accountText, refusal);
    } else if (removed) {
      status = Status::success();
    } else if (!error && !hasLockedItem(client, names.get(), steps, error)) {
      status = Status::notFound();
    }
    return status.has_value();
  });
  const bool unanswered = !status && steps.isNoAnswer(error.get());
  noteAnswered(!unanswered);
  if (status) return *status;
  if (unanswered) {
    log_.error("Secret Service clear for %s got no answer within %ld ms", accountText,
               static_cast<long>(steps.bound().count()));
    return Status::noAnswer();
  }
  log_.error("Secret Service clear failed for %s: %{public}s (%d)", accountText, error.message(), error.code());
  return Status::failure(failureCode(error));
}

SecretStore::Items LibsecretStore::loadAll(std::string_view service) {
  const std::string serviceText(service);
  BoundedSteps steps = callSteps("loadAll");
  core::GErrorOwner error;
  const Attributes names(secret_attributes_build(LibsecretStore::schema(), "service", serviceText.c_str(), nullptr));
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

namespace {

// A watch of the Secret Service's name on the session bus. GIO reports the name's owner when the
// watch starts, then each new one. The one at the start is a provider taking the store's place
// unless it is `known`, the process the store's client already talks to: the watcher has had that
// one's answers (a load it failed), and calling for it would have them asked again at once, and
// the watch set again, for ever.
class NameWatch final : public SecretStore::Watch {
 public:
  NameWatch(std::function<void()> appeared, std::string known) {
    // GIO calls back on the main context of the thread that watches (the main thread).
    id_ = g_bus_watch_name(G_BUS_TYPE_SESSION, "org.freedesktop.secrets", G_BUS_NAME_WATCHER_FLAGS_NONE,
                           &NameWatch::onAppeared, &NameWatch::onVanished,
                           new Handler{std::move(appeared), std::move(known)},
                           [](gpointer data) { delete static_cast<Handler*>(data); });
  }
  ~NameWatch() override { g_bus_unwatch_name(id_); }
  NameWatch(const NameWatch&) = delete;
  NameWatch& operator=(const NameWatch&) = delete;

 private:
  struct Handler {
    std::function<void()> appeared;
    std::string known;
    bool started = false;
  };

  static void onAppeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
    auto* handler = static_cast<Handler*>(data);
    if (!std::exchange(handler->started, true) && handler->known == owner) return;
    handler->appeared();
  }

  static void onVanished(GDBusConnection*, const gchar*, gpointer data) { static_cast<Handler*>(data)->started = true; }

  guint id_ = 0;
};

}  // namespace

std::unique_ptr<SecretStore::Watch> LibsecretStore::watchService(std::function<void()> appeared) {
  std::string known;
  {
    std::lock_guard lock(mutex_);
    known = items_ ? itemsOwner_ : refusingOwner_;
  }
  return std::make_unique<NameWatch>(std::move(appeared), std::move(known));
}

LibsecretStore::UnlockNeed LibsecretStore::unlockNeed(const std::string& service) {
  BoundedSteps steps = callSteps("unlockDefaultCollection");
  core::GErrorOwner error;
  UnlockNeed need = UnlockNeed::nothing;
  const Attributes names(secret_attributes_build(schema(), "service", service.c_str(), nullptr));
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
