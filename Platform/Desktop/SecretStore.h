#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Platform/Core/Asio.h"

namespace pelk::desktop {

// A store of secrets, one UTF-8 text per (service, account) pair, kept by a per-user secret
// service. The application's implementation is LibsecretStore; unit tests use an in-memory one.
//
// store, lookup and clear are synchronous and return once the store has answered.
// unlockDefaultCollection is asynchronous and never blocks the caller. Implementations must be
// safe to call from any thread.
class SecretStore {
 public:
  // The outcome of a change. `code` is the store's own error code when kind is failure (for
  // libsecret, the GError code), 0 otherwise.
  struct Status {
    enum class Kind { success, notFound, failure };
    Kind kind = Kind::success;
    int code = 0;

    static Status success() { return {Kind::success, 0}; }
    static Status notFound() { return {Kind::notFound, 0}; }
    static Status failure(int code) { return {Kind::failure, code}; }
    bool ok() const noexcept { return kind == Kind::success; }
    friend bool operator==(const Status&, const Status&) = default;
  };

  // How an unlock ended. `message` is the store's own message when kind is failed, "" otherwise.
  struct UnlockOutcome {
    enum class Kind { unlocked, dismissed, failed };
    Kind kind = Kind::unlocked;
    std::string message;

    static UnlockOutcome unlocked() { return {Kind::unlocked, {}}; }
    // The user declined, or the store had no way to ask.
    static UnlockOutcome dismissed() { return {Kind::dismissed, {}}; }
    static UnlockOutcome failed(std::string message) { return {Kind::failed, std::move(message)}; }
    friend bool operator==(const UnlockOutcome&, const UnlockOutcome&) = default;
  };

  virtual ~SecretStore() = default;

  // Adds an item or replaces the item of the same service and account.
  virtual Status store(std::string_view service, std::string_view account, std::string_view secret) = 0;

  // The stored bytes of the item, or nothing when there is none or it cannot be read (the
  // store locked, access denied, the service unreachable).
  virtual std::optional<std::string> lookup(std::string_view service, std::string_view account) = 0;

  // Removes every item of the service and account: success when something was removed, notFound
  // when there was nothing to remove.
  virtual Status clear(std::string_view service, std::string_view account) = 0;

  // Unlocks the collection that new items go to, asking the user when it is locked (whatever the
  // prompting switch says: this is the one call meant to ask). Unlocked also when nothing was
  // locked. No time-out: a question waits for the user's answer, also when the awaiting task is
  // cancelled. A store without a lock is always unlocked.
  virtual core::awaitable<UnlockOutcome> unlockDefaultCollection() = 0;

  // Whether that collection is locked, asked without prompting: nothing when the store cannot
  // tell (it cannot be reached). Blocks until the store answers, with no time-out of its own, so
  // it belongs on a thread that may wait (never the main thread). A store without a lock: false.
  virtual std::optional<bool> isDefaultCollectionLocked() = 0;

  // While prompting is off, store, lookup and clear never make the store ask the user: a locked
  // item reads as absent, and a change that would need an unlock fails. On at first. A store
  // that never asks ignores the switch.
  virtual void setPromptingAllowed(bool allowed) = 0;
  virtual bool isPromptingAllowed() const = 0;
};

}  // namespace pelk::desktop
