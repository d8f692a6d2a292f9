#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Desktop/LibsecretStore.h"
#include "Platform/Desktop/SecretStore.h"

namespace pelk::test {

// A secret store that fails the running test whenever one of its blocking calls (store, lookup,
// clear, loadAll) is made on the main thread, and otherwise passes every call on to the store it
// wraps. The application's own tests run over it, so that a synchronous call to the Secret
// Service from the window's thread, which freezes the window for as long as the service takes,
// cannot come back unnoticed. The calls that never block (the unlock, which is awaited, and the
// prompting switch) may be made anywhere; the blocking step inside LibsecretStore's unlock is
// guarded by the store itself (overLibsecret gives one that is).
//
// Thread-safety: as the wrapped store.
class MainThreadGuardedSecretStore final : public desktop::SecretStore {
 public:
  explicit MainThreadGuardedSecretStore(std::shared_ptr<desktop::SecretStore> inner);

  // The Secret Service of the session bus, guarded here and inside: the store calls
  // failOnMainThread before each of its own blocking steps too.
  static std::shared_ptr<MainThreadGuardedSecretStore> overLibsecret(
      std::chrono::milliseconds callBound = desktop::LibsecretStore::defaultCallBound);

  // Fails the running test when called on the main thread; `call` names the blocking call.
  static void failOnMainThread(const char* call);

  Status store(std::string_view service, std::string_view account, std::string_view secret) override;
  std::optional<std::string> lookup(std::string_view service, std::string_view account) override;
  Status clear(std::string_view service, std::string_view account) override;
  Items loadAll(std::string_view service) override;
  core::awaitable<UnlockOutcome> unlockDefaultCollection(std::string service, UnlockPurpose purpose) override;
  std::unique_ptr<Watch> watchService(std::function<void()> appeared) override;
  void setPromptingAllowed(bool allowed) override;
  bool isPromptingAllowed() const override;
  void withdrawQuestions() override;

  const std::shared_ptr<desktop::SecretStore>& inner() const noexcept { return inner_; }

 private:
  const std::shared_ptr<desktop::SecretStore> inner_;
};

}  // namespace pelk::test
