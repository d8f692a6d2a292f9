#pragma once

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Core/Asio.h"
#include "Platform/Core/TaskContinuation.h"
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
// Whatever the store's unlock throws reaches every caller that shared it.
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
  // What an unlock ended with: the store's outcome, or what it threw.
  struct Result {
    std::optional<desktop::SecretStore::UnlockOutcome> outcome;
    std::exception_ptr error;
  };
  // One unlock and the callers sharing it.
  struct Turn {
    desktop::SecretStore::UnlockPurpose purpose;
    std::optional<Result> result;
    std::vector<core::TaskContinuation<Result>> waiters;
  };

  core::awaitable<Result> callStore(desktop::SecretStore::UnlockPurpose purpose);
  // Hands `result` to the turn's waiters and lets the next turn, if any, be the one under way.
  void finish(const std::shared_ptr<Turn>& turn, const Result& result);
  static core::awaitable<Result> wait(std::shared_ptr<SharedUnlock> self, std::shared_ptr<Turn> turn);
  static desktop::SecretStore::UnlockOutcome deliver(Result result);

  const std::string service_;
  const std::shared_ptr<desktop::SecretStore> store_;
  std::mutex mutex_;
  // The unlock under way, and a save's waiting for it (only behind a read's).
  std::shared_ptr<Turn> current_;
  std::shared_ptr<Turn> next_;
};

}  // namespace pelk
