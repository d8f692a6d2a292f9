#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Core/Asio.h"
#include "Platform/Core/Logger.h"
#include "Platform/Desktop/SecretStore.h"

namespace pelk {

// The user's secrets and identity (tokens, e-mail, display name, refresh expiry) as text items
// of the secret store, one per account key, all under one service name.
//
// Saving deletes any item of the key and then adds a new one; it never updates in place, so a
// failed add leaves no item under that key (the old value is gone too) and the caller sees false.
//
// The application's store never asks the user during these synchronous calls (its composition
// root turns prompting off): locked, it reads as empty and refuses changes at once. unlock() is
// the one call that asks, and it never blocks its caller.
//
// Values read or written here are also kept in memory, for remembered and readRemembered:
// callers that ask often, or on threads that must never wait for D-Bus (the realtime client's
// heartbeat on the I/O thread, its joins on the main thread), cost no round trip to the store.
// Only this process writes these items.
//
// Thread-safety: every member may be called from any thread; save, read and remove are
// synchronous and return once the secret store has answered (see LibsecretStore for its waits).
// The memory of values is behind a mutex that is never held while the store is asked.
class KeychainService {
 public:
  static constexpr const char* defaultService = "com.pelk.desktop";

  // The application's instance, as the composition root installed it (see SharedInstance):
  // service "com.pelk.desktop" over the Secret Service.
  static std::shared_ptr<KeychainService> shared();

  KeychainService(std::string service, std::shared_ptr<desktop::SecretStore> store);

  const std::string& service() const noexcept { return service_; }

  // True when the item now holds `value`. Text that is not valid UTF-8 is refused (false, no
  // change, no log line).
  bool save(std::string_view account, std::string_view value) const;

  // The item's text; nothing when there is no item, the store cannot be read, or the stored data
  // is not valid UTF-8. Always asks the store: a keyring locked meanwhile reads as nothing.
  std::optional<std::string> read(std::string_view account) const;

  // The text this process last read or wrote for the key, without asking the store again; asks it
  // (as read) when there is none yet. A value read before the keyring was locked stays readable
  // here, which suits a token sent every few seconds but not a check of the stored session.
  std::optional<std::string> readRemembered(std::string_view account) const;

  // The text this process last read or wrote for the key, from memory alone: never asks the
  // store, so it never waits, whatever state the keyring is in. Nothing when the key was not read
  // or written here yet, when it was removed, and when a read found nothing. The session's token
  // is always here once it is signed in: the stored session's check reads it and every sign-in
  // and refresh writes it.
  std::optional<std::string> remembered(std::string_view account) const;

  // True when no item of the key remains (also when there was none).
  bool remove(std::string_view account) const;

  // Unlocks the store's default collection, asking the user when it is locked (see
  // SecretStore::unlockDefaultCollection): unlocked at once when nothing is locked. No time-out:
  // it ends with the user's answer. Completes through the caller's main context, which must run.
  core::awaitable<desktop::SecretStore::UnlockOutcome> unlock() const;

  // Whether the store's default collection is locked, found out without asking the user: the
  // store is asked on the blocking pool (see SecretStore::isDefaultCollectionLocked), and the
  // caller resumes on its own executor. Nothing when the store cannot tell.
  core::awaitable<std::optional<bool>> isLocked() const;

  const std::shared_ptr<desktop::SecretStore>& store() const noexcept { return store_; }

 private:
  const std::string service_;
  const core::Logger log_;
  const std::shared_ptr<desktop::SecretStore> store_;

  // What the store held at the last read or write of each key, and a count that every write
  // raises when it begins and when it ends, so that a read or write that overlapped another write
  // never keeps a value the store may no longer hold.
  mutable std::mutex mutex_;
  mutable std::map<std::string, std::string, std::less<>> known_;
  mutable std::uint64_t writes_ = 0;

  // Forgets the key's value and counts a write; gives the count after it.
  std::uint64_t forget(std::string_view account) const;
};

}  // namespace pelk
