#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Desktop/SecretStore.h"
#include "Tests/Support/InMemorySecretStore.h"

namespace pelk::test {

// An in-memory secret store that also writes each change into a shared list of events
// ("store <account>", "clear <account>"), so a test can see the keychain's steps among the others.
//
// Thread-safety: as InMemorySecretStore; the event list belongs to the main thread.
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

  InMemorySecretStore items;

 private:
  std::shared_ptr<std::vector<std::string>> events_;
};

}  // namespace pelk::test
