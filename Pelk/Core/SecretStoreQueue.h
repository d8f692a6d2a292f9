#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/Core/Asio.h"
#include "Platform/Core/Duration.h"
#include "Platform/Core/Task.h"
#include "Platform/Core/UniqueFunction.h"

namespace pelk {

namespace core {
class Clock;
}

// Runs calls to the secret store one at a time, in the order they were asked, on a thread that
// may wait: the keychain's load and its writes. The caller never waits for the store.
//
// Each job is named by the item it is about. A job whose item gets a newer job before it has
// started is dropped: the newer one decides what the store ends up holding (a save and a
// removal each replace the whole item), so a burst of changes costs one call, and a removal is
// never overtaken by an earlier save of the same item.
//
// A job that reports noAnswer (the store did not answer its call within the store's bound: a
// wedged or stopped service; or the job wants its call made again, as a load the store refused
// for now does) runs again after a pause, before any job queued after it, unless a newer job of
// its item has come meanwhile. Pauses grow from firstRetryDelay to lastRetryDelay and wait on the
// clock, so tests drive them; they start over after a job the store answered. A job that throws
// counts as answered: it is logged and the jobs after it run.
//
// While waitUntilIdle waits, there are no pauses: the one under way ends, and every retry from
// then on, also of a call that was in flight when the wait began, is made at once, so that a
// store that answers again is asked before the quit, not after.
//
// Lifetime: made with make(). The running loop holds the queue, so the owner may let it go at any
// time; jobs still queued then run to their end. Thread-safety: every member may be called from any
// thread. Jobs run on the executor the queue is made with (in the application, a thread of the
// keychain's own), one at a time.
class SecretStoreQueue : public std::enable_shared_from_this<SecretStoreQueue> {
 public:
  enum class Answer { answered, noAnswer };
  // Runs on a pool thread and may block there for as long as one store call is bounded.
  using Job = core::UniqueFunction<Answer()>;

  static constexpr core::Duration firstRetryDelay = std::chrono::seconds(1);
  static constexpr core::Duration lastRetryDelay = std::chrono::seconds(30);

  static std::shared_ptr<SecretStoreQueue> make(std::shared_ptr<core::Clock> clock, core::asio::any_io_executor pool);

  SecretStoreQueue(const SecretStoreQueue&) = delete;
  SecretStoreQueue& operator=(const SecretStoreQueue&) = delete;

  // Queues `job` for `item` behind every job queued so far; a job of `item` that has not started
  // yet is dropped. Never blocks.
  void enqueue(std::string item, Job job);

  // Blocks the caller until no job is queued or running, or `bound` has passed: true when the
  // queue ran dry. Meant for quitting, where a write asked just before must not be lost: while it
  // waits, a job that did not get its answer runs again at once, with no pause.
  bool waitUntilIdle(core::Duration bound);

  // Whether a waitUntilIdle is waiting now (so that a test can end a call once a quit waits).
  bool isWaitingUntilIdle();

 private:
  struct Entry {
    std::string item;
    Job job;
  };

  SecretStoreQueue(std::shared_ptr<core::Clock> clock, core::asio::any_io_executor pool);
  static core::awaitable<void> drive(std::shared_ptr<SecretStoreQueue> self);
  // Puts a job that is to run again first in line, unless its item has a newer job; the caller
  // holds mutex_.
  static void requeueLocked(SecretStoreQueue& self, Entry entry);

  const std::shared_ptr<core::Clock> clock_;
  const core::asio::any_io_executor pool_;

  std::mutex mutex_;
  std::condition_variable idle_;
  std::deque<Entry> queued_;  // guarded by mutex_
  bool running_ = false;      // guarded by mutex_: the loop is under way
  std::optional<core::Task<void>> pause_;  // guarded by mutex_: the loop's pause under way
  int flushing_ = 0;                       // guarded by mutex_: callers waiting in waitUntilIdle
};

}  // namespace pelk
