#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Core/TaskContinuation.h"
#include "Platform/Desktop/SecretStore.h"
#include "Tests/Support/Services/InMemorySecretStore.h"

namespace pelk::test {

// An in-memory secret store that also writes each change into a shared list of events
// ("store <account>", "clear <account>"), so a test can see the keychain's steps among the others.
//
// Its unlocks are those of the in-memory store (locked or not, the scripted answer), counted in
// unlockCalls(). While unlocks are held (holdUnlocks), each waits before it asks, as a question
// the user has not answered yet, until the test releases them (releaseUnlocks).
//
// Thread-safety: as InMemorySecretStore; the event list and the held unlocks belong to the main
// thread.
class RecordingSecretStore final : public desktop::SecretStore {
 public:
  explicit RecordingSecretStore(std::shared_ptr<std::vector<std::string>> events) : events_(std::move(events)) {}

  Status store(std::string_view service, std::string_view account, std::string_view secret) override {
    events_->push_back("store " + std::string(account));
    return items.store(service, account, secret);
  }
  std::optional<std::string> lookup(std::string_view service, std::string_view account) override {
    return items.lookup(service, account);
  }
  Status clear(std::string_view service, std::string_view account) override {
    events_->push_back("clear " + std::string(account));
    return items.clear(service, account);
  }

  core::awaitable<UnlockOutcome> unlockDefaultCollection() override {
    ++unlockCalls_;
    if (holdUnlocks_) {
      auto wait = [this](core::TaskContinuation<void> continuation) { held_.push_back(std::move(continuation)); };
      co_await core::withContinuation<void>(std::move(wait));
    }
    co_return co_await items.unlockDefaultCollection();
  }
  std::optional<bool> isDefaultCollectionLocked() override { return items.isDefaultCollectionLocked(); }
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

  InMemorySecretStore items;

 private:
  std::shared_ptr<std::vector<std::string>> events_;
  int unlockCalls_ = 0;
  bool holdUnlocks_ = false;
  std::vector<core::TaskContinuation<void>> held_;
};

}  // namespace pelk::test
