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
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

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
    // On a loaded machine, opening the client (a few messages) may take longer than the short
    // bound; the bound grows with each call that gets no answer and is back once one is answered.
    SecretStore::Status stored = SecretStore::Status::noAnswer();
    for (int attempt = 0; attempt < 5 && stored == SecretStore::Status::noAnswer(); ++attempt) {
      stored = store_.store(service, account_, "kept");
    }
    ASSERT_TRUE(stored.ok());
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
// not wait either, and once the keyring runs again the same store answers as before. The bound
// doubles with each call in a row that got no answer: the load, the fourth, waits 2400 ms.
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
                co_return co_await store_.unlockDefaultCollection(service, desktop::SecretStore::UnlockPurpose::read);
              });
            }),
            SecretStore::UnlockOutcome::noAnswer());
  EXPECT_THAT(capture.messages("Keychain"), Contains("Secret Service load got no answer within 2400 ms"));

  keyring_->resume();
  // The keyring works through what was queued for it meanwhile (the store and the clear); then
  // the item is written anew and read back.
  EXPECT_EQ(store_.store(service, account_, "after"), SecretStore::Status::success());
  EXPECT_EQ(store_.lookup(service, account_), "after");
  const SecretStore::Items items = store_.loadAll(service);
  ASSERT_EQ(items.kind, SecretStore::Items::Kind::loaded);
  EXPECT_EQ(items.values.at(account_), "after");
}

// A keyring slower than the bound, but answering every message within it: stopped for most of
// each period, it answers a message or two while it runs. A load of five items takes a dozen
// messages, far longer than the bound all together; it still ends loaded, where a bound on the
// whole call would end every load, and every load that comes again, unanswered.
TEST(SlowedKeyringTest, ALoadOfManyMessagesEachWithinTheBoundEndsLoaded) {
  if (!std::getenv("PELK_OWN_KEYRING")) GTEST_SKIP() << "needs a keyring of its own (ctest runs it in one)";
  KeyringProcess keyring;
  const std::string own = "slowed-" + std::to_string(getpid());
  LibsecretStore writer;
  std::map<std::string, std::string, std::less<>> stored;
  for (int index = 0; index < 5; ++index) {
    const std::string account = "account-" + std::to_string(index);
    ASSERT_TRUE(writer.store(own, account, "secret-" + std::to_string(index)).ok());
    stored.emplace(account, "secret-" + std::to_string(index));
  }
  // The store's client is opened before the keyring slows down (a loaded machine may take longer
  // than the bound for that too; the bound is back once a call is answered).
  LibsecretStore store{std::chrono::milliseconds(500)};
  for (int attempt = 0; attempt < 5 && store.loadAll(own).kind == SecretStore::Items::Kind::noAnswer; ++attempt) {
  }

  std::vector<SecretStore::Items> loads;
  {
    const SlowedKeyring slowed(keyring, std::chrono::milliseconds(200), std::chrono::milliseconds(15));
    // The keychain asks again after a load that got no answer; a few times are enough.
    while (loads.size() < 4 && (loads.empty() || loads.back().kind != SecretStore::Items::Kind::loaded)) {
      loads.push_back(store.loadAll(own));
    }
  }
  for (const auto& [account, secret] : stored) writer.clear(own, account);

  ASSERT_EQ(loads.back().kind, SecretStore::Items::Kind::loaded) << "after " << loads.size() << " loads";
  EXPECT_EQ(loads.back().values, stored);
}

}  // namespace
}  // namespace pelk::test
