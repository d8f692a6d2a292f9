/*
 * Wraps another SecretStore and passes every call on to it. Before store, lookup, clear and
 * loadAll, it checks whether the caller is on the main executor's thread and records a test
 * failure if so. The unlock, the watch and the prompting calls go straight through without a
 * check. overLibsecret also gives failOnMainThread to the LibsecretStore it builds, so that store
 * can check its own blocking steps.
 */
#include "Tests/Support/Services/MainThreadGuardedSecretStore.h"

#include <gtest/gtest.h>

#include <utility>

#include "Platform/Core/MainExecutor.h"

namespace pelk::test {
void MainThreadGuardedSecretStore::failOnMainThread(const char* call) {
  // ADD_FAILURE records a non-fatal failure and returns, so the call still goes on to the inner
  // store and the test keeps running; each call from the main thread adds one failure.
  if (core::MainExecutor::isCurrent()) {
    ADD_FAILURE() << "the secret store's blocking " << call << " was called on the main thread";
  }
}

MainThreadGuardedSecretStore::MainThreadGuardedSecretStore(std::shared_ptr<desktop::SecretStore> inner)
    : inner_(std::move(inner)) {}

std::shared_ptr<MainThreadGuardedSecretStore> MainThreadGuardedSecretStore::overLibsecret(
    std::chrono::milliseconds callBound) {
  // The static member goes in as a plain function pointer, so the inner LibsecretStore can run the
  // same check before its own blocking steps, including those inside the unlock that this wrapper
  // passes through unchecked.
  return std::make_shared<MainThreadGuardedSecretStore>(
      std::make_shared<desktop::LibsecretStore>(callBound, &MainThreadGuardedSecretStore::failOnMainThread));
}

desktop::SecretStore::Status MainThreadGuardedSecretStore::store(std::string_view service, std::string_view account,
                                                                 std::string_view secret) {
  // The check comes before the forward, so the failure is recorded even when the inner call then
  // blocks for a long time or throws.
  failOnMainThread("store");
  return inner_->store(service, account, secret);
}

std::optional<std::string> MainThreadGuardedSecretStore::lookup(std::string_view service, std::string_view account) {
  failOnMainThread("lookup");
  return inner_->lookup(service, account);
}

desktop::SecretStore::Status MainThreadGuardedSecretStore::clear(std::string_view service, std::string_view account) {
  failOnMainThread("clear");
  return inner_->clear(service, account);
}

desktop::SecretStore::Items MainThreadGuardedSecretStore::loadAll(std::string_view service) {
  failOnMainThread("loadAll");
  return inner_->loadAll(service);
}

core::awaitable<desktop::SecretStore::UnlockOutcome> MainThreadGuardedSecretStore::unlockDefaultCollection(
    std::string service, UnlockPurpose purpose) {
  // The copy of the shared pointer lives in the coroutine frame, so the inner store stays alive
  // across the suspension without depending on this wrapper.
  const std::shared_ptr<desktop::SecretStore> inner = inner_;
  co_return co_await inner->unlockDefaultCollection(std::move(service), purpose);
}

std::unique_ptr<desktop::SecretStore::Watch> MainThreadGuardedSecretStore::watchService(
    std::function<void()> appeared) {
  return inner_->watchService(std::move(appeared));
}

void MainThreadGuardedSecretStore::setPromptingAllowed(bool allowed) { inner_->setPromptingAllowed(allowed); }

void MainThreadGuardedSecretStore::withdrawQuestions() { inner_->withdrawQuestions(); }

bool MainThreadGuardedSecretStore::isPromptingAllowed() const { return inner_->isPromptingAllowed(); }

}  // namespace pelk::test
