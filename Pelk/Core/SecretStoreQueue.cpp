#include "Pelk/Core/SecretStoreQueue.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "Platform/Core/Clock.h"
#include "Platform/Core/Logger.h"

namespace pelk {

std::shared_ptr<SecretStoreQueue> SecretStoreQueue::make(std::shared_ptr<core::Clock> clock, core::asio::any_io_executor pool) {
  return std::shared_ptr<SecretStoreQueue>(new SecretStoreQueue(std::move(clock), std::move(pool)));
}

SecretStoreQueue::SecretStoreQueue(std::shared_ptr<core::Clock> clock, core::asio::any_io_executor pool)
    : clock_(std::move(clock)), pool_(std::move(pool)) {}

void SecretStoreQueue::enqueue(std::string item, Job job) {
  bool start = false;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(queued_, [&](const Entry& entry) { return entry.item == item; });
    queued_.push_back(Entry{std::move(item), std::move(job)});
    start = !std::exchange(running_, true);
  }
  if (start) core::spawnDetached(pool_, [self = shared_from_this()] { return drive(self); });
}

bool SecretStoreQueue::waitUntilIdle(core::Duration bound) {
  std::unique_lock lock(mutex_);
  // A call in flight may still end without an answer: its retry, and every one after it, is
  // made at once while anyone waits here, not after a pause that would outlast the wait.
  ++flushing_;
  if (pause_) pause_->cancel();
  const bool idle = idle_.wait_for(lock, bound, [this] { return !running_; });
  --flushing_;
  return idle;
}

bool SecretStoreQueue::isWaitingUntilIdle() {
  std::lock_guard lock(mutex_);
  return flushing_ > 0;
}

core::awaitable<void> SecretStoreQueue::drive(std::shared_ptr<SecretStoreQueue> self) {
  core::Duration retryDelay = firstRetryDelay;
  for (;;) {
    Entry entry;
    {
      std::lock_guard lock(self->mutex_);
      if (self->queued_.empty()) {
        self->running_ = false;
        self->idle_.notify_all();
        co_return;
      }
      entry = std::move(self->queued_.front());
      self->queued_.pop_front();
    }
    Answer answer = Answer::answered;
    try {
      answer = entry.job();
    } catch (const std::exception& error) {
      // The jobs catch what they expect; anything else must not stop every later change.
      core::Logger("com.pelk.desktop", "Keychain").error("Keychain job failed: %{public}s", std::string(error.what()));
    } catch (...) {
      core::Logger("com.pelk.desktop", "Keychain").error("Keychain job failed");
    }
    if (answer == Answer::answered) {
      retryDelay = firstRetryDelay;
      continue;
    }
    // The store did not answer: the same call again, first in line, unless the item has a newer
    // job by then. While a flush waits, at once; otherwise after a pause, a task of its own so
    // that waitUntilIdle can end it without cancelling the loop. Both are decided under the lock
    // a flush begins under, so that a flush either finds the pause to end or is found here.
    std::optional<core::Task<void>> pause;
    {
      std::lock_guard lock(self->mutex_);
      if (self->flushing_ > 0) {
        requeueLocked(*self, std::move(entry));
        continue;
      }
      const std::shared_ptr<core::Clock> clock = self->clock_;
      const core::Duration delay = retryDelay;
      pause = core::spawnDetached(self->pool_,
                                  [clock, delay]() -> core::awaitable<void> { co_await clock->sleep(delay); });
      self->pause_ = pause;
    }
    try {
      co_await pause->value();
    } catch (...) {
      // Ended early (by waitUntilIdle, or whatever else): the call is made again all the same.
    }
    retryDelay = std::min(retryDelay * 2, lastRetryDelay);
    std::lock_guard lock(self->mutex_);
    self->pause_.reset();
    requeueLocked(*self, std::move(entry));
  }
}

void SecretStoreQueue::requeueLocked(SecretStoreQueue& self, Entry entry) {
  const bool superseded = std::any_of(self.queued_.begin(), self.queued_.end(),
                                      [&](const Entry& queued) { return queued.item == entry.item; });
  if (!superseded) self.queued_.push_front(std::move(entry));
}

}  // namespace pelk
