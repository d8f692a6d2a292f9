#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Core/Asio.h"
#include "Platform/Core/Duration.h"
#include "Platform/Core/Logger.h"
#include "Platform/Core/TaskContinuation.h"
#include "Platform/Desktop/SecretStore.h"

namespace pelk {

namespace core {
class Clock;
}

class SecretStoreQueue;
class SharedUnlock;

// The user's secrets and identity (tokens, e-mail, display name, refresh expiry) as text items
// of the secret store, one per account key, all under one service name.
//
// The items live in memory; the store is only the copy that outlasts the process. Only this
// process writes these items, so once they are loaded the memory is always the truth:
// - load() reads every item of the service from the store, off the calling thread (at start-up,
//   and again after an unlock or after a failed load). It runs behind the changes queued before
//   it, and its answer leaves alone the keys changed after it was asked. Until its answer, read()
//   knows only what this process wrote; callers that must not take "nothing yet" for "nothing
//   stored" await loaded() first. A store that does not answer is asked again until it does: a
//   slow store is never mistaken for an empty or locked one. A store that answers with an error
//   is asked again a few times (loadAttempts in all) before the load ends as failed, and a
//   failure is never handed on once the keys have changed since its load was asked (a sign-in
//   in this run): the next loaded() then reads the store again. Without a change it stands, so
//   that without a Secret Service every caller does not wait through the attempts again.
// - read() answers from memory alone and never waits, on any thread.
// - save() and remove() change memory at once and queue the change for the store
//   (SecretStoreQueue): changes reach it one at a time, in the order asked, each bounded by the
//   store's own time-out and asked again while the store does not answer. A failure the store
//   answers is logged (a save's as "Keychain save failed for %s: %d") and not retried at once:
//   the key is left unsettled, as it is by a call that throws (it may or may not have reached
//   the store). No load overwrites or restores an unsettled key (the store's copy is out of
//   date), and after the next load that reads the store, and at flush(), its change is asked
//   again as memory has it then. A key is settled once a change of it succeeds.
//
// Saving is the store's one call that adds the item or replaces it, so that a save that fails or
// never ends leaves the old value in the store, never nothing.
//
// The application's store never asks the user during these calls (its composition root turns
// prompting off): locked, the load says so and changes fail. unlock() is the one call that asks,
// and it never blocks its caller.
//
// Lifetime: shared; queued changes and a load under way keep what they need alive.
// Thread-safety: every member may be called from any thread; only flush() blocks, and only up to
// its bound. loaded() resumes its caller on the caller's own executor.
class KeychainService : public std::enable_shared_from_this<KeychainService> {
 public:
  static constexpr const char* defaultService = "com.pelk.desktop";
  // How many times a load the store answered with an error is asked before it ends as failed.
  static constexpr int loadAttempts = 3;

  // How the newest load ended. loaded: memory holds what the store held, but for the keys
  // changed since the load was asked and the unsettled ones. locked: the store's collection is
  // locked and nothing could be read. failed: at each of the load's attempts the store answered
  // with an error, could not be reached, or reading its answer threw; `message` says why (the
  // last attempt's). Memory is left as it was by a load that did not read the store.
  struct LoadOutcome {
    enum class Kind { loaded, locked, failed };
    Kind kind = Kind::loaded;
    std::string message;
    friend bool operator==(const LoadOutcome&, const LoadOutcome&) = default;
  };

  // The application's instance, as the composition root installed it (see SharedInstance):
  // service "com.pelk.desktop" over the Secret Service.
  static std::shared_ptr<KeychainService> shared();

  // Changes and loads run on `pool` (in the application, a thread of the keychain's own, so that
  // no other blocking work holds them up); the pauses between attempts wait on `clock`.
  KeychainService(std::string service, std::shared_ptr<desktop::SecretStore> store, std::shared_ptr<core::Clock> clock,
                  core::asio::any_io_executor pool);
  // Over the shared clock and the blocking pool.
  KeychainService(std::string service, std::shared_ptr<desktop::SecretStore> store);

  const std::string& service() const noexcept { return service_; }

  // Holds `value` under the key from now on, and queues the store's add-or-replace. False, with
  // no change and no log line, for text that is not valid UTF-8.
  bool save(std::string_view account, std::string_view value);

  // The key's text as this process knows it: loaded from the store or written since. Nothing when
  // there is no such item, or when the load has not answered yet (see loaded()). Never asks the
  // store.
  std::optional<std::string> read(std::string_view account) const;

  // Forgets the key from now on, and queues the store's removal. True: no item of the key is
  // left in memory (the store's own failure is logged there).
  bool remove(std::string_view account);

  // Starts reading every item of the service from the store, behind the changes already queued.
  // What the store answers replaces memory, except for the keys changed after this call.
  void load();

  // The outcome of the newest load, waiting (without blocking) until the store has answered it;
  // starts the first load when none was asked yet, and a new one when the newest failed, so that
  // a failure is always the store's present answer. A store that does not answer keeps the caller
  // waiting: it is asked again until it answers.
  core::awaitable<LoadOutcome> loaded();

  // Unlocks the store's default collection and the service's items in it, asking the user when
  // they are locked; for `save`, also makes the collection where the store has none (see
  // SecretStore::unlockDefaultCollection). Unlocks asked while one is under way share it, so that
  // the user is asked once (see SharedUnlock). Asked on the main executor, which must run; no
  // caller's cancellation ends it.
  core::awaitable<desktop::SecretStore::UnlockOutcome> unlock(desktop::SecretStore::UnlockPurpose purpose) const;

  // Calls `appeared` on the main thread whenever a provider takes the store's place, for as long
  // as the returned watch lives (see SecretStore::watchService).
  std::unique_ptr<desktop::SecretStore::Watch> watchStore(std::function<void()> appeared) const;

  // Waits up to `bound` for every change asked so far to reach the store (or to fail there),
  // asking the store once more for the unsettled keys' changes first. True when none is left.
  // Past the bound, a question the store has put to the user for a change (a dialog left open)
  // is taken back, for good (SecretStore::withdrawQuestions), and the change it held up gets up
  // to withdrawalGrace more to end, so that the dialog is gone before the process is and the
  // process does not end under a change still inside the store: the store's own wait for the
  // withdrawal, and a margin for the change to return from it. Returns as soon as the queue is
  // idle. Blocks the caller: for quitting only.
  bool flush(core::Duration bound);
  static constexpr core::Duration withdrawalGrace =
      desktop::SecretStore::questionWithdrawalWait + std::chrono::seconds(2);
  // Whether the newest load has answered, and failed. A check that must not take an old failure
  // for the truth (the store may have come up since) asks load() again first.
  bool hasStandingFailure() const;
  // Whether a flush is waiting now.
  bool isFlushing() const;

  const std::shared_ptr<desktop::SecretStore>& store() const noexcept { return store_; }

 private:
  // Queue the jobs of load(), save() and remove(); the caller holds mutex_.
  void queueLoadLocked();
  void queueSaveLocked(std::string account, std::string value);
  void queueRemovalLocked(std::string account);
  // Queues the unsettled keys' changes again, as memory has them; the caller holds mutex_.
  void queueUnsettledLocked();
  // Makes a change's store call; a call that throws leaves the key unsettled, then throws on.
  template <typename Call>
  desktop::SecretStore::Status callStore(const std::string& account, Call&& call);
  // Settles the key after the store made its change (`done`), or leaves it unsettled.
  void noteStoreAnswer(const std::string& account, bool done);
  // Takes the store's answer to the load asked as number `load` after `changesBefore` changes.
  void applyLoad(std::uint64_t load, std::uint64_t changesBefore, desktop::SecretStore::Items items);
  // Counts a change of `account`; the caller holds mutex_.
  void noteChangeLocked(std::string_view account);

  const std::string service_;
  const core::Logger log_;
  const std::shared_ptr<desktop::SecretStore> store_;
  const std::shared_ptr<SecretStoreQueue> queue_;
  const std::shared_ptr<SharedUnlock> unlocks_;

  // Held while memory changes and while the change (or a load) is queued, so that the queue takes
  // them in memory's order; the queue never calls back into this object under its own lock.
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> values_;
  // Changes are counted; each key keeps the count of its newest change, and each load the count
  // at which it was asked, so that a load applies only to the keys nobody changed since.
  std::uint64_t changes_ = 0;
  std::map<std::string, std::uint64_t, std::less<>> changedAt_;
  // Keys whose newest change the store answered with a failure.
  std::set<std::string, std::less<>> unsettled_;
  // Loads asked so far; the newest one's waiters, and the newest outcome.
  std::uint64_t loadsAsked_ = 0;
  bool newestLoadAnswered_ = false;
  std::optional<LoadOutcome> lastLoad_;
  // The count of changes at which the newest answered load was asked.
  std::uint64_t lastLoadChangesBefore_ = 0;
  std::vector<core::TaskContinuation<LoadOutcome>> loadWaiters_;
};

}  // namespace pelk
