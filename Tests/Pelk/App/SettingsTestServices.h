#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Pelk/Account/AuthManager.h"
#include "Pelk/Account/PelkAPIClient.h"
#include "Pelk/Core/NetworkLogger.h"
#include "Pelk/Workspace/BridgeManager.h"
#include "Tests/Fakes/FakeService.h"
#include "Tests/Pelk/Account/RecordingWebDataStore.h"
#include "Tests/Pelk/TestServices.h"
#include "Tests/Support/ManualClock.h"
#include "Tests/Support/RunMain.h"
#include "Tests/Support/Services/InMemorySecretStore.h"
#include "Tests/Support/TemporaryHome.h"

namespace pelk::test {

// The settings panes' services: the real API client and authentication manager over the fake
// service on 127.0.0.1, in a throw-away home, with the user signed in as "Ada Lovelace" unless a
// test signs out. Make it on the thread that owns the main context.
class SettingsTestServices {
 public:
  SettingsTestServices() {
    services_.useLocalBackend(service.port());
    runMain([&]() -> core::awaitable<void> {
      bridge_ = services_.makeBridge();
      authManager_ = services_.makeAuthManager(bridge_, webData_, clock_);
      co_return;
    });
    apiClient = services_.makeAPIClient(authManager_, std::make_shared<NetworkLogger>(*services_.settings), clock_);
    auto data = service.data();
    data.account = {{"email", "ada@example.com"}, {"display_name", "Ada Lovelace"}};
    service.setData(data);
    signIn();
  }

  void signIn() {
    ASSERT_TRUE(services_.keychain->save(AuthManager::tokenKey, "token-1"));
    service.setAccessToken("token-1");
  }
  void signOut() { services_.keychain->remove(AuthManager::tokenKey); }

  // The display names the service received, in order.
  std::vector<nlohmann::json> patchBodies() const {
    std::vector<nlohmann::json> bodies;
    for (const auto& request : service.requests("PATCH", "/api/v1/account")) {
      bodies.push_back(nlohmann::json::parse(request.body, nullptr, false));
    }
    return bodies;
  }

  const std::shared_ptr<core::SettingsStore>& settings() const { return services_.settings; }

  TemporaryHome home;
  fakes::FakeService service;

 private:
  TestServices services_{home};
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<RecordingWebDataStore> webData_ =
      std::make_shared<RecordingWebDataStore>(std::make_shared<std::vector<std::string>>());
  std::shared_ptr<BridgeManager> bridge_;
  std::shared_ptr<AuthManager> authManager_;

 public:
  std::shared_ptr<PelkAPIClient> apiClient;
};

}  // namespace pelk::test
