#include "Pelk/Core/KeychainService.h"

#include <cstdint>
#include <utility>

#include "Pelk/Core/SharedInstance.h"
#include "Platform/Core/GlobalExecutor.h"
#include "Platform/Core/Task.h"
#include "Platform/Core/UTF8.h"

namespace pelk {

std::shared_ptr<KeychainService> KeychainService::shared() {
  return SharedInstance<KeychainService>::get("KeychainService");
}

KeychainService::KeychainService(std::string service, std::shared_ptr<desktop::SecretStore> store)
    : service_(std::move(service)), log_("com.pelk.desktop", "Keychain"), store_(std::move(store)) {}

bool KeychainService::save(std::string_view account, std::string_view value) const {
  if (!core::isValidUTF8(value)) return false;
  // Delete, then add: never an update in place. Should the add fail, the key has no item at all.
  const std::uint64_t writesAtStart = forget(account);
  store_->clear(service_, account);
  const desktop::SecretStore::Status status = store_->store(service_, account, value);
  if (!status.ok()) {
    forget(account);
    // The status is the secret store's error code (a GError code for the Secret Service).
    log_.error("Keychain save failed for %s: %d", account, status.code);
    return false;
  }
  std::lock_guard lock(mutex_);
  // Another write since this one began may have reached the store before or after it: which
  // value the store holds is unknown here, so the next read asks it. The count goes up either
  // way, so that a read or write still under way finds this one.
  if (writes_ == writesAtStart) {
    known_.insert_or_assign(std::string(account), std::string(value));
  } else if (const auto found = known_.find(account); found != known_.end()) {
    known_.erase(found);
  }
  ++writes_;
  return true;
}

std::optional<std::string> KeychainService::readRemembered(std::string_view account) const {
  if (auto value = remembered(account)) return value;
  return read(account);
}

std::optional<std::string> KeychainService::remembered(std::string_view account) const {
  std::lock_guard lock(mutex_);
  if (const auto found = known_.find(account); found != known_.end()) return found->second;
  return std::nullopt;
}

std::optional<std::string> KeychainService::read(std::string_view account) const {
  std::uint64_t writesBefore = 0;
  {
    std::lock_guard lock(mutex_);
    writesBefore = writes_;
  }
  std::optional<std::string> data = store_->lookup(service_, account);
  if (!data || !core::isValidUTF8(*data)) return std::nullopt;
  std::lock_guard lock(mutex_);
  if (writes_ == writesBefore) known_.insert_or_assign(std::string(account), *data);
  return data;
}

std::uint64_t KeychainService::forget(std::string_view account) const {
  std::lock_guard lock(mutex_);
  if (const auto found = known_.find(account); found != known_.end()) known_.erase(found);
  return ++writes_;
}

bool KeychainService::remove(std::string_view account) const {
  // Forgotten before and after: a read that found the item just before it went may have noted it
  // meanwhile, and must not outlive the removal in memory.
  forget(account);
  const desktop::SecretStore::Status status = store_->clear(service_, account);
  forget(account);
  return status.kind != desktop::SecretStore::Status::Kind::failure;
}

core::awaitable<desktop::SecretStore::UnlockOutcome> KeychainService::unlock() const {
  const std::shared_ptr<desktop::SecretStore> store = store_;
  co_return co_await store->unlockDefaultCollection();
}

core::awaitable<std::optional<bool>> KeychainService::isLocked() const {
  auto asking = [store = store_]() -> core::awaitable<std::optional<bool>> {
    co_return store->isDefaultCollectionLocked();
  };
  const auto pool = core::blockingExecutor();
  auto answer = core::runOn(pool, std::move(asking));
  co_return co_await std::move(answer);
}

}  // namespace pelk
