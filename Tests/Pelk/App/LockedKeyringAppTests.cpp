// The application started while the user's keyring is locked, against the real gnome-keyring.
// Locking the default collection would fail the keyring tests running beside these, so they run
// only in a keyring of their own: ctest runs this binary once more inside a second headless
// wrapper for them (PELK_OWN_KEYRING=1, see CMakeLists.txt), and they skip themselves anywhere
// else.
#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Pelk/Account/AuthManager.h"
#include "Pelk/App/MainWindow.h"
#include "Pelk/App/PelkDesktopApp.h"
#include "Pelk/Core/KeychainService.h"
#include "Pelk/Workspace/ContentView.h"
#include "Platform/Core/SettingsStore.h"
#include "Platform/Desktop/LibsecretStore.h"
#include "Tests/Fakes/FakeService.h"
#include "Tests/Pelk/App/RunApp.h"
#include "Tests/Pelk/App/TestAppServices.h"
#include "Tests/Support/Services/FakeSystemPrompter.h"
#include "Tests/Support/Services/KeyringControl.h"
#include "Tests/Support/HangGuard.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/TemporaryHome.h"

namespace pelk::test {
namespace {

using Screen = ContentScreen;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class LockedKeyringAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("PELK_OWN_KEYRING")) GTEST_SKIP() << "needs a keyring of its own (ctest runs it in one)";
    // A session of an earlier run, against the local backend where the command-line tool's
    // tokens would be imported too.
    settings_->set("backendTarget", "local");
    settings_->set("devServerPort", static_cast<std::int64_t>(service_.port()));
    std::filesystem::create_directories(home_.home() / ".pelk");
    std::ofstream(home_.home() / ".pelk" / "config.json")
        << R"({"auth": {"cloud_refresh": {"token": "cli-refresh", "as": "cli@example.com"}}})";
    service_.setRefreshToken("cli-refresh");
    for (const std::string* key : {&AuthManager::tokenKey, &AuthManager::refreshTokenKey}) {
      ASSERT_TRUE(store_.store(KeychainService::defaultService, *key, "stored").ok());
    }
    keyring_.lock();
    ASSERT_TRUE(keyring_.isLocked());
  }

  void TearDown() override {
    if (IsSkipped()) return;
    if (keyring_.isLocked()) keyring_.unlock();
    for (const std::string* key : {&AuthManager::tokenKey, &AuthManager::refreshTokenKey}) {
      store_.clear(KeychainService::defaultService, *key);
    }
  }

  TemporaryHome home_;
  fakes::FakeService service_;
  std::shared_ptr<core::SettingsStore> settings_ = std::make_shared<core::SettingsStore>(home_.settingsFile());
  KeyringControl keyring_;
  desktop::LibsecretStore store_;  // the test's own hands on the keyring
};

// The window must not freeze while the keyring asks to be unlocked, however long the user takes:
// it shows its loading state, its main loop runs, and when the question ends unanswered the user
// is signed out with one line, nothing read or imported, and later reads never ask again.
TEST_F(LockedKeyringAppTest, StartWithTheKeyringLockedWaitsInTheLoadingStateThenSignsOut) {
  struct Case {
    const char* name;
    std::optional<FakeSystemPrompter::Mode> prompter;  // none: nothing on the bus can ask the user
  };
  for (const Case& c : {Case{"the user leaves the question open, then cancels it", FakeSystemPrompter::Mode::leaveOpen},
                        Case{"no prompter on the bus", std::nullopt}}) {
    SCOPED_TRACE(c.name);
    std::optional<FakeSystemPrompter> prompter;
    if (c.prompter) prompter.emplace(*c.prompter);
    LogCapture logs;
    const auto services = makeTestAppServices(home_, settings_);
    const HangGuard guard("the application froze while the keyring was locked");

    runApp(services, [&](PelkDesktopApp& app) {
      auto* content = dynamic_cast<ContentView*>(app.mainWindow()->get_child());
      ASSERT_NE(content, nullptr);
      const auto auth = services->authManager();
      if (prompter) {
        ASSERT_TRUE(iterateMainUntil([&] { return prompter->shown() == 1; })) << "the keyring never asked";
        // The question is open: the main loop runs other work meanwhile, and the window waits.
        int idles = 0;
        g_idle_add(
            [](gpointer count) -> gboolean {
              ++*static_cast<int*>(count);
              return G_SOURCE_REMOVE;
            },
            &idles);
        EXPECT_TRUE(iterateMainUntil([&] { return idles == 1; }));
        EXPECT_EQ(auth->authState.get(), AuthState::unknown);
        EXPECT_EQ(content->screen(), Screen::loading);
        prompter->cancelDialog();
      }
      ASSERT_TRUE(iterateMainUntil([&] { return content->screen() != Screen::loading; }));
      EXPECT_EQ(auth->authState.get(), AuthState::signedOut);
      EXPECT_EQ(content->screen(), Screen::welcome);
      EXPECT_THAT(logs.messages("AuthManager"), ElementsAre("Keychain stayed locked, user is signed out"));

      // Later reads on the main thread answer at once, as if nothing were stored, without asking.
      EXPECT_EQ(services->keychainService()->read(AuthManager::tokenKey), std::nullopt);
      if (prompter) {
        EXPECT_EQ(prompter->requests(), 1);
      }
    });

    EXPECT_THAT(service_.requests(), IsEmpty());
    EXPECT_TRUE(keyring_.isLocked());
    // Still stored for when the keyring is unlocked: neither read nor replaced by the import.
    keyring_.unlock();
    EXPECT_EQ(store_.lookup(KeychainService::defaultService, AuthManager::refreshTokenKey), "stored");
    keyring_.lock();
  }
}

}  // namespace
}  // namespace pelk::test
