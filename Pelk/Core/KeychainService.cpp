#include "Pelk/Core/KeychainService.h"

#include <exception>
#include <utility>

#include "Pelk/Core/SecretStoreQueue.h"
#include "Pelk/Core/SharedInstance.h"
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
      queue_(SecretStoreQueue::make(std::move(clock), std::move(pool))) {}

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
  queue_->enqueue(std::string(account), [store = store_, service = service_, account = std::string(account),
                                         value = std::string(value), log = log_] {
    // Delete, then add: never an update in place. Should the add fail, the key has no item at all.
    if (store->clear(service, account).kind == Status::Kind::noAnswer) return Answer::noAnswer;
    const Status status = store->store(service, account, value);
    if (status.kind == Status::Kind::noAnswer) return Answer::noAnswer;
    // The status is the secret store's error code (a GError code for the Secret Service).
    if (!status.ok()) log.error("Keychain save failed for %s: %d", account, status.code);
    return Answer::answered;
  });
  return true;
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
  queue_->enqueue(std::string(account), [store = store_, service = service_, account = std::string(account)] {
    // The store logs its own failures; a removal it refused leaves the item for the next start.
    return store->clear(service, account).kind == Status::Kind::noAnswer ? Answer::noAnswer : Answer::answered;
  });
  return true;
}

void KeychainService::load() {
  std::lock_guard lock(mutex_);
  queueLoadLocked();
}

void KeychainService::queueLoadLocked() {
  const std::uint64_t load = ++loadsAsked_;
  newestLoadAnswered_ = false;
  // Named apart from any key: a newer load replaces one not yet started, never a change.
  queue_->enqueue("\x01load", [self = shared_from_this(), load, changesBefore = changes_] {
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
      const auto changedSince = [&](const std::string& key) {
        const auto found = changedAt_.find(key);
        return found != changedAt_.end() && found->second > changesBefore;
      };
      std::erase_if(values_, [&](const auto& entry) { return !changedSince(entry.first); });
      for (auto& [key, value] : items.values) {
        // Text that is not UTF-8 was not written by us, and reads as no item.
        if (!changedSince(key) && core::isValidUTF8(value)) values_.insert_or_assign(key, std::move(value));
      }
    }
    lastLoad_ = outcome;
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
    if (loadsAsked_ == 0) queueLoadLocked();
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

core::awaitable<desktop::SecretStore::UnlockOutcome> KeychainService::unlock() const {
  const std::shared_ptr<desktop::SecretStore> store = store_;
  co_return co_await store->unlockDefaultCollection();
}

bool KeychainService::flush(core::Duration bound) { return queue_->waitUntilIdle(bound); }

}  // namespace pelk
