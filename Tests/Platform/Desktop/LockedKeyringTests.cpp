// LibsecretStore against a locked gnome-keyring. Locking the default collection would fail the
// keyring tests running beside these, so they run only in a keyring of their own: ctest runs this
// binary once more inside a second headless wrapper for them (PELK_OWN_KEYRING=1, see
// CMakeLists.txt), and they skip themselves anywhere else.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Core/CancellationError.h"
#include "Platform/Core/GLibOwners.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"
#include "Platform/Desktop/LibsecretStore.h"
#include "Tests/Support/BlockingCall.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/RunMain.h"
#include "Tests/Support/Services/FakeSystemPrompter.h"
#include "Tests/Support/Services/KeyringControl.h"

namespace pelk::test {
namespace {

using desktop::LibsecretStore;
using desktop::SecretStore;
using Outcome = SecretStore::UnlockOutcome;

constexpr const char* service = "com.pelk.desktop";

// A store call described as text.
using StoreCall = BlockingCall<std::string>;

std::string describe(const std::optional<std::string>& value) { return value ? "\"" + *value + "\"" : "absent"; }
std::string describe(const SecretStore::Items& items) {
  switch (items.kind) {
    case SecretStore::Items::Kind::loaded:
      return "loaded";
    case SecretStore::Items::Kind::locked:
      return "locked";
    case SecretStore::Items::Kind::failure:
      return "failure";
    case SecretStore::Items::Kind::noAnswer:
      return "noAnswer";
  }
  return "?";
}
std::string describe(const SecretStore::Status& status) {
  switch (status.kind) {
    case SecretStore::Status::Kind::success:
      return "success";
    case SecretStore::Status::Kind::notFound:
      return "notFound";
    case SecretStore::Status::Kind::failure:
      return "failure";
    case SecretStore::Status::Kind::noAnswer:
      return "noAnswer";
  }
  return "?";
}

class LockedKeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("PELK_OWN_KEYRING")) GTEST_SKIP() << "needs a keyring of its own (ctest runs it in one)";
    ASSERT_TRUE(store_.store(service, account_, "kept").ok());
    keyring_.lock();
    ASSERT_TRUE(keyring_.isLocked());
  }

  void TearDown() override {
    if (IsSkipped()) return;
    if (keyring_.isLocked()) keyring_.unlock();
    store_.setPromptingAllowed(true);
    store_.clear(service, account_);
    store_.clear(service, newAccount_);
  }

  Outcome unlock() {
    return runMain([&]() -> core::awaitable<Outcome> { co_return co_await store_.unlockDefaultCollection(service, desktop::SecretStore::UnlockPurpose::read); });
  }

  const std::string account_ = "token-" + std::to_string(getpid());
  const std::string newAccount_ = "new-" + std::to_string(getpid());
  KeyringControl keyring_;
  LibsecretStore store_;
};

TEST_F(LockedKeyringTest, WithPromptingOffReadsAndWritesNeverAskAndAnswerAtOnce) {
  // A user who never answers: a question would hold the call up for good.
  FakeSystemPrompter prompter(FakeSystemPrompter::Mode::leaveOpen);
  store_.setPromptingAllowed(false);
  EXPECT_FALSE(store_.isPromptingAllowed());

  struct Case {
    const char* name;
    std::function<std::string()> call;
    const char* expected;
  };
  const std::vector<Case> cases{
      {"lookup", [&] { return describe(store_.lookup(service, account_)); }, "absent"},
      {"store", [&] { return describe(store_.store(service, newAccount_, "new")); }, "failure"},
      // The locked item is still there: removing it failed, it was not "not found".
      {"clear", [&] { return describe(store_.clear(service, account_)); }, "failure"},
  };
  for (const Case& c : cases) {
    StoreCall call(c.call);
    EXPECT_EQ(call.result(), c.expected) << c.name;
  }
  EXPECT_EQ(prompter.requests(), 0);

  // Unlocked by other means (the user, in a keyring manager), the same store reads again.
  keyring_.unlock();
  EXPECT_EQ(store_.lookup(service, account_), "kept");
}

TEST_F(LockedKeyringTest, WithPromptingOnAReadAsks) {
  FakeSystemPrompter prompter(FakeSystemPrompter::Mode::refuse);
  StoreCall read([&] { return describe(store_.lookup(service, account_)); });
  EXPECT_EQ(read.result(), "absent");
  EXPECT_EQ(prompter.requests(), 1);
  EXPECT_TRUE(keyring_.isLocked());
}

TEST_F(LockedKeyringTest, AnUnlockNoOneCanAnswerEndsDismissedWhateverTheSwitch) {
  struct Case {
    const char* name;
    std::optional<FakeSystemPrompter::Mode> prompter;
    bool promptingAllowed;
    int requests;
  };
  for (const Case& c : {Case{"no prompter on the bus", std::nullopt, true, 0},
                        Case{"a prompter that refuses", FakeSystemPrompter::Mode::refuse, false, 1}}) {
    std::optional<FakeSystemPrompter> prompter;
    if (c.prompter) prompter.emplace(*c.prompter);
    store_.setPromptingAllowed(c.promptingAllowed);
    EXPECT_EQ(unlock(), Outcome::dismissed()) << c.name;
    if (prompter) {
      EXPECT_EQ(prompter->requests(), c.requests) << c.name;
    }
    EXPECT_TRUE(keyring_.isLocked()) << c.name;
  }
}

// A load says "locked" while the collection is, follows locks and unlocks made by others, and
// never asks, with prompting on or off.
TEST_F(LockedKeyringTest, ALoadTellsTheLockStateWithoutAQuestion) {
  FakeSystemPrompter prompter(FakeSystemPrompter::Mode::leaveOpen);
  for (const bool promptingAllowed : {true, false}) {
    store_.setPromptingAllowed(promptingAllowed);
    StoreCall locked([&] { return describe(store_.loadAll(service)); });
    EXPECT_EQ(locked.result(), "locked") << promptingAllowed;
    keyring_.unlock();
    const SecretStore::Items items = store_.loadAll(service);
    EXPECT_EQ(describe(items), "loaded") << promptingAllowed;
    EXPECT_EQ(items.values.count(account_), 1u) << promptingAllowed;
    keyring_.lock();
    EXPECT_EQ(describe(store_.loadAll(service)), "locked") << promptingAllowed;
  }
  EXPECT_EQ(prompter.requests(), 0);
}

// An item of ours left in another collection that stays locked (a keyring that was the default
// once) does not make the load "locked" while the default collection, where the items are written,
// is open: unlocking the default collection could never change that answer, and the stored
// session's check would sign the user out at every start without asking. The locked item reads
// as absent, as it does for a lookup.
TEST_F(LockedKeyringTest, AnItemLockedInAnotherCollectionDoesNotLockTheLoad) {
  FakeSystemPrompter prompter(FakeSystemPrompter::Mode::leaveOpen);
  keyring_.unlock();
  const std::string other = keyring_.createCollection("Former keyring", "former-password");
  const std::string formerOnly = "former-" + std::to_string(getpid());
  for (const std::string& account : {account_, formerOnly}) {
    core::GErrorOwner error;
    ASSERT_TRUE(secret_password_store_sync(LibsecretStore::schema(), other.c_str(), "former", "former", nullptr,
                                           error.out(), "service", service, "account", account.c_str(), nullptr))
        << error.message();
  }
  keyring_.lock(other);

  const SecretStore::Items items = store_.loadAll(service);
  keyring_.remove(other);
  EXPECT_EQ(describe(items), "loaded");
  EXPECT_EQ(items.values.count(account_) ? items.values.at(account_) : "absent", "kept");
  EXPECT_EQ(items.values.count(formerOnly), 0u);
  EXPECT_EQ(prompter.requests(), 0);
}

TEST_F(LockedKeyringTest, AnUnlockedCollectionIsUnlockedWithoutAQuestion) {
  FakeSystemPrompter prompter(FakeSystemPrompter::Mode::leaveOpen);
  keyring_.unlock();
  EXPECT_EQ(unlock(), Outcome::unlocked());
  EXPECT_EQ(prompter.requests(), 0);
}

// The user types a password into the keyring's unlock dialog: the right one unlocks, and the
// store reads again; after a wrong one the keyring asks again, and the user gives up.
TEST_F(LockedKeyringTest, AnUnlockAnsweredAtTheKeyringsDialogUnlocksWithThePassword) {
  struct Case {
    const char* name;
    const char* password;
    Outcome outcome;
    int questions;
  };
  for (const Case& c : {Case{"the keyring's password", KeyringControl::headlessPassword, Outcome::unlocked(), 1},
                        Case{"a wrong password, then Cancel", "wrong", Outcome::dismissed(), 2}}) {
    if (!keyring_.isLocked()) keyring_.lock();
    FakeSystemPrompter prompter(FakeSystemPrompter::Mode::answer, c.password);
    store_.setPromptingAllowed(false);
    EXPECT_EQ(unlock(), c.outcome) << c.name;
    EXPECT_EQ(prompter.requests(), 1) << c.name;
    ASSERT_EQ(prompter.shown(), c.questions) << c.name;
    EXPECT_EQ(prompter.questions().front().type, "password") << c.name;
    EXPECT_FALSE(prompter.questions().front().newPassword) << c.name;
    EXPECT_EQ(keyring_.isLocked(), c.outcome != Outcome::unlocked()) << c.name;
    EXPECT_EQ(store_.lookup(service, account_), c.outcome == Outcome::unlocked() ? std::optional<std::string>("kept")
                                                                                  : std::nullopt)
        << c.name;
  }
}

TEST_F(LockedKeyringTest, AnUnlockWaitsForTheUsersAnswerEvenWhenCancelled) {
  FakeSystemPrompter prompter(FakeSystemPrompter::Mode::leaveOpen);
  auto unlocking = core::spawn(
      core::mainExecutor(), [&]() -> core::awaitable<Outcome> { co_return co_await store_.unlockDefaultCollection(service, desktop::SecretStore::UnlockPurpose::read); });
  ASSERT_TRUE(iterateMainUntil([&] { return prompter.shown() == 1; })) << "the keyring did not ask";
  EXPECT_FALSE(unlocking.isFinished());

  // The question stays with the user: withdrawing a question gnome-keyring shows makes it exit.
  unlocking.cancel();
  drainMain();
  EXPECT_FALSE(unlocking.isFinished());
  EXPECT_EQ(prompter.stopped(), 0);

  prompter.cancelDialog();
  EXPECT_EQ(runMain([&]() -> core::awaitable<Outcome> { co_return co_await unlocking.value(); }), Outcome::dismissed());
  EXPECT_TRUE(iterateMainUntil([&] { return prompter.stopped() == 1; }));
  EXPECT_TRUE(keyring_.isLocked());
}

}  // namespace
}  // namespace pelk::test
