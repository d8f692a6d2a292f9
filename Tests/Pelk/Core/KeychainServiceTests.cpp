// The keychain store: its memory and the order of its changes over an in-memory secret store
// (logic, with the queue's work run on the main loop and its pauses on a manual clock), and over
// the real Secret Service of the headless wrapper (what the user meets).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Pelk/Core/KeychainService.h"
#include "Pelk/Core/SecretStoreQueue.h"
#include "Platform/Core/GlobalExecutor.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"
#include "Platform/Desktop/LibsecretStore.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/ManualClock.h"
#include "Tests/Support/RunMain.h"
#include "Tests/Support/Services/InMemorySecretStore.h"

namespace {

using namespace pelk;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Loaded = KeychainService::LoadOutcome;

constexpr const char* service = "com.pelk.desktop";
constexpr const char* tokenKey = "com.pelk.desktop.authToken";
constexpr const char* emailKey = "com.pelk.desktop.userEmail";
constexpr const char* nameKey = "com.pelk.desktop.displayName";
constexpr const char* nonASCII = "Zoë Ångström — 東京 🚀";

// The queue's jobs run on the main executor here, so drainMain() runs every change that is due,
// and pauses after an unanswered call wait on the test's clock.
class KeychainServiceTest : public ::testing::Test {
 protected:
  std::shared_ptr<KeychainService> make(const char* name = service) {
    return std::make_shared<KeychainService>(name, store_, clock_, core::mainExecutor());
  }
  std::optional<std::string> stored(const char* account) { return store_->lookup(service, account); }
  // The outcome loaded() gives, the clock moved on through the pauses between the load's attempts.
  Loaded load(KeychainService& keychain) {
    std::optional<Loaded> outcome;
    core::spawn(core::mainExecutor(), [&]() -> core::awaitable<void> { outcome = co_await keychain.loaded(); });
    test::drainMain();
    for (int pauses = 0; !outcome && pauses < 10; ++pauses) advance(SecretStoreQueue::lastRetryDelay);
    EXPECT_TRUE(outcome.has_value()) << "the load never answered";
    return outcome.value_or(Loaded{Loaded::Kind::failed, "never answered"});
  }
  void advance(core::Duration by) {
    test::runMain([&]() -> core::awaitable<void> { co_await clock_->advance(by); });
    test::drainMain();
  }

  std::shared_ptr<test::InMemorySecretStore> store_ = std::make_shared<test::InMemorySecretStore>();
  std::shared_ptr<test::ManualClock> clock_ = std::make_shared<test::ManualClock>();
  std::shared_ptr<KeychainService> keychain_ = make();
};

TEST_F(KeychainServiceTest, ChangesAreReadAtOnceAndReachTheStoreAfterwards) {
  EXPECT_TRUE(keychain_->save(tokenKey, "first"));
  EXPECT_EQ(keychain_->read(tokenKey), "first");
  // The caller never waits for the store.
  EXPECT_EQ(stored(tokenKey), std::nullopt);
  test::drainMain();
  EXPECT_EQ(stored(tokenKey), "first");

  EXPECT_TRUE(keychain_->save(tokenKey, "second"));
  EXPECT_EQ(keychain_->read(tokenKey), "second");
  test::drainMain();
  EXPECT_EQ(stored(tokenKey), "second");
  EXPECT_EQ(store_->itemCount(), 1u);

  EXPECT_TRUE(keychain_->remove(tokenKey));
  EXPECT_EQ(keychain_->read(tokenKey), std::nullopt);
  EXPECT_TRUE(keychain_->remove(tokenKey));  // nothing left counts as success
  test::drainMain();
  EXPECT_EQ(store_->itemCount(), 0u);
}

TEST_F(KeychainServiceTest, EmptyNonASCIIAndNulTextRoundTripThroughTheStore) {
  const std::string withNul("a\0b", 3);
  EXPECT_TRUE(keychain_->save("empty", ""));
  EXPECT_TRUE(keychain_->save("name", nonASCII));
  EXPECT_TRUE(keychain_->save("nul", withNul));
  test::drainMain();

  const auto next = make();  // the next start
  ASSERT_EQ(load(*next).kind, Loaded::Kind::loaded);
  EXPECT_EQ(next->read("empty"), std::string());  // an item with empty data, not nothing
  EXPECT_EQ(next->read("name"), nonASCII);
  EXPECT_EQ(next->read("nul"), withNul);
}

TEST_F(KeychainServiceTest, KeysAreSeparateAndUnderTheService) {
  const auto other = make("com.example.other");
  EXPECT_TRUE(keychain_->save(tokenKey, "ours"));
  EXPECT_TRUE(other->save(tokenKey, "theirs"));
  EXPECT_TRUE(keychain_->save(nameKey, "name"));
  EXPECT_TRUE(keychain_->remove(tokenKey));
  test::drainMain();

  EXPECT_EQ(store_->lookup("com.example.other", tokenKey), "theirs");
  const auto next = make();
  ASSERT_EQ(load(*next).kind, Loaded::Kind::loaded);
  EXPECT_EQ(next->read(tokenKey), std::nullopt);
  EXPECT_EQ(next->read(nameKey), "name");
}

// A save the store refuses leaves the old value in the store (the next start finds it); this
// process keeps the new value (its session goes on).
TEST_F(KeychainServiceTest, ARefusedSaveKeepsTheOldItemAndLogsTheCode) {
  ASSERT_TRUE(keychain_->save(tokenKey, "old"));
  test::drainMain();
  test::LogCapture capture;
  store_->failStores(-34018);

  EXPECT_TRUE(keychain_->save(tokenKey, "new"));
  test::drainMain();
  EXPECT_EQ(stored(tokenKey), "old");
  EXPECT_EQ(keychain_->read(tokenKey), "new");
  EXPECT_THAT(capture.records(), ElementsAre(core::LogRecord{core::LogLevel::error, "com.pelk.desktop", "Keychain",
                                                             "Keychain save failed for <private>: -34018"}));
}

TEST_F(KeychainServiceTest, TextThatIsNotUTF8IsRefusedWithoutAnyChange) {
  ASSERT_TRUE(keychain_->save(tokenKey, "old"));
  test::drainMain();
  test::LogCapture capture;
  const int callsBefore = store_->storeCalls();

  for (const std::string& bad : {std::string("\xC3"), std::string("\xC0\xAF"), std::string("\xED\xA0\x80"),
                                 std::string("ok\xFF"), std::string("\xF4\x90\x80\x80")}) {
    EXPECT_FALSE(keychain_->save(tokenKey, bad));
  }
  test::drainMain();
  EXPECT_EQ(store_->storeCalls(), callsBefore);
  EXPECT_EQ(keychain_->read(tokenKey), "old");
  EXPECT_THAT(capture.messages("Keychain"), IsEmpty());
}

TEST_F(KeychainServiceTest, LoadTakesTheServicesItemsAndSkipsUndecodableData) {
  store_->put(service, tokenKey, "stored");
  store_->put(service, "garbled", "\xFE\xFF");
  store_->put("com.example.other", nameKey, "not ours");
  test::LogCapture capture;
  EXPECT_EQ(keychain_->read(tokenKey), std::nullopt);  // nothing known before the load

  EXPECT_EQ(load(*keychain_), (Loaded{Loaded::Kind::loaded, {}}));
  EXPECT_EQ(keychain_->read(tokenKey), "stored");
  EXPECT_EQ(keychain_->read("garbled"), std::nullopt);
  EXPECT_EQ(keychain_->read(nameKey), std::nullopt);
  EXPECT_EQ(keychain_->read("never-saved"), std::nullopt);
  EXPECT_THAT(capture.records(), IsEmpty());
  EXPECT_EQ(store_->loadCalls(), 1);

  // From then on every read comes from memory: changes behind the keychain's back, a store that
  // stops answering and a second wait for the load reach the store no more.
  store_->put(service, tokenKey, "changed behind its back");
  store_->setAnswering(false);
  EXPECT_EQ(load(*keychain_).kind, Loaded::Kind::loaded);
  EXPECT_EQ(keychain_->read(tokenKey), "stored");
  EXPECT_EQ(store_->loadCalls(), 1);
  EXPECT_EQ(store_->unansweredCalls(), 0);
}

TEST_F(KeychainServiceTest, ALockedOrFailingStoreSaysSoAndLeavesMemoryAlone) {
  struct Case {
    const char* name;
    void (*prepare)(test::InMemorySecretStore&);
    Loaded outcome;
  };
  const Case cases[] = {
      {"locked", [](test::InMemorySecretStore& store) { store.setLocked(true); }, {Loaded::Kind::locked, {}}},
      {"no Secret Service", [](test::InMemorySecretStore& store) { store.failLoads(2, "The name is not activatable"); },
       {Loaded::Kind::failed, "The name is not activatable"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_ = std::make_shared<test::InMemorySecretStore>();
    store_->setPromptingAllowed(false);  // as the application has it
    store_->put(service, tokenKey, "stored");
    c.prepare(*store_);
    const auto keychain = make();
    ASSERT_TRUE(keychain->save(nameKey, "written here"));
    EXPECT_EQ(load(*keychain), c.outcome);
    EXPECT_EQ(keychain->read(tokenKey), std::nullopt);
    EXPECT_EQ(keychain->read(nameKey), "written here");
  }
}

// A store that does not answer is asked again, after pauses that grow, until it answers; those
// waiting for the load wait with it, and are never told that nothing is stored.
TEST_F(KeychainServiceTest, AStoreThatDoesNotAnswerIsWaitedForAndAskedAgain) {
  store_->put(service, tokenKey, "stored");
  store_->setAnswering(false);
  std::optional<Loaded> outcome;
  core::spawn(core::mainExecutor(), [&]() -> core::awaitable<void> { outcome = co_await keychain_->loaded(); });
  test::drainMain();
  EXPECT_EQ(store_->unansweredCalls(), 1);
  EXPECT_EQ(outcome, std::nullopt);

  advance(std::chrono::milliseconds(999));
  EXPECT_EQ(store_->unansweredCalls(), 1);
  advance(std::chrono::milliseconds(1));
  EXPECT_EQ(store_->unansweredCalls(), 2);
  advance(std::chrono::milliseconds(1999));
  EXPECT_EQ(store_->unansweredCalls(), 2);
  EXPECT_EQ(outcome, std::nullopt);

  store_->setAnswering(true);
  advance(std::chrono::milliseconds(1));
  test::drainMain();
  EXPECT_EQ(outcome, (Loaded{Loaded::Kind::loaded, {}}));
  EXPECT_EQ(keychain_->read(tokenKey), "stored");
}

// Sign-in's saves, then sign-out's removals, while the store does not answer: once it answers it
// holds exactly what the last change asked for, and a removal is never overtaken by an earlier
// save. The other way round, the save stands.
TEST_F(KeychainServiceTest, ChangesMadeWhileTheStoreDoesNotAnswerReachItInTheirOrder) {
  const std::vector<const char*> keys = {tokenKey, emailKey, nameKey};
  store_->setAnswering(false);
  for (const char* key : keys) keychain_->save(key, "signed in");
  test::drainMain();  // the first save is under way, and gets no answer
  ASSERT_EQ(store_->unansweredCalls(), 1);
  for (const char* key : keys) keychain_->remove(key);
  keychain_->remove("never-saved");
  keychain_->save("kept", "value");
  test::drainMain();

  store_->setAnswering(true);
  advance(std::chrono::seconds(1));
  test::drainMain();
  for (const char* key : keys) {
    EXPECT_EQ(keychain_->read(key), std::nullopt) << key;
    EXPECT_EQ(stored(key), std::nullopt) << key;
  }
  EXPECT_EQ(stored("kept"), "value");
  EXPECT_EQ(store_->itemCount(), 1u);
}

// A load answers only for what nobody changed since it was asked: changes made while it waited
// for the store stand, in memory and then in the store.
TEST_F(KeychainServiceTest, ALoadDoesNotUndoChangesMadeWhileItWaited) {
  store_->put(service, tokenKey, "old");
  store_->put(service, emailKey, "old@example.com");
  store_->put(service, nameKey, "Name");
  store_->setAnswering(false);
  keychain_->load();
  test::drainMain();
  ASSERT_EQ(store_->unansweredCalls(), 1);
  keychain_->save(tokenKey, "new");
  keychain_->remove(emailKey);

  store_->setAnswering(true);
  advance(std::chrono::seconds(1));
  test::drainMain();
  EXPECT_EQ(load(*keychain_).kind, Loaded::Kind::loaded);
  EXPECT_EQ(keychain_->read(tokenKey), "new");
  EXPECT_EQ(keychain_->read(emailKey), std::nullopt);
  EXPECT_EQ(keychain_->read(nameKey), "Name");
  EXPECT_EQ(stored(tokenKey), "new");
  EXPECT_EQ(stored(emailKey), std::nullopt);
}

// The in-memory store with faults of the test's choosing: its loads throw while told to (as an
// allocation failing in the middle of reading a huge item would); its adds go unanswered while
// told to, its removals still answering; its next add or removal throws; its next add is held
// until the test lets it end without an answer (a call in flight that runs past its bound), or
// until its question is taken back (withdrawQuestions: it then fails, as a change whose dialog
// was withdrawn does). Its removals and withdrawals are counted (its adds are, by the in-memory
// store).
class ScriptedSecretStore final : public desktop::SecretStore {
 public:
  Status store(std::string_view service, std::string_view account, std::string_view secret) override {
    if (throwOnStore.exchange(false)) throw std::runtime_error("the store broke");
    if (silentStores) return Status::noAnswer();
    {
      std::unique_lock lock(mutex_);
      if (holdNext_) {
        holdNext_ = false;
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !held_; });
        ++heldEnded;
        if (withdrawn_) return Status::failure(19);
        return Status::noAnswer();
      }
    }
    return items.store(service, account, secret);
  }
  std::optional<std::string> lookup(std::string_view service, std::string_view account) override {
    return items.lookup(service, account);
  }
  Status clear(std::string_view service, std::string_view account) override {
    ++clearCalls;
    if (throwOnClear.exchange(false)) throw std::runtime_error("the store broke");
    return items.clear(service, account);
  }
  Items loadAll(std::string_view service) override {
    if (throwingLoads) throw std::bad_alloc();
    return items.loadAll(service);
  }
  core::awaitable<UnlockOutcome> unlockDefaultCollection(std::string service, UnlockPurpose purpose) override {
    return items.unlockDefaultCollection(std::move(service), purpose);
  }
  std::unique_ptr<Watch> watchService(std::function<void()> appeared) override {
    return items.watchService(std::move(appeared));
  }
  void setPromptingAllowed(bool allowed) override { items.setPromptingAllowed(allowed); }
  bool isPromptingAllowed() const override { return items.isPromptingAllowed(); }
  void withdrawQuestions() override {
    std::lock_guard lock(mutex_);
    ++withdrawals;
    if (held_) {
      held_ = false;
      withdrawn_ = true;
      changed_.notify_all();
    }
  }

  void holdNextStore() {
    std::lock_guard lock(mutex_);
    holdNext_ = true;
  }
  // Returns once the held add is in flight (a guard ends a wait that can never end).
  bool waitUntilHeld() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return held_; });
  }
  // Ends the held add, unanswered.
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }

  test::InMemorySecretStore items;
  std::atomic<bool> throwingLoads{false};
  std::atomic<bool> silentStores{false};
  std::atomic<bool> throwOnStore{false};
  std::atomic<bool> throwOnClear{false};
  std::atomic<int> clearCalls{0};
  std::atomic<int> withdrawals{0};
  std::atomic<int> heldEnded{0};

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool holdNext_ = false;
  bool held_ = false;
  bool withdrawn_ = false;
};

// A load that throws still answers those waiting for it (the session check, every API request,
// the page's token), as a failure once asked again to no avail; the next load reads the store as
// usual.
TEST_F(KeychainServiceTest, ALoadThatThrowsEndsAsAFailureAndTheNextOneReads) {
  const auto store = std::make_shared<ScriptedSecretStore>();
  store->items.put(service, tokenKey, "stored");
  store->throwingLoads = true;
  const auto keychain = std::make_shared<KeychainService>(service, store, clock_, core::mainExecutor());
  EXPECT_EQ(load(*keychain).kind, Loaded::Kind::failed);
  EXPECT_EQ(keychain->read(tokenKey), std::nullopt);

  store->throwingLoads = false;
  keychain->load();
  EXPECT_EQ(load(*keychain), (Loaded{Loaded::Kind::loaded, {}}));
  EXPECT_EQ(keychain->read(tokenKey), "stored");
}

// A save is the store's one add-or-replace call: should that call never be answered, the store
// still holds the old value (a quit or a silent store between a removal and an add would leave
// nothing at all).
TEST_F(KeychainServiceTest, ASaveThatGetsNoAnswerLeavesTheOldItemInTheStore) {
  const auto store = std::make_shared<ScriptedSecretStore>();
  const auto keychain = std::make_shared<KeychainService>(service, store, clock_, core::mainExecutor());
  ASSERT_TRUE(keychain->save(tokenKey, "old"));
  test::drainMain();
  store->silentStores = true;

  ASSERT_TRUE(keychain->save(tokenKey, "new"));
  test::drainMain();
  ASSERT_EQ(clock_->pendingSleeps(), 1u);  // no answer: the queue pauses before asking again
  EXPECT_EQ(store->items.lookup(service, tokenKey), "old");
  EXPECT_EQ(store->clearCalls, 0);
  EXPECT_EQ(keychain->read(tokenKey), "new");

  store->silentStores = false;
  advance(SecretStoreQueue::firstRetryDelay);
  EXPECT_EQ(store->items.lookup(service, tokenKey), "new");
}

// A change whose call throws is logged and not made again at once; the changes after it still
// reach the store.
TEST_F(KeychainServiceTest, AStoreCallThatThrowsIsLoggedAndLaterChangesStillLand) {
  struct Case {
    const char* name;
    std::atomic<bool> ScriptedSecretStore::*fault;
    bool removal;  // the change that meets the fault
  };
  for (const Case& c : {Case{"an add throws", &ScriptedSecretStore::throwOnStore, false},
                        Case{"a removal throws", &ScriptedSecretStore::throwOnClear, true}}) {
    SCOPED_TRACE(c.name);
    const auto store = std::make_shared<ScriptedSecretStore>();
    const auto keychain = std::make_shared<KeychainService>(service, store, clock_, core::mainExecutor());
    store->items.put(service, tokenKey, "old");
    test::LogCapture capture;
    (store.get()->*c.fault) = true;
    if (c.removal) {
      keychain->remove(tokenKey);
    } else {
      keychain->save(tokenKey, "lost");
    }
    test::drainMain();
    EXPECT_THAT(capture.messages("Keychain"), ElementsAre("Keychain job failed: the store broke"));

    keychain->save(tokenKey, "new");
    keychain->save(emailKey, "ada@example.com");
    test::drainMain();
    EXPECT_EQ(store->items.lookup(service, tokenKey), "new");
    EXPECT_EQ(store->items.lookup(service, emailKey), "ada@example.com");
  }
}

// A change whose call threw may not have reached the store: like one the store refused, memory
// stays the truth for its key. The load after it (an unlock's, say) neither brings back the
// removed token nor reverts the new one, and the change is asked again.
TEST_F(KeychainServiceTest, AChangeWhoseCallThrewIsNotUndoneByTheNextLoad) {
  struct Case {
    const char* name;
    std::atomic<bool> ScriptedSecretStore::*fault;
    std::optional<std::string> change;  // the value saved, or nothing for a removal
  };
  for (const Case& c : {Case{"an add throws", &ScriptedSecretStore::throwOnStore, "new"},
                        Case{"a removal throws", &ScriptedSecretStore::throwOnClear, std::nullopt}}) {
    SCOPED_TRACE(c.name);
    const auto store = std::make_shared<ScriptedSecretStore>();
    store->items.put(service, tokenKey, "old");
    const auto keychain = std::make_shared<KeychainService>(service, store, clock_, core::mainExecutor());
    ASSERT_EQ(load(*keychain).kind, Loaded::Kind::loaded);
    test::LogCapture capture;
    (store.get()->*c.fault) = true;
    if (c.change) {
      keychain->save(tokenKey, *c.change);
    } else {
      keychain->remove(tokenKey);
    }
    test::drainMain();
    ASSERT_EQ(store->items.lookup(service, tokenKey), "old");

    keychain->load();
    EXPECT_EQ(load(*keychain).kind, Loaded::Kind::loaded);
    EXPECT_EQ(keychain->read(tokenKey), c.change);
    test::drainMain();
    EXPECT_EQ(store->items.lookup(service, tokenKey), c.change);
  }
}

// Changes of one key that the queue has not started are replaced by the newest: a burst costs the
// store one call, the newest, whatever the kinds.
TEST_F(KeychainServiceTest, ABurstOfChangesToOneKeyReachesTheStoreOnce) {
  const auto store = std::make_shared<ScriptedSecretStore>();
  const auto keychain = std::make_shared<KeychainService>(service, store, clock_, core::mainExecutor());
  for (int round = 0; round < 10; ++round) {
    keychain->save(tokenKey, "token-" + std::to_string(round));
    keychain->remove(tokenKey);
  }
  keychain->save(tokenKey, "token-last");
  keychain->save(emailKey, "ada@example.com");
  test::drainMain();

  EXPECT_EQ(store->items.storeCalls(), 2);  // one for each key
  EXPECT_EQ(store->clearCalls, 0);
  EXPECT_EQ(store->items.lookup(service, tokenKey), "token-last");
  EXPECT_EQ(store->items.lookup(service, emailKey), "ada@example.com");
}

// A store that answers with an error (a Secret Service that cannot be started yet at login, or is
// restarting) is asked again after the queue's pauses before the load fails; one that answers
// meanwhile is read as usual.
TEST_F(KeychainServiceTest, ALoadTheStoreRefusesIsAskedAgainBeforeItFails) {
  struct Case {
    const char* name;
    bool answersAtLastAttempt;
    Loaded outcome;
  };
  for (const Case& c : {Case{"the store comes up", true, {Loaded::Kind::loaded, {}}},
                        Case{"it never does", false, {Loaded::Kind::failed, "The name is not activatable"}}}) {
    SCOPED_TRACE(c.name);
    store_ = std::make_shared<test::InMemorySecretStore>();
    store_->put(service, tokenKey, "stored");
    store_->failLoads(2, "The name is not activatable");
    const auto keychain = make();
    std::optional<Loaded> outcome;
    core::spawn(core::mainExecutor(), [&]() -> core::awaitable<void> { outcome = co_await keychain->loaded(); });
    test::drainMain();
    EXPECT_EQ(store_->loadCalls(), 1);
    EXPECT_EQ(outcome, std::nullopt);

    advance(SecretStoreQueue::firstRetryDelay);
    EXPECT_EQ(store_->loadCalls(), 2);
    EXPECT_EQ(outcome, std::nullopt);

    if (c.answersAtLastAttempt) store_->failLoads(std::nullopt);
    advance(2 * SecretStoreQueue::firstRetryDelay);
    EXPECT_EQ(store_->loadCalls(), KeychainService::loadAttempts);
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(keychain->read(tokenKey), c.answersAtLastAttempt ? std::optional<std::string>("stored") : std::nullopt);
  }
}

// A failed load is not the last word: the next wait for the load, a session check after a
// sign-in for one, reads the store again, and finds what it holds now.
TEST_F(KeychainServiceTest, AFailureIsNeverHandedOnAsItStands) {
  store_->put(service, emailKey, "ada@example.com");
  store_->failLoads(2, "The name is not activatable");
  ASSERT_EQ(load(*keychain_).kind, Loaded::Kind::failed);
  const int loadsBefore = store_->loadCalls();
  // Nothing changed since: the failure stands, and a store that is not there is not asked again
  // by every caller.
  EXPECT_EQ(load(*keychain_).kind, Loaded::Kind::failed);
  EXPECT_EQ(store_->loadCalls(), loadsBefore);
  keychain_->save(tokenKey, "signed in");  // meanwhile, in this run

  store_->failLoads(std::nullopt);
  EXPECT_EQ(load(*keychain_), (Loaded{Loaded::Kind::loaded, {}}));
  EXPECT_EQ(store_->loadCalls(), loadsBefore + 1);
  EXPECT_EQ(keychain_->read(tokenKey), "signed in");
  EXPECT_EQ(keychain_->read(emailKey), "ada@example.com");
  // A load that read the store stands.
  EXPECT_EQ(load(*keychain_).kind, Loaded::Kind::loaded);
  EXPECT_EQ(store_->loadCalls(), loadsBefore + 1);
}

// Changes a locked store refused (the user dismissed the unlock, then changed backend) are the
// truth in memory: the load after the unlock neither restores what was removed nor reverts what
// was saved, and the store is asked for those changes again. Once made, the keys follow the
// store's loads again.
TEST_F(KeychainServiceTest, ChangesTheStoreRefusedStandAndAreAskedAgainOnceItReads) {
  store_->setPromptingAllowed(false);  // as the application has it
  store_->put(service, tokenKey, "old token");
  store_->put(service, emailKey, "old@example.com");
  store_->put(service, nameKey, "Name");
  store_->setLocked(true);
  ASSERT_EQ(load(*keychain_).kind, Loaded::Kind::locked);
  test::LogCapture capture;
  keychain_->remove(tokenKey);
  keychain_->save(emailKey, "new@example.com");
  test::drainMain();
  ASSERT_THAT(capture.messages("Keychain"), ElementsAre("Keychain save failed for <private>: 2"));
  ASSERT_TRUE(store_->contains(service, tokenKey));

  store_->setLocked(false);  // unlocked
  keychain_->load();
  EXPECT_EQ(load(*keychain_).kind, Loaded::Kind::loaded);
  EXPECT_EQ(keychain_->read(tokenKey), std::nullopt);
  EXPECT_EQ(keychain_->read(emailKey), "new@example.com");
  EXPECT_EQ(keychain_->read(nameKey), "Name");
  test::drainMain();
  EXPECT_EQ(stored(tokenKey), std::nullopt);
  EXPECT_EQ(stored(emailKey), "new@example.com");

  // Settled: what the store holds decides again.
  store_->put(service, emailKey, "later@example.com");
  keychain_->load();
  EXPECT_EQ(load(*keychain_).kind, Loaded::Kind::loaded);
  EXPECT_EQ(keychain_->read(emailKey), "later@example.com");
}

// A sign-out while the keyring is locked (it locks itself after a while), the keyring unlocked
// again outside the application, then the quit: no load came between, and the quit's flush asks
// the store once more for the changes it refused, so the next start does not sign the user back
// in with the old token. Against a store still locked they fail again, and the flush still ends.
TEST_F(KeychainServiceTest, TheQuitAsksAgainForTheChangesTheStoreRefused) {
  struct Case {
    const char* name;
    bool unlockedBeforeQuit;
  };
  for (const Case& c : {Case{"unlocked again", true}, Case{"still locked", false}}) {
    SCOPED_TRACE(c.name);
    store_ = std::make_shared<test::InMemorySecretStore>();
    store_->setPromptingAllowed(false);  // as the application has it
    store_->put(service, tokenKey, "old token");
    store_->put(service, emailKey, "old@example.com");
    const auto keychain = make();
    ASSERT_EQ(load(*keychain).kind, Loaded::Kind::loaded);
    store_->setLocked(true);
    keychain->remove(tokenKey);
    keychain->save(emailKey, "new@example.com");
    test::drainMain();
    ASSERT_TRUE(store_->contains(service, tokenKey));

    store_->setLocked(!c.unlockedBeforeQuit);
    // The queue's jobs run on the main loop here, so the flush is asked off it and the loop run.
    bool flushed = false;
    std::atomic<bool> returned{false};
    std::thread quitting([&] {
      flushed = keychain->flush(std::chrono::seconds(60));
      returned = true;
    });
    while (!returned) test::drainMain();
    quitting.join();
    EXPECT_TRUE(flushed) << "the flush ran out its bound";
    store_->setLocked(false);  // to look
    EXPECT_EQ(stored(tokenKey), c.unlockedBeforeQuit ? std::nullopt : std::optional<std::string>("old token"));
    EXPECT_EQ(stored(emailKey), c.unlockedBeforeQuit ? "new@example.com" : "old@example.com");
  }
}

// On the blocking pool, as in the application: quitting waits for what is queued, but only up to
// its bound when the store does not answer.
TEST(KeychainServiceFlushTest, FlushWaitsForQueuedChangesUpToItsBound) {
  const auto store = std::make_shared<test::InMemorySecretStore>();
  const auto clock = std::make_shared<test::ManualClock>();
  const auto keychain = std::make_shared<KeychainService>(service, store, clock, core::blockingExecutor());

  keychain->save(tokenKey, "refreshed");
  EXPECT_TRUE(keychain->flush(std::chrono::seconds(60)));
  EXPECT_EQ(store->lookup(service, tokenKey), "refreshed");

  store->setAnswering(false);
  keychain->save(tokenKey, "refreshed again");
  EXPECT_FALSE(keychain->flush(std::chrono::milliseconds(50)));

  // Once it answers, the change is made after all.
  store->setAnswering(true);
  while (!keychain->flush(std::chrono::milliseconds(0))) {
    test::runMain([&]() -> core::awaitable<void> { co_await clock->advance(std::chrono::seconds(1)); });
  }
  EXPECT_EQ(store->lookup(service, tokenKey), "refreshed again");
}

// The store answers again while the queue pauses before asking it once more (a pause grows to
// half a minute): quitting asks it at once rather than sleeping out the pause and losing the
// change. The test's clock never moves, so only the quit's wait can end the pause.
TEST(KeychainServiceFlushTest, FlushAsksAgainAtOnceAStoreThatAnswersDuringAPause) {
  const auto store = std::make_shared<test::InMemorySecretStore>();
  const auto clock = std::make_shared<test::ManualClock>();
  const auto keychain = std::make_shared<KeychainService>(service, store, clock, core::blockingExecutor());
  store->setAnswering(false);
  keychain->save(tokenKey, "refreshed");
  // A guard, not a timing check: the call went unanswered and the queue is pausing.
  for (int tries = 0; tries < 6000 && clock->pendingSleeps() == 0; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(clock->pendingSleeps(), 1u);
  ASSERT_EQ(store->unansweredCalls(), 1);

  store->setAnswering(true);
  EXPECT_TRUE(keychain->flush(std::chrono::seconds(10)));
  EXPECT_EQ(store->lookup(service, tokenKey), "refreshed");
}

// A call in flight when the quit's flush begins ends without an answer, and the store answers
// again right after: the flush asks it again at once rather than pausing (up to half a minute)
// and losing the change. The test's clock never moves, so no pause can end on its own.
TEST(KeychainServiceFlushTest, FlushAsksAgainAtOnceACallThatWasInFlightWhenItBegan) {
  const auto store = std::make_shared<ScriptedSecretStore>();
  const auto clock = std::make_shared<test::ManualClock>();
  const auto keychain = std::make_shared<KeychainService>(service, store, clock, core::blockingExecutor());
  store->holdNextStore();
  keychain->save(tokenKey, "refreshed");
  ASSERT_TRUE(store->waitUntilHeld());

  // The call ends once the flush is under way. It is released after a while anyway (a guard, not a
  // timing check), and a flush never seen waiting then fails the test: the scenario did not happen.
  bool sawTheFlushWaiting = false;
  std::thread ending([&] {
    for (int tries = 0; tries < 6000 && !sawTheFlushWaiting; ++tries) {
      sawTheFlushWaiting = keychain->isFlushing();
      if (!sawTheFlushWaiting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    store->release();
  });
  const bool flushed = keychain->flush(std::chrono::seconds(10));
  ending.join();
  ASSERT_TRUE(sawTheFlushWaiting) << "the call ended before the flush began: the scenario did not happen";
  EXPECT_TRUE(flushed);
  EXPECT_EQ(store->items.lookup(service, tokenKey), "refreshed");
  EXPECT_EQ(clock->pendingSleeps(), 0u);
}

// A change held up by a question the user leaves open (a dialog of the store's) at quit: the flush
// waits out its bound, then takes the question back, so that the change ends and the dialog goes
// with the process; the change failed. A flush that the queue answers in time takes nothing back.
TEST(KeychainServiceFlushTest, FlushPastItsBoundTakesBackAQuestionLeftOpen) {
  const auto store = std::make_shared<ScriptedSecretStore>();
  const auto clock = std::make_shared<test::ManualClock>();
  const auto keychain = std::make_shared<KeychainService>(service, store, clock, core::blockingExecutor());
  keychain->save(emailKey, "ada@example.com");
  EXPECT_TRUE(keychain->flush(std::chrono::seconds(60)));
  EXPECT_EQ(store->withdrawals, 0);

  store->holdNextStore();
  keychain->save(tokenKey, "refreshed");
  ASSERT_TRUE(store->waitUntilHeld());

  EXPECT_FALSE(keychain->flush(std::chrono::milliseconds(100)));
  EXPECT_EQ(store->withdrawals, 1);
  // The withdrawn change has ended, failed, with no pause to ask it again (a guard, not a timing
  // check: the flush gave it a moment already).
  for (int tries = 0; tries < 6000 && store->heldEnded == 0; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(store->heldEnded, 1);
  EXPECT_EQ(store->items.lookup(service, tokenKey), std::nullopt);
  EXPECT_EQ(clock->pendingSleeps(), 0u);
}

// Readers on other threads (the realtime client's heartbeat reads the token on the I/O thread)
// while writers change their keys: every reader sees its own last write, and the store ends with
// what memory holds.
TEST(KeychainServiceThreadsTest, ConcurrentReadersAndWritersAgreeWithTheStore) {
  const auto store = std::make_shared<test::InMemorySecretStore>();
  const auto keychain = std::make_shared<KeychainService>(service, store, std::make_shared<test::ManualClock>(),
                                                          core::blockingExecutor());
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int thread = 0; thread < 4; ++thread) {
    threads.emplace_back([&, thread] {
      const std::string key = "key-" + std::to_string(thread);
      for (int round = 0; round < 200; ++round) {
        const std::string value = std::to_string(round);
        keychain->save(key, value);
        if (keychain->read(key) != value) ++mismatches;
        if (round % 3 == 0) keychain->remove(key);
        keychain->read(tokenKey);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(keychain->flush(std::chrono::seconds(60)));
  EXPECT_EQ(mismatches, 0);
  for (int thread = 0; thread < 4; ++thread) {
    const std::string key = "key-" + std::to_string(thread);
    EXPECT_EQ(store->lookup(service, key), keychain->read(key)) << key;
  }
}

// Two threads change one key at the same moment, or one changes it while another asks for a
// load: whichever comes first, memory and the store end with the same value, and it is one that
// was asked last by its thread. Each round starts both threads together and then waits for the
// store, so that a round whose changes reached the queue in another order than memory took them
// shows as a difference.
TEST(KeychainServiceThreadsTest, ChangesOfOneKeyFromTwoThreadsLeaveMemoryAndStoreAlike) {
  struct Case {
    const char* name;
    bool secondLoads;  // the second thread asks for a load instead of saving
  };
  for (const Case c : {Case{"two saves", false}, Case{"a save beside a load", true}}) {
    SCOPED_TRACE(c.name);
    const auto store = std::make_shared<test::InMemorySecretStore>();
    const auto keychain = std::make_shared<KeychainService>(service, store, std::make_shared<test::ManualClock>(),
                                                            core::blockingExecutor());
    constexpr int rounds = 2000;
    std::atomic<int> started{0};
    int differences = 0;
    for (int round = 0; round < rounds && differences == 0; ++round) {
      const std::string first = "first-" + std::to_string(round);
      const std::string second = "second-" + std::to_string(round);
      // Stored before the round, behind the keychain's back: what a load finds.
      store->put(service, tokenKey, "stored-" + std::to_string(round));
      started = 0;
      std::thread other([&] {
        ++started;
        while (started < 2) {
        }
        if (c.secondLoads) {
          keychain->load();
        } else {
          keychain->save(tokenKey, second);
        }
      });
      ++started;
      while (started < 2) {
      }
      keychain->save(tokenKey, first);
      other.join();
      ASSERT_TRUE(keychain->flush(std::chrono::seconds(60)));
      const std::optional<std::string> inMemory = keychain->read(tokenKey);
      const std::optional<std::string> inStore = store->lookup(service, tokenKey);
      const bool asked = inMemory == first || (!c.secondLoads && inMemory == second);
      if (inMemory != inStore || !asked) {
        ++differences;
        ADD_FAILURE() << "round " << round << ": memory " << inMemory.value_or("none") << ", store "
                      << inStore.value_or("none");
      }
    }
  }
}

// Over gnome-keyring on the headless wrapper's bus. Other tests share the keyring and may run at
// the same time, so the accounts are this process's own and are removed afterwards.
class KeychainSecretServiceTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const std::string& account : accounts_) keychain_->remove(account);
    EXPECT_TRUE(keychain_->flush(std::chrono::seconds(60)));
  }

  std::string account(const char* name) {
    static std::atomic<int> counter{0};
    return accounts_.emplace_back(std::string("com.pelk.desktop.test.") + name + "-" + std::to_string(getpid()) + "-" +
                                  std::to_string(counter++));
  }

  std::shared_ptr<KeychainService> keychain_ =
      std::make_shared<KeychainService>(service, std::make_shared<desktop::LibsecretStore>());

 private:
  std::vector<std::string> accounts_;
};

TEST_F(KeychainSecretServiceTest, WhatOneRunSavesTheNextLoads) {
  const std::string token = account("authToken");
  const std::string name = account("displayName");
  const std::string empty = account("empty");
  test::LogCapture capture;

  EXPECT_TRUE(keychain_->save(token, "token-1"));
  EXPECT_TRUE(keychain_->save(token, "token-2"));
  EXPECT_TRUE(keychain_->save(name, nonASCII));
  EXPECT_TRUE(keychain_->save(empty, ""));
  EXPECT_TRUE(keychain_->remove(empty));
  EXPECT_TRUE(keychain_->remove(empty));
  ASSERT_TRUE(keychain_->flush(std::chrono::seconds(60)));

  const auto next = std::make_shared<KeychainService>(service, std::make_shared<desktop::LibsecretStore>());
  EXPECT_EQ(test::runMain([&]() -> core::awaitable<Loaded> { co_return co_await next->loaded(); }).kind,
            Loaded::Kind::loaded);
  EXPECT_EQ(next->read(token), "token-2");
  EXPECT_EQ(next->read(name), nonASCII);
  EXPECT_EQ(next->read(empty), std::nullopt);

  // Nothing went wrong, so nothing was logged (a missing item is no error).
  EXPECT_THAT(capture.messages("Keychain"), IsEmpty());
}

}  // namespace
