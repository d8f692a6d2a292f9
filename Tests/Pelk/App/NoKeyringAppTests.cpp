// The application signed in over a gnome-keyring that has no keyring at all (a desktop that never
// made a login keyring, or a user who deleted it). The sign-in asks the service to make the
// default collection, the user answers the service's own "Choose password for new keyring"
// dialog (the test's system prompter), and only then is the session saved. Replacing the keyring
// would fail the keyring tests running beside these, so they run only in a keyring of their own
// (PELK_OWN_KEYRING=1, see CMakeLists.txt), and skip themselves anywhere else.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "Pelk/Account/AuthManager.h"
#include "Pelk/App/PelkDesktopApp.h"
#include "Pelk/Core/KeychainService.h"
#include "Platform/Core/SettingsStore.h"
#include "Platform/Desktop/LibsecretStore.h"
#include "Tests/Fakes/FakeService.h"
#include "Tests/Pelk/App/FakeBrowserEnvironment.h"
#include "Tests/Pelk/App/RunApp.h"
#include "Tests/Pelk/App/TestAppServices.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/Services/FakeSystemPrompter.h"
#include "Tests/Support/Services/KeyringControl.h"
#include "Tests/Support/Services/KeyringProcess.h"
#include "Tests/Support/TemporaryHome.h"

namespace pelk::test {
namespace {

using ::testing::Contains;
using Mode = FakeSystemPrompter::Mode;

constexpr const char* noCollection = KeyringControl::noCollection;

class NoKeyringAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("PELK_OWN_KEYRING")) GTEST_SKIP() << "needs a keyring of its own (ctest runs it in one)";
    keyring_.emplace();
    keyring_->restart(KeyringProcess::Keyring::none);
    ASSERT_EQ(KeyringControl().defaultCollection(), noCollection);
    settings_->set("backendTarget", "local");
    settings_->set("devServerPort", static_cast<std::int64_t>(service_.port()));
  }

  void TearDown() override {
    if (IsSkipped() || !keyring_) return;
    // The next test finds the keyring the wrapper started.
    keyring_->restart();
  }

  // Starts the application, signs in through the fake browser once the start has found no
  // session, and returns the state the sign-in ended in.
  AuthState signIn() {
    std::optional<AuthState> ended;
    const auto services = makeTestAppServices(home_, settings_);
    runApp(services, [&](PelkDesktopApp&) {
      const auto auth = services->authManager();
      ASSERT_TRUE(iterateMainUntil([&] { return auth->authState.get() == AuthState::signedOut; }));
      auth->signIn();
      ASSERT_TRUE(iterateMainUntil([&] { return auth->authState.get() != AuthState::signingIn; }));
      ended = auth->authState.get();
    });
    return ended.value_or(AuthState::unknown);
  }

  std::optional<std::string> stored(const std::string& key) {
    return desktop::LibsecretStore().lookup(KeychainService::defaultService, key);
  }

  TemporaryHome home_;
  fakes::FakeService service_;
  std::shared_ptr<core::SettingsStore> settings_ = std::make_shared<core::SettingsStore>(home_.settingsFile());
  std::optional<KeyringProcess> keyring_;
};

TEST_F(NoKeyringAppTest, ASignInMakesTheKeyringAtTheServicesDialogAndTheNextStartRestoresTheSession) {
  FakeSystemPrompter prompter(Mode::answer, "chosen-password");
  const auto identity = service_.identity();
  {
    const FakeBrowserEnvironment browser(home_);
    EXPECT_EQ(signIn(), AuthState::authenticated);
  }
  EXPECT_EQ(prompter.requests(), 1);
  ASSERT_EQ(prompter.shown(), 1);
  EXPECT_EQ(prompter.questions().front().message, "Choose password for new keyring");
  EXPECT_NE(KeyringControl().defaultCollection(), noCollection);
  EXPECT_EQ(stored(AuthManager::tokenKey), identity.token);
  EXPECT_EQ(stored(AuthManager::refreshTokenKey), identity.refreshToken);

  // The next start reads the session without asking anything.
  const auto services = makeTestAppServices(home_, settings_);
  runApp(services, [&](PelkDesktopApp&) {
    const auto auth = services->authManager();
    ASSERT_TRUE(iterateMainUntil([&] { return auth->authState.get() != AuthState::unknown; }));
    EXPECT_EQ(auth->authState.get(), AuthState::authenticated);
    EXPECT_EQ(auth->userEmail.get(), identity.email);
  });
  EXPECT_EQ(prompter.requests(), 1);
}

TEST_F(NoKeyringAppTest, ADismissedNewKeyringDialogLeavesTheSignInUnsaved) {
  FakeSystemPrompter prompter(Mode::cancel);
  LogCapture logs;
  {
    const FakeBrowserEnvironment browser(home_);
    EXPECT_EQ(signIn(), AuthState::signedOut);
  }
  EXPECT_THAT(logs.messages("AuthManager"), Contains("Keychain stayed locked, sign-in not saved"));
  EXPECT_EQ(prompter.requests(), 1);
  ASSERT_EQ(prompter.shown(), 1);
  EXPECT_TRUE(prompter.questions().front().newPassword);
  EXPECT_EQ(KeyringControl().defaultCollection(), noCollection);
  EXPECT_EQ(stored(AuthManager::tokenKey), std::nullopt);
}

}  // namespace
}  // namespace pelk::test
