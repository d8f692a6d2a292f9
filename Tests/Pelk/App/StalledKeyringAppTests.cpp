// The application, signed in, over a gnome-keyring that misbehaves. Stopped, its process keeps
// its name on the bus, every call to it waits, and the bus hands them over once it runs again (a
// wedged or very busy keyring daemon); stopped for most of every moment, it answers each message
// late (a loaded machine); restarted, a new daemon serves the same keyring files and knows
// nothing of the sessions the old one opened (a crash, a package update). Any of these would
// stall or upset the keyring tests running beside these, so they run only in a keyring of their
// own: ctest runs this binary once more inside a second headless wrapper for them
// (PELK_OWN_KEYRING=1, see CMakeLists.txt), and they skip themselves anywhere else. The
// application's store fails the test for any blocking call on the main thread.
#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <webkit/webkit.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Pelk/Account/AuthManager.h"
#include "Pelk/Account/PelkAPIClient.h"
#include "Pelk/App/MainWindow.h"
#include "Pelk/App/MenuBarExtra.h"
#include "Pelk/App/PelkDesktopApp.h"
#include "Pelk/Core/KeychainService.h"
#include "Pelk/Core/OrganizationMembership.h"
#include "Pelk/Workspace/ContentView.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/SettingsStore.h"
#include "Platform/Core/Task.h"
#include "Platform/Desktop/LibsecretStore.h"
#include "Tests/Fakes/FakeService.h"
#include "Tests/Pelk/App/BridgeRecorderService.h"
#include "Tests/Pelk/App/RunApp.h"
#include "Tests/Pelk/App/TestAppServices.h"
#include "Tests/Pelk/App/WorkspacePage.h"
#include "Tests/Support/Desktop/EvaluateInPage.h"
#include "Tests/Support/HangGuard.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/Services/ForwardingSecretStore.h"
#include "Tests/Support/Services/KeyringProcess.h"
#include "Tests/Support/Services/MainThreadGuardedSecretStore.h"
#include "Tests/Support/TemporaryHome.h"

namespace pelk::test {
namespace {

using nlohmann::json;
using Screen = ContentScreen;
using ::testing::Contains;

constexpr auto callBound = std::chrono::milliseconds(300);

const std::vector<const std::string*> sessionKeys = {&AuthManager::tokenKey, &AuthManager::refreshTokenKey,
                                                     &AuthManager::emailKey, &AuthManager::displayNameKey,
                                                     &AuthManager::refreshExpiresAtKey};

// A store that takes its time over every change (half a second), as a busy keyring does; reads
// answer at once.
class SlowChangesStore final : public ForwardingSecretStore {
 public:
  using ForwardingSecretStore::ForwardingSecretStore;
  Status store(std::string_view service, std::string_view account, std::string_view secret) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return inner().store(service, account, secret);
  }
  Status clear(std::string_view service, std::string_view account) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return inner().clear(service, account);
  }
};

// The store of a process that ends: once end() is called, no call of the keychain reaches the
// keyring any more and each fails at once, as after the process's exit. A call under way runs to
// its end, as the messages it has sent are still handled once the process is gone.
class EndingProcessStore final : public ForwardingSecretStore {
 public:
  using ForwardingSecretStore::ForwardingSecretStore;
  void end() { ended_ = true; }

  Status store(std::string_view service, std::string_view account, std::string_view secret) override {
    return ended_ ? Status::failure(-1) : inner().store(service, account, secret);
  }
  std::optional<std::string> lookup(std::string_view service, std::string_view account) override {
    return ended_ ? std::nullopt : inner().lookup(service, account);
  }
  Status clear(std::string_view service, std::string_view account) override {
    return ended_ ? Status::failure(-1) : inner().clear(service, account);
  }
  Items loadAll(std::string_view service) override {
    return ended_ ? Items::failure(-1, "the process has ended") : inner().loadAll(service);
  }

 private:
  std::atomic<bool> ended_ = false;
};

ContentView* contentOf(PelkDesktopApp& app) {
  return app.mainWindow() ? dynamic_cast<ContentView*>(app.mainWindow()->get_child()) : nullptr;
}

// Runs the main loop until `condition` holds, for conditions that other threads make true (the
// keychain's log lines); false after the guard (a hang, not a timing check).
bool waitFor(const std::function<bool()>& condition) { return pollMainUntil(condition, std::chrono::milliseconds(20)); }

void post(WebKitWebView* view, const json& message) {
  evaluateInPage(view, "window.webkit.messageHandlers.pelkBridge.postMessage(" + message.dump() + "); true");
}

// Asks for a token as the page does; the token the page then gets, nothing when none comes.
std::optional<std::string> refreshThroughPage(WebKitWebView* view) {
  const std::size_t tokens = tokensReceived(view).size();
  post(view, {{"type", "requestAuth"}});
  if (!iterateMainUntil([&] { return tokensReceived(view).size() == tokens + 1; })) return std::nullopt;
  return tokensReceived(view).back();
}

class StalledKeyringAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("PELK_OWN_KEYRING")) GTEST_SKIP() << "needs a keyring of its own (ctest runs it in one)";
    keyring_.emplace();
    serveBridgeRecorder(service_, *settings_);
    // The session of an earlier run.
    ASSERT_TRUE(store_.store(KeychainService::defaultService, AuthManager::tokenKey, "token-1").ok());
    ASSERT_TRUE(store_.store(KeychainService::defaultService, AuthManager::refreshTokenKey, "refresh-1").ok());
    ASSERT_TRUE(store_.store(KeychainService::defaultService, AuthManager::emailKey, "ada@example.com").ok());
  }

  void TearDown() override {
    if (IsSkipped()) return;
    keyring_->resume();
    for (const std::string* key : sessionKeys) store_.clear(KeychainService::defaultService, *key);
  }

  std::shared_ptr<AppServices> makeServices(std::shared_ptr<desktop::SecretStore> inner) {
    return makeTestAppServices(home_, settings_, [&](AppServices::Platform& platform) {
      platform.secretStore = std::make_shared<MainThreadGuardedSecretStore>(std::move(inner));
    });
  }

  // What the keyring holds of the session, read by a client of its own.
  std::vector<std::string> storedSessionKeys() {
    std::vector<std::string> keys;
    const desktop::SecretStore::Items items = desktop::LibsecretStore().loadAll(KeychainService::defaultService);
    EXPECT_EQ(items.kind, desktop::SecretStore::Items::Kind::loaded);
    for (const std::string* key : sessionKeys) {
      if (items.values.count(*key)) keys.push_back(*key);
    }
    return keys;
  }

  // The access token the keyring holds, read by a client of its own.
  static std::optional<std::string> storedToken() {
    return desktop::LibsecretStore().lookup(KeychainService::defaultService, AuthManager::tokenKey);
  }

  // Whether the start's refresh has ended and the page holds the token it brought.
  bool refreshedTokenReached(const LogCapture& logs, WebKitWebView* view) const {
    const auto lines = logs.messages("AuthManager");
    if (std::find(lines.begin(), lines.end(), "Token refreshed successfully") == lines.end()) return false;
    const auto tokens = tokensReceived(view);
    return !tokens.empty() && service_.accessToken() == tokens.back() && tokens.back() != "token-1";
  }

  // Whether a call to the stopped keyring has passed its bound.
  static bool metTheSilence(const LogCapture& logs) {
    const auto lines = logs.messages("Keychain");
    return std::any_of(lines.begin(), lines.end(),
                       [](const std::string& line) { return line.find("got no answer") != std::string::npos; });
  }

  TemporaryHome home_;
  fakes::FakeService service_;
  std::shared_ptr<core::SettingsStore> settings_ = std::make_shared<core::SettingsStore>(home_.settingsFile());
  std::optional<KeyringProcess> keyring_;
  desktop::LibsecretStore store_;  // the test's own hands on the keyring
};

// Signed in, the keyring stops answering. The page, reloaded, gets its token at once; its
// messages, the tray panel and the window respond; a refresh, an API request and a sign-out go
// through. Once the keyring answers again it holds exactly the final state: nothing.
TEST_F(StalledKeyringAppTest, SignedInTheClientGoesOnWhileTheKeyringIsSilentAndTheKeyringEndsWithTheFinalState) {
  LogCapture logs;
  const auto services = makeServices(std::make_shared<desktop::LibsecretStore>(callBound));
  const HangGuard guard("the application froze while the keyring was silent");

  runApp(services, [&](PelkDesktopApp& app) {
    const auto auth = services->authManager();
    WebKitWebView* view = nullptr;
    ASSERT_TRUE(iterateMainUntil([&] { return (view = workspacePage(app)) && refreshedTokenReached(logs, view); }))
        << "the signed-in page never got the start's refreshed token";
    const std::string token = *services->keychainService()->read(AuthManager::tokenKey);

    keyring_->stop();

    // The page reloads: its "bridgeReady" gets the token from memory.
    webkit_web_view_reload(view);
    ASSERT_TRUE(iterateMainUntil([&] {
      const auto tokens = tokensReceived(view);
      return tokens.size() == 1 && tokens.front() == token;
    })) << "the reloaded page got no token";

    // The page's messages, the tray panel and the window.
    post(view, {{"type", "setWindowTitle"}, {"payload", {{"title", "While silent"}}}});
    ASSERT_TRUE(iterateMainUntil([&] { return std::string(app.mainWindow()->get_title()) == "While silent"; }));
    app.activate_action("toggle-panel");
    EXPECT_TRUE(app.menuBarExtra()->panel().get_visible());
    app.activate_action("toggle-panel");
    EXPECT_FALSE(app.menuBarExtra()->panel().get_visible());

    // The page asks for a fresh token: the refresh goes out with the stored refresh token, and
    // the new token reaches the page.
    const std::size_t refreshes = service_.requests("POST", "/api/v1/device-refresh").size();
    post(view, {{"type", "requestAuth"}});
    ASSERT_TRUE(iterateMainUntil([&] { return tokensReceived(view).size() == 2; })) << "no refreshed token";
    EXPECT_EQ(service_.requests("POST", "/api/v1/device-refresh").size(), refreshes + 1);
    const std::string refreshed = tokensReceived(view).back();
    EXPECT_NE(refreshed, token);
    EXPECT_EQ(services->keychainService()->read(AuthManager::tokenKey), refreshed);

    // An API request, with the refreshed token.
    bool answered = false;
    core::spawn(core::mainExecutor(), [api = services->pelkAPIClient(), &answered]() -> core::awaitable<void> {
      auto requesting = api->request<std::vector<OrganizationMembership>>("GET", "/v1/organizations");
      static_cast<void>(co_await std::move(requesting));
      answered = true;
    });
    ASSERT_TRUE(iterateMainUntil([&] { return answered; })) << "the API request did not go through";
    const auto requests = service_.requests("GET", "/api/v1/organizations");
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().header("Authorization"), "Bearer " + refreshed);

    // Sign-out, from the page.
    post(view, {{"type", "signOut"}});
    ASSERT_TRUE(iterateMainUntil([&] { return auth->authState.get() == AuthState::signedOut; }));
    ASSERT_TRUE(iterateMainUntil([&] { return contentOf(app)->screen() == Screen::welcome; }));
    EXPECT_TRUE(waitFor([&] { return metTheSilence(logs); })) << "nothing was asked of the silent keyring";
    // The sign-out's last task, so that nothing of it runs on into the next test.
    ASSERT_TRUE(waitFor([&] {
      const auto lines = logs.messages("AuthManager");
      return std::any_of(lines.begin(), lines.end(),
                         [](const std::string& line) { return line.starts_with("Cleared desktop web auth state"); });
    }));
  });

  keyring_->resume();
  ASSERT_TRUE(services->keychainService()->flush(std::chrono::seconds(60)));
  EXPECT_TRUE(storedSessionKeys().empty());
}

// The keyring is silent when the application starts: the loading screen stays up (the window and
// the tray panel respond meanwhile) until the keyring answers, and then the session is restored.
TEST_F(StalledKeyringAppTest, AStartWithTheKeyringSilentShowsTheLoadingScreenThenTheWorkspace) {
  LogCapture logs;
  const auto services = makeServices(std::make_shared<desktop::LibsecretStore>(callBound));
  const HangGuard guard("the application froze while the keyring was silent");
  keyring_->stop();

  runApp(services, [&](PelkDesktopApp& app) {
    ContentView* content = contentOf(app);
    ASSERT_NE(content, nullptr);
    ASSERT_TRUE(waitFor([&] { return metTheSilence(logs); })) << "the keychain never asked the keyring";
    EXPECT_EQ(content->screen(), Screen::loading);
    EXPECT_EQ(services->authManager()->authState.get(), AuthState::unknown);
    app.activate_action("toggle-panel");
    EXPECT_TRUE(app.menuBarExtra()->panel().get_visible());
    app.activate_action("toggle-panel");
    settleMainLoop();
    EXPECT_EQ(content->screen(), Screen::loading);
    EXPECT_THAT(logs.messages("AuthManager"), ::testing::IsEmpty());

    keyring_->resume();
    ASSERT_TRUE(iterateMainUntil([&] { return content->screen() == Screen::workspace; }))
        << "the session was not restored once the keyring answered";
    EXPECT_THAT(logs.messages("AuthManager"), Contains("Session restored from Keychain for: <private>"));
  });
}

// A token refreshed just before a normal quit reaches the keyring before the process ends, even
// when the keyring takes its time over it.
TEST_F(StalledKeyringAppTest, AQuitRightAfterARefreshKeepsTheNewTokenForTheNextStart) {
  LogCapture logs;
  const auto services = makeServices(std::make_shared<SlowChangesStore>(std::make_shared<desktop::LibsecretStore>()));
  std::string refreshed;

  runApp(services, [&](PelkDesktopApp& app) {
    WebKitWebView* view = nullptr;
    ASSERT_TRUE(iterateMainUntil([&] { return (view = workspacePage(app)) && refreshedTokenReached(logs, view); }))
        << "the signed-in page never got the start's refreshed token";
    ASSERT_TRUE(services->keychainService()->flush(std::chrono::seconds(60)));
    const std::optional<std::string> token = refreshThroughPage(view);
    ASSERT_TRUE(token) << "no refreshed token";
    refreshed = *token;
    // runApp quits now, as the "quit" action does.
  });

  EXPECT_EQ(store_.lookup(KeychainService::defaultService, AuthManager::tokenKey), refreshed);
}

// Signed in, the keyring daemon is replaced by a new one under the running client. The page's
// next refresh brings a token that the new daemon keeps: a client of its own reads it back.
TEST_F(StalledKeyringAppTest, ATokenRefreshedAfterTheKeyringRestartedReachesTheNewKeyring) {
  LogCapture logs;
  const auto services = makeServices(std::make_shared<desktop::LibsecretStore>());
  std::string refreshed;

  runApp(services, [&](PelkDesktopApp& app) {
    WebKitWebView* view = nullptr;
    ASSERT_TRUE(iterateMainUntil([&] { return (view = workspacePage(app)) && refreshedTokenReached(logs, view); }))
        << "the signed-in page never got the start's refreshed token";
    ASSERT_TRUE(services->keychainService()->flush(std::chrono::seconds(60)));

    keyring_->restart();

    const std::optional<std::string> token = refreshThroughPage(view);
    ASSERT_TRUE(token) << "no refreshed token";
    refreshed = *token;
    ASSERT_TRUE(services->keychainService()->flush(std::chrono::seconds(60)))
        << "the refreshed token never got to the new keyring";
  });

  ASSERT_FALSE(refreshed.empty());
  EXPECT_EQ(storedToken(), refreshed) << "the new keyring does not hold the refreshed token";
}

// No Secret Service on the bus when the client starts (a password manager's integration started
// by hand later, or an autostart that comes after the client): the client signs out and says the
// store could not be read. Once a service takes the name, the stored session is restored and the
// workspace comes by itself, with nobody reopening the window.
TEST_F(StalledKeyringAppTest, AStartWithoutASecretServiceRestoresTheSessionOnceOneAppears) {
  LogCapture logs;
  keyring_->end();
  const auto services = makeServices(std::make_shared<desktop::LibsecretStore>(callBound));
  const HangGuard guard("the application froze without a Secret Service");

  runApp(services, [&](PelkDesktopApp& app) {
    ContentView* content = contentOf(app);
    ASSERT_NE(content, nullptr);
    ASSERT_TRUE(iterateMainUntil([&] { return content->screen() == Screen::welcome; }))
        << "never signed out without a Secret Service";
    const auto lines = logs.messages("AuthManager");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("Keychain could not be read, user is signed out: ")) << lines[0];

    keyring_->start();
    WebKitWebView* view = nullptr;
    EXPECT_TRUE(iterateMainUntil([&] {
      return content->screen() == Screen::workspace && (view = workspacePage(app)) && !tokensReceived(view).empty();
    })) << "the workspace did not come once the Secret Service appeared";
    EXPECT_THAT(logs.messages("AuthManager"), Contains("A Secret Service appeared: checking the stored session again"));
    EXPECT_THAT(logs.messages("AuthManager"), Contains("Session restored from Keychain for: <private>"));
    ASSERT_TRUE(iterateMainUntil([&] { return (view = workspacePage(app)) && refreshedTokenReached(logs, view); }));
    ASSERT_TRUE(services->keychainService()->flush(std::chrono::seconds(60)));
  });
}

// The keyring answers every message, but each only after a pause (a loaded machine): well within
// the store's bound on a call, yet reading the whole session takes several times that bound. The
// start restores the session all the same: the workspace comes up and its page gets the token,
// where the loading screen must not stay for ever.
TEST_F(StalledKeyringAppTest, AStartOverAKeyringThatAnswersEachMessageLateRestoresTheSession) {
  LogCapture logs;
  constexpr auto bound = std::chrono::milliseconds(1000);
  const auto services = makeServices(std::make_shared<desktop::LibsecretStore>(bound));
  // A quarter of the bound at most per message, where the session's load takes about a dozen.
  std::optional<SlowedKeyring> slowed(std::in_place, *keyring_, bound / 4, std::chrono::milliseconds(1));
  const HangGuard guard("the application froze while the keyring was slow");

  runApp(services, [&](PelkDesktopApp& app) {
    ContentView* content = contentOf(app);
    ASSERT_NE(content, nullptr);
    WebKitWebView* view = nullptr;
    const bool cameUp = iterateMainUntil([&] {
      return content->screen() == Screen::workspace && (view = workspacePage(app)) && !tokensReceived(view).empty();
    });
    EXPECT_TRUE(cameUp) << "the workspace never came up with its token over the slow keyring (screen "
                        << static_cast<int>(content->screen()) << ")";
    EXPECT_THAT(logs.messages("AuthManager"), Contains("Session restored from Keychain for: <private>"));

    // The keyring runs freely again, and what the start still asks of it ends here, not in the
    // next test.
    slowed.reset();
    ASSERT_TRUE(services->keychainService()->flush(std::chrono::seconds(60)));
    ASSERT_TRUE(iterateMainUntil([&] { return (view = workspacePage(app)) && refreshedTokenReached(logs, view); }))
        << "the session was never restored";
    ASSERT_TRUE(services->keychainService()->flush(std::chrono::seconds(60)));
  });
}

// The keyring answers each message about 1.5 s after it is sent when the application quits right
// after a refresh: the quit waits for the keychain only so long, and the process ends then. The
// keyring is left with a token, the old one or the new one but never none, and the next start
// restores the session from it.
TEST_F(StalledKeyringAppTest, AQuitWhileTheKeyringIsSlowLeavesASessionForTheNextStart) {
  LogCapture logs;
  const auto ending = std::make_shared<EndingProcessStore>(std::make_shared<desktop::LibsecretStore>());
  const auto services = makeServices(ending);
  std::optional<SlowedKeyring> slowed;
  std::string before;
  std::string refreshed;

  runApp(services, [&](PelkDesktopApp& app) {
    WebKitWebView* view = nullptr;
    ASSERT_TRUE(iterateMainUntil([&] { return (view = workspacePage(app)) && refreshedTokenReached(logs, view); }))
        << "the signed-in page never got the start's refreshed token";
    ASSERT_TRUE(services->keychainService()->flush(std::chrono::seconds(60)));

    // Stopped from now on but for a moment every 1.5 s: the refresh's save meets it stopped.
    slowed.emplace(*keyring_, std::chrono::milliseconds(1500), std::chrono::milliseconds(1));
    const std::size_t tokens = tokensReceived(view).size();
    before = tokensReceived(view).back();
    post(view, {{"type", "requestAuth"}});
    // The token reaches the page once its save is queued.
    ASSERT_TRUE(iterateMainUntil([&] { return tokensReceived(view).size() == tokens + 1; })) << "no refreshed token";
    refreshed = tokensReceived(view).back();
    // runApp quits now, as the "quit" action does.
  });
  // The process ends with the quit.
  ending->end();
  slowed.reset();
  // The call under way at the end has run its course.
  ASSERT_TRUE(services->keychainService()->flush(std::chrono::seconds(60)));
  const std::optional<std::string> kept = storedToken();
  ASSERT_FALSE(refreshed.empty());
  EXPECT_TRUE(kept == before || kept == refreshed)
      << "the keyring holds " << (kept ? "an unknown token" : "no token") << " after the quit";

  logs.clear();
  const auto next = makeServices(std::make_shared<desktop::LibsecretStore>());
  runApp(next, [&](PelkDesktopApp& app) {
    ContentView* content = contentOf(app);
    ASSERT_NE(content, nullptr);
    ASSERT_TRUE(iterateMainUntil([&] {
      return content->screen() == Screen::workspace || content->screen() == Screen::welcome;
    })) << "the next start never decided on its session";
    EXPECT_EQ(content->screen(), Screen::workspace) << "the next start found no session";
    EXPECT_THAT(logs.messages("AuthManager"), Contains("Session restored from Keychain for: <private>"));
    // The start's refresh ends here, not in the next test.
    WebKitWebView* view = nullptr;
    if (content->screen() == Screen::workspace) {
      ASSERT_TRUE(iterateMainUntil([&] { return (view = workspacePage(app)) && refreshedTokenReached(logs, view); }));
    }
    ASSERT_TRUE(next->keychainService()->flush(std::chrono::seconds(60)));
  });
}

}  // namespace
}  // namespace pelk::test
