// LibsecretStore over a gnome-keyring that has no keyring at all, as for a user whose desktop
// never made a login keyring (no keyring PAM module, an automatic login) or who deleted it. The
// service's "default" alias still names the login collection, which does not exist: every item
// created there fails with "Object does not exist at path ...". Only a save asks the service to
// make the default collection, and the user sees the service's own "Choose password for new
// keyring" dialog, which the test's system prompter answers. Replacing the keyring would fail the
// keyring tests running beside these, so they run only in a keyring of their own
// (PELK_OWN_KEYRING=1, see CMakeLists.txt) and skip themselves anywhere else.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "Platform/Core/Task.h"
#include "Platform/Desktop/LibsecretStore.h"
#include "Tests/Support/BlockingCall.h"
#include "Tests/Support/RunMain.h"
#include "Tests/Support/Services/FakeSystemPrompter.h"
#include "Tests/Support/Services/KeyringControl.h"
#include "Tests/Support/Services/KeyringProcess.h"

namespace pelk::test {
namespace {

using desktop::LibsecretStore;
using desktop::SecretStore;
using Outcome = SecretStore::UnlockOutcome;
using Purpose = SecretStore::UnlockPurpose;
using Mode = FakeSystemPrompter::Mode;

constexpr const char* service = "com.pelk.desktop";
constexpr const char* chosenPassword = "chosen-password";
constexpr const char* noCollection = KeyringControl::noCollection;

class NoKeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("PELK_OWN_KEYRING")) GTEST_SKIP() << "needs a keyring of its own (ctest runs it in one)";
    keyring_.emplace();
    keyring_->restart(KeyringProcess::Keyring::none);
    ASSERT_EQ(KeyringControl().defaultCollection(), noCollection);
    // The application's setting: only an unlock asks the user.
    store_.setPromptingAllowed(false);
  }

  void TearDown() override {
    if (IsSkipped() || !keyring_) return;
    // The next test finds the keyring the wrapper started.
    keyring_->restart();
  }

  Outcome unlock(Purpose purpose) {
    return runMain([&]() -> core::awaitable<Outcome> {
      co_return co_await store_.unlockDefaultCollection(service, purpose);
    });
  }

  // A store made on a thread of its own while this thread runs the main loop, which the prompter
  // answers from (a store that asked would otherwise wait for ever).
  SecretStore::Status storeOnThread(const std::string& secret) {
    return BlockingCall<SecretStore::Status>([&] { return store_.store(service, account_, secret); }).result();
  }

  const std::string account_ = "token-" + std::to_string(getpid());
  std::optional<KeyringProcess> keyring_;
  LibsecretStore store_;
};

// The user chooses a password at the service's new-keyring dialog: the default collection exists
// from then on, unlocked, kept with that password, and the save that follows is kept (a fresh
// client reads it; the next load finds it).
TEST_F(NoKeyringTest, ASaveUnlockMakesTheDefaultCollectionAtTheServicesNewKeyringDialog) {
  FakeSystemPrompter prompter(Mode::answer, chosenPassword);
  EXPECT_EQ(unlock(Purpose::save), Outcome::unlocked());

  EXPECT_EQ(prompter.requests(), 1);
  ASSERT_GE(prompter.shown(), 1);
  const FakeSystemPrompter::Question& asked = prompter.questions().front();
  EXPECT_EQ(asked.type, "password");
  EXPECT_TRUE(asked.newPassword);
  EXPECT_EQ(asked.message, "Choose password for new keyring");
  // Only the chosen password was asked: a blank one would have brought a second question.
  EXPECT_EQ(prompter.shown(), 1);

  KeyringControl control;
  EXPECT_NE(control.defaultCollection(), noCollection);
  EXPECT_FALSE(control.isLocked());
  EXPECT_EQ(storeOnThread("kept"), SecretStore::Status::success());
  EXPECT_EQ(LibsecretStore().lookup(service, account_), "kept");
  const SecretStore::Items items = store_.loadAll(service);
  ASSERT_EQ(items.kind, SecretStore::Items::Kind::loaded) << items.message;
  EXPECT_EQ(items.values.count(account_) ? items.values.at(account_) : "absent", "kept");

  // The collection is the user's, locked with the password typed into the dialog.
  control.lock();
  EXPECT_EQ(LibsecretStore().loadAll(service).kind, SecretStore::Items::Kind::locked);
  EXPECT_NO_THROW(control.unlock(chosenPassword));
  EXPECT_FALSE(control.isLocked());
  // Asked once: the collection now exists, so the next save's unlock has nothing to ask.
  EXPECT_EQ(unlock(Purpose::save), Outcome::unlocked());
  EXPECT_EQ(prompter.requests(), 1);
}

TEST_F(NoKeyringTest, ADismissedNewKeyringDialogMakesNothing) {
  FakeSystemPrompter prompter(Mode::cancel);
  EXPECT_EQ(unlock(Purpose::save), Outcome::dismissed());
  EXPECT_EQ(prompter.requests(), 1);
  ASSERT_EQ(prompter.shown(), 1);
  EXPECT_TRUE(prompter.questions().front().newPassword);

  EXPECT_EQ(KeyringControl().defaultCollection(), noCollection);
  EXPECT_EQ(storeOnThread("lost").kind, SecretStore::Status::Kind::failure);
  EXPECT_EQ(prompter.requests(), 1);
}

// Only a save's unlock makes the collection: a read (the stored-session check, a refresh) and a
// plain store (any later save) leave the service without one, and never put a dialog up. The
// prompter would answer, so a question would make the collection.
TEST_F(NoKeyringTest, AReadUnlockAndAPlainStoreNeverAsk) {
  FakeSystemPrompter prompter(Mode::answer, chosenPassword);
  const Outcome read = unlock(Purpose::read);
  EXPECT_NE(read, Outcome::noAnswer());
  EXPECT_EQ(storeOnThread("lost").kind, SecretStore::Status::Kind::failure);
  EXPECT_EQ(LibsecretStore().lookup(service, account_), std::nullopt);
  EXPECT_EQ(prompter.requests(), 0);
  EXPECT_EQ(KeyringControl().defaultCollection(), noCollection);
}

}  // namespace
}  // namespace pelk::test
