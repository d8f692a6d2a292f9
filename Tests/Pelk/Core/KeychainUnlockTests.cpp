// The keychain's unlock: one question at a time. Unlocks asked while one is under way share its
// outcome, by purpose; the store is a double whose questions stay open until the test answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Pelk/Core/KeychainService.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/GlobalExecutor.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"
#include "Platform/Core/TaskContinuation.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/ManualClock.h"
#include "Tests/Support/RunMain.h"
#include "Tests/Support/Services/InMemorySecretStore.h"

namespace pelk::test {
namespace {

using desktop::SecretStore;
using Outcome = SecretStore::UnlockOutcome;
using Purpose = SecretStore::UnlockPurpose;
using ::testing::ElementsAre;

// A store whose every unlock is a question left open until answer() (or fail()) ends the oldest
// one. Lists the purpose of each unlock asked of it. Given a clock (lookFirstOn), an unlock first
// finds out what needs asking, for a second of that clock, before it asks: a wait that ends at
// the calling task's cancellation, as a store may let it before the user is asked. Main thread
// only.
class QuestionStore final : public SecretStore {
 public:
  void lookFirstOn(std::shared_ptr<core::Clock> clock) { lookingClock_ = std::move(clock); }

  Status store(std::string_view service, std::string_view account, std::string_view secret) override {
    return items_.store(service, account, secret);
  }
  std::optional<std::string> lookup(std::string_view service, std::string_view account) override {
    return items_.lookup(service, account);
  }
  Status clear(std::string_view service, std::string_view account) override { return items_.clear(service, account); }
  Items loadAll(std::string_view service) override { return items_.loadAll(service); }
  core::awaitable<Outcome> unlockDefaultCollection(std::string, Purpose purpose) override {
    if (lookingClock_) {
      const std::shared_ptr<core::Clock> clock = lookingClock_;
      co_await clock->sleep(std::chrono::seconds(1));
    }
    asked.push_back(purpose);
    auto ask = [this](core::TaskContinuation<Outcome> continuation) { open_.push_back(std::move(continuation)); };
    co_return co_await core::withContinuation<Outcome>(std::move(ask));
  }
  std::unique_ptr<Watch> watchService(std::function<void()> appeared) override {
    return items_.watchService(std::move(appeared));
  }
  void setPromptingAllowed(bool allowed) override { items_.setPromptingAllowed(allowed); }
  bool isPromptingAllowed() const override { return items_.isPromptingAllowed(); }

  std::size_t openQuestions() const { return open_.size(); }
  void answer(Outcome outcome) { take().resume(std::move(outcome)); }
  void fail(const char* what) { take().resumeThrowing(std::make_exception_ptr(std::runtime_error(what))); }

  std::vector<Purpose> asked;

 private:
  core::TaskContinuation<Outcome> take() {
    EXPECT_FALSE(open_.empty()) << "no question is open";
    core::TaskContinuation<Outcome> oldest = std::move(open_.front());
    open_.erase(open_.begin());
    return oldest;
  }

  InMemorySecretStore items_;
  std::vector<core::TaskContinuation<Outcome>> open_;
  std::shared_ptr<core::Clock> lookingClock_;
};

class KeychainUnlockTest : public ::testing::Test {
 protected:
  // An unlock under way in a task of its own; its outcome (or what it threw) once it ended.
  struct Unlock {
    std::optional<Outcome> outcome;
    std::optional<std::string> thrown;
  };
  std::shared_ptr<Unlock> start(Purpose purpose) {
    auto unlock = std::make_shared<Unlock>();
    lastTask_ = core::spawn(core::mainExecutor(), [keychain = keychain_, purpose, unlock]() -> core::awaitable<void> {
      try {
        unlock->outcome = co_await keychain->unlock(purpose);
      } catch (const std::exception& error) {
        unlock->thrown = error.what();
      }
    });
    drainMain();
    return unlock;
  }

  std::shared_ptr<QuestionStore> store_ = std::make_shared<QuestionStore>();
  std::shared_ptr<KeychainService> keychain_ =
      std::make_shared<KeychainService>("com.pelk.desktop", store_, std::make_shared<ManualClock>(), core::mainExecutor());
  // The task of the newest start().
  std::optional<core::Task<void>> lastTask_;
};

// Asked while a save's question is open, a save or a read waits for the user's answer to it, and
// takes that answer, whatever it is; nothing more is asked.
TEST_F(KeychainUnlockTest, UnlocksAskedWhileASavesQuestionIsOpenTakeItsAnswer) {
  for (const Outcome& answer : {Outcome::unlocked(), Outcome::dismissed(), Outcome::failed("no"), Outcome::noAnswer()}) {
    SCOPED_TRACE(static_cast<int>(answer.kind));
    store_->asked.clear();
    const auto first = start(Purpose::save);
    const auto second = start(Purpose::save);
    const auto read = start(Purpose::read);
    EXPECT_THAT(store_->asked, ElementsAre(Purpose::save));
    EXPECT_FALSE(second->outcome || read->outcome);

    store_->answer(answer);
    drainMain();
    EXPECT_EQ(first->outcome, answer);
    EXPECT_EQ(second->outcome, answer);
    EXPECT_EQ(read->outcome, answer);
    EXPECT_EQ(store_->openQuestions(), 0u);
    EXPECT_THAT(store_->asked, ElementsAre(Purpose::save));
  }
}

// A read's unlock never makes a missing collection, so a save asked while it runs cannot take its
// "unlocked": it waits, then asks for itself (once for all the saves that waited). A read's
// question the user refused is the save's question too: the refusal stands for it, unasked.
TEST_F(KeychainUnlockTest, SavesAskedWhileAReadsQuestionIsOpenAskOnceAfterItUnlessItWasRefused) {
  struct Case {
    const char* name;
    Outcome readAnswer;
    std::vector<Purpose> asked;
    Outcome savesGet;
  };
  const std::vector<Case> cases{
      {"unlocked", Outcome::unlocked(), {Purpose::read, Purpose::save}, Outcome::dismissed()},
      {"no answer", Outcome::noAnswer(), {Purpose::read, Purpose::save}, Outcome::dismissed()},
      {"dismissed", Outcome::dismissed(), {Purpose::read}, Outcome::dismissed()},
      {"failed", Outcome::failed("no"), {Purpose::read}, Outcome::failed("no")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_->asked.clear();
    const auto read = start(Purpose::read);
    const auto otherRead = start(Purpose::read);
    const auto save = start(Purpose::save);
    const auto otherSave = start(Purpose::save);
    EXPECT_THAT(store_->asked, ElementsAre(Purpose::read));

    store_->answer(c.readAnswer);
    drainMain();
    EXPECT_EQ(read->outcome, c.readAnswer);
    EXPECT_EQ(otherRead->outcome, c.readAnswer);
    EXPECT_EQ(store_->asked, c.asked);
    const bool savesAsk = c.asked.size() == 2;
    if (savesAsk) {
      // A read asked while the saves' question is open joins it.
      const auto lateRead = start(Purpose::read);
      EXPECT_EQ(store_->asked, c.asked);
      store_->answer(c.savesGet);
      drainMain();
      EXPECT_EQ(lateRead->outcome, c.savesGet);
    }
    EXPECT_EQ(save->outcome, c.savesGet);
    EXPECT_EQ(otherSave->outcome, c.savesGet);
    EXPECT_EQ(store_->openQuestions(), 0u);
  }
}

// Once an unlock has ended, the next one asks again, whatever the answer was: a sign-in after a
// dismissed one asks the user once more, as it always did.
TEST_F(KeychainUnlockTest, AnUnlockAskedAfterTheLastOneEndedAsksAgain) {
  const auto first = start(Purpose::save);
  store_->answer(Outcome::dismissed());
  drainMain();
  ASSERT_EQ(first->outcome, Outcome::dismissed());

  const auto second = start(Purpose::save);
  EXPECT_THAT(store_->asked, ElementsAre(Purpose::save, Purpose::save));
  store_->answer(Outcome::unlocked());
  drainMain();
  EXPECT_EQ(second->outcome, Outcome::unlocked());
}

// What the store's unlock throws reaches every caller that shared it, and a save waiting behind
// a read that threw asks for itself.
TEST_F(KeychainUnlockTest, WhatTheStoreThrowsReachesEveryoneSharingTheUnlock) {
  const auto save = start(Purpose::save);
  const auto read = start(Purpose::read);
  store_->fail("the store broke");
  drainMain();
  EXPECT_EQ(save->thrown, "the store broke");
  EXPECT_EQ(read->thrown, "the store broke");

  const auto firstRead = start(Purpose::read);
  const auto waitingSave = start(Purpose::save);
  store_->fail("the store broke again");
  drainMain();
  EXPECT_EQ(firstRead->thrown, "the store broke again");
  EXPECT_THAT(store_->asked, ElementsAre(Purpose::save, Purpose::read, Purpose::save));
  store_->answer(Outcome::unlocked());
  drainMain();
  EXPECT_EQ(waitingSave->outcome, Outcome::unlocked());
}

// The unlock is asked for everyone sharing it: the cancellation of the caller whose call asked
// it, which the store may honour until the user is asked, ends it for nobody. That caller, too,
// takes the user's answer, as from a store's question after the cancellation.
TEST_F(KeychainUnlockTest, TheCancellationOfTheCallerThatAskedEndsTheUnlockForNobody) {
  const auto clock = std::make_shared<ManualClock>();
  store_->lookFirstOn(clock);
  const auto first = start(Purpose::save);
  const core::Task<void> firstTask = *lastTask_;
  const auto second = start(Purpose::read);
  firstTask.cancel();
  drainMain();
  EXPECT_FALSE(first->thrown || second->thrown) << first->thrown.value_or(second->thrown.value_or(""));

  runMain([clock]() -> core::awaitable<void> { co_await clock->advance(std::chrono::seconds(1)); });
  drainMain();
  ASSERT_EQ(store_->openQuestions(), 1u);
  EXPECT_THAT(store_->asked, ElementsAre(Purpose::save));
  store_->answer(Outcome::unlocked());
  drainMain();
  EXPECT_EQ(first->outcome, Outcome::unlocked());
  EXPECT_EQ(second->outcome, Outcome::unlocked());
}

// A caller on another thread shares the question too, and goes on there: on its own executor,
// not on the main thread where the question was asked and answered.
TEST_F(KeychainUnlockTest, ACallerOnAPoolThreadSharesTheQuestionAndGoesOnThere) {
  struct Elsewhere {
    std::optional<Outcome> outcome;
    bool onMainThread = true;
    bool ended = false;  // main thread only
  };
  const auto elsewhere = std::make_shared<Elsewhere>();
  core::spawn(core::globalExecutor(), [keychain = keychain_, elsewhere]() -> core::awaitable<void> {
    elsewhere->outcome = co_await keychain->unlock(Purpose::save);
    elsewhere->onMainThread = core::MainExecutor::isCurrent();
    core::MainExecutor::enqueue([elsewhere] { elsewhere->ended = true; });
  });
  // Once the question is open, the pool's caller has made the turn that the main thread's joins.
  ASSERT_TRUE(iterateMainUntil([&] { return store_->openQuestions() == 1; }));
  const auto read = start(Purpose::read);
  store_->answer(Outcome::unlocked());
  ASSERT_TRUE(iterateMainUntil([&] { return elsewhere->ended && read->outcome; }));
  EXPECT_EQ(elsewhere->outcome, Outcome::unlocked());
  EXPECT_FALSE(elsewhere->onMainThread);
  EXPECT_EQ(read->outcome, Outcome::unlocked());
  EXPECT_THAT(store_->asked, ElementsAre(Purpose::save));
}

}  // namespace
}  // namespace pelk::test
