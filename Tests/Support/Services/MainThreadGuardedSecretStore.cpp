#include "Tests/Support/Services/MainThreadGuardedSecretStore.h"

#include <gtest/gtest.h>

#include <utility>

#include "Platform/Core/MainExecutor.h"

namespace pelk::test {
namespace {

void checkOffMain(const char* call) {
  if (core::MainExecutor::isCurrent()) {
    ADD_FAILURE() << "the secret store's blocking " << call << " was called on the main thread";
  }
}

}  // namespace

MainThreadGuardedSecretStore::MainThreadGuardedSecretStore(std::shared_ptr<desktop::SecretStore> inner)
    : inner_(std::move(inner)) {}

desktop::SecretStore::Status MainThreadGuardedSecretStore::store(std::string_view service, std::string_view account,
                                                                 std::string_view secret) {
  checkOffMain("store");
  return inner_->store(service, account, secret);
}

std::optional<std::string> MainThreadGuardedSecretStore::lookup(std::string_view service, std::string_view account) {
  checkOffMain("lookup");
  return inner_->lookup(service, account);
}

desktop::SecretStore::Status MainThreadGuardedSecretStore::clear(std::string_view service, std::string_view account) {
  checkOffMain("clear");
  return inner_->clear(service, account);
}

desktop::SecretStore::Items MainThreadGuardedSecretStore::loadAll(std::string_view service) {
  checkOffMain("loadAll");
  return inner_->loadAll(service);
}

core::awaitable<desktop::SecretStore::UnlockOutcome> MainThreadGuardedSecretStore::unlockDefaultCollection() {
  const std::shared_ptr<desktop::SecretStore> inner = inner_;
  co_return co_await inner->unlockDefaultCollection();
}

void MainThreadGuardedSecretStore::setPromptingAllowed(bool allowed) { inner_->setPromptingAllowed(allowed); }

bool MainThreadGuardedSecretStore::isPromptingAllowed() const { return inner_->isPromptingAllowed(); }

}  // namespace pelk::test
