// LibsecretStore when gnome-keyring is replaced by a new daemon under it (a crash, a package
// update): the client it opened, and the session its secrets travel in, belong to the old one.
// Ending the keyring would fail the keyring tests running beside these, so they run only in a
// keyring of their own (PELK_OWN_KEYRING=1, see CMakeLists.txt) and skip themselves anywhere else.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"
#include "Platform/Desktop/LibsecretStore.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/RunMain.h"
#include "Tests/Support/Services/FakeSystemPrompter.h"
#include "Tests/Support/Services/KeyringControl.h"
#include "Tests/Support/Services/KeyringProcess.h"

namespace pelk::test {
namespace {

using desktop::LibsecretStore;
using desktop::SecretStore;

constexpr const char* service = "com.pelk.desktop";

enum class Call { store, lookup, lookupWithoutPrompting, clear, loadAll };

std::string PrintToString(Call call) {
  switch (call) {
    case Call::store: return "Store";
    case Call::lookup: return "Lookup";
    case Call::lookupWithoutPrompting: return "LookupWithoutPrompting";
    case Call::clear: return "Clear";
    case Call::loadAll: return "LoadAll";
  }
  return "?";
}

class RestartedKeyringTest : public ::testing::TestWithParam<Call> {
 protected:
  void SetUp() override {
    if (!std::getenv("PELK_OWN_KEYRING")) GTEST_SKIP() << "needs a keyring of its own (ctest runs it in one)";
    keyring_.emplace();
  }
  void TearDown() override {
    if (IsSkipped()) return;
    LibsecretStore().clear(service, account_);
  }

  const std::string account_ = "token-" + std::to_string(getpid());
  std::optional<KeyringProcess> keyring_;
};

// The store's next call after the restart gets through, and what it changed is what a client of
// the new daemon reads.
TEST_P(RestartedKeyringTest, TheNextCallReachesTheNewDaemon) {
  LibsecretStore store;
  ASSERT_EQ(store.store(service, account_, "before"), SecretStore::Status::success());
  keyring_->restart();

  switch (GetParam()) {
    case Call::store:
      EXPECT_EQ(store.store(service, account_, "after"), SecretStore::Status::success());
      EXPECT_EQ(LibsecretStore().lookup(service, account_), "after");
      break;
    case Call::lookup:
      EXPECT_EQ(store.lookup(service, account_), "before");
      break;
    case Call::lookupWithoutPrompting:
      store.setPromptingAllowed(false);
      EXPECT_EQ(store.lookup(service, account_), "before");
      break;
    case Call::clear:
      EXPECT_EQ(store.clear(service, account_), SecretStore::Status::success());
      EXPECT_EQ(LibsecretStore().lookup(service, account_), std::nullopt);
      break;
    case Call::loadAll: {
      const SecretStore::Items items = store.loadAll(service);
      ASSERT_EQ(items.kind, SecretStore::Items::Kind::loaded) << items.message;
      const auto found = items.values.find(account_);
      ASSERT_NE(found, items.values.end());
      EXPECT_EQ(found->second, "before");
      break;
    }
  }
  // And the store goes on working with the new daemon.
  EXPECT_EQ(store.store(service, account_, "last"), SecretStore::Status::success());
  EXPECT_EQ(store.lookup(service, account_), "last");
}

INSTANTIATE_TEST_SUITE_P(Calls, RestartedKeyringTest,
                         ::testing::Values(Call::store, Call::lookup, Call::lookupWithoutPrompting, Call::clear,
                                           Call::loadAll),
                         [](const ::testing::TestParamInfo<Call>& info) { return PrintToString(info.param); });

// The daemon dies while its unlock question is open (a crash), and a new one, still locked, takes
// the name. The old question can never be answered: the unlock ends as no answer instead of
// waiting for ever, and the next unlock asks the new daemon, which unlocks with the password.
class RestartedKeyringUnlockTest : public ::testing::Test {
 protected:
  using Outcome = SecretStore::UnlockOutcome;

  void SetUp() override {
    if (!std::getenv("PELK_OWN_KEYRING")) GTEST_SKIP() << "needs a keyring of its own (ctest runs it in one)";
    keyring_.emplace();
    KeyringControl().lock();
  }
  void TearDown() override {
    if (IsSkipped() || !keyring_) return;
    // The next test finds the keyring unlocked, as the wrapper started it.
    keyring_->end();
    keyring_->start();
  }

  core::Task<Outcome> unlocking() {
    return core::spawn(core::mainExecutor(), [this]() -> core::awaitable<Outcome> {
      co_return co_await store_.unlockDefaultCollection(service, SecretStore::UnlockPurpose::read);
    });
  }

  std::optional<KeyringProcess> keyring_;
  LibsecretStore store_;
};

TEST_F(RestartedKeyringUnlockTest, AnUnlockWhoseDaemonDiesUnderItsQuestionEndsAndTheNextAsksTheNewDaemon) {
  FakeSystemPrompter prompter(FakeSystemPrompter::Mode::leaveOpen);
  store_.setPromptingAllowed(false);
  auto first = unlocking();
  ASSERT_TRUE(iterateMainUntil([&] { return prompter.shown() == 1; })) << "the keyring did not ask";
  drainMain();
  ASSERT_FALSE(first.isFinished());

  keyring_->end();
  keyring_->start(KeyringProcess::Keyring::locked);
  ASSERT_TRUE(KeyringControl().isLocked());
  // Seconds at most; the guard only stops a hang.
  ASSERT_TRUE(iterateMainUntil([&] { return first.isFinished(); }, std::chrono::seconds(30)))
      << "the unlock still waits for the daemon that died";
  EXPECT_EQ(runMain([&]() -> core::awaitable<Outcome> { co_return co_await first.value(); }), Outcome::noAnswer());

  // The user answers the new daemon's question with the keyring's password.
  prompter.setMode(FakeSystemPrompter::Mode::answer, KeyringControl::headlessPassword);
  const int requests = prompter.requests();
  auto second = unlocking();
  EXPECT_EQ(runMain([&]() -> core::awaitable<Outcome> { co_return co_await second.value(); }), Outcome::unlocked());
  EXPECT_EQ(prompter.requests(), requests + 1);
  EXPECT_FALSE(KeyringControl().isLocked());
}

}  // namespace
}  // namespace pelk::test
