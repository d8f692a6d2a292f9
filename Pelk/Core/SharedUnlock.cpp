#include "Pelk/Core/SharedUnlock.h"

#include <utility>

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
  auto self = shared_from_this();
  std::shared_ptr<Turn> turn;
  std::shared_ptr<Turn> before;  // the read's unlock this save's turn waits for
  bool leads = false;
  {
    std::lock_guard lock(mutex_);
    if (current_ && covers(current_->purpose, purpose)) {
      turn = current_;
    } else if (current_ && next_) {
      turn = next_;
    } else if (current_) {
      next_ = turn = std::make_shared<Turn>(Turn{purpose, {}, {}});
      before = current_;
      leads = true;
    } else {
      current_ = turn = std::make_shared<Turn>(Turn{purpose, {}, {}});
      leads = true;
    }
  }
  if (!leads) {
    Result shared = co_await wait(self, turn);
    co_return deliver(std::move(shared));
  }
  if (before) {
    Result earlier = co_await wait(self, before);
    // The user (or the store) just refused the question this unlock would ask again.
    if (earlier.outcome && (earlier.outcome->kind == Outcome::Kind::dismissed ||
                            earlier.outcome->kind == Outcome::Kind::failed)) {
      finish(turn, earlier);
      co_return deliver(std::move(earlier));
    }
  }
  Result result = co_await callStore(purpose);
  finish(turn, result);
  co_return deliver(std::move(result));
}

core::awaitable<SharedUnlock::Result> SharedUnlock::callStore(Purpose purpose) {
  const std::shared_ptr<desktop::SecretStore> store = store_;
  std::string service = service_;
  Result result;
  try {
    result.outcome = co_await store->unlockDefaultCollection(std::move(service), purpose);
  } catch (...) {
    result.error = std::current_exception();
  }
  co_return result;
}

void SharedUnlock::finish(const std::shared_ptr<Turn>& turn, const Result& result) {
  std::vector<core::TaskContinuation<Result>> waiters;
  {
    std::lock_guard lock(mutex_);
    turn->result = result;
    waiters.swap(turn->waiters);
    // A read's unlock that ends hands over to the save waiting behind it, which arrivals join from
    // now on.
    if (current_ == turn) current_ = std::exchange(next_, nullptr);
  }
  for (auto& waiter : waiters) waiter.resume(result);
}

core::awaitable<SharedUnlock::Result> SharedUnlock::wait(std::shared_ptr<SharedUnlock> self,
                                                         std::shared_ptr<Turn> turn) {
  auto join = [&self, &turn](core::TaskContinuation<Result> continuation) {
    std::unique_lock lock(self->mutex_);
    if (turn->result) {
      Result result = *turn->result;
      lock.unlock();
      continuation.resume(std::move(result));
      return;
    }
    turn->waiters.push_back(std::move(continuation));
  };
  co_return co_await core::withContinuation<Result>(std::move(join));
}

Outcome SharedUnlock::deliver(Result result) {
  if (result.error) std::rethrow_exception(result.error);
  return std::move(*result.outcome);
}

}  // namespace pelk
