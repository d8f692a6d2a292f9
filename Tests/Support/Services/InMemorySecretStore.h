#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Desktop/SecretStore.h"

namespace pelk::test {

// A secret store in memory, for unit tests of code that keeps secrets. It can be told to fail
// its next stores or clears with a given error code, and counts the calls.
//
// It can also be locked, as a keyring is (and as LibsecretStore behaves then). While locked, a
// lookup or store with prompting allowed asks the user (counted in prompts()), and the scripted
// answer decides: unlocked, and the call goes on; otherwise a lookup finds nothing and a store
// fails with lockedCode. With prompting off nothing is asked: a lookup finds nothing and a store
// fails at once. A clear never asks: an item it cannot remove fails with lockedCode.
// unlockDefaultCollection asks whenever the store is locked, whatever the switch says, and lists
// the purpose of each unlock. loadAll never asks: locked, it says so. serviceAppears() calls the
// watches' callbacks, as a Secret Service that starts would.
//
// Thread-safety: every member may be called from any thread (one mutex).
class InMemorySecretStore final : public desktop::SecretStore {
 public:
  // The code a change of a locked store fails with (libsecret's "is locked").
  static constexpr int lockedCode = 2;

  Status store(std::string_view service, std::string_view account, std::string_view secret) override;
  std::optional<std::string> lookup(std::string_view service, std::string_view account) override;
  Status clear(std::string_view service, std::string_view account) override;
  core::awaitable<UnlockOutcome> unlockDefaultCollection(std::string service, UnlockPurpose purpose) override;
  std::unique_ptr<Watch> watchService(std::function<void()> appeared) override;
  Items loadAll(std::string_view service) override;
  void setPromptingAllowed(bool allowed) override {
    std::lock_guard lock(mutex_);
    promptingAllowed_ = allowed;
  }
  bool isPromptingAllowed() const override {
    std::lock_guard lock(mutex_);
    return promptingAllowed_;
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

  void setLocked(bool locked) {
    std::lock_guard lock(mutex_);
    locked_ = locked;
  }
  bool isLocked() const {
    std::lock_guard lock(mutex_);
    return locked_;
  }

  // What the user answers when asked from now on (unlocked at first).
  void scriptUnlock(UnlockOutcome answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
  }

  // While set, every load fails with this code and message (as when the service cannot be
  // reached).
  void failLoads(std::optional<int> code, std::string message = "The name is not activatable") {
    std::lock_guard lock(mutex_);
    loadFailure_ = code;
    loadFailureMessage_ = std::move(message);
  }
  int loadCalls() const {
    std::lock_guard lock(mutex_);
    return loadCalls_;
  }

  // While not answering, every call reports noAnswer at once and changes nothing, as a wedged
  // service does once the call's bound has passed.
  void setAnswering(bool answering) {
    std::lock_guard lock(mutex_);
    answering_ = answering;
  }
  // Calls that got no answer, of every kind.
  int unansweredCalls() const {
    std::lock_guard lock(mutex_);
    return unansweredCalls_;
  }

  // The purposes of the unlocks asked so far, in order.
  std::vector<UnlockPurpose> unlockPurposes() const {
    std::lock_guard lock(mutex_);
    return unlockPurposes_;
  }

  // A provider takes the store's place: every live watch is called, on the calling thread (the
  // main thread, as the real store calls them).
  void serviceAppears();
  // How many watches live.
  std::size_t watches() const;

  // How many times the user was asked to unlock.
  int prompts() const {
    std::lock_guard lock(mutex_);
    return prompts_;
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

  // Counts a call that got no answer. Called with the mutex held.
  Status unanswered();

  // Asks the user; the store unlocks when the answer says so. Called with the mutex held.
  UnlockOutcome ask();

  // Whether a lookup or store may go on: unlocked, or unlocked by the user when allowed to ask.
  // Called with the mutex held.
  bool unlockedForCall();

  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
  std::optional<int> storeFailure_;
  std::optional<int> clearFailure_;
  int storeCalls_ = 0;
  bool locked_ = false;
  std::optional<int> loadFailure_;
  std::string loadFailureMessage_;
  int loadCalls_ = 0;
  bool answering_ = true;
  int unansweredCalls_ = 0;
  bool promptingAllowed_ = true;
  UnlockOutcome answer_ = UnlockOutcome::unlocked();
  int prompts_ = 0;
  std::vector<UnlockPurpose> unlockPurposes_;
  // The live watches' callbacks; each watch removes its own.
  struct Watchers;
  std::shared_ptr<Watchers> watchers_;
};

}  // namespace pelk::test
