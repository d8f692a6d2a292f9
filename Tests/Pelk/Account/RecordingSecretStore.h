#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Core/TaskContinuation.h"
#include "Platform/Desktop/SecretStore.h"
#include "Tests/Support/Services/InMemorySecretStore.h"

namespace pelk::test {

// An in-memory secret store that also lists each change it is asked for ("store <account>",
// "clear <account>"), in the order they reach it, so a test can see what the keychain's queue
// sent to the store.
//
// Its unlocks are those of the in-memory store (locked or not, the scripted answer), counted in
// unlockCalls(). While unlocks are held (holdUnlocks), each waits before it asks, as a question
// the user has not answered yet, until the test releases them (releaseUnlocks).
//
// Thread-safety: as InMemorySecretStore (the list has a lock of its own); the held unlocks
// belong to the main thread.
class RecordingSecretStore final : public desktop::SecretStore {
 public:
  Status store(std::string_view service, std::string_view account, std::string_view secret) override {
    record("store " + std::string(account));
    return items.store(service, account, secret);
  }
  std::optional<std::string> lookup(std::string_view service, std::string_view account) override {
    return items.lookup(service, account);
  }
  Status clear(std::string_view service, std::string_view account) override {
    record("clear " + std::string(account));
    return items.clear(service, account);
  }
  Items loadAll(std::string_view service) override { return items.loadAll(service); }

  core::awaitable<UnlockOutcome> unlockDefaultCollection(std::string service, UnlockPurpose purpose) override {
    ++unlockCalls_;
    if (holdUnlocks_) {
      auto wait = [this](core::TaskContinuation<void> continuation) { held_.push_back(std::move(continuation)); };
      co_await core::withContinuation<void>(std::move(wait));
    }
    co_return co_await items.unlockDefaultCollection(std::move(service), purpose);
  }
  std::unique_ptr<Watch> watchService(std::function<void()> appeared) override {
    return items.watchService(std::move(appeared));
  }
  void setPromptingAllowed(bool allowed) override { items.setPromptingAllowed(allowed); }
  bool isPromptingAllowed() const override { return items.isPromptingAllowed(); }

  int unlockCalls() const noexcept { return unlockCalls_; }

  // From now on, unlocks wait until released (or not).
  void holdUnlocks(bool hold) { holdUnlocks_ = hold; }
  // How many unlocks are waiting.
  std::size_t heldUnlocks() const noexcept { return held_.size(); }
  // Lets every waiting unlock go on, in the order they came; each resumes later, on its task's
  // executor.
  void releaseUnlocks() {
    for (core::TaskContinuation<void>& continuation : std::exchange(held_, {})) continuation.resume();
  }

  // The changes asked of the store so far, and forgets them.
  std::vector<std::string> takeChanges() {
    std::lock_guard lock(mutex_);
    return std::exchange(changes_, {});
  }

  InMemorySecretStore items;

 private:
  void record(std::string change) {
    std::lock_guard lock(mutex_);
    changes_.push_back(std::move(change));
  }

  std::mutex mutex_;
  std::vector<std::string> changes_;
  int unlockCalls_ = 0;
  bool holdUnlocks_ = false;
  std::vector<core::TaskContinuation<void>> held_;
};

}  // namespace pelk::test
