// The application with KeePassXC as the only Secret Service on the bus, as many users run it: a
// sign-in kept and restored, "confirm access" answered at the start, a locked database unlocked
// at KeePassXC's own dialog, a question of KeePassXC's left open while the workspace is up. KeePassXC takes the Secret Service's name from the wrapper's
// gnome-keyring, so these run only on a bus of their own (PELK_OWN_KEYRING=1, see CMakeLists.txt),
// and skip themselves anywhere else or where KeePassXC is not installed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <webkit/webkit.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Pelk/Account/AuthManager.h"
#include "Pelk/App/MainWindow.h"
#include "Pelk/App/MenuBarExtra.h"
#include "Pelk/App/PelkDesktopApp.h"
#include "Pelk/Core/KeychainService.h"
#include "Pelk/Workspace/ContentView.h"
#include "Platform/Core/SettingsStore.h"
#include "Platform/Desktop/LibsecretStore.h"
#include "Tests/Fakes/FakeService.h"
#include "Tests/Fakes/ScriptedReply.h"
#include "Tests/Fakes/WebAppPages.h"
#include "Tests/Pelk/App/FakeBrowserEnvironment.h"
#include "Tests/Pelk/App/RunApp.h"
#include "Tests/Pelk/App/TestAppServices.h"
#include "Tests/Pelk/App/WorkspacePage.h"
#include "Tests/Support/Desktop/EvaluateInPage.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/Services/KeePassXCProcess.h"
#include "Tests/Support/TemporaryHome.h"

namespace pelk::test {
namespace {

using Screen = ContentScreen;
using Dialog = KeePassXCProcess::Dialog;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* restored = "Session restored from Keychain for: <private>";

ContentView* contentOf(PelkDesktopApp& app) { return dynamic_cast<ContentView*>(app.mainWindow()->get_child()); }

void post(WebKitWebView* view, const nlohmann::json& message) {
  evaluateInPage(view, "window.webkit.messageHandlers.pelkBridge.postMessage(" + message.dump() + "); true");
}

// Runs the main loop for `span` (the application goes on meanwhile).
void runMainFor(std::chrono::milliseconds span) {
  const guint wake = g_timeout_add(50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  const auto until = std::chrono::steady_clock::now() + span;
  iterateMainUntil([&] { return std::chrono::steady_clock::now() >= until; });
  g_source_remove(wake);
}

class KeePassXCAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("PELK_OWN_KEYRING")) GTEST_SKIP() << "needs a bus of its own (ctest runs it in one)";
    if (!KeePassXCProcess::installed()) GTEST_SKIP() << "KeePassXC or xdotool is not installed";
    service_.setAccessToken("token-1");
    service_.setRefreshToken("refresh-1");
    settings_->set("backendTarget", "local");
    settings_->set("devServerPort", static_cast<std::int64_t>(service_.port()));
    settings_->set(AuthManager::suppressDevCLIImportKey, true);
  }

  // The session of an earlier run, in the database before KeePassXC starts.
  static std::vector<KeePassXCProcess::Item> earlierSession() {
    const std::string service = KeychainService::defaultService;
    return {{service, AuthManager::tokenKey, "token-1"},
            {service, AuthManager::refreshTokenKey, "refresh-1"},
            {service, AuthManager::emailKey, "ada@example.com"}};
  }

  // Waits until the start has decided on the session: the loading screen is gone.
  static bool decided(ContentView* content) {
    return iterateMainUntil([&] { return content->screen() != Screen::loading; });
  }

  TemporaryHome home_;
  fakes::FakeService service_;
  std::shared_ptr<core::SettingsStore> settings_ = std::make_shared<core::SettingsStore>(home_.settingsFile());
};

// Signed in through the browser and the command-line hand-off, the session is in KeePassXC's
// database when the application has quit, and the next start restores it.
TEST_F(KeePassXCAppTest, ASignInIsKeptAndRestoredAtTheNextStart) {
  const auto identity = service_.identity();
  const FakeBrowserEnvironment browser(home_);
  KeePassXCProcess keepassxc({});
  LogCapture logs;

  const auto first = makeTestAppServices(home_, settings_);
  runApp(first, [&](PelkDesktopApp& app) {
    ContentView* content = contentOf(app);
    ASSERT_NE(content, nullptr);
    ASSERT_TRUE(decided(content));
    const auto auth = first->authManager();
    ASSERT_EQ(auth->authState.get(), AuthState::signedOut);
    auth->signIn();
    ASSERT_TRUE(iterateMainUntil([&] { return auth->authState.get() == AuthState::authenticated; }));
    EXPECT_TRUE(first->keychainService()->flush(std::chrono::seconds(60)));
  });
  const auto kept = keepassxc.storedSecrets(KeychainService::defaultService, [&](const auto& secrets) {
    return secrets.count(AuthManager::tokenKey) && secrets.count(AuthManager::refreshTokenKey);
  });
  EXPECT_EQ(kept.count(AuthManager::tokenKey) ? kept.at(AuthManager::tokenKey) : "none", identity.token);
  EXPECT_EQ(kept.count(AuthManager::refreshTokenKey) ? kept.at(AuthManager::refreshTokenKey) : "none",
            identity.refreshToken);

  logs.clear();
  const auto next = makeTestAppServices(home_, settings_);
  runApp(next, [&](PelkDesktopApp& app) {
    ContentView* content = contentOf(app);
    ASSERT_NE(content, nullptr);
    ASSERT_TRUE(decided(content));
    EXPECT_EQ(content->screen(), Screen::workspace) << "the next start found no session";
    EXPECT_THAT(logs.messages("AuthManager"), Contains(restored));
    EXPECT_TRUE(next->keychainService()->flush(std::chrono::seconds(60)));
  });
}

// A session of an earlier run that KeePassXC does not hand out at once: with "confirm access" on
// (the items come locked to a client not allowed yet), or in a locked database. The start shows
// KeePassXC's question over the loading screen, and once the user has answered it, the session
// is restored.
TEST_F(KeePassXCAppTest, AStartAsksKeePassXCAndRestoresTheSessionOnceAnswered) {
  struct Case {
    const char* name;
    KeePassXCProcess::Options options;
    Dialog dialog;
    std::function<void(const KeePassXCProcess&)> answer;
  };
  const std::vector<Case> cases{
      {"confirm access, allowed", {.confirmAccess = true, .items = earlierSession()}, Dialog::accessRequest,
       [](const KeePassXCProcess& keepassxc) { keepassxc.allowAccess(); }},
      {"a locked database, its password typed", {.unlocked = false, .items = earlierSession()}, Dialog::unlockDatabase,
       [](const KeePassXCProcess& keepassxc) { keepassxc.typePassword(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeePassXCProcess keepassxc(c.options);
    LogCapture logs;
    const auto services = makeTestAppServices(home_, settings_);
    runApp(services, [&](PelkDesktopApp& app) {
      ContentView* content = contentOf(app);
      ASSERT_NE(content, nullptr);
      const bool asked =
          keepassxc.waitForDialog(c.dialog, [&] { return content->screen() != Screen::loading; });
      ASSERT_TRUE(asked) << "KeePassXC never asked; the start ended on screen " << static_cast<int>(content->screen())
                         << " with " << ::testing::PrintToString(logs.messages("AuthManager"));
      EXPECT_EQ(content->screen(), Screen::loading);
      c.answer(keepassxc);
      ASSERT_TRUE(decided(content));
      EXPECT_EQ(content->screen(), Screen::workspace);
      EXPECT_THAT(logs.messages("AuthManager"), Contains(restored));
    });
  }
}

// A sign-out from the page while the workspace is up, with KeePassXC's defaults: it asks before it
// deletes each of the session's entries for good. Left open longer than the store's step bound,
// the question holds up nothing: the client is signed out at once and goes on answering (its
// window, its panel, a sign-in page). Once the user answers "Delete" to each, no entry is left,
// and nothing of it was taken for a store that did not answer.
TEST_F(KeePassXCAppTest, ASignOutWhoseDeleteConfirmationIsLeftOpenHoldsUpNothing) {
  service_.setReply("GET", "/welcome",
                    fakes::ScriptedReply::text(200, *fakes::WebAppPages::page("/bridge-recorder"), "text/html"));
  KeePassXCProcess keepassxc({.confirmDelete = true, .items = earlierSession()});
  LogCapture logs;
  const auto services = makeTestAppServices(home_, settings_);
  runApp(services, [&](PelkDesktopApp& app) {
    ContentView* content = contentOf(app);
    ASSERT_NE(content, nullptr);
    WebKitWebView* view = nullptr;
    ASSERT_TRUE(iterateMainUntil([&] { return (view = workspacePage(app)) && !tokensReceived(view).empty(); }))
        << "the restored page never got a token";
    ASSERT_TRUE(services->keychainService()->flush(std::chrono::seconds(60)));

    post(view, {{"type", "signOut"}});
    ASSERT_TRUE(keepassxc.waitForDialog(Dialog::deleteEntry)) << "the sign-out asked nothing";
    runMainFor(desktop::LibsecretStore::defaultCallBound + std::chrono::seconds(1));
    EXPECT_TRUE(keepassxc.isShowing(Dialog::deleteEntry)) << "the question was taken back";
    EXPECT_EQ(services->authManager()->authState.get(), AuthState::signedOut);
    EXPECT_EQ(services->keychainService()->read(AuthManager::tokenKey), std::nullopt);
    EXPECT_TRUE(iterateMainUntil([&] { return content->screen() == Screen::welcome; }));
    app.activate_action("toggle-panel");
    EXPECT_TRUE(app.menuBarExtra()->panel().get_visible());
    app.activate_action("toggle-panel");

    // Each entry is asked about in turn; answered, none is left.
    keepassxc.confirmDeletion();
    for (int question = 0; question < 4 && keepassxc.waitForDialog(Dialog::deleteEntry, {}, std::chrono::seconds(10));
         ++question) {
      keepassxc.confirmDeletion();
    }
    EXPECT_TRUE(services->keychainService()->flush(std::chrono::seconds(60)));
    // As another client finds it, not in its file: the client makes each removal as soon as the
    // one before has ended, and KeePassXC never writes a removal whose question opened while it
    // was still saving the one before.
    EXPECT_EQ(keepassxc.listedAccounts(KeychainService::defaultService), std::set<std::string>{});
  });
  // The question was no silence of the store's, to be asked again.
  EXPECT_THAT(logs.messages("Keychain"), Not(Contains(HasSubstr("got no answer"))));
}

}  // namespace
}  // namespace pelk::test
