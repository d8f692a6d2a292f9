// The keychain over a Secret Service that does on cue what gnome-keyring cannot be made to: leave
// a change's question open at a quit, and answer or ignore its withdrawal. FakeSecretService takes
// the service's name, so the keyring is ended for each test and started again after it: these run
// only in a keyring of their own (PELK_OWN_KEYRING=1, see CMakeLists.txt) and skip themselves
// anywhere else.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "Pelk/Core/KeychainService.h"
#include "Platform/Core/GlobalExecutor.h"
#include "Platform/Desktop/LibsecretStore.h"
#include "Tests/Fakes/FakeSecretService.h"
#include "Tests/Support/ManualClock.h"
#include "Tests/Support/Services/FakeInKeyringsPlaceTest.h"
#include "Tests/Support/Services/ForwardingSecretStore.h"

namespace pelk::test {
namespace {

using desktop::SecretStore;
using fakes::FakeSecretService;

constexpr const char* service = KeychainService::defaultService;

// A store that counts its changes under way: each from its call until it has returned.
class CountingStore final : public ForwardingSecretStore {
 public:
  using ForwardingSecretStore::ForwardingSecretStore;

  Status store(std::string_view service, std::string_view account, std::string_view secret) override {
    const Counted counted(underWay);
    return inner().store(service, account, secret);
  }
  Status clear(std::string_view service, std::string_view account) override {
    const Counted counted(underWay);
    return inner().clear(service, account);
  }

  std::atomic<int> underWay{0};

 private:
  struct Counted {
    explicit Counted(std::atomic<int>& count) : count(count) { ++count; }
    ~Counted() { --count; }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
    std::atomic<int>& count;
  };
};

using FakeSecretServiceKeychainTest = FakeInKeyringsPlaceTest;

// At a quit, a save waits on a question its user left open: the flush waits out its bound, takes
// the question back, and returns only once the save has ended, whether the service answers the
// withdrawal or not (the store then waits for that answer up to its own bound). The process never
// ends under a change still inside the Secret Service's library.
TEST_F(FakeSecretServiceKeychainTest, AQuitsFlushReturnsOnlyOnceTheWithdrawnChangeHasEnded) {
  for (const bool answersWithdrawal : {true, false}) {
    SCOPED_TRACE(answersWithdrawal ? "the service answers the withdrawal" : "the service ignores the withdrawal");
    fake_.reset();
    std::optional<FakeSecretService::Silence> ignoringWithdrawals;
    if (!answersWithdrawal) {
      ignoringWithdrawals = FakeSecretService::Silence{"org.freedesktop.Secret.Prompt", "Dismiss"};
    }
    const FakeSecretService& fake = fake_.emplace(FakeSecretService::Options{
        .creationPrompts = true, .promptEnd = FakeSecretService::PromptEnd::leftOpen, .silence = ignoringWithdrawals});
    const auto store =
        std::make_shared<CountingStore>(std::make_shared<desktop::LibsecretStore>(std::chrono::milliseconds(2000)));
    store->setPromptingAllowed(false);
    const auto keychain =
        std::make_shared<KeychainService>(service, store, std::make_shared<ManualClock>(), core::blockingExecutor());

    keychain->save("authToken", "t-2");
    for (int tries = 0; tries < 2000 && !fake.promptOpen(); ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(fake.promptOpen()) << "the save asked no question";

    EXPECT_FALSE(keychain->flush(std::chrono::milliseconds(200)));
    EXPECT_EQ(store->underWay, 0) << "the flush returned while the save was inside the store";
    EXPECT_EQ(fake.promptsWithdrawn(), answersWithdrawal ? 1 : 0);
    EXPECT_EQ(fake.silenced(), answersWithdrawal ? 0 : 1);
    EXPECT_EQ(fake.created(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace pelk::test
