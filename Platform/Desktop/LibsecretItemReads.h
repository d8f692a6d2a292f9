#pragma once

#include <libsecret/secret.h>

#include <optional>
#include <string>

#include "Platform/Core/GLibOwners.h"

namespace pelk::desktop {
class BoundedSteps;
}

namespace pelk::desktop::libsecretstore {

struct DefaultCollection;

// The item client's searches and reads of the store's items (schema LibsecretStore::schema()),
// each item read on its own, so that one another client deletes meanwhile costs the read of that
// one only. None of them asks the service to unlock anything: a locked item is left out, or said
// to be locked.
//
// Thread-safety: free functions; safe from any thread with a client of its own or libsecret's.
// Time-outs: every call to the service is a blocking step bounded by `steps` (BoundedSteps); a
// step past its bound sets `error`, which `steps` then tells as no answer.

using SecretValueOwner = core::GOwned<SecretValue, secret_value_unref>;
using Attributes = core::GOwned<GHashTable, g_hash_table_unref>;

// The attributes that name one item.
Attributes attributes(const std::string& service, const std::string& account);
// The attributes that name every item of a service.
Attributes attributesOfService(const std::string& service);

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
std::optional<std::string> bytesOf(const SecretValueOwner& value);

// The item's secret as bytes; nothing when it was not loaded (a locked item).
std::optional<std::string> secretOf(SecretItem* item);

// The D-Bus paths of the unlocked items of `names`, and of the locked ones when asked; false with
// `error` set when the search failed.
bool searchUnlocked(SecretService* client, GHashTable* names, BoundedSteps& steps, core::GErrorOwner& error,
                    core::GOwned<gchar*, g_strfreev>& unlocked,
                    core::GOwned<gchar*, g_strfreev>* lockedPaths = nullptr);

// The unlocked items of `names` with their secrets, in the service's order. Each is read on its
// own: one that another client deletes after the search is left out, where reading all secrets in
// one call would fail for every item. A read that fails as for a deleted item is one only when a
// new search no longer finds the item (searchAgain). When that search fails (the service left the
// bus, or went silent), `unconfirmed` is set and nothing is returned: an item left out would read
// as signed out. When it answers and still lists the item, the service answered that it will not
// hand out an item it has, which is its answer however often the call comes again: `error` is set
// to the read's. A read that ends at the bound sets `error`.
//
// With `watched`, an item of that collection that the service hands out locked (found so by the
// search or by its read) ends the call with nothing and sets `lockedThere`: nothing of the
// collection can be read without asking.
GList* unlockedItemsWithSecrets(SecretService* client, GHashTable* names, BoundedSteps& steps, core::GErrorOwner& error,
                                bool& unconfirmed, const DefaultCollection* watched = nullptr,
                                bool* lockedThere = nullptr);

// Whether an item of `names` is locked; sets `error` to say so. Removing leaves locked items
// alone, without an error: they are still there, which is no "not found".
bool hasLockedItem(SecretService* client, GHashTable* names, BoundedSteps& steps, core::GErrorOwner& error);

// The text of the first unlocked item of `names`, without asking the service to unlock anything:
// a locked item reads as absent. Reads with prompting off take this way rather than a lookup
// whose unlock question the client withdraws at once: while another client's unlock question
// was open, gnome-keyring 42.1 now and then left the bus over such withdrawals. Sets `unconfirmed`
// as unlockedItemsWithSecrets does.
std::optional<std::string> readUnlocked(SecretService* client, GHashTable* names, BoundedSteps& steps,
                                        core::GErrorOwner& error, bool& unconfirmed);

}  // namespace pelk::desktop::libsecretstore
