// The whole sign-in road with the application's real objects: the "local" backend on the fake
// service's port, the fake browser as the user's browser, the real Secret Service and the real
// second-instance hand-over of the "pelk-desktop" callback (`pelk-desktop <callback-url>`).
#include <gtest/gtest.h>
#include <glibmm/main.h>
#include <gtkmm/messagedialog.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Pelk/Account/AuthManager.h"
#include "Pelk/App/AppServices.h"
#include "Pelk/App/MainWindow.h"
#include "Pelk/App/PelkDesktopApp.h"
#include "Pelk/Core/KeychainService.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/SettingsStore.h"
#include "Platform/Core/Task.h"
#include "Tests/Fakes/FakeService.h"
#include "Tests/Pelk/App/FakeBrowserEnvironment.h"
#include "Tests/Pelk/App/RunApp.h"
#include "Tests/Pelk/App/TestAppServices.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/TemporaryHome.h"

namespace {

using pelk::AuthManager;
using pelk::AuthState;
using pelk::test::FakeBrowserEnvironment;
using pelk::test::iterateMainUntil;
using pelk::test::runApp;
namespace fs = std::filesystem;

const std::vector<std::string>& sessionKeys() {
  static const std::vector<std::string> keys = {AuthManager::tokenKey, AuthManager::refreshTokenKey,
                                                AuthManager::emailKey, AuthManager::displayNameKey,
                                                AuthManager::refreshExpiresAtKey};
  return keys;
}

bool hasMessage(const pelk::test::LogCapture& logs, const std::string& text) {
  const auto messages = logs.messages("AuthManager");
  return std::find(messages.begin(), messages.end(), text) != messages.end();
}

Gtk::MessageDialog* visibleSignInDialog() {
  for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
    auto* dialog = dynamic_cast<Gtk::MessageDialog*>(window);
    if (dialog && dialog->get_visible()) return dialog;
  }
  return nullptr;
}

TEST(SignInEndToEnd, BrowserSignInThenRejectedRefreshThenCancelledSignIn) {
  pelk::test::TemporaryHome home;
  pelk::fakes::FakeService service;
  const auto identity = service.identity();
  auto settings = std::make_shared<pelk::core::SettingsStore>(home.settingsFile());
  settings->set("backendTarget", "local");
  settings->set("devServerPort", static_cast<std::int64_t>(service.port()));
  const FakeBrowserEnvironment environment(home);
  const auto services = pelk::test::makeTestAppServices(home, settings);
  for (const auto& key : sessionKeys()) services->keychainService()->remove(key);

  pelk::test::LogCapture logs;
  const fs::path handOffFile = pelk::core::Paths::home() / ".pelk" / ".auth.json";

  runApp(services, [&](pelk::PelkDesktopApp&) {
    auto auth = services->authManager();
    auto keychain = services->keychainService();
    // Showing the main window checks the stored session: nothing is stored yet.
    ASSERT_TRUE(iterateMainUntil([&] { return hasMessage(logs, "No stored token, user is signed out"); }));
    ASSERT_EQ(auth->authState.get(), AuthState::signedOut);

    // Sign in: the fake browser follows the sign-in redirect and hands the callback to a second
    // pelk-desktop, which forwards it to this, the running, instance.
    auth->signIn();
    EXPECT_EQ(auth->authState.get(), AuthState::signingIn);
    ASSERT_TRUE(iterateMainUntil([&] { return auth->authState.get() == AuthState::authenticated; }));
    EXPECT_EQ(keychain->read(AuthManager::tokenKey), identity.token);
    EXPECT_EQ(keychain->read(AuthManager::refreshTokenKey), identity.refreshToken);
    EXPECT_EQ(keychain->read(AuthManager::emailKey), identity.email);
    EXPECT_EQ(keychain->read(AuthManager::displayNameKey), identity.displayName);
    EXPECT_EQ(keychain->read(AuthManager::refreshExpiresAtKey), identity.refreshExpiresAt);
    EXPECT_EQ(auth->userEmail.get(), identity.email);
    EXPECT_EQ(auth->userDisplayName.get(), identity.displayName);
    // The second instance ends after the hand-over, with its own exit checks.
    EXPECT_EQ(environment.waitForTheBrowsersEnd(), std::string("callback exited 0"));

    // Written off the main thread; its line follows once the disk has answered.
    ASSERT_TRUE(iterateMainUntil([&] { return hasMessage(logs, "Wrote ~/.pelk/.auth.json"); }));
    struct stat info {};
    ASSERT_EQ(stat(handOffFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::ifstream file(handOffFile);
    const auto handOff = nlohmann::json::parse(file);
    EXPECT_EQ(handOff["api_base_url"], service.webAppURL());
    const auto& cloud = handOff["cloud_refresh"];
    EXPECT_EQ(cloud["token"], *identity.refreshToken);
    EXPECT_EQ(cloud["as"], *identity.email);
    EXPECT_EQ(cloud["expiresAt"], *identity.refreshExpiresAt);
    EXPECT_EQ(cloud["createdAt"], cloud["lastValidAt"]);

    // A refresh answered 401 ends the session and removes every trace of it.
    service.enqueueRefreshOutcomes({pelk::fakes::RefreshOutcome::of(pelk::fakes::RefreshOutcome::Kind::unauthorized)});
    pelk::core::spawn(pelk::core::mainExecutor(), [auth]() { return auth->refreshAccessToken(); });
    ASSERT_TRUE(iterateMainUntil([&] { return auth->authState.get() == AuthState::signedOut; }));
    for (const auto& key : sessionKeys()) EXPECT_EQ(keychain->read(key), std::nullopt) << key;
    ASSERT_TRUE(iterateMainUntil([&] { return hasMessage(logs, "Deleted ~/.pelk/.auth.json"); }));
    EXPECT_FALSE(fs::exists(handOffFile));
    EXPECT_EQ(auth->userEmail.get(), std::nullopt);
    EXPECT_EQ(auth->userDisplayName.get(), std::nullopt);

    // A browser that never comes back, and the user presses Cancel.
    setenv("PELK_URL_LAUNCHER", "/bin/true", 1);
    auth->signIn();
    ASSERT_TRUE(iterateMainUntil([&] { return visibleSignInDialog() != nullptr; }));
    visibleSignInDialog()->get_widget_for_response(Gtk::ResponseType::CANCEL)->activate();
    ASSERT_TRUE(iterateMainUntil([&] { return auth->authState.get() == AuthState::signedOut; }));
    EXPECT_TRUE(hasMessage(logs, "User cancelled sign-in"));
  });

  // The fake browser really went through the service.
  EXPECT_FALSE(service.requests("GET", "/api/v1/desktop-login").empty());
}

// The callback reaches the application while its main window is hidden: handing it over shows
// the window again, with new content that asks for a session check. Against the local backend
// that check would adopt the command-line tool's tokens from ~/.pelk/config.json over the ones
// the browser just brought; it must not run at all.
TEST(SignInEndToEnd, CallbackWhileTheWindowIsHiddenKeepsTheBrowsersSessionOverTheCommandLineTools) {
  pelk::test::TemporaryHome home;
  pelk::fakes::FakeService service;
  const auto identity = service.identity();
  auto settings = std::make_shared<pelk::core::SettingsStore>(home.settingsFile());
  settings->set("backendTarget", "local");
  settings->set("devServerPort", static_cast<std::int64_t>(service.port()));
  // Signed out of the local backend before: the start does not import; signing in allows it again.
  settings->set(AuthManager::suppressDevCLIImportKey, true);
  const fs::path cliFolder = pelk::core::Paths::home() / ".pelk";
  fs::create_directories(cliFolder);
  std::ofstream(cliFolder / "config.json")
      << R"({"auth": {"cloud_refresh": {"token": "cli-refresh", "as": "cli@example.com"}}})";
  const FakeBrowserEnvironment environment(home);
  const auto services = pelk::test::makeTestAppServices(home, settings);
  for (const auto& key : sessionKeys()) services->keychainService()->remove(key);

  pelk::test::LogCapture logs;

  runApp(services, [&](pelk::PelkDesktopApp& app) {
    auto auth = services->authManager();
    auto keychain = services->keychainService();
    ASSERT_TRUE(iterateMainUntil([&] { return hasMessage(logs, "No stored token, user is signed out"); }));
    ASSERT_EQ(auth->authState.get(), AuthState::signedOut);

    app.mainWindow()->close();
    ASSERT_FALSE(app.mainWindow()->get_visible());
    auth->signIn();
    // The new content's check has ended one way or the other: dropped, or the import done.
    ASSERT_TRUE(iterateMainUntil([&] {
      return hasMessage(logs, "Session check skipped: a browser sign-in was under way") ||
             hasMessage(logs, "CLI token import successful for: <private>") ||
             hasMessage(logs, "CLI token import failed during refresh");
    }));
    EXPECT_TRUE(app.mainWindow()->get_visible()) << "the callback did not bring the window back";
    // The sign-in has its own end: it unlocks the keychain before it saves, which may outlast the
    // dropped check.
    ASSERT_TRUE(iterateMainUntil([&] { return auth->authState.get() != AuthState::signingIn; }));
    EXPECT_EQ(auth->authState.get(), AuthState::authenticated);
    EXPECT_EQ(keychain->read(AuthManager::tokenKey), identity.token);
    EXPECT_EQ(keychain->read(AuthManager::refreshTokenKey), identity.refreshToken);
    EXPECT_EQ(keychain->read(AuthManager::emailKey), identity.email);
    EXPECT_EQ(auth->userEmail.get(), identity.email);
    EXPECT_FALSE(hasMessage(logs, "Found CLI tokens for: <private>, importing..."));
    EXPECT_EQ(environment.waitForTheBrowsersEnd(), std::string("callback exited 0"));
  });
  for (const auto& request : service.requests("POST", "/api/v1/device-refresh")) {
    EXPECT_NE(request.header("Authorization"), std::optional<std::string>("Bearer cli-refresh"));
  }
}

}  // namespace
