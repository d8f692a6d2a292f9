// The keychain over a gnome-keyring that stops answering while the user signs in and out: its
// process is stopped, so the bus queues every call for it and delivers them once it runs again.
// Stopping the keyring would stall the keyring tests running beside these, so they run only in a
// keyring of their own: ctest runs this binary once more inside a second headless wrapper for
// them (PELK_OWN_KEYRING=1, see CMakeLists.txt), and they skip themselves anywhere else.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Pelk/Core/KeychainService.h"
#include "Platform/Desktop/LibsecretStore.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/Services/KeyringProcess.h"

namespace pelk::test {
namespace {

constexpr const char* service = KeychainService::defaultService;

class StalledKeyringKeychainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("PELK_OWN_KEYRING")) GTEST_SKIP() << "needs a keyring of its own (ctest runs it in one)";
    keyring_.emplace();
  }
  void TearDown() override {
    if (IsSkipped()) return;
    keyring_->resume();
  }

  std::string key(const char* name) const { return std::string(name) + "-" + std::to_string(getpid()); }

  // Waits (a guard, not a timing check) until the keychain's queue has met the silence: a call
  // went out to the stopped keyring and its bound passed.
  static void waitForUnansweredCall(const LogCapture& capture) {
    for (int tries = 0; tries < 600; ++tries) {
      const auto lines = capture.messages("Keychain");
      if (std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("got no answer") != std::string::npos;
          })) {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    FAIL() << "no call to the stopped keyring was made";
  }

  std::optional<KeyringProcess> keyring_;
  std::shared_ptr<desktop::LibsecretStore> store_ =
      std::make_shared<desktop::LibsecretStore>(std::chrono::milliseconds(300));
  std::shared_ptr<KeychainService> keychain_ = std::make_shared<KeychainService>(service, store_);
};

// Sign-in's saves go out to the silent keyring (and stay queued on the bus for it), then the
// user signs out, and one item is written last: once the keyring runs again and has worked through
// everything, it holds exactly that item.
TEST_F(StalledKeyringKeychainTest, OnceTheKeyringAnswersItHoldsExactlyTheLastChanges) {
  const std::vector<std::string> session = {key("authToken"), key("refreshToken"), key("userEmail"),
                                            key("displayName"), key("refreshExpiresAt")};
  const std::string kept = key("kept");
  keychain_->save(kept, "before");
  ASSERT_TRUE(keychain_->flush(std::chrono::seconds(60)));
  LogCapture capture;

  keyring_->stop();
  for (const std::string& item : session) keychain_->save(item, "signed in");
  keychain_->remove(kept);
  waitForUnansweredCall(capture);
  for (const std::string& item : session) keychain_->remove(item);
  keychain_->save(kept, "after");
  // Memory is the truth meanwhile.
  EXPECT_EQ(keychain_->read(session.front()), std::nullopt);
  EXPECT_EQ(keychain_->read(kept), "after");

  keyring_->resume();
  ASSERT_TRUE(keychain_->flush(std::chrono::seconds(60)));
  const desktop::SecretStore::Items items = desktop::LibsecretStore().loadAll(service);
  ASSERT_EQ(items.kind, desktop::SecretStore::Items::Kind::loaded);
  for (const std::string& item : session) EXPECT_EQ(items.values.count(item), 0u) << item;
  EXPECT_EQ(items.values.count(kept) ? items.values.at(kept) : "none", "after");
  keychain_->remove(kept);
  EXPECT_TRUE(keychain_->flush(std::chrono::seconds(60)));
}

}  // namespace
}  // namespace pelk::test
