// LibsecretStore against a gnome-keyring that has stopped answering: its process is stopped, so
// it keeps its name on the bus and every call to it waits. Stopping the keyring would stall the
// keyring tests running beside these, so they run only in a keyring of their own: ctest runs this
// binary once more inside a second headless wrapper for them (PELK_OWN_KEYRING=1, see
// CMakeLists.txt), and they skip themselves anywhere else.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "Platform/Core/Task.h"
#include "Platform/Desktop/LibsecretStore.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/RunMain.h"
#include "Tests/Support/Services/KeyringProcess.h"

namespace pelk::test {
namespace {

using desktop::LibsecretStore;
using desktop::SecretStore;
using ::testing::Contains;

constexpr const char* service = "com.pelk.desktop";

class StalledKeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("PELK_OWN_KEYRING")) GTEST_SKIP() << "needs a keyring of its own (ctest runs it in one)";
    keyring_.emplace();
    ASSERT_TRUE(store_.store(service, account_, "kept").ok());
  }
  void TearDown() override {
    if (IsSkipped()) return;
    keyring_->resume();
    store_.clear(service, account_);
  }

  const std::string account_ = "token-" + std::to_string(getpid());
  std::optional<KeyringProcess> keyring_;
  // A short bound: what is tested is that calls end, not how soon.
  LibsecretStore store_{std::chrono::milliseconds(300)};
};

// Every blocking call ends at its bound with "no answer" (a read with nothing), the unlock does
// not wait either, and once the keyring runs again the same store answers as before.
TEST_F(StalledKeyringTest, CallsEndWithNoAnswerAndTheStoreWorksOnceTheKeyringRunsAgain) {
  LogCapture capture;
  keyring_->stop();

  // Bounded by the store, not by GDBus's own 25 s per message: well under that, whatever the
  // machine's load (a bound, not a timing check).
  const auto bounded = [](const char* call, auto&& make) {
    const auto start = std::chrono::steady_clock::now();
    auto result = make();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(12)) << call << " waited past its bound";
    return result;
  };
  EXPECT_EQ(bounded("store", [&] { return store_.store(service, account_, "changed"); }),
            SecretStore::Status::noAnswer());
  EXPECT_EQ(bounded("clear", [&] { return store_.clear(service, account_); }), SecretStore::Status::noAnswer());
  EXPECT_EQ(bounded("lookup", [&] { return store_.lookup(service, account_); }), std::nullopt);
  EXPECT_EQ(bounded("loadAll", [&] { return store_.loadAll(service); }).kind, SecretStore::Items::Kind::noAnswer);
  EXPECT_EQ(bounded("unlock", [&] {
              return runMain([&]() -> core::awaitable<SecretStore::UnlockOutcome> {
                co_return co_await store_.unlockDefaultCollection();
              });
            }),
            SecretStore::UnlockOutcome::noAnswer());
  EXPECT_THAT(capture.messages("Keychain"), Contains("Secret Service load got no answer within 300 ms"));

  keyring_->resume();
  // The keyring works through what was queued for it meanwhile (the store and the clear); then
  // the item is written anew and read back.
  EXPECT_EQ(store_.store(service, account_, "after"), SecretStore::Status::success());
  EXPECT_EQ(store_.lookup(service, account_), "after");
  const SecretStore::Items items = store_.loadAll(service);
  ASSERT_EQ(items.kind, SecretStore::Items::Kind::loaded);
  EXPECT_EQ(items.values.at(account_), "after");
}

}  // namespace
}  // namespace pelk::test
