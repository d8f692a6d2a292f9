#pragma once

#include <libsecret/secret.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Core/GLibOwners.h"
#include "Platform/Core/Logger.h"
#include "Platform/Desktop/SecretStore.h"

namespace pelk::desktop {

// The Secret Service (gnome-keyring, KWallet, ...) through libsecret: items of the schema
// "com.pelk.desktop" with the attributes "service" and "account", stored in the default
// collection (the login keyring, which is locked with the session). There is deliberately no
// fallback to a file: without a Secret Service nothing is stored and nothing is read.
//
// A locked collection makes the service ask the user to unlock it (a prompt). store and lookup
// wait for that answer, with no time-out of their own, unless prompting is off: then lookup does
// not ask at all (a locked item reads as absent), and store's prompt is withdrawn before anything
// is shown and the call goes on as if the user had said no. clear never asks; a locked item it
// cannot remove is a failure. The application unlocks with
// unlockDefaultCollection, which asks without blocking anyone.
//
// Errors of the service are logged (category "Keychain"), never the secret.
//
// Thread-safety: every member may be called from any thread. store, lookup and clear block until
// the service answers; libsecret runs them on a private main context, so the caller's main loop
// does not run meanwhile. unlockDefaultCollection completes through the caller's thread-default
// main context (the main loop for our tasks), which must run.
class LibsecretStore final : public SecretStore {
 public:
  static constexpr const char* schemaName = "com.pelk.desktop";

  // Talks to the Secret Service on the session bus (libsecret knows no other).
  LibsecretStore();
  ~LibsecretStore() override;
  LibsecretStore(const LibsecretStore&) = delete;
  LibsecretStore& operator=(const LibsecretStore&) = delete;

  Status store(std::string_view service, std::string_view account, std::string_view secret) override;
  std::optional<std::string> lookup(std::string_view service, std::string_view account) override;
  Status clear(std::string_view service, std::string_view account) override;

  core::awaitable<UnlockOutcome> unlockDefaultCollection() override;
  std::optional<bool> isDefaultCollectionLocked() override;
  void setPromptingAllowed(bool allowed) override;
  bool isPromptingAllowed() const override;

 private:
  // The client for items, opened on first use (blocking); null with `error` set when the service
  // cannot be reached.
  SecretService* itemClient(core::GErrorOwner& error);
  // The client that unlocks, opened on first use (without blocking).
  core::awaitable<SecretService*> unlockClient();

  const core::Logger log_;
  std::atomic<bool> promptingAllowed_{true};
  std::mutex mutex_;
  core::GObjectRef<SecretService> items_;      // guarded by mutex_
  core::GObjectRef<SecretService> unlocking_;  // guarded by mutex_
};

}  // namespace pelk::desktop
