#include "Tests/Support/ManualClock.h"

#include <algorithm>
#include <optional>

#include "Platform/Core/Cancellation.h"
#include "Platform/Core/Task.h"

namespace pelk::test {

using core::Duration;

Duration ManualClock::now() const {
  std::lock_guard lock(state_->mutex);
  return state_->now;
}

std::size_t ManualClock::pendingSleeps() const {
  std::lock_guard lock(state_->mutex);
  return state_->sleepers.size();
}

// As with the real clocks: once the sleeper is queued, advance() may wake it and another thread
// finish the task and free this frame, so cancellation is registered first, and a cancellation
// that comes before the sleeper is queued marks it instead.
core::awaitable<void> ManualClock::sleepUntil(Duration deadline) {
  core::checkCancellation();
  auto ticket = std::make_shared<Sleep>();
  {
    std::lock_guard lock(state_->mutex);
    if (deadline < state_->now) co_return;
    ticket->id = state_->nextID++;
  }
  const auto registration = core::onCancel([state = state_, ticket] { cancelSleep(state, ticket); });
  auto start = [this, &ticket, deadline](core::TaskContinuation<void> continuation) {
    queueSleep(state_, ticket, deadline, std::move(continuation));
  };
  co_await core::withContinuation<void>(start);
}

void ManualClock::queueSleep(std::shared_ptr<State> state, std::shared_ptr<Sleep> sleep, Duration deadline,
                             core::TaskContinuation<void> continuation) {
  {
    std::lock_guard lock(state->mutex);
    if (!sleep->cancelled) {
      sleep->queued = true;
      state->sleepers.push_back({sleep->id, deadline, std::move(continuation)});
      return;
    }
  }
  continuation.resumeThrowing(std::make_exception_ptr(core::CancellationError()));
}

void ManualClock::cancelSleep(const std::shared_ptr<State>& state, const std::shared_ptr<Sleep>& sleep) {
  std::optional<core::TaskContinuation<void>> woken;
  {
    std::lock_guard lock(state->mutex);
    sleep->cancelled = true;
    if (!sleep->queued) return;  // the sleep, when it is queued, finds the mark
    auto& sleepers = state->sleepers;
    auto it = std::find_if(sleepers.begin(), sleepers.end(), [&](auto& s) { return s.id == sleep->id; });
    if (it == sleepers.end()) return;  // already woken
    woken.emplace(std::move(it->continuation));
    sleepers.erase(it);
  }
  woken->resumeThrowing(std::make_exception_ptr(core::CancellationError()));
}

core::awaitable<void> ManualClock::advance(Duration by) { co_await advanceTo(now() + by); }

namespace {
// Enough passes for woken work that hops between the main and global executors to settle.
core::awaitable<void> letWokenWorkRun() {
  for (int i = 0; i < 20; ++i) co_await core::yield();
}
}  // namespace

core::awaitable<void> ManualClock::advanceTo(Duration target) {
  co_await letWokenWorkRun();
  for (;;) {
    std::optional<core::TaskContinuation<void>> woken;
    {
      std::lock_guard lock(state_->mutex);
      auto& sleepers = state_->sleepers;
      auto due = std::min_element(sleepers.begin(), sleepers.end(),
                                  [](const auto& a, const auto& b) { return a.deadline < b.deadline; });
      if (due == sleepers.end() || due->deadline > target) {
        state_->now = std::max(state_->now, target);
        break;
      }
      state_->now = std::max(state_->now, due->deadline);
      woken.emplace(std::move(due->continuation));
      sleepers.erase(due);
    }
    woken->resume();
    co_await letWokenWorkRun();
  }
  co_await letWokenWorkRun();
}

}  // namespace pelk::test
