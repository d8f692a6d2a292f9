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

core::awaitable<void> ManualClock::sleepUntil(Duration deadline) {
  core::checkCancellation();
  std::uint64_t id = 0;
  {
    std::lock_guard lock(state_->mutex);
    if (deadline < state_->now) co_return;
    id = state_->nextID++;
  }
  std::optional<core::CancellationRegistration> registration;
  co_await core::withContinuation<void>([&](core::TaskContinuation<void> continuation) {
    {
      std::lock_guard lock(state_->mutex);
      state_->sleepers.push_back({id, deadline, std::move(continuation)});
    }
    registration.emplace(core::onCancel([state = state_, id] {
      std::optional<core::TaskContinuation<void>> woken;
      {
        std::lock_guard lock(state->mutex);
        auto it = std::find_if(state->sleepers.begin(), state->sleepers.end(), [id](auto& s) { return s.id == id; });
        if (it == state->sleepers.end()) return;
        woken.emplace(std::move(it->continuation));
        state->sleepers.erase(it);
      }
      woken->resumeThrowing(std::make_exception_ptr(core::CancellationError()));
    }));
  });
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
