#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Platform/Desktop/SecretStore.h"

namespace pelk::test {

// A secret store in memory, for unit tests of code that keeps secrets. It can be told to fail
// its next stores or clears with a given error code, and counts the calls.
//
// Thread-safety: every member may be called from any thread (one mutex).
class InMemorySecretStore final : public desktop::SecretStore {
 public:
  Status store(std::string_view service, std::string_view account, std::string_view secret) override {
    std::lock_guard lock(mutex_);
    ++storeCalls_;
    if (storeFailure_) return Status::failure(*storeFailure_);
    items_[key(service, account)] = std::string(secret);
    return Status::success();
  }

  std::optional<std::string> lookup(std::string_view service, std::string_view account) override {
    std::lock_guard lock(mutex_);
    const auto found = items_.find(key(service, account));
    if (found == items_.end()) return std::nullopt;
    return found->second;
  }

  Status clear(std::string_view service, std::string_view account) override {
    std::lock_guard lock(mutex_);
    if (clearFailure_) return Status::failure(*clearFailure_);
    return items_.erase(key(service, account)) > 0 ? Status::success() : Status::notFound();
  }

  // While set, every store (or clear) fails with this code and changes nothing.
  void failStores(std::optional<int> code) {
    std::lock_guard lock(mutex_);
    storeFailure_ = code;
  }
  void failClears(std::optional<int> code) {
    std::lock_guard lock(mutex_);
    clearFailure_ = code;
  }

  // Puts raw bytes in place, as another program might have left them.
  void put(std::string_view service, std::string_view account, std::string bytes) {
    std::lock_guard lock(mutex_);
    items_[key(service, account)] = std::move(bytes);
  }

  bool contains(std::string_view service, std::string_view account) const {
    std::lock_guard lock(mutex_);
    return items_.count(key(service, account)) > 0;
  }

  std::size_t itemCount() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

  int storeCalls() const {
    std::lock_guard lock(mutex_);
    return storeCalls_;
  }

 private:
  static std::pair<std::string, std::string> key(std::string_view service, std::string_view account) {
    return {std::string(service), std::string(account)};
  }

  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
  std::optional<int> storeFailure_;
  std::optional<int> clearFailure_;
  int storeCalls_ = 0;
};

}  // namespace pelk::test
