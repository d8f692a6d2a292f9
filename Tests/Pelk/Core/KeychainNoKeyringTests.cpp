// The keychain over a gnome-keyring that has no keyring at all (a desktop that never made a login
// keyring): two sessions kept at once (a browser sign-in arriving while the start's import of the
// command-line tool's tokens is still unlocking) each ask for the default collection to be made.
// The user (the test's system prompter) must meet one "Choose password for new keyring" question:
// gnome-keyring asked twice makes one keyring and never answers the second question. Replacing the
// keyring would fail the keyring tests running beside these, so they run only in a keyring of
// their own (PELK_OWN_KEYRING=1, see CMakeLists.txt) and skip themselves anywhere else.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "Pelk/Core/KeychainService.h"
#include "Platform/Core/GLibOwners.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"
#include "Platform/Desktop/LibsecretStore.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/Services/FakeSystemPrompter.h"
#include "Tests/Support/Services/KeyringControl.h"
#include "Tests/Support/Services/KeyringProcess.h"
#include "Tests/Support/SessionBusConnection.h"

namespace pelk::test {
namespace {

using desktop::SecretStore;
using Outcome = SecretStore::UnlockOutcome;
using Mode = FakeSystemPrompter::Mode;

constexpr const char* service = KeychainService::defaultService;

// How many collections the Secret Service has, as its Collections property lists them.
std::size_t collectionCount() {
  const auto bus = core::GObjectRef<GDBusConnection>::adopt(newSessionBusConnection());
  core::GErrorOwner error;
  const auto reply = core::GVariantRef::adopt(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.freedesktop.Secret.Service", "Collections"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, error.out()));
  if (!reply) {
    ADD_FAILURE() << "Collections: " << error.message();
    return 0;
  }
  core::GVariantRef paths;
  g_variant_get(reply.get(), "(v)", paths.out());
  return g_variant_n_children(paths.get());
}

class NoKeyringKeychainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("PELK_OWN_KEYRING")) GTEST_SKIP() << "needs a keyring of its own (ctest runs it in one)";
    keyring_.emplace();
    keyring_->restart(KeyringProcess::Keyring::none);
    ASSERT_EQ(KeyringControl().defaultCollection(), KeyringControl::noCollection);
    // The application's setting: only an unlock asks the user.
    store_->setPromptingAllowed(false);
  }

  void TearDown() override {
    if (IsSkipped() || !keyring_) return;
    // The next test finds the keyring the wrapper started. An unlock still waiting (the fault)
    // ends once its daemon is gone.
    keyring_->restart();
  }

  // A session kept as a sign-in keeps it: the save's unlock, then the save once unlocked. Runs as
  // a task of its own; `outcome` is set once the unlock has ended.
  void keepSession(const std::string& account, const std::string& value,
                   const std::shared_ptr<std::optional<Outcome>>& outcome) {
    core::spawn(core::mainExecutor(), [keychain = keychain_, account, value, outcome]() -> core::awaitable<void> {
      const Outcome unlocked = co_await keychain->unlock(SecretStore::UnlockPurpose::save);
      if (unlocked == Outcome::unlocked()) keychain->save(account, value);
      *outcome = unlocked;
    });
  }

  std::string key(const char* name) const { return std::string(name) + "-" + std::to_string(getpid()); }

  std::optional<KeyringProcess> keyring_;
  std::shared_ptr<desktop::LibsecretStore> store_ = std::make_shared<desktop::LibsecretStore>();
  std::shared_ptr<KeychainService> keychain_ = std::make_shared<KeychainService>(service, store_);
};

TEST_F(NoKeyringKeychainTest, TwoSavesAtOnceMakeOneKeyringAtOneQuestionAndBothLand) {
  const std::size_t collectionsBefore = collectionCount();
  FakeSystemPrompter prompter(Mode::answer, "chosen-password");
  const auto signIn = std::make_shared<std::optional<Outcome>>();
  const auto handOff = std::make_shared<std::optional<Outcome>>();
  keepSession(key("browser"), "from the browser", signIn);
  keepSession(key("handOff"), "from the command line", handOff);

  // A guard, not a timing check: an unlock whose question is never answered would wait for ever.
  const bool ended = iterateMainUntil([&] { return signIn->has_value() && handOff->has_value(); },
                                      std::chrono::seconds(60));
  ASSERT_TRUE(ended) << "an unlock still waits after " << prompter.requests() << " questions";
  EXPECT_EQ(*signIn, Outcome::unlocked());
  EXPECT_EQ(*handOff, Outcome::unlocked());
  EXPECT_EQ(prompter.requests(), 1);
  ASSERT_EQ(prompter.shown(), 1);
  EXPECT_EQ(prompter.questions().front().message, "Choose password for new keyring");
  EXPECT_NE(KeyringControl().defaultCollection(), KeyringControl::noCollection);
  EXPECT_EQ(collectionCount(), collectionsBefore + 1);

  ASSERT_TRUE(keychain_->flush(std::chrono::seconds(60)));
  desktop::LibsecretStore fresh;
  EXPECT_EQ(fresh.lookup(service, key("browser")), "from the browser");
  EXPECT_EQ(fresh.lookup(service, key("handOff")), "from the command line");
}

}  // namespace
}  // namespace pelk::test
