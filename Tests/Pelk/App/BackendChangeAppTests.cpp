// The backend picker's announcement reaching the application's own objects: the menu-bar model
// that the application builds with its scenes observes "backendConfigurationChanged" on the
// default centre and has the authentication manager clear the old session and check again.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "Pelk/Account/AuthManager.h"
#include "Pelk/App/AppServices.h"
#include "Pelk/App/PelkDesktopApp.h"
#include "Pelk/Core/AppNotificationName.h"
#include "Pelk/Core/KeychainService.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/Core/SettingsStore.h"
#include "Tests/Fakes/FakeService.h"
#include "Tests/Pelk/App/RunApp.h"
#include "Tests/Pelk/App/TestAppServices.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/TemporaryHome.h"

namespace {

using pelk::AuthManager;
using pelk::AuthState;
using pelk::test::iterateMainUntil;

// True only when a line logged under the "AuthManager" category equals `text` exactly; a line that
// merely contains it does not count.
bool hasMessage(const pelk::test::LogCapture& logs, const std::string& text) {
  const auto messages = logs.messages("AuthManager");
  return std::find(messages.begin(), messages.end(), text) != messages.end();
}

// The settings point the client at the fake service on the "local" backend, and both stored tokens
// are removed, so the start's session check ends signed out. After the change, a second signed-out
// line can only come from a check that found the newly saved token cleared.
TEST(BackendChangeApp, ThePostedChangeClearsTheStoredSessionAndChecksAgain) {
  pelk::test::TemporaryHome home;
  pelk::fakes::FakeService service;
  auto settings = std::make_shared<pelk::core::SettingsStore>(home.settingsFile());
  settings->set("backendTarget", "local");
  settings->set("devServerPort", static_cast<std::int64_t>(service.port()));
  // Keeps the session check from taking over a session from elsewhere, so the only token it can
  // find is the one the test saves.
  settings->set(AuthManager::suppressDevCLIImportKey, true);
  const auto services = pelk::test::makeTestAppServices(home, settings);
  services->keychainService()->remove(AuthManager::tokenKey);
  services->keychainService()->remove(AuthManager::refreshTokenKey);
  pelk::test::LogCapture logs;

  pelk::test::runApp(services, [&](pelk::PelkDesktopApp&) {
    auto auth = services->authManager();
    // Waits for the start's check to finish before saving a token, so that check cannot consume or
    // clear it and the count below starts from one.
    ASSERT_TRUE(iterateMainUntil([&] { return hasMessage(logs, "No stored token, user is signed out"); }));
    // A session of the old backend, then the picker's choice and announcement.
    ASSERT_TRUE(services->keychainService()->save(AuthManager::tokenKey, "old-backend-token"));
    // The setting changes before the announcement is posted, so the observer runs with the new
    // choice already stored.
    settings->set("backendTarget", "staging");
    pelk::core::NotificationCenter::defaultCenter().post(pelk::AppNotificationName::backendConfigurationChanged);

    // The backend name is logged redacted, so the test matches the "<private>" text rather than
    // "staging".
    ASSERT_TRUE(iterateMainUntil([&] { return hasMessage(logs, "Backend changed to: <private>"); }));
    // Exactly two: one from the start and one after the change. If "old-backend-token" had not
    // been cleared first, the second check would have found it and not logged this line.
    ASSERT_TRUE(iterateMainUntil([&] {
      const auto messages = logs.messages("AuthManager");
      return std::count(messages.begin(), messages.end(), "No stored token, user is signed out") == 2;
    })) << "the session was not checked again";
    EXPECT_EQ(services->keychainService()->read(AuthManager::tokenKey), std::nullopt);
    EXPECT_EQ(auth->authState.get(), AuthState::signedOut);
  });
}

}  // namespace
