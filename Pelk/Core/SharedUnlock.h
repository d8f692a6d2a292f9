#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/Core/Asio.h"
#include "Platform/Core/Task.h"
#include "Platform/Desktop/SecretStore.h"

namespace pelk {

// The secret store's unlock of its default collection, one at a time: an unlock asked while
// another is under way waits for that one's outcome and takes it, so that the user meets one
// question, not two. Two questions at once go wrong with every provider: gnome-keyring asked
// twice to make a missing keyring makes one and never answers the second question (its caller
// would wait for ever), and a desktop's own prompter shows the user the same question twice.
//
// - A save's unlock (which makes the collection where there is none) answers the unlocks of
//   either purpose asked while it runs.
// - A read's unlock answers the reads asked while it runs. A save asked then waits for it, and
//   the saves asked after that save share its turn: the user's refusal of the read's question
//   (dismissed), or the store's (failed), is that turn's outcome too, since the same question
//   would be asked again; after any other outcome the turn makes its own unlock (which asks
//   nothing where everything is unlocked, and makes the collection where it is missing).
// - An unlock asked after the one before has ended is a new one: it asks again.
//
// Each unlock is a task of its own on the main executor, whose result every caller sharing it
// awaits: what the store's unlock throws reaches each of them. No caller's cancellation ends it,
// and each caller, cancelled or not, waits for its outcome (as a store's question waits for the
// user's answer).
//
// Lifetime: shared; an unlock under way keeps it and the store alive. Thread-safety: unlock() may
// be called from any thread; each caller resumes on its own executor. Time-outs: the store's own
// (a question waits for the user's answer however long that takes, and so do those sharing it).
class SharedUnlock : public std::enable_shared_from_this<SharedUnlock> {
 public:
  SharedUnlock(std::string service, std::shared_ptr<desktop::SecretStore> store);
  SharedUnlock(const SharedUnlock&) = delete;
  SharedUnlock& operator=(const SharedUnlock&) = delete;

  // The outcome of the store's unlockDefaultCollection for `purpose`, or of the one this call
  // shares (see above).
  core::awaitable<desktop::SecretStore::UnlockOutcome> unlock(desktop::SecretStore::UnlockPurpose purpose);

 private:
  using Outcome = desktop::SecretStore::UnlockOutcome;
  using Purpose = desktop::SecretStore::UnlockPurpose;

  // One unlock: its purpose, its number (which tells it from the turn after it), and its task.
  struct Turn {
    Purpose purpose;
    std::uint64_t number;
    core::Task<Outcome> task;
  };

  // The turn an unlock for `purpose` shares, started when there is none to share.
  core::Task<Outcome> join(Purpose purpose);
  // A turn's task: its outcome, after which the turn behind it, if any, is the one under way.
  static core::awaitable<Outcome> take(std::shared_ptr<SharedUnlock> self, std::uint64_t number, Purpose purpose,
                                       std::optional<core::Task<Outcome>> before);
  // The store's unlock for `purpose`, or, behind `before`, the refusal `before` ended with.
  core::awaitable<Outcome> ask(Purpose purpose, std::optional<core::Task<Outcome>> before) const;

  const std::string service_;
  const std::shared_ptr<desktop::SecretStore> store_;
  std::mutex mutex_;
  // The unlock under way, and a save's waiting for it (only behind a read's).
  std::optional<Turn> current_;
  std::optional<Turn> next_;
  std::uint64_t turns_ = 0;
};

}  // namespace pelk
