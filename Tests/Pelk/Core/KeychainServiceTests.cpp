// The keychain store over an in-memory secret store (logic) and over the real Secret Service
// of the headless wrapper (what the user meets).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Pelk/Core/KeychainService.h"
#include "Platform/Desktop/LibsecretStore.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/Services/InMemorySecretStore.h"

namespace {

using namespace pelk;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* tokenKey = "com.pelk.desktop.authToken";
constexpr const char* nonASCII = "Zoë Ångström — 東京 🚀";

class KeychainServiceTest : public ::testing::Test {
 protected:
  std::shared_ptr<test::InMemorySecretStore> store_ = std::make_shared<test::InMemorySecretStore>();
  KeychainService keychain_{"com.pelk.desktop", store_};
};

TEST_F(KeychainServiceTest, SaveReadReplaceAndDelete) {
  EXPECT_TRUE(keychain_.save(tokenKey, "first"));
  EXPECT_EQ(keychain_.read(tokenKey), "first");
  EXPECT_TRUE(store_->contains("com.pelk.desktop", tokenKey));

  EXPECT_TRUE(keychain_.save(tokenKey, "second"));
  EXPECT_EQ(keychain_.read(tokenKey), "second");
  EXPECT_EQ(store_->itemCount(), 1u);

  EXPECT_TRUE(keychain_.remove(tokenKey));
  EXPECT_EQ(keychain_.read(tokenKey), std::nullopt);
  EXPECT_TRUE(keychain_.remove(tokenKey));  // nothing left counts as success
}

TEST_F(KeychainServiceTest, EmptyAndNonASCIITextRoundTrip) {
  EXPECT_TRUE(keychain_.save("empty", ""));
  EXPECT_EQ(keychain_.read("empty"), std::string());  // an item with empty data, not nothing

  EXPECT_TRUE(keychain_.save("name", nonASCII));
  EXPECT_EQ(keychain_.read("name"), nonASCII);

  const std::string withNul("a\0b", 3);
  EXPECT_TRUE(keychain_.save("nul", withNul));
  EXPECT_EQ(keychain_.read("nul"), withNul);
}

TEST_F(KeychainServiceTest, KeysAreSeparateAndUnderTheService) {
  KeychainService other("com.example.other", store_);
  EXPECT_TRUE(keychain_.save(tokenKey, "ours"));
  EXPECT_TRUE(other.save(tokenKey, "theirs"));
  EXPECT_TRUE(keychain_.save("com.pelk.desktop.refreshToken", "refresh"));

  EXPECT_EQ(keychain_.read(tokenKey), "ours");
  EXPECT_EQ(other.read(tokenKey), "theirs");
  EXPECT_TRUE(keychain_.remove(tokenKey));
  EXPECT_EQ(other.read(tokenKey), "theirs");
  EXPECT_EQ(keychain_.read("com.pelk.desktop.refreshToken"), "refresh");
}

TEST_F(KeychainServiceTest, FailedAddLeavesNoItemAndLogsTheCode) {
  ASSERT_TRUE(keychain_.save(tokenKey, "old"));
  test::LogCapture capture;
  store_->failStores(-34018);

  EXPECT_FALSE(keychain_.save(tokenKey, "new"));
  // Delete-then-add: the old value went with the failed add.
  EXPECT_EQ(keychain_.read(tokenKey), std::nullopt);
  EXPECT_FALSE(store_->contains("com.pelk.desktop", tokenKey));
  EXPECT_THAT(capture.records(), ElementsAre(core::LogRecord{core::LogLevel::error, "com.pelk.desktop", "Keychain",
                                                             "Keychain save failed for <private>: -34018"}));
}

TEST_F(KeychainServiceTest, TextThatIsNotUTF8IsRefusedWithoutAnyChange) {
  ASSERT_TRUE(keychain_.save(tokenKey, "old"));
  test::LogCapture capture;
  const int callsBefore = store_->storeCalls();

  for (const std::string& bad : {std::string("\xC3"), std::string("\xC0\xAF"), std::string("\xED\xA0\x80"),
                                 std::string("ok\xFF"), std::string("\xF4\x90\x80\x80")}) {
    EXPECT_FALSE(keychain_.save(tokenKey, bad));
  }
  EXPECT_EQ(store_->storeCalls(), callsBefore);
  EXPECT_EQ(keychain_.read(tokenKey), "old");
  EXPECT_THAT(capture.messages("Keychain"), IsEmpty());
}

TEST_F(KeychainServiceTest, ReadGivesNothingForMissingOrUndecodableDataWithoutLogging) {
  test::LogCapture capture;
  EXPECT_EQ(keychain_.read("never-saved"), std::nullopt);
  store_->put("com.pelk.desktop", "garbled", "\xFE\xFF");
  EXPECT_EQ(keychain_.read("garbled"), std::nullopt);
  EXPECT_THAT(capture.records(), IsEmpty());
}

TEST_F(KeychainServiceTest, DeleteReportsStoreFailures) {
  ASSERT_TRUE(keychain_.save(tokenKey, "value"));
  store_->failClears(5);
  EXPECT_FALSE(keychain_.remove(tokenKey));
  store_->failClears(std::nullopt);
  EXPECT_TRUE(keychain_.remove(tokenKey));
}

// read always asks the store; readRemembered gives what this process last read or wrote, so a
// change made behind the keychain's back (only a test makes one) shows whether the store was
// asked. Nothing is remembered from a read that found nothing, so a store that was locked is asked
// again once it opens.
TEST_F(KeychainServiceTest, RemembersWhatItReadOrWroteButReadAlwaysAsks) {
  store_->put("com.pelk.desktop", tokenKey, "stored");
  EXPECT_EQ(keychain_.readRemembered(tokenKey), "stored");
  store_->put("com.pelk.desktop", tokenKey, "changed behind its back");
  EXPECT_EQ(keychain_.readRemembered(tokenKey), "stored");
  EXPECT_EQ(keychain_.read(tokenKey), "changed behind its back");
  EXPECT_EQ(keychain_.readRemembered(tokenKey), "changed behind its back");

  ASSERT_TRUE(keychain_.save(tokenKey, "saved"));
  store_->put("com.pelk.desktop", tokenKey, "changed again");
  EXPECT_EQ(keychain_.readRemembered(tokenKey), "saved");

  store_->setLocked(true);
  store_->setPromptingAllowed(false);
  store_->put("com.pelk.desktop", "refresh", "r1");
  EXPECT_EQ(keychain_.readRemembered("refresh"), std::nullopt);
  EXPECT_EQ(keychain_.read(tokenKey), std::nullopt);  // locked: read asks, and finds nothing
  EXPECT_EQ(keychain_.readRemembered(tokenKey), "saved");
  store_->setLocked(false);
  EXPECT_EQ(keychain_.readRemembered("refresh"), "r1");

  // A failed removal leaves the item, and the next read asks the store for it.
  store_->failClears(5);
  EXPECT_FALSE(keychain_.remove(tokenKey));
  store_->failClears(std::nullopt);
  EXPECT_EQ(keychain_.readRemembered(tokenKey), "changed again");
}

// remembered answers from memory alone: what this process last read or wrote, and nothing for a
// key it has not met (the store, which has the item, is not asked) or has removed.
TEST_F(KeychainServiceTest, RememberedNeverAsksTheStore) {
  store_->put("com.pelk.desktop", tokenKey, "stored");
  EXPECT_EQ(keychain_.remembered(tokenKey), std::nullopt);
  EXPECT_EQ(keychain_.read(tokenKey), "stored");
  store_->put("com.pelk.desktop", tokenKey, "changed behind its back");
  EXPECT_EQ(keychain_.remembered(tokenKey), "stored");

  ASSERT_TRUE(keychain_.save(tokenKey, "saved"));
  EXPECT_EQ(keychain_.remembered(tokenKey), "saved");
  ASSERT_TRUE(keychain_.remove(tokenKey));
  EXPECT_EQ(keychain_.remembered(tokenKey), std::nullopt);
}

// The in-memory store, with a step run just before a clear and just after a store: there another
// thread's call lands in the middle of a write.
class InterleavingSecretStore final : public desktop::SecretStore {
 public:
  explicit InterleavingSecretStore(std::shared_ptr<test::InMemorySecretStore> inner) : inner_(std::move(inner)) {}

  Status store(std::string_view service, std::string_view account, std::string_view secret) override {
    const Status status = inner_->store(service, account, secret);
    run(afterStore);
    return status;
  }
  std::optional<std::string> lookup(std::string_view service, std::string_view account) override {
    return inner_->lookup(service, account);
  }
  Status clear(std::string_view service, std::string_view account) override {
    run(beforeClear);
    return inner_->clear(service, account);
  }
  core::awaitable<UnlockOutcome> unlockDefaultCollection() override { return inner_->unlockDefaultCollection(); }
  std::optional<bool> isDefaultCollectionLocked() override { return inner_->isDefaultCollectionLocked(); }
  void setPromptingAllowed(bool allowed) override { inner_->setPromptingAllowed(allowed); }
  bool isPromptingAllowed() const override { return inner_->isPromptingAllowed(); }

  // Each runs once, on a thread of its own, and is waited for.
  std::function<void()> beforeClear;
  std::function<void()> afterStore;

 private:
  static void run(std::function<void()>& step) {
    if (auto taken = std::exchange(step, nullptr)) std::thread(std::move(taken)).join();
  }
  std::shared_ptr<test::InMemorySecretStore> inner_;
};

// Whatever lands in the middle of a write from another thread (a read of the token, as the
// realtime client makes after every heartbeat, or another write), the value remembered afterwards
// is the one the store holds: after a sign-out or a failed save, the old token is never handed out.
TEST(KeychainServiceConcurrencyTest, NothingInTheMiddleOfAWriteLeavesAValueTheStoreDoesNotHold) {
  struct Case {
    const char* name;
    std::function<void(KeychainService&, InterleavingSecretStore&, test::InMemorySecretStore&)> write;
    std::optional<std::string> stored;
  };
  const auto readBeforeClear = [](KeychainService& keychain, InterleavingSecretStore& store) {
    store.beforeClear = [&keychain] { keychain.readRemembered(tokenKey); };
  };
  const std::vector<Case> cases = {
      {"sign-out, a read before the item goes",
       [&](KeychainService& keychain, InterleavingSecretStore& store, test::InMemorySecretStore&) {
         readBeforeClear(keychain, store);
         keychain.remove(tokenKey);
       },
       std::nullopt},
      {"failed save, a read before the old item goes",
       [&](KeychainService& keychain, InterleavingSecretStore& store, test::InMemorySecretStore& memory) {
         readBeforeClear(keychain, store);
         memory.failStores(-1);
         keychain.save(tokenKey, "new");
       },
       std::nullopt},
      {"save, a read before the old item goes",
       [&](KeychainService& keychain, InterleavingSecretStore& store, test::InMemorySecretStore&) {
         readBeforeClear(keychain, store);
         keychain.save(tokenKey, "new");
       },
       "new"},
      {"save, a sign-out once it is stored",
       [](KeychainService& keychain, InterleavingSecretStore& store, test::InMemorySecretStore&) {
         store.afterStore = [&keychain] { keychain.remove(tokenKey); };
         keychain.save(tokenKey, "new");
       },
       std::nullopt},
      {"save, another save once it is stored",
       [](KeychainService& keychain, InterleavingSecretStore& store, test::InMemorySecretStore&) {
         store.afterStore = [&keychain] { keychain.save(tokenKey, "other"); };
         keychain.save(tokenKey, "new");
       },
       "other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto memory = std::make_shared<test::InMemorySecretStore>();
    const auto store = std::make_shared<InterleavingSecretStore>(memory);
    KeychainService keychain("com.pelk.desktop", store);
    ASSERT_TRUE(keychain.save(tokenKey, "old"));

    c.write(keychain, *store, *memory);

    memory->failStores(std::nullopt);
    ASSERT_EQ(memory->lookup("com.pelk.desktop", tokenKey), c.stored);
    EXPECT_EQ(keychain.readRemembered(tokenKey), c.stored);
  }
}

// Over gnome-keyring on the headless wrapper's bus. Other tests share the keyring and may run at
// the same time, so the accounts are this process's own and are removed afterwards.
class KeychainSecretServiceTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const std::string& account : accounts_) keychain_.remove(account);
  }

  std::string account(const char* name) {
    static std::atomic<int> counter{0};
    return accounts_.emplace_back(std::string("com.pelk.desktop.test.") + name + "-" + std::to_string(getpid()) + "-" +
                                  std::to_string(counter++));
  }

  KeychainService keychain_{"com.pelk.desktop", std::make_shared<desktop::LibsecretStore>()};

 private:
  std::vector<std::string> accounts_;
};

TEST_F(KeychainSecretServiceTest, SaveReadOverwriteAndDelete) {
  const std::string token = account("authToken");
  const std::string name = account("displayName");
  const std::string empty = account("empty");
  test::LogCapture capture;

  EXPECT_EQ(keychain_.read(token), std::nullopt);
  EXPECT_TRUE(keychain_.save(token, "token-1"));
  EXPECT_EQ(keychain_.read(token), "token-1");
  EXPECT_TRUE(keychain_.save(token, "token-2"));
  EXPECT_EQ(keychain_.read(token), "token-2");

  EXPECT_TRUE(keychain_.save(name, nonASCII));
  EXPECT_EQ(keychain_.read(name), nonASCII);
  EXPECT_TRUE(keychain_.save(empty, ""));
  EXPECT_EQ(keychain_.read(empty), std::string());

  EXPECT_TRUE(keychain_.remove(token));
  EXPECT_EQ(keychain_.read(token), std::nullopt);
  EXPECT_TRUE(keychain_.remove(token));
  EXPECT_EQ(keychain_.read(name), nonASCII);

  // Nothing went wrong, so nothing was logged (a missing item is no error).
  EXPECT_THAT(capture.messages("Keychain"), IsEmpty());
}

}  // namespace
