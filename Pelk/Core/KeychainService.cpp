#include "Pelk/Core/KeychainService.h"

#include <exception>
#include <utility>

#include "Pelk/Core/SecretStoreQueue.h"
#include "Pelk/Core/SharedInstance.h"
#include "Pelk/Core/SharedUnlock.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/GlobalExecutor.h"
#include "Platform/Core/UTF8.h"

namespace pelk {

using Items = desktop::SecretStore::Items;
using Status = desktop::SecretStore::Status;
using Answer = SecretStoreQueue::Answer;

std::shared_ptr<KeychainService> KeychainService::shared() {
  return SharedInstance<KeychainService>::get("KeychainService");
}

KeychainService::KeychainService(std::string service, std::shared_ptr<desktop::SecretStore> store,
                                 std::shared_ptr<core::Clock> clock, core::asio::any_io_executor pool)
    : service_(std::move(service)),
      log_("com.pelk.desktop", "Keychain"),
      store_(std::move(store)),
      queue_(SecretStoreQueue::make(std::move(clock), std::move(pool))),
      unlocks_(std::make_shared<SharedUnlock>(service_, store_)) {}

KeychainService::KeychainService(std::string service, std::shared_ptr<desktop::SecretStore> store)
    : KeychainService(std::move(service), std::move(store), core::Clock::shared(), core::blockingExecutor()) {}

void KeychainService::noteChangeLocked(std::string_view account) {
  changedAt_.insert_or_assign(std::string(account), ++changes_);
}

bool KeychainService::save(std::string_view account, std::string_view value) {
  if (!core::isValidUTF8(value)) return false;
  // Queued under the same lock as the change of memory, so that the store gets the changes (and
  // the loads) in the order memory took them, also when several threads change one key.
  std::lock_guard lock(mutex_);
  values_.insert_or_assign(std::string(account), std::string(value));
  noteChangeLocked(account);
  queueSaveLocked(std::string(account), std::string(value));
  return true;
}

void KeychainService::queueSaveLocked(std::string account, std::string value) {
  queue_->enqueue(account, [self = shared_from_this(), account, value = std::move(value)] {
    // One call that adds the item or replaces it: whatever happens to it, the store holds the old
    // value or the new one, never neither.
    const Status status = self->callStore(account, [&] { return self->store_->store(self->service_, account, value); });
    if (status.kind == Status::Kind::noAnswer) return Answer::noAnswer;
    // The status is the secret store's error code (a GError code for the Secret Service).
    if (!status.ok()) self->log_.error("Keychain save failed for %s: %d", account, status.code);
    self->noteStoreAnswer(account, status.ok());
    return Answer::answered;
  });
}

std::optional<std::string> KeychainService::read(std::string_view account) const {
  std::lock_guard lock(mutex_);
  if (const auto found = values_.find(account); found != values_.end()) return found->second;
  return std::nullopt;
}

bool KeychainService::remove(std::string_view account) {
  // Queued under the lock, as a save is.
  std::lock_guard lock(mutex_);
  if (const auto found = values_.find(account); found != values_.end()) values_.erase(found);
  noteChangeLocked(account);
  queueRemovalLocked(std::string(account));
  return true;
}

void KeychainService::queueRemovalLocked(std::string account) {
  queue_->enqueue(account, [self = shared_from_this(), account] {
    // The store logs its own failures.
    const Status status = self->callStore(account, [&] { return self->store_->clear(self->service_, account); });
    if (status.kind == Status::Kind::noAnswer) return Answer::noAnswer;
    self->noteStoreAnswer(account, status.kind != Status::Kind::failure);
    return Answer::answered;
  });
}

template <typename Call>
desktop::SecretStore::Status KeychainService::callStore(const std::string& account, Call&& call) {
  try {
    return call();
  } catch (...) {
    // The change may or may not have reached the store: its key is unsettled, as for a refusal,
    // so that no load takes the store's copy over memory's. The queue logs what was thrown.
    noteStoreAnswer(account, false);
    throw;
  }
}

void KeychainService::noteStoreAnswer(const std::string& account, bool done) {
  std::lock_guard lock(mutex_);
  if (done) {
    unsettled_.erase(account);
  } else {
    unsettled_.insert(account);
  }
}

void KeychainService::load() {
  std::lock_guard lock(mutex_);
  queueLoadLocked();
}

void KeychainService::queueLoadLocked() {
  const std::uint64_t load = ++loadsAsked_;
  newestLoadAnswered_ = false;
  // Named apart from any key: a newer load replaces one not yet started, never a change.
  queue_->enqueue("\x01load", [self = shared_from_this(), load, changesBefore = changes_, attempts = 0]() mutable {
    Items items;
    try {
      items = self->store_->loadAll(self->service_);
    } catch (const std::exception& error) {
      // Answered all the same: those waiting for the load must not wait for ever.
      items = Items::failure(-1, error.what());
    } catch (...) {
      items = Items::failure(-1, "unknown error");
    }
    if (items.kind == Items::Kind::noAnswer) return Answer::noAnswer;
    // A store that answers with an error may be one that cannot be started yet (at login) or is
    // restarting: it is asked again after the queue's pauses, a few times, before the failure
    // stands.
    if (items.kind == Items::Kind::failure && ++attempts < loadAttempts) return Answer::noAnswer;
    self->applyLoad(load, changesBefore, std::move(items));
    return Answer::answered;
  });
}

void KeychainService::applyLoad(std::uint64_t load, std::uint64_t changesBefore, Items items) {
  LoadOutcome outcome;
  switch (items.kind) {
    case Items::Kind::loaded:
      outcome = {LoadOutcome::Kind::loaded, {}};
      break;
    case Items::Kind::locked:
      outcome = {LoadOutcome::Kind::locked, {}};
      break;
    case Items::Kind::failure:
    case Items::Kind::noAnswer:
      outcome = {LoadOutcome::Kind::failed, items.message};
      break;
  }
  std::vector<core::TaskContinuation<LoadOutcome>> waiters;
  {
    std::lock_guard lock(mutex_);
    if (outcome.kind == LoadOutcome::Kind::loaded) {
      // Memory is the truth for a key changed since the load was asked, and for one whose change
      // the store refused: the store's copy of it is out of date.
      const auto memoryDecides = [&](const std::string& key) {
        if (unsettled_.contains(key)) return true;
        const auto found = changedAt_.find(key);
        return found != changedAt_.end() && found->second > changesBefore;
      };
      std::erase_if(values_, [&](const auto& entry) { return !memoryDecides(entry.first); });
      for (auto& [key, value] : items.values) {
        // Text that is not UTF-8 was not written by us, and reads as no item.
        if (!memoryDecides(key) && core::isValidUTF8(value)) values_.insert_or_assign(key, std::move(value));
      }
      // The store answers again: the changes it refused are asked once more, as memory has them.
      queueUnsettledLocked();
    }
    lastLoad_ = outcome;
    lastLoadChangesBefore_ = changesBefore;
    if (load == loadsAsked_) {
      newestLoadAnswered_ = true;
      waiters.swap(loadWaiters_);
    }
  }
  for (auto& waiter : waiters) waiter.resume(outcome);
}

core::awaitable<KeychainService::LoadOutcome> KeychainService::loaded() {
  {
    std::lock_guard lock(mutex_);
    // A failure from before the latest change (a sign-in) is not handed on as it stands: the
    // store may have come up since, and the check that asks must not sign out a user whose tokens
    // are there. Without a change it stands: a store that is not there is not asked at every call.
    const bool failed = newestLoadAnswered_ && lastLoad_->kind == LoadOutcome::Kind::failed &&
                        changes_ > lastLoadChangesBefore_;
    if (loadsAsked_ == 0 || failed) queueLoadLocked();
    if (newestLoadAnswered_) co_return *lastLoad_;
  }
  auto wait = [self = shared_from_this()](core::TaskContinuation<LoadOutcome> continuation) {
    std::unique_lock lock(self->mutex_);
    if (self->newestLoadAnswered_) {
      LoadOutcome outcome = *self->lastLoad_;
      lock.unlock();
      continuation.resume(std::move(outcome));
      return;
    }
    self->loadWaiters_.push_back(std::move(continuation));
  };
  co_return co_await core::withContinuation<LoadOutcome>(std::move(wait));
}

core::awaitable<desktop::SecretStore::UnlockOutcome> KeychainService::unlock(
    desktop::SecretStore::UnlockPurpose purpose) const {
  const std::shared_ptr<SharedUnlock> unlocks = unlocks_;
  co_return co_await unlocks->unlock(purpose);
}

std::unique_ptr<desktop::SecretStore::Watch> KeychainService::watchStore(std::function<void()> appeared) const {
  return store_->watchService(std::move(appeared));
}

void KeychainService::queueUnsettledLocked() {
  for (const std::string& key : unsettled_) {
    if (const auto found = values_.find(key); found != values_.end()) {
      queueSaveLocked(key, found->second);
    } else {
      queueRemovalLocked(key);
    }
  }
}

bool KeychainService::flush(core::Duration bound) {
  {
    // The last chance in this run for the changes the store refused: it may have been unlocked
    // since, with no load to say so. Still locked, it refuses them again at once (nothing asks
    // the user during these calls).
    std::lock_guard lock(mutex_);
    queueUnsettledLocked();
  }
  if (queue_->waitUntilIdle(bound)) return true;
  // A change may be waiting for its user's answer to the store's question: the quit does not.
  store_->withdrawQuestions();
  queue_->waitUntilIdle(withdrawalGrace);
  return false;
}

bool KeychainService::hasStandingFailure() const {
  std::lock_guard lock(mutex_);
  return newestLoadAnswered_ && lastLoad_->kind == LoadOutcome::Kind::failed;
}

bool KeychainService::isFlushing() const { return queue_->isWaitingUntilIdle(); }

}  // namespace pelk
