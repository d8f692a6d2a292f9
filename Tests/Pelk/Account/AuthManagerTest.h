#pragma once

#include <glib.h>
#include <gtest/gtest.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/window.h>

#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Pelk/Account/AuthManager.h"
#include "Pelk/Core/KeychainService.h"
#include "Pelk/Workspace/BridgeManager.h"
#include "Platform/Core/Logger.h"
#include "Platform/Core/SettingsStore.h"
#include "Platform/Core/Task.h"
#include "Platform/Core/TaskContinuation.h"
#include "Platform/Desktop/DesktopNotifications.h"
#include "Platform/Desktop/WebDataStore.h"
#include "Tests/Fakes/FakeService.h"
#include "Tests/Pelk/Account/RecordingSecretStore.h"
#include "Tests/Pelk/Account/RecordingWebDataStore.h"
#include "Tests/Pelk/TestServices.h"
#include "Tests/Support/BuildTreePath.h"
#include "Tests/Support/Desktop/GtkTest.h"
#include "Tests/Support/HeldFileWrites.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/ManualClock.h"
#include "Tests/Support/RunMain.h"
#include "Tests/Support/TemporaryHome.h"

namespace pelk {
inline void PrintTo(AuthState state, std::ostream* out) { *out << "AuthState(" << static_cast<int>(state) << ")"; }
}  // namespace pelk

namespace pelk::test {

// The visible "continue in your browser" dialog of a browser sign-in, or null.
inline Gtk::MessageDialog* signInDialog() {
  for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
    auto* dialog = dynamic_cast<Gtk::MessageDialog*>(window);
    if (dialog && dialog->get_visible() && dialog->get_title() == "Sign in to Pelk") return dialog;
  }
  return nullptr;
}

// A fresh authentication manager in a throw-away home, against the fake service on 127.0.0.1
// (the "local" backend on its port), with the secret store in memory, the website data in lists
// (a fixture may hand it other web data: webDataStore()), the real bridge, and the clock and the
// file writes under the test's hand (the keychain's pauses before asking a silent store again wait
// on that clock too).
// Everything the manager does lands in `events` in order: state and name assignments, and its log
// lines. The keychain's changes reach the store on the blocking pool, off the main thread as in
// the application; the store lists them in their order (secrets->takeChanges()) once flushed
// there (storedItems()).
//
// The test thread owns the main context for the whole test, so main-actor code may also be
// called outside runMain.
//
// The sign-in dialog is a GTK window (the headless wrapper provides the display).
class AuthManagerTest : public GtkTest {
 protected:
  void SetUp() override {
    GtkTest::SetUp();
    service = std::make_unique<fakes::FakeService>();
    secrets = std::make_shared<RecordingSecretStore>();
    services.emplace(home, secrets, std::make_shared<desktop::DesktopNotifications>(), RealtimeProjects::deployment(),
                     files.writer(), clock);
    useLocalBackend(service->port());
    webData = std::make_shared<RecordingWebDataStore>(events);
    sink_ = core::Logger::addSink([events = events](const core::LogRecord& record) {
      if (record.category == "AuthManager") events->push_back("log: " + record.message);
    });
    bridge = services->makeBridge();
    auth = services->makeAuthManager(bridge, webDataStore(), clock);
    auth->authState.didChange().connect([this](AuthState state) {
      states.push_back(state);
      events->push_back("state " + std::to_string(static_cast<int>(state)));
    });
    auth->userEmail.didChange().connect([this](const std::optional<std::string>& value) {
      events->push_back("email " + value.value_or("none"));
    });
    auth->userDisplayName.didChange().connect([this](const std::optional<std::string>& value) {
      events->push_back("displayName " + value.value_or("none"));
    });
  }

  void TearDown() override {
    drainMain();
    if (fakeBrowser_) {
      ::unsetenv("PELK_URL_LAUNCHER");
      ::unsetenv("PELK_CALLBACK_COMMAND");
    }
    core::Logger::removeSink(sink_);
    // A refresh still in flight holds the manager (the proactive one for as long as it runs): it
    // ends here, against the service, not in a later test with this fixture's observers gone.
    const std::weak_ptr<AuthManager> manager = auth;
    auth.reset();
    EXPECT_TRUE(iterateMainUntil([&] { return manager.expired(); })) << "a task still holds the manager";
    bridge.reset();
    service.reset();
    GtkTest::TearDown();
  }

  void useLocalBackend(std::uint16_t port) {
    settings()->set("backendTarget", "local");
    settings()->set("devServerPort", port);
  }
  void useBackend(const char* target) { settings()->set("backendTarget", target); }

  const std::shared_ptr<core::SettingsStore>& settings() const { return services->settings; }
  KeychainService& keychain() const { return *services->keychain; }

  // The stored session of an earlier run; the service accepts its refresh token.
  void storeSession(const std::string& accessToken = "access-0", const std::string& refreshToken = "refresh-1") {
    storeItem(AuthManager::tokenKey, accessToken);
    storeItem(AuthManager::refreshTokenKey, refreshToken);
    service->setRefreshToken(refreshToken);
    service->setAccessToken(accessToken);
  }
  // An item an earlier run left in the store; the keychain reads the store again to know it (a
  // locked store leaves it unknown). Not from inside a main-executor job.
  void storeItem(const std::string& key, const std::string& value) {
    putInStore(key, value);
    keychain().load();
    runMain([this]() -> core::awaitable<void> {
      const std::shared_ptr<KeychainService> keychain = services->keychain;
      co_await keychain->loaded();
    });
  }
  // An item an earlier run left in the store, not read by the keychain yet. Changes the keychain
  // still has under way reach the store first, so that none of them undoes it.
  void putInStore(const std::string& key, const std::string& value) {
    ASSERT_TRUE(keychain().flush(std::chrono::seconds(60))) << "the keychain's changes did not reach the store";
    secrets->items.put(KeychainService::defaultService, key, value);
  }
  // How many items the store holds once every change asked so far has reached it.
  std::size_t storedItems() const {
    EXPECT_TRUE(keychain().flush(std::chrono::seconds(60))) << "the keychain's changes did not reach the store";
    return secrets->items.itemCount();
  }
  // The command-line tool's ~/.pelk/config.json.
  void writeCLIConfig(const std::string& text) {
    std::filesystem::create_directories(home.home() / ".pelk");
    std::ofstream(home.home() / ".pelk" / "config.json") << text;
  }
  std::optional<std::string> item(const std::string& key) const { return keychain().read(key); }

  // The manager's log lines in order; the web-state clearing runs as a task of its own after a
  // sign-out, so its line is left out unless asked for.
  std::vector<std::string> authLog(bool withWebClearing = false) const {
    std::vector<std::string> result;
    for (const auto& message : logs.messages("AuthManager")) {
      if (!withWebClearing && message.starts_with("Cleared desktop web auth state")) continue;
      result.push_back(message);
    }
    return result;
  }

  std::vector<fakes::RecordedRequest> refreshRequests() const {
    return service->requests("POST", "/api/v1/device-refresh");
  }

  // Lets the main loop run until `condition` holds (runMain's guard ends a hang). Each check
  // waits for the loop to be otherwise idle, so that sources of lower priority than the main
  // executor's (WebKit's, GTK's) are not starved by the waiting itself.
  static core::awaitable<void> waitUntil(std::function<bool()> condition) {
    while (!condition()) {
      co_await core::withContinuation<void>([](core::TaskContinuation<void> continuation) {
        g_idle_add_full(
            G_PRIORITY_LOW,
            [](gpointer data) -> gboolean {
              std::unique_ptr<core::TaskContinuation<void>> resume(static_cast<core::TaskContinuation<void>*>(data));
              resume->resume();
              return G_SOURCE_REMOVE;
            },
            new core::TaskContinuation<void>(std::move(continuation)), nullptr);
      });
    }
  }

  // The hand-off file (and the sync configuration) are written only when the test says: this lets
  // every write and removal asked so far reach the disk, and their lines the log.
  void filesWritten() {
    files.run();
    drainMain();
  }

  // From now on, browser sign-ins open the sign-in page with the fake browser on 127.0.0.1, which
  // hands the callback to a program that does nothing with it: the test delivers it as the
  // desktop would (WebAuthenticationSession::handleOpenedURL), or cancels the sign-in's dialog.
  void useFakeBrowser() {
    fakeBrowser_ = true;
    ::setenv("PELK_URL_LAUNCHER", pelk::test::buildTreePath(PELK_FAKE_BROWSER_PATH).c_str(), 1);
    ::setenv("PELK_CALLBACK_COMMAND", "true", 1);
  }

  // Signs in and waits until the browser has asked the service for the sign-in page.
  void signInAndWaitForBrowser() {
    runMain([this]() -> core::awaitable<void> {
      auth->signIn();
      // A browser that could not be started ends the sign-in instead.
      co_await waitUntil([this] {
        return !service->requests("GET", "/api/v1/desktop-login").empty() ||
               auth->authState.get() != AuthState::signingIn;
      });
    });
    ASSERT_EQ(auth->authState.get(), AuthState::signingIn) << "the browser did not open the sign-in page";
  }

  // Runs one refresh to its end.
  void refresh() {
    runMain([this]() -> core::awaitable<void> { co_await auth->refreshAccessToken(); });
  }

  // The web data the manager clears; the lists of `webData` unless a fixture says otherwise.
  virtual std::shared_ptr<desktop::WebDataStore> webDataStore() { return webData; }

  TemporaryHome home;
  LogCapture logs;
  // Outlives the services that write with it.
  HeldFileWrites files;
  std::shared_ptr<std::vector<std::string>> events = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<RecordingSecretStore> secrets;
  std::optional<TestServices> services;
  std::shared_ptr<RecordingWebDataStore> webData;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::unique_ptr<fakes::FakeService> service;
  std::shared_ptr<BridgeManager> bridge;
  std::shared_ptr<AuthManager> auth;
  std::vector<AuthState> states;  // every assignment of authState

 private:
  core::Logger::SinkId sink_ = 0;
  bool fakeBrowser_ = false;
};

}  // namespace pelk::test
