#pragma once

#include <libsecret/secret.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Core/GLibOwners.h"
#include "Platform/Core/Logger.h"
#include "Platform/Desktop/SecretStore.h"

namespace pelk::desktop {

class CallDeadline;

// The Secret Service (gnome-keyring, KWallet, ...) through libsecret: items of the schema
// "com.pelk.desktop" with the attributes "service" and "account", stored in the default
// collection (the login keyring, which is locked with the session). There is deliberately no
// fallback to a file: without a Secret Service nothing is stored and nothing is read.
//
// A locked collection makes the service ask the user to unlock it (a prompt). store and lookup
// wait for that answer unless prompting is off: then lookup does not ask at all (a locked item
// reads as absent), and store's prompt is withdrawn before anything is shown and the call goes on
// as if the user had said no. clear and loadAll never ask; a locked item clear cannot remove is a
// failure. The application unlocks with unlockDefaultCollection, which asks without blocking
// anyone.
//
// Time-outs: each of store, lookup, clear and loadAll, and the first step of an unlock (finding
// out whether anything is locked), is bounded by `callBound` as a whole (CallDeadline). Past it
// the call is abandoned and reports noAnswer: a service that is stopped or wedged keeps its name
// on the bus and answers nothing, and GDBus alone would wait 25 seconds per message. Waiting for
// the user's answer to a prompt has no bound (with prompting on, a store or lookup that asks may
// be cut short by the bound).
//
// Errors of the service are logged (category "Keychain"), never the secret.
//
// Thread-safety: every member may be called from any thread. store, lookup, clear and loadAll
// block until the service answers or the bound passes; libsecret runs them on a private main
// context, so the caller's main loop does not run meanwhile. No lock is held while the service is
// asked, so setPromptingAllowed and isPromptingAllowed never wait. unlockDefaultCollection asks
// the lock state on the blocking pool and completes the unlock through the caller's
// thread-default main context (the main loop for our tasks), which must run; the store must
// outlive the awaiting of it.
class LibsecretStore final : public SecretStore {
 public:
  static constexpr const char* schemaName = "com.pelk.desktop";
  static constexpr std::chrono::milliseconds defaultCallBound{5000};
  // The schema of the client's items: a "service" and an "account" attribute, both text.
  static const SecretSchema* schema();

  // Talks to the Secret Service on the session bus (libsecret knows no other).
  explicit LibsecretStore(std::chrono::milliseconds callBound = defaultCallBound);
  ~LibsecretStore() override;
  LibsecretStore(const LibsecretStore&) = delete;
  LibsecretStore& operator=(const LibsecretStore&) = delete;

  Status store(std::string_view service, std::string_view account, std::string_view secret) override;
  std::optional<std::string> lookup(std::string_view service, std::string_view account) override;
  Status clear(std::string_view service, std::string_view account) override;
  Items loadAll(std::string_view service) override;

  core::awaitable<UnlockOutcome> unlockDefaultCollection() override;
  void setPromptingAllowed(bool allowed) override;
  bool isPromptingAllowed() const override;

 private:
  enum class LockState { unlocked, locked, unknown, noAnswer };

  // The client for items, opened on first use (blocking, within `deadline`); null with `error`
  // set when the service cannot be reached or did not answer. Once opened it is kept for the
  // life of the store.
  SecretService* itemClient(const CallDeadline& deadline, core::GErrorOwner& error);
  // The client that unlocks, opened on first use (without blocking).
  core::awaitable<SecretService*> unlockClient();
  // Whether the default collection is locked, asked within the bound (blocking).
  LockState defaultCollectionLockState();

  const core::Logger log_;
  const std::chrono::milliseconds callBound_;
  std::atomic<bool> promptingAllowed_{true};
  // Guards the two clients, and is never held while the service is asked.
  std::mutex mutex_;
  core::GObjectRef<SecretService> items_;
  core::GObjectRef<SecretService> unlocking_;
};

}  // namespace pelk::desktop
