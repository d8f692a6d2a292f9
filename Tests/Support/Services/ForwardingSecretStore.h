#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Platform/Desktop/SecretStore.h"

namespace pelk::test {

// A store that hands every call to the store it stands in front of: a test's store derives from it
// and overrides only the calls it changes (slows, stalls, counts, fails).
//
// Thread-safety: as the inner store's; what a derived store adds is its own to make safe.
class ForwardingSecretStore : public desktop::SecretStore {
 public:
  explicit ForwardingSecretStore(std::shared_ptr<desktop::SecretStore> inner) : inner_(std::move(inner)) {}

  Status store(std::string_view service, std::string_view account, std::string_view secret) override {
    return inner_->store(service, account, secret);
  }
  std::optional<std::string> lookup(std::string_view service, std::string_view account) override {
    return inner_->lookup(service, account);
  }
  Status clear(std::string_view service, std::string_view account) override { return inner_->clear(service, account); }
  Items loadAll(std::string_view service) override { return inner_->loadAll(service); }
  core::awaitable<UnlockOutcome> unlockDefaultCollection(std::string service, UnlockPurpose purpose) override {
    return inner_->unlockDefaultCollection(std::move(service), purpose);
  }
  std::unique_ptr<Watch> watchService(std::function<void()> appeared) override {
    return inner_->watchService(std::move(appeared));
  }
  void setPromptingAllowed(bool allowed) override { inner_->setPromptingAllowed(allowed); }
  bool isPromptingAllowed() const override { return inner_->isPromptingAllowed(); }
  void withdrawQuestions() override { inner_->withdrawQuestions(); }

 protected:
  desktop::SecretStore& inner() const noexcept { return *inner_; }

 private:
  const std::shared_ptr<desktop::SecretStore> inner_;
};

}  // namespace pelk::test
