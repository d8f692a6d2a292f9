/*
 * Builds the schema's attribute tables and reads the store's items for them without unlocking
 * anything. searchUnlocked is the one search for paths; unlockedItemsWithSecrets opens each
 * unlocked path as its own step, leaves out items locked elsewhere, collects the ones that read as
 * missing and confirms them with searchAgain. readUnlocked takes the first secret from that list,
 * and hasLockedItem makes one search over all items and turns any locked one into an error. A
 * returned GList and its item references belong to the caller; FoundItems frees them.
 */
#include "Platform/Desktop/LibsecretItemReads.h"

#include <utility>
#include <vector>

#include "Platform/Desktop/BoundedSteps.h"
#include "Platform/Desktop/LibsecretDefaultCollection.h"
#include "Platform/Desktop/LibsecretErrors.h"
#include "Platform/Desktop/LibsecretSearchAgain.h"
#include "Platform/Desktop/LibsecretStore.h"

namespace pelk::desktop::libsecretstore {

Attributes attributes(const std::string& service, const std::string& account) {
  return Attributes(secret_attributes_build(LibsecretStore::schema(), "service", service.c_str(), "account",
                                            account.c_str(), nullptr));
}

Attributes attributesOfService(const std::string& service) {
  return Attributes(secret_attributes_build(LibsecretStore::schema(), "service", service.c_str(), nullptr));
}

std::optional<std::string> bytesOf(const SecretValueOwner& value) {
  if (!value) return std::nullopt;
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  // A null pointer from secret_value_get gives an empty string, so only a missing value reads as
  // nothing.
  return std::string(bytes ? bytes : "", bytes ? length : 0);
}

std::optional<std::string> secretOf(SecretItem* item) {
  return bytesOf(SecretValueOwner(secret_item_get_secret(item)));
}

bool searchUnlocked(SecretService* client, GHashTable* names, BoundedSteps& steps, core::GErrorOwner& error,
                    core::GOwned<gchar*, g_strfreev>& unlocked, core::GOwned<gchar*, g_strfreev>* lockedPaths) {
  gchar** locked = nullptr;
  const bool searched = steps(error, [&](GCancellable* cancellable, GError** out) -> bool {
    return secret_service_search_for_dbus_paths_sync(client, LibsecretStore::schema(), names, cancellable,
                                                     unlocked.out(), &locked, out);
  });
  // The locked array goes to the caller when asked for and is freed here otherwise, whatever the
  // search returned.
  if (lockedPaths) {
    lockedPaths->reset(locked);
  } else {
    g_strfreev(locked);
  }
  return searched;
}

GList* unlockedItemsWithSecrets(SecretService* client, GHashTable* names, BoundedSteps& steps,
                                core::GErrorOwner& error, bool& unconfirmed, const DefaultCollection* watched,
                                bool* lockedThere) {
  // Cleared first so that every return, early ones included, leaves the flag set only by this
  // call.
  unconfirmed = false;
  core::GOwned<gchar*, g_strfreev> unlocked;
  core::GOwned<gchar*, g_strfreev> locked;
  // Locked paths are asked for only when a collection is watched, as only then are they checked.
  const bool searched = searchUnlocked(client, names, steps, error, unlocked, watched ? &locked : nullptr);
  // An item of the watched collection that the service hands out locked, though the collection is
  // not (a provider that has not allowed this client yet, or a lock that came after the
  // collection's state was read): nothing of it can be read without asking.
  const auto isLockedThere = [&](std::string_view path) {
    if (!watched || !watched->holds(path)) return false;
    if (lockedThere) *lockedThere = true;
    return true;
  };
  // A locked path in the watched collection ends the call before any item is read; with nothing
  // watched the locked array stays empty and the loop does nothing.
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
    // The lock state comes from the item when it was read, otherwise from an IS_LOCKED error that
    // did not come from the bound.
    const bool readLocked = item ? secret_item_get_locked(item) != FALSE
                                 : !steps.isNoAnswer(error.get()) && error.matches(SECRET_ERROR, SECRET_ERROR_IS_LOCKED);
    // A locked item of the watched collection drops everything gathered so far and clears `error`,
    // so the caller sees only `lockedThere`.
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
      // Only the first missing-object error is kept, in `unreadable`, for the case that the second
      // search still lists the item; `error` is then cleared so the loop goes on.
      if (!unreadable) std::swap(unreadable, error);
      error.reset();
    } else {
      // A step past its bound, or any other error, stops the loop with `error` set; the items
      // gathered so far are freed below.
      break;
    }
  }
  // The second search runs only when the reads left no error standing.
  if (!error && !vanished.empty()) {
    switch (searchAgain(client, names, vanished, steps)) {
      case SearchedAgain::deleted:
        break;
      case SearchedAgain::stillListed:
        // Still listed: the kept read error becomes this call's error.
        std::swap(error, unreadable);
        break;
      case SearchedAgain::unknown:
        unconfirmed = true;
        break;
    }
  }
  // Any error or unconfirmed deletion returns nothing, so a partial list never passes for the
  // whole.
  if (error || unconfirmed) {
    g_list_free_full(items, g_object_unref);
    return nullptr;
  }
  // Items were prepended, so reversing once restores the service's order without walking the list
  // for each append.
  return g_list_reverse(items);
}

bool hasLockedItem(SecretService* client, GHashTable* names, BoundedSteps& steps, core::GErrorOwner& error) {
  const FoundItems found(steps(error, [client, names](GCancellable* cancellable, GError** out) {
    return secret_service_search_sync(client, LibsecretStore::schema(), names, SECRET_SEARCH_ALL, cancellable, out);
  }));
  bool locked = false;
  for (GList* item = found.begin(); item; item = item->next) {
    locked = locked || secret_item_get_locked(SECRET_ITEM(item->data));
  }
  if (locked) g_set_error_literal(error.out(), SECRET_ERROR, SECRET_ERROR_IS_LOCKED, "The item is locked");
  // True both for a locked item (then `error` holds IS_LOCKED) and for a failed search; the
  // error's code tells them apart.
  return locked || error;
}

std::optional<std::string> readUnlocked(SecretService* client, GHashTable* names, BoundedSteps& steps,
                                        core::GErrorOwner& error, bool& unconfirmed) {
  const FoundItems found(unlockedItemsWithSecrets(client, names, steps, error, unconfirmed));
  for (GList* item = found.begin(); item; item = item->next) {
    // The first item whose secret was loaded wins; an item without a loaded secret is skipped.
    if (auto text = secretOf(SECRET_ITEM(item->data))) return text;
  }
  return std::nullopt;
}

}  // namespace pelk::desktop::libsecretstore
