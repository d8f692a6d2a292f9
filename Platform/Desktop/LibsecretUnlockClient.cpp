/*
 * Wraps the libsecret calls an unlock makes as awaitables: each function gives core::gioAsync a
 * start lambda that launches the asynchronous call and a finish lambda that turns its GAsyncResult
 * into the value awaited. The start lambdas ignore the cancellable gioAsync hands them. Opening
 * the client, reading the default alias and searching use the caller's cancellable. Unlocking and
 * creating the collection pass none, so once put, those questions run to their end.
 */
#include "Platform/Desktop/LibsecretUnlockClient.h"

#include <utility>

#include "Platform/Core/GioAsync.h"
#include "Platform/Desktop/LibsecretDefaultCollection.h"
#include "Platform/Desktop/LibsecretErrors.h"
#include "Platform/Desktop/LibsecretItemReads.h"
#include "Platform/Desktop/LibsecretStore.h"
#include "Platform/Desktop/PromptGatedSecretService.h"

namespace pelk::desktop::libsecretstore {

namespace {

// The name the collection made for a store without one gets; keyring managers show it.
constexpr const char* newCollectionLabel = "Default keyring";

}  // namespace

core::awaitable<core::GObjectRef<SecretService>> openUnlockClient(GCancellable* cancellable) {
  auto start = [cancellable](GCancellable*, GAsyncReadyCallback callback, gpointer data) {
    // The client is of PromptGatedSecretService's type, opened with SECRET_SERVICE_NONE, so
    // neither a session nor the collections are loaded for it.
    secret_service_open(PromptGatedSecretService::type(), nullptr, SECRET_SERVICE_NONE, cancellable, callback, data);
  };
  auto finish = [](GObject*, GAsyncResult* result, GError** error) {
    return core::GObjectRef<SecretService>::adopt(secret_service_open_finish(result, error));
  };
  co_return co_await core::gioAsync<core::GObjectRef<SecretService>>(std::move(start), std::move(finish));
}

core::awaitable<core::GObjectRef<SecretCollection>> defaultCollectionOrNone(SecretService* client,
                                                                             GCancellable* cancellable) {
  auto start = [client, cancellable](GCancellable*, GAsyncReadyCallback callback, gpointer data) {
    secret_collection_for_alias(client, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable, callback,
                                data);
  };
  auto finish = [cancellable](GObject*, GAsyncResult* result, GError** error) {
    // The error is caught locally so that a missing collection can be turned into a null result
    // instead of a failure.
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

core::awaitable<bool> unlock(SecretService* client, GList* objects) {
  auto start = [client, objects](GCancellable*, GAsyncReadyCallback callback, gpointer data) {
    // No cancellable is passed, so the service's question is never withdrawn from here. `objects`
    // is borrowed and must stay alive until the call completes.
    secret_service_unlock(client, objects, nullptr, callback, data);
  };
  auto finish = [client](GObject*, GAsyncResult* result, GError** error) {
    GList* unlocked = nullptr;
    // Only the count matters, so the list of unlocked objects is freed at once. Any count above
    // zero gives true; zero, as after a dismissed prompt, gives false.
    const gint count = secret_service_unlock_finish(client, result, &unlocked, error);
    g_list_free_full(unlocked, g_object_unref);
    return count > 0;
  };
  co_return co_await core::gioAsync<bool>(std::move(start), std::move(finish));
}

core::awaitable<bool> createDefaultCollection(SecretService* client) {
  auto start = [client](GCancellable*, GAsyncReadyCallback callback, gpointer data) {
    // Keys are static strings and are not freed; the table frees each value with g_variant_unref.
    // ref_sink turns the new string's floating reference into the one the table owns.
    GHashTable* properties =
        g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, reinterpret_cast<GDestroyNotify>(g_variant_unref));
    g_hash_table_insert(properties, const_cast<char*>("org.freedesktop.Secret.Collection.Label"),
                        g_variant_ref_sink(g_variant_new_string(newCollectionLabel)));
    secret_service_create_collection_dbus_path(client, properties, SECRET_COLLECTION_DEFAULT,
                                               SECRET_COLLECTION_CREATE_NONE, nullptr, callback, data);
    // Only this function's own reference to the table is dropped here, once the call has been
    // started.
    g_hash_table_unref(properties);
  };
  auto finish = [client](GObject*, GAsyncResult* result, GError** error) {
    const core::GChars path{secret_service_create_collection_dbus_path_finish(client, result, error)};
    // A null path (failure), "/" or an empty string means no collection was made, as when the user
    // dismissed the question.
    return path && path.string() != "/" && !path.string().empty();
  };
  co_return co_await core::gioAsync<bool>(std::move(start), std::move(finish));
}

core::awaitable<std::vector<core::GObjectRef<SecretItem>>> lockedItems(SecretService* client,
                                                                        const std::string& service,
                                                                        const std::string& collectionPath,
                                                                        GCancellable* cancellable) {
  // `names` lives in the coroutine frame until the search completes, which keeps the raw
  // `attributes` pointer captured by start valid.
  const Attributes names = attributesOfService(service);
  GHashTable* attributes = names.get();
  auto start = [client, attributes, cancellable](GCancellable*, GAsyncReadyCallback callback, gpointer data) {
    // SECRET_SEARCH_ALL returns every match, locked or not, without unlocking anything or loading
    // secrets; the locked ones are filtered out below.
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
    // An item is kept only when it is locked and collection.holds accepts its object path, so
    // items of other collections are dropped.
    if (secret_item_get_locked(item) && collection.holds(g_dbus_proxy_get_object_path(G_DBUS_PROXY(item)))) {
      // ref takes a reference of our own, because freeing `found` below drops the list's
      // references.
      locked.push_back(core::GObjectRef<SecretItem>::ref(item));
    }
  }
  g_list_free_full(found, g_object_unref);
  co_return locked;
}

}  // namespace pelk::desktop::libsecretstore
