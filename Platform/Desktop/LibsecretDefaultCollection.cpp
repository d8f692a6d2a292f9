/*
 * Reads the collection behind the default alias into a DefaultCollection and tells which item
 * paths lie under its D-Bus path.
 */
#include "Platform/Desktop/LibsecretDefaultCollection.h"

#include "Platform/Desktop/BoundedSteps.h"
#include "Platform/Desktop/LibsecretErrors.h"

namespace pelk::desktop::libsecretstore {

bool DefaultCollection::holds(std::string_view itemPath) const {
  // Needs the path, then '/', then at least one more character: with path "/c/a", "/c/a/1" is
  // held, but "/c/a/" and "/c/ab/1" are not.
  return exists && itemPath.size() > path.size() + 1 && itemPath.substr(0, path.size()) == path &&
         itemPath[path.size()] == '/';
}

bool readDefaultCollection(SecretService* client, BoundedSteps& steps, core::GErrorOwner& error,
                           DefaultCollection& collection) {
  const auto found = steps(error, [client](GCancellable* cancellable, GError** out) {
    return core::GObjectRef<SecretCollection>::adopt(secret_collection_for_alias_sync(
        client, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable, out));
  });
  // Cleared first, so every early return leaves `exists` false.
  collection = {};
  if (error) {
    // A missing object means there is no default collection: the error is cleared and the empty
    // value is a success.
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

}  // namespace pelk::desktop::libsecretstore
