#include "Pelk/Core/SharedUnlock.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"

namespace pelk {

using Outcome = desktop::SecretStore::UnlockOutcome;
using Purpose = desktop::SecretStore::UnlockPurpose;

namespace {

// Whether an unlock for `running` answers one asked for `asked`: a save's covers a read's, not the
// other way round (a read's never makes a missing collection).
bool covers(Purpose running, Purpose asked) { return running == Purpose::save || asked == Purpose::read; }

}  // namespace

SharedUnlock::SharedUnlock(std::string service, std::shared_ptr<desktop::SecretStore> store)
    : service_(std::move(service)), store_(std::move(store)) {}

core::awaitable<Outcome> SharedUnlock::unlock(Purpose purpose) {
  const core::Task<Outcome> turn = join(purpose);
  co_return co_await turn.value();
}

core::Task<Outcome> SharedUnlock::join(Purpose purpose) {
  std::lock_guard lock(mutex_);
  if (current_ && covers(current_->purpose, purpose)) return current_->task;
  if (current_ && next_) return next_->task;
  // A new turn, behind the read's unlock under way if there is one. Started under the lock, so
  // that whoever asks next finds it: the task's first step is queued, never run here.
  std::optional<core::Task<Outcome>> before;
  if (current_) before = current_->task;
  const std::uint64_t number = ++turns_;
  // Asked in a task of its own, for everyone sharing it: the cancellation of the caller that asked
  // it, which a store may honour until the user is asked, must not end it for the others.
  auto task = core::spawn(core::mainExecutor(), [self = shared_from_this(), number, purpose, before]() {
    return take(self, number, purpose, before);
  });
  (current_ ? next_ : current_).emplace(Turn{purpose, number, task});
  return task;
}

core::awaitable<Outcome> SharedUnlock::take(std::shared_ptr<SharedUnlock> self, std::uint64_t number, Purpose purpose,
                                            std::optional<core::Task<Outcome>> before) {
  std::optional<Outcome> outcome;
  std::exception_ptr error;
  try {
    outcome = co_await self->ask(purpose, std::move(before));
  } catch (...) {
    error = std::current_exception();
  }
  {
    // Ended: arrivals from now on make a new turn, or join the save's waiting behind this one.
    std::lock_guard lock(self->mutex_);
    if (self->current_ && self->current_->number == number) self->current_ = std::exchange(self->next_, std::nullopt);
  }
  if (error) std::rethrow_exception(error);
  co_return std::move(*outcome);
}

core::awaitable<Outcome> SharedUnlock::ask(Purpose purpose, std::optional<core::Task<Outcome>> before) const {
  if (before) {
    std::optional<Outcome> earlier;
    try {
      earlier = co_await before->value();
    } catch (...) {
      // What the read's unlock threw is its callers' answer; this turn asks for itself.
    }
    // The user (or the store) just refused the question this unlock would ask again.
    if (earlier && (earlier->kind == Outcome::Kind::dismissed || earlier->kind == Outcome::Kind::failed)) {
      co_return std::move(*earlier);
    }
  }
  std::string name = service_;
  co_return co_await store_->unlockDefaultCollection(std::move(name), purpose);
}

}  // namespace pelk
