/*
 * Keeps secrets in a map keyed by (service, account) under one mutex; store and clear check, in
 * this order, whether the store answers, whether a scripted failure is set and whether it is
 * locked. Watches live in a separate Watchers block with its own mutex, which each watch reaches
 * only through a weak reference, so a watch may outlive the store.
 */
#include "Tests/Support/Services/InMemorySecretStore.h"

#include <list>

namespace pelk::test {

struct InMemorySecretStore::Watchers {
  std::mutex mutex;
  std::list<std::shared_ptr<std::function<void()>>> callbacks;
};

namespace {

class InMemoryWatch final : public desktop::SecretStore::Watch {
 public:
  explicit InMemoryWatch(std::function<void()> forget) : forget_(std::move(forget)) {}
  ~InMemoryWatch() override { forget_(); }

 private:
  std::function<void()> forget_;
};

}  // namespace

std::unique_ptr<desktop::SecretStore::Watch> InMemorySecretStore::watchService(std::function<void()> appeared) {
  std::shared_ptr<Watchers> watchers;
  {
    std::lock_guard lock(mutex_);
    // Made at the first watch; before then serviceAppears and watches() find none.
    if (!watchers_) watchers_ = std::make_shared<Watchers>();
    watchers = watchers_;
  }
  auto callback = std::make_shared<std::function<void()>>(std::move(appeared));
  {
    std::lock_guard lock(watchers->mutex);
    watchers->callbacks.push_back(callback);
  }
  std::weak_ptr<Watchers> weak = watchers;
  // Once the store and its Watchers are gone, destroying the watch does nothing.
  return std::make_unique<InMemoryWatch>([weak, callback] {
    if (const auto live = weak.lock()) {
      std::lock_guard lock(live->mutex);
      live->callbacks.remove(callback);
    }
  });
}

void InMemorySecretStore::serviceAppears() {
  std::shared_ptr<Watchers> watchers;
  {
    std::lock_guard lock(mutex_);
    watchers = watchers_;
  }
  if (!watchers) return;
  // The callbacks are copied and called with no lock held, so a callback may add or drop watches,
  // its own included; each copied shared_ptr keeps its function alive through its call.
  std::list<std::shared_ptr<std::function<void()>>> callbacks;
  {
    std::lock_guard lock(watchers->mutex);
    callbacks = watchers->callbacks;
  }
  for (const auto& callback : callbacks) (*callback)();
}

std::size_t InMemorySecretStore::watches() const {
  std::shared_ptr<Watchers> watchers;
  {
    std::lock_guard lock(mutex_);
    watchers = watchers_;
  }
  if (!watchers) return 0;
  std::lock_guard lock(watchers->mutex);
  return watchers->callbacks.size();
}

desktop::SecretStore::Status InMemorySecretStore::store(std::string_view service, std::string_view account,
                                                 std::string_view secret) {
  std::lock_guard lock(mutex_);
  // Counted before any check, so storeCalls() includes unanswered and failed stores.
  ++storeCalls_;
  if (!answering_) return unanswered();
  if (storeFailure_) return Status::failure(*storeFailure_);
  // When locked this may prompt; an answer that unlocks leaves the store unlocked for later calls.
  if (!unlockedForCall()) return Status::failure(lockedCode);
  items_[key(service, account)] = std::string(secret);
  return Status::success();
}

std::optional<std::string> InMemorySecretStore::lookup(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  if (!answering_) {
    ++unansweredCalls_;
    return std::nullopt;
  }
  if (!unlockedForCall()) return std::nullopt;
  const auto found = items_.find(key(service, account));
  if (found == items_.end()) return std::nullopt;
  return found->second;
}

desktop::SecretStore::Status InMemorySecretStore::clear(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  if (!answering_) return unanswered();
  if (clearFailure_) return Status::failure(*clearFailure_);
  const auto found = items_.find(key(service, account));
  // The missing-item check comes first, so clearing an absent item in a locked store reports
  // notFound.
  if (found == items_.end()) return Status::notFound();
  if (locked_) return Status::failure(lockedCode);
  items_.erase(found);
  return Status::success();
}

core::awaitable<desktop::SecretStore::UnlockOutcome> InMemorySecretStore::unlockDefaultCollection(std::string,
                                                                                           UnlockPurpose purpose) {
  UnlockOutcome outcome = UnlockOutcome::unlocked();
  {
    std::lock_guard lock(mutex_);
    // Every purpose is listed, even for calls that get no answer or find the store unlocked.
    unlockPurposes_.push_back(purpose);
    if (!answering_) {
      ++unansweredCalls_;
      outcome = UnlockOutcome::noAnswer();
    } else if (locked_) {
      outcome = ask();
    }
  }
  // The outcome is settled under the lock, which is released before co_return.
  co_return outcome;
}

desktop::SecretStore::Items InMemorySecretStore::loadAll(std::string_view service) {
  std::lock_guard lock(mutex_);
  ++loadCalls_;
  if (!answering_) {
    ++unansweredCalls_;
    return Items::noAnswer();
  }
  if (loadFailure_) return Items::failure(*loadFailure_, loadFailureMessage_);
  if (locked_) return Items::locked();
  std::map<std::string, std::string, std::less<>> values;
  for (const auto& [key, secret] : items_) {
    if (key.first == service) values.emplace(key.second, secret);
  }
  return Items::loaded(std::move(values));
}

desktop::SecretStore::Status InMemorySecretStore::unanswered() {
  ++unansweredCalls_;
  return Status::noAnswer();
}

desktop::SecretStore::UnlockOutcome InMemorySecretStore::ask() {
  ++prompts_;
  // Any other scripted answer leaves the store locked and is returned as it stands; answer_ stays
  // for later asks.
  if (answer_.kind == UnlockOutcome::Kind::unlocked) locked_ = false;
  return answer_;
}

bool InMemorySecretStore::unlockedForCall() {
  if (!locked_) return true;
  // Example: locked, prompting on, answer unlocked: ask() counts one prompt, clears locked_ and
  // the call goes on.
  if (!promptingAllowed_) return false;
  return ask().kind == UnlockOutcome::Kind::unlocked;
}

}  // namespace pelk::test
