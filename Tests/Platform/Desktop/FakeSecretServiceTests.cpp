// LibsecretStore against a Secret Service that misbehaves in ways gnome-keyring cannot be made to
// on cue: it leaves the bus in the middle of a load, or one of its messages goes unanswered.
// FakeSecretService takes the service's name, so the keyring is ended for each test and started
// again after it: these run only in a keyring of their own (PELK_OWN_KEYRING=1, see
// CMakeLists.txt) and skip themselves anywhere else.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Core/GLibOwners.h"
#include "Platform/Core/Task.h"
#include "Platform/Desktop/LibsecretStore.h"
#include "Platform/Desktop/PromptGatedSecretService.h"
#include "Platform/Desktop/ServicePrompt.h"
#include "Tests/Fakes/FakeSecretService.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/RunMain.h"
#include "Tests/Support/Services/FakeInKeyringsPlaceTest.h"

namespace pelk::test {
namespace {

using desktop::LibsecretStore;
using desktop::SecretStore;
using fakes::FakeSecretService;

constexpr const char* service = "com.pelk.desktop";

FakeSecretService::Item item(const std::string& account, const std::string& secret) {
  return {{{"xdg:schema", LibsecretStore::schemaName}, {"service", service}, {"account", account}}, secret};
}

// Polls `condition` from a test thread while other threads work, for up to 20 s (a guard, not a
// timing check). Whether it became true.
template <class Condition>
bool waitFor(Condition condition) {
  for (int tries = 0; tries < 2000; ++tries) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// A change made on a thread of its own, as the keychain's thread makes it, while the test plays the
// service's user: a store, or any other. join() before reading `status`.
class BackgroundChange {
 public:
  explicit BackgroundChange(std::function<SecretStore::Status()> change)
      : thread_([this, change = std::move(change)] {
          status = change();
          done = true;
        }) {}
  BackgroundChange(LibsecretStore& store, std::string account, std::string secret)
      : BackgroundChange([&store, account = std::move(account), secret = std::move(secret)] {
          return store.store(service, account, secret);
        }) {}
  ~BackgroundChange() {
    if (thread_.joinable()) thread_.join();
  }
  BackgroundChange(const BackgroundChange&) = delete;
  BackgroundChange& operator=(const BackgroundChange&) = delete;
  void join() { thread_.join(); }

  std::atomic<bool> done{false};
  SecretStore::Status status;

 private:
  std::thread thread_;
};

class FakeSecretServiceTest : public FakeInKeyringsPlaceTest {
 protected:
  // Short enough for a silent step to end soon, long enough for a step that is answered on a
  // loaded machine (opening the client takes a few messages).
  LibsecretStore store_{std::chrono::milliseconds(2000)};
};

// The fake answers a load as gnome-keyring does: what the faults below change is all that differs.
TEST_F(FakeSecretServiceTest, ALoadGivesTheItemsOfTheService) {
  serve({.items = {item("token", "t-1"), item("email", "ada@example.com")}});

  const SecretStore::Items items = store_.loadAll(service);

  ASSERT_EQ(items.kind, SecretStore::Items::Kind::loaded) << items.message;
  EXPECT_EQ(items.values, (decltype(items.values){{"email", "ada@example.com"}, {"token", "t-1"}}));
}

// The service answers the search, then leaves the bus (it exited, or a new daemon is starting):
// every item read then fails as it would for an item deleted meanwhile. Taking that for deletions
// would load no session at all and sign the user out; the load did not get an answer.
TEST_F(FakeSecretServiceTest, ALoadWhoseServiceLeavesTheBusAfterTheSearchGetsNoAnswer) {
  const FakeSecretService& fake =
      serve({.items = {item("token", "t-1"), item("email", "ada@example.com")}, .leaveAfterSearch = true});

  const SecretStore::Items items = store_.loadAll(service);

  EXPECT_EQ(fake.searches(), 1);
  EXPECT_EQ(items.kind, SecretStore::Items::Kind::noAnswer) << items.values.size() << " item(s) loaded";
}

// The service lists an item in every search but answers each read of it that there is no such
// item. It answers every message, so this is no silence: a load that reported no answer would be
// asked again for ever (with a longer bound each time), and the application would never leave
// its loading screen. It is the service's answer, a failure, and one that repeats.
TEST_F(FakeSecretServiceTest, AnItemTheServiceListsButNeverHandsOutMakesTheLoadFailNotGoUnanswered) {
  serve({.items = {item("token", "t-1"), item("email", "ada@example.com")},
         .failure = FakeSecretService::Failure{"org.freedesktop.Secret.Item", "GetSecret", 1000,
                                               "org.freedesktop.Secret.Error.NoSuchObject", "No such item"}});

  for (int load = 0; load < 3; ++load) {
    const SecretStore::Items items = store_.loadAll(service);
    EXPECT_EQ(items.kind, SecretStore::Items::Kind::failure) << "load " << load;
  }
}

// Without a Secret Service on the bus nothing can be reached: every call fails at once, which is
// an answer (the bus's), not a silence; once a service comes, the same store works.
TEST_F(FakeSecretServiceTest, WithoutAServiceOnTheBusCallsFailAndWorkOnceOneComes) {
  EXPECT_EQ(store_.store(service, "token", "t-2").kind, SecretStore::Status::Kind::failure);
  EXPECT_EQ(store_.clear(service, "token").kind, SecretStore::Status::Kind::failure);
  EXPECT_EQ(store_.lookup(service, "token"), std::nullopt);
  const SecretStore::Items items = store_.loadAll(service);
  EXPECT_EQ(items.kind, SecretStore::Items::Kind::failure);
  EXPECT_NE(items.message, "");
  EXPECT_EQ(runMain([&]() -> core::awaitable<SecretStore::UnlockOutcome> {
              co_return co_await store_.unlockDefaultCollection(service, desktop::SecretStore::UnlockPurpose::read);
            }).kind,
            SecretStore::UnlockOutcome::Kind::failed);

  serve({.items = {item("token", "t-1")}});
  EXPECT_EQ(store_.lookup(service, "token"), "t-1");
  EXPECT_EQ(store_.loadAll(service), SecretStore::Items::loaded({{"token", "t-1"}}));
}

// The service answers a step of a load with an error, once: that load failed with the service's
// message (the keychain asks again a few times), and the next one loads.
struct ErringStep {
  const char* name;
  FakeSecretService::Failure failure;
};

class FakeSecretServiceErringTest : public FakeSecretServiceTest, public ::testing::WithParamInterface<ErringStep> {};

TEST_P(FakeSecretServiceErringTest, ALoadAnsweredWithAnErrorFailsAndTheNextLoads) {
  serve({.items = {item("token", "t-1")}, .failure = GetParam().failure});

  const SecretStore::Items failed = store_.loadAll(service);
  const SecretStore::Items loaded = store_.loadAll(service);

  EXPECT_EQ(failed.kind, SecretStore::Items::Kind::failure);
  EXPECT_EQ(failed.message, "The fake Secret Service fails");
  EXPECT_EQ(loaded, SecretStore::Items::loaded({{"token", "t-1"}}));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FakeSecretServiceErringTest,
    ::testing::Values(ErringStep{"ReadAlias", {"org.freedesktop.Secret.Service", "ReadAlias"}},
                      ErringStep{"SearchItems", {"org.freedesktop.Secret.Service", "SearchItems"}},
                      ErringStep{"GetSecret", {"org.freedesktop.Secret.Item", "GetSecret"}},
                      ErringStep{"ServiceUnknown",
                                 {"org.freedesktop.Secret.Service", "SearchItems", 1,
                                  "org.freedesktop.DBus.Error.ServiceUnknown", "The fake Secret Service fails"}}),
    [](const ::testing::TestParamInfo<ErringStep>& info) { return std::string(info.param.name); });

// A step of the unlock before the user is asked goes unanswered: the service said the collection
// is locked, then went silent. That is no answer, which the application asks again, not a failure,
// which signs the user out although nobody was asked anything.
struct SilentStep {
  const char* name;
  FakeSecretService::Silence silence;
};

class FakeSecretServiceUnlockTest : public FakeSecretServiceTest, public ::testing::WithParamInterface<SilentStep> {};

TEST_P(FakeSecretServiceUnlockTest, AnUnlockStepThatGetsNoAnswerIsNoAnswer) {
  // The first read of each (for the lock state) is answered, the unlock's own is not.
  const FakeSecretService& fake = serve({.collectionLocked = true, .silence = GetParam().silence});

  const SecretStore::UnlockOutcome outcome = runMain([&]() -> core::awaitable<SecretStore::UnlockOutcome> {
    co_return co_await store_.unlockDefaultCollection(service, desktop::SecretStore::UnlockPurpose::read);
  });

  EXPECT_EQ(fake.silenced(), 1);
  EXPECT_EQ(outcome, SecretStore::UnlockOutcome::noAnswer());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FakeSecretServiceUnlockTest,
    ::testing::Values(SilentStep{"CollectionProperties", {"org.freedesktop.Secret.Collection", "GetAll", 1}},
                      SilentStep{"ReadAlias", {"org.freedesktop.Secret.Service", "ReadAlias", 1}}),
    [](const ::testing::TestParamInfo<SilentStep>& info) { return std::string(info.param.name); });

// A provider that confirms every item it creates with a prompt (KeePassXC does, showing nothing):
// the application's store, which never asks the user during a change, performs it while the
// collection is unlocked, and the item is kept. A dismissed confirmation, or one withdrawn because
// the collection is locked (the prompt would be an unlock), is a failure, never a success for an
// item the service did not keep.
TEST_F(FakeSecretServiceTest, AChangeTheServiceConfirmsWithAPromptIsMadeOnlyWhenItIsKept) {
  struct Case {
    const char* name;
    bool collectionLocked;
    FakeSecretService::PromptEnd end;
    SecretStore::Status::Kind status;
    int shown;
    std::vector<std::string> created;
  };
  using End = FakeSecretService::PromptEnd;
  using Kind = SecretStore::Status::Kind;
  for (const Case& c : {Case{"confirmed", false, End::completed, Kind::success, 1, {"t-2"}},
                        Case{"dismissed", false, End::dismissed, Kind::failure, 1, {}},
                        Case{"into a locked collection", true, End::completed, Kind::failure, 0, {}}}) {
    SCOPED_TRACE(c.name);
    fake_.reset();
    const FakeSecretService& fake =
        serve({.collectionLocked = c.collectionLocked, .creationPrompts = true, .promptEnd = c.end});
    store_.setPromptingAllowed(false);

    EXPECT_EQ(store_.store(service, "token", "t-2").kind, c.status);
    EXPECT_EQ(fake.promptsShown(), c.shown);
    EXPECT_EQ(fake.created(), c.created);
    EXPECT_EQ(fake.collectionLocked(), c.collectionLocked) << "a background change unlocked the collection";
  }
}

// A question the service puts during a change (KeePassXC's access request, its delete
// confirmation) is the user's to answer, and is waited for well past the step's bound. Answered
// yes, the change is made; no, it fails, and the same change is not asked again until an unlock
// for a save (a sign-in); taken back at a quit, it fails and the service is told.
TEST_F(FakeSecretServiceTest, AChangesQuestionIsWaitedForPastTheStepsBound) {
  enum class End { allowed, declined, withdrawnAtQuit };
  struct Case {
    const char* name;
    End end;
    SecretStore::Status::Kind status;
    std::vector<std::string> created;
  };
  using Kind = SecretStore::Status::Kind;
  // Short, but a step the fake answers at once still meets it on a loaded machine.
  constexpr std::chrono::milliseconds bound{1500};
  for (const Case& c : {Case{"allowed", End::allowed, Kind::success, {"t-2"}},
                        Case{"declined", End::declined, Kind::failure, {}},
                        Case{"withdrawn at quit", End::withdrawnAtQuit, Kind::failure, {}}}) {
    SCOPED_TRACE(c.name);
    fake_.reset();
    FakeSecretService& fake = serve({.creationPrompts = true, .promptEnd = FakeSecretService::PromptEnd::leftOpen});
    LibsecretStore store{bound};
    store.setPromptingAllowed(false);

    BackgroundChange saving(store, "token", "t-2");
    for (int tries = 0; tries < 6000 && !fake.promptOpen() && !saving.done; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(fake.promptOpen()) << "the change asked no question";
    std::this_thread::sleep_for(bound * 2);
    EXPECT_FALSE(saving.done) << "the change ended while its question was open";
    if (c.end == End::withdrawnAtQuit) {
      store.withdrawQuestions();
    } else {
      fake.answerOpenPrompt(c.end == End::declined);
    }
    saving.join();

    EXPECT_EQ(saving.status.kind, c.status);
    EXPECT_EQ(fake.created(), c.created);
    EXPECT_EQ(fake.promptsShown(), 1);
    EXPECT_EQ(fake.promptsWithdrawn(), c.end == End::withdrawnAtQuit ? 1 : 0);
    if (c.end == End::declined) {
      EXPECT_EQ(store.store(service, "token", "t-3").kind, Kind::failure);
      EXPECT_EQ(fake.promptsShown(), 1) << "a declined change asked again";
      runMain([&]() -> core::awaitable<SecretStore::UnlockOutcome> {
        co_return co_await store.unlockDefaultCollection(service, SecretStore::UnlockPurpose::save);
      });
      BackgroundChange asking(store, "token", "t-4");
      for (int tries = 0; tries < 6000 && fake.promptsShown() < 2; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      EXPECT_EQ(fake.promptsShown(), 2) << "a sign-in did not let the change ask again";
      fake.answerOpenPrompt(false);
      asking.join();
      EXPECT_EQ(fake.created(), std::vector<std::string>{"t-4"});
    }
    if (c.end == End::withdrawnAtQuit) {
      EXPECT_EQ(store.store(service, "token", "t-3").kind, Kind::failure);
      EXPECT_EQ(fake.promptsShown(), 1) << "a question was put after the quit took them back";
    }
  }
}

// A question still open from before a sign-in, declined after it: the refusal was of the earlier
// session's change. The sign-in's unlock let every change ask afresh, and the new session's save
// asks its own question rather than failing unasked for the rest of the session.
TEST_F(FakeSecretServiceTest, AQuestionDeclinedAfterASignInDoesNotSilenceTheNewSessionsChanges) {
  FakeSecretService& fake = serve({.creationPrompts = true, .promptEnd = FakeSecretService::PromptEnd::leftOpen});
  LibsecretStore store{std::chrono::milliseconds(2000)};
  store.setPromptingAllowed(false);

  BackgroundChange earlier(store, "token", "t-1");
  ASSERT_TRUE(waitFor([&] { return fake.promptOpen(); })) << "the change asked no question";
  runMain([&]() -> core::awaitable<SecretStore::UnlockOutcome> {
    co_return co_await store.unlockDefaultCollection(service, SecretStore::UnlockPurpose::save);
  });
  fake.answerOpenPrompt(true);
  earlier.join();
  EXPECT_EQ(earlier.status.kind, SecretStore::Status::Kind::failure);

  BackgroundChange asking(store, "token", "t-2");
  EXPECT_TRUE(waitFor([&] { return fake.promptsShown() == 2 || asking.done; }));
  EXPECT_EQ(fake.promptsShown(), 2) << "the new session's save was refused unasked";
  fake.answerOpenPrompt(false);
  asking.join();
  EXPECT_EQ(fake.created(), std::vector<std::string>{"t-2"});
}

// The two changes, each of an item the service has a question for when it is served with
// `questionsForChanges`: saving a new item (CreateItem), and removing the item "token"
// (Item.Delete); `made` tells whether the service made the change.
struct Change {
  const char* name;
  SecretStore::Status (*make)(LibsecretStore& store);
  bool (*made)(const FakeSecretService& fake);
};
constexpr Change changes[] = {
    {"store", [](LibsecretStore& store) { return store.store(service, "email", "ada@example.com"); },
     [](const FakeSecretService& fake) { return fake.created() == std::vector<std::string>{"ada@example.com"}; }},
    {"clear", [](LibsecretStore& store) { return store.clear(service, "token"); },
     [](const FakeSecretService&) {
       return !LibsecretStore(std::chrono::milliseconds(2000)).lookup(service, "token");
     }}};

FakeSecretService::Options questionsForChanges(FakeSecretService::Options options) {
  options.items = {item("token", "t-1")};
  options.creationPrompts = true;
  options.deletionPrompts = true;
  return options;
}

// The service is replaced in the middle of a change (a new daemon takes its name once its search
// is answered), and the new one dismisses the change's question at once (that "no" is no user's):
// the change is made again with a new client. When the new service fails that attempt at its
// first step (it is still opening its database), the change failed with that error, not as
// declined: nothing is remembered, and the item's next change asks.
TEST_F(FakeSecretServiceTest, AChangeRetriedForAReplacedServiceHasTheRetrysOutcome) {
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    fake_.reset();
    serve(questionsForChanges({.leaveAfterSearch = true}));
    const FakeSecretService replaced(
        questionsForChanges({.promptEnd = FakeSecretService::PromptEnd::dismissed,
                             .queueForName = true,
                             .failure = FakeSecretService::Failure{"org.freedesktop.Secret.Service", "OpenSession"}}));
    LibsecretStore store{std::chrono::milliseconds(2000)};
    store.setPromptingAllowed(false);

    const SecretStore::Status retried = change.make(store);
    EXPECT_EQ(replaced.promptsShown(), 1);
    EXPECT_EQ(retried.kind, SecretStore::Status::Kind::failure);
    EXPECT_NE(retried.code, G_IO_ERROR_CANCELLED) << "the retry's failure was reported as the user's refusal";
    change.make(store);
    EXPECT_EQ(replaced.promptsShown(), 2) << "the item's next change was refused unasked";
  }
}

// The service goes silent while a change's question waits for the lock state of the collection
// (a busy disk, a daemon being swapped in): the change got no answer, which the keychain asks
// again, not "the collection is locked", which it leaves until the next load.
TEST_F(FakeSecretServiceTest, AChangeWhoseLockStateGetsNoAnswerGetsNoAnswer) {
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    fake_.reset();
    const FakeSecretService& fake =
        serve(questionsForChanges({.silence = FakeSecretService::Silence{"org.freedesktop.Secret.Collection", "Get"}}));
    LibsecretStore store{std::chrono::milliseconds(2000)};
    store.setPromptingAllowed(false);

    EXPECT_EQ(change.make(store), SecretStore::Status::noAnswer());
    EXPECT_EQ(fake.silenced(), 1);
    EXPECT_EQ(fake.promptsShown(), 0);
  }
}

// The user says yes just as a quit takes the question back: the service acted on the answer
// before it took in the withdrawal, so the change was made, and is reported so.
TEST_F(FakeSecretServiceTest, AChangeAllowedAsItsQuestionIsTakenBackIsMade) {
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    fake_.reset();
    const FakeSecretService& fake =
        serve(questionsForChanges({.promptEnd = FakeSecretService::PromptEnd::allowedAsWithdrawn}));
    LibsecretStore store{std::chrono::milliseconds(2000)};
    store.setPromptingAllowed(false);

    BackgroundChange changing([&] { return change.make(store); });
    ASSERT_TRUE(waitFor([&] { return fake.promptOpen() || changing.done; }));
    store.withdrawQuestions();
    changing.join();

    EXPECT_EQ(fake.promptsWithdrawn(), 1);
    EXPECT_TRUE(change.made(fake));
    EXPECT_EQ(changing.status, SecretStore::Status::success());
  }
}

// A declined question silences only the change of its own item: the same item's next change
// fails unasked, but an item of another account, or of another service with the same account
// name, is a question the user has not answered yet.
TEST_F(FakeSecretServiceTest, ADeclinedQuestionSilencesOnlyItsOwnItemsChanges) {
  const FakeSecretService& fake =
      serve({.creationPrompts = true, .promptEnd = FakeSecretService::PromptEnd::dismissed});
  LibsecretStore store{std::chrono::milliseconds(2000)};
  store.setPromptingAllowed(false);
  using Kind = SecretStore::Status::Kind;

  EXPECT_EQ(store.store(service, "token", "t-1").kind, Kind::failure);
  EXPECT_EQ(fake.promptsShown(), 1);
  EXPECT_EQ(store.store(service, "token", "t-2").kind, Kind::failure);
  EXPECT_EQ(fake.promptsShown(), 1) << "a declined change asked again";
  EXPECT_EQ(store.store(service, "email", "ada@example.com").kind, Kind::failure);
  EXPECT_EQ(fake.promptsShown(), 2) << "another account's change was refused unasked";
  EXPECT_EQ(store.store("com.pelk.other", "token", "t-3").kind, Kind::failure);
  EXPECT_EQ(fake.promptsShown(), 3) << "another service's change was refused unasked";
}

// Only the service's own answer to the change's own question ends it: a Completed signal saying
// "done" that another connection on the bus sends for the question's path, or that the service
// sends for another of its prompts, is not the user's yes. The user then declines, and the change
// fails, nothing made, rather than being reported as made.
TEST_F(FakeSecretServiceTest, AChangesQuestionIsAnsweredOnlyByItsOwnCompletion) {
  struct Case {
    const char* name;
    bool fromAnotherConnection;
    std::string path;
  };
  for (const Case& c : {Case{"another sender, the question's path", true, FakeSecretService::promptObjectPath()},
                        Case{"the service, another prompt's path", false, "/org/freedesktop/secrets/prompt/p2"}}) {
    SCOPED_TRACE(c.name);
    fake_.reset();
    FakeSecretService& fake = serve({.creationPrompts = true, .promptEnd = FakeSecretService::PromptEnd::leftOpen});
    LibsecretStore store{std::chrono::milliseconds(2000)};
    store.setPromptingAllowed(false);

    BackgroundChange saving(store, "token", "t-2");
    ASSERT_TRUE(waitFor([&] { return fake.promptOpen() || saving.done; })) << "the change asked no question";
    ASSERT_TRUE(fake.promptOpen());
    fake.sendStrayCompletion(c.path, c.fromAnotherConnection);
    fake.answerOpenPrompt(true);
    saving.join();

    EXPECT_EQ(saving.status.kind, SecretStore::Status::Kind::failure);
    EXPECT_EQ(fake.created(), std::vector<std::string>{});
  }
}

// A service that names as the change's question an object that is no prompt, or answers the
// question "done" with a result of the wrong type, has made nothing; one whose Completed signal
// carries arguments of the wrong types has ended its question all the same. Either way the change
// ends at once as a failure, neither made nor waiting, unbounded, for an answer that has come.
TEST_F(FakeSecretServiceTest, AChangesQuestionThatIsNoPromptOrAnsweredWithTheWrongTypeFailsTheChange) {
  struct Case {
    const char* name;
    FakeSecretService::PromptEnd end;
    std::string promptsAt;
    int shown;
  };
  using End = FakeSecretService::PromptEnd;
  for (const Case& c : {Case{"no prompt there", End::completed, "/org/freedesktop/secrets/collection/login", 0},
                        Case{"answered with the wrong type", End::completedWithWrongResult, "", 1},
                        Case{"Completed with wrong arguments", End::completedMalformed, "", 1}}) {
    SCOPED_TRACE(c.name);
    fake_.reset();
    FakeSecretService& fake = serve({.creationPrompts = true, .promptEnd = c.end, .promptsAt = c.promptsAt});
    LibsecretStore store{std::chrono::milliseconds(2000)};
    store.setPromptingAllowed(false);

    BackgroundChange saving(store, "token", "t-2");
    const bool ended = waitFor([&] { return saving.done.load(); });
    // Only to end the test: the quit's withdrawal ends a change that still waits.
    if (!ended) store.withdrawQuestions();
    saving.join();
    EXPECT_TRUE(ended) << "the change still waited for an answer";
    EXPECT_EQ(fake.promptsShown(), c.shown);
    EXPECT_EQ(fake.promptsWithdrawn(), 0);
    EXPECT_EQ(saving.status.kind, SecretStore::Status::Kind::failure);
    EXPECT_EQ(fake.created(), std::vector<std::string>{});
  }
}

// A provider that hands a client it has not allowed yet the items locked, in an unlocked
// collection (KeePassXC with "confirm access" on): the load says locked rather than "nothing
// stored", and the unlock asks for the items, as it would for a locked collection. Allowed, the
// next load reads them; dismissed, the unlock says so.
TEST_F(FakeSecretServiceTest, ItemsHandedOutLockedAreLockedForTheLoadAndUnlockedByAsking) {
  struct Case {
    const char* name;
    FakeSecretService::PromptEnd end;
    SecretStore::UnlockOutcome outcome;
  };
  using End = FakeSecretService::PromptEnd;
  for (const Case& c : {Case{"allowed", End::completed, SecretStore::UnlockOutcome::unlocked()},
                        Case{"denied", End::dismissed, SecretStore::UnlockOutcome::dismissed()}}) {
    SCOPED_TRACE(c.name);
    fake_.reset();
    const FakeSecretService& fake = serve({.items = {item("token", "t-1")}, .itemsLocked = true, .promptEnd = c.end});
    store_.setPromptingAllowed(false);

    EXPECT_EQ(store_.loadAll(service).kind, SecretStore::Items::Kind::locked);
    const SecretStore::UnlockOutcome outcome = runMain([&]() -> core::awaitable<SecretStore::UnlockOutcome> {
      co_return co_await store_.unlockDefaultCollection(service, desktop::SecretStore::UnlockPurpose::read);
    });

    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(fake.promptsShown(), 1);
    EXPECT_EQ(store_.loadAll(service).kind, c.outcome.kind == SecretStore::UnlockOutcome::Kind::unlocked
                                                ? SecretStore::Items::Kind::loaded
                                                : SecretStore::Items::Kind::locked);
  }
}

// The service leaves the bus while its unlock question is open (the daemon was killed under its
// dialog, or crashed): the user answered neither yes nor no, and the unlock ends as no answer
// rather than never. A service that leaves the question open is waited for.
TEST_F(FakeSecretServiceTest, AnUnlockWhoseServiceLeavesWhileItsQuestionIsOpenEndsAsNoAnswer) {
  const FakeSecretService& fake = serve(
      {.items = {item("token", "t-1")}, .collectionLocked = true, .promptEnd = FakeSecretService::PromptEnd::serviceLeaves});

  const SecretStore::UnlockOutcome outcome = runMain([&]() -> core::awaitable<SecretStore::UnlockOutcome> {
    co_return co_await store_.unlockDefaultCollection(service, desktop::SecretStore::UnlockPurpose::read);
  });

  EXPECT_EQ(fake.promptsShown(), 1);
  EXPECT_EQ(outcome, SecretStore::UnlockOutcome::noAnswer());
}

// The service answers the request to show its unlock question with an error: the unlock failed,
// and nothing of it is left listening. The service leaving the bus and a new one coming
// afterwards (both announced on the bus the application keeps iterating) reach nothing of it.
TEST_F(FakeSecretServiceTest, APromptTheServiceRefusesToShowLeavesNothingListening) {
  serve({.items = {item("token", "t-1")},
         .collectionLocked = true,
         .failure = FakeSecretService::Failure{"org.freedesktop.Secret.Prompt", "Prompt", 1,
                                               "org.freedesktop.DBus.Error.AccessDenied", "No dialogs here"}});
  const auto unlock = [&] {
    return runMain([&]() -> core::awaitable<SecretStore::UnlockOutcome> {
      co_return co_await store_.unlockDefaultCollection(service, desktop::SecretStore::UnlockPurpose::read);
    });
  };

  EXPECT_EQ(unlock().kind, SecretStore::UnlockOutcome::Kind::failed);

  // The service leaves and another comes: an unlock of the new one runs the main loop past both.
  fake_.reset();
  const FakeSecretService& next = serve({.items = {item("token", "t-1")}, .collectionLocked = true});
  EXPECT_EQ(unlock(), SecretStore::UnlockOutcome::unlocked());
  EXPECT_EQ(next.promptsShown(), 1);
}

// A question cancelled while it is open (a quit, from another thread than the one waiting on it):
// the call that asked ends once, as cancelled, the service is told to take the question back, and
// nothing of the prompt is left to fire: neither the service's Completed signal for the withdrawn
// question nor its leaving the bus afterwards reaches it.
TEST_F(FakeSecretServiceTest, AQuestionCancelledWhileOpenEndsOnceAsCancelledAndNothingFiresAfterwards) {
  const FakeSecretService& fake =
      serve({.collectionLocked = true, .promptEnd = FakeSecretService::PromptEnd::leftOpen});
  core::GErrorOwner error;
  const auto client = core::GObjectRef<SecretService>::adopt(secret_service_open_sync(
      desktop::PromptGatedSecretService::type(), nullptr, SECRET_SERVICE_NONE, nullptr, error.out()));
  ASSERT_TRUE(client) << error.message();
  const auto collection = core::GObjectRef<SecretCollection>::adopt(secret_collection_for_alias_sync(
      client.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, error.out()));
  ASSERT_TRUE(collection) << error.message();

  struct Ends {
    int count = 0;
    core::GErrorOwner error;
  } ends;
  const auto cancellable = core::GObjectRef<GCancellable>::adopt(g_cancellable_new());
  GList objects{collection.get(), nullptr, nullptr};
  secret_service_unlock(
      client.get(), &objects, cancellable.get(),
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* seen = static_cast<Ends*>(data);
        ++seen->count;
        GList* unlocked = nullptr;
        secret_service_unlock_finish(SECRET_SERVICE(source), result, &unlocked, seen->error.out());
        g_list_free_full(unlocked, g_object_unref);
      },
      &ends);
  ASSERT_TRUE(iterateMainUntil([&] { return fake.promptsShown() == 1 || ends.count > 0; }));
  ASSERT_EQ(ends.count, 0) << "the unlock ended before its question was open";

  std::thread([&] { g_cancellable_cancel(cancellable.get()); }).join();
  ASSERT_TRUE(iterateMainUntil([&] { return ends.count > 0; }));
  EXPECT_TRUE(ends.error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED)) << ends.error.message();
  EXPECT_EQ(fake.promptsWithdrawn(), 1);

  // The service leaves; a watch set after the prompt's own subscriptions sees it go only once
  // they have had their chance to fire.
  bool gone = false;
  const guint control = g_bus_watch_name(
      G_BUS_TYPE_SESSION, "org.freedesktop.secrets", G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
      [](GDBusConnection*, const gchar*, gpointer data) { *static_cast<bool*>(data) = true; }, &gone, nullptr);
  fake_.reset();
  EXPECT_TRUE(iterateMainUntil([&] { return gone; }));
  settleMainLoop();
  g_bus_unwatch_name(control);
  EXPECT_EQ(ends.count, 1);
}

// A question started while its cancellable's cancellation is still being announced on another
// thread (a quit taking the questions back just as a change puts its question, or a step's bound
// passing as it does): the prompt ends as cancelled, tells the service, and lets go of everything
// it made, its cancellable source included, which GLib 2.74 keeps for ever when it is let go
// during that announcement (LeakSanitizer reports it when the tests end). Here the announcement
// lasts until the service has been told.
TEST_F(FakeSecretServiceTest, AQuestionStartedWhileItsCancellationIsAnnouncedEndsAndLeavesNothing) {
  const FakeSecretService& fake =
      serve({.collectionLocked = true, .promptEnd = FakeSecretService::PromptEnd::leftOpen});
  core::GErrorOwner error;
  const auto client = core::GObjectRef<SecretService>::adopt(secret_service_open_sync(
      desktop::PromptGatedSecretService::type(), nullptr, SECRET_SERVICE_NONE, nullptr, error.out()));
  ASSERT_TRUE(client) << error.message();
  GDBusProxy* service = G_DBUS_PROXY(client.get());
  const auto prompt = core::GObjectRef<SecretPrompt>::adopt(static_cast<SecretPrompt*>(g_initable_new(
      SECRET_TYPE_PROMPT, nullptr, error.out(), "g-flags", G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES, "g-name",
      g_dbus_proxy_get_name(service), "g-connection", g_dbus_proxy_get_connection(service), "g-object-path",
      FakeSecretService::promptObjectPath(), "g-interface-name", "org.freedesktop.Secret.Prompt", nullptr)));
  ASSERT_TRUE(prompt) << error.message();

  const auto cancellable = core::GObjectRef<GCancellable>::adopt(g_cancellable_new());
  g_signal_connect(cancellable.get(), "cancelled", G_CALLBACK(+[](GCancellable*, gpointer data) {
                     const auto& told = *static_cast<const FakeSecretService*>(data);
                     waitFor([&] { return told.promptsWithdrawn() > 0; });
                   }),
                   const_cast<FakeSecretService*>(&fake));
  std::thread quit([&] { g_cancellable_cancel(cancellable.get()); });
  ASSERT_TRUE(waitFor([&] { return g_cancellable_is_cancelled(cancellable.get()) != FALSE; }));

  struct End {
    int count = 0;
    bool cancelled = false;
    core::GErrorOwner error;
  } end;
  // On a main context of its own, as the keychain's thread performs a change's question inside
  // libsecret's blocking call, and let go of afterwards.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  desktop::ServicePrompt::perform(
      client.get(), prompt.get(), G_VARIANT_TYPE("ao"), cancellable.get(),
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto* seen = static_cast<End*>(data);
        ++seen->count;
        seen->cancelled = desktop::ServicePrompt::cancelled(result);
        if (GVariant* value = desktop::ServicePrompt::finish(result, seen->error.out())) g_variant_unref(value);
      },
      &end, nullptr);
  const gint64 guard = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
  while (end.count == 0 && g_get_monotonic_time() < guard) g_main_context_iteration(context, FALSE);
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  quit.join();
  EXPECT_EQ(end.count, 1);
  EXPECT_TRUE(end.cancelled);
  EXPECT_TRUE(end.error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED)) << end.error.message();
  EXPECT_EQ(fake.promptsWithdrawn(), 1);
}

// A watch for a provider is called when one takes the store's place, not for the one whose answer
// the store already had: the application sets it after a load that failed, and when the service
// that failed it is still there (it answers with errors), a call for it would check the session
// again at once, fail again and set the watch again, for ever. That holds whether the load failed
// in a search or before the store had a client of the service at all (it refused the session).
TEST_F(FakeSecretServiceTest, AWatchIsCalledForAProviderThatTakesTheStoresPlaceNotForTheOneThatFailed) {
  for (const char* failing : {"SearchItems", "OpenSession"}) {
    SCOPED_TRACE(failing);
    LibsecretStore store{std::chrono::milliseconds(2000)};
    fake_.reset();
    serve({.items = {item("token", "t-1")},
           .failure = FakeSecretService::Failure{"org.freedesktop.Secret.Service", failing, 1000}});
    ASSERT_EQ(store.loadAll(service).kind, SecretStore::Items::Kind::failure);

    int appeared = 0;
    const std::unique_ptr<SecretStore::Watch> watch = store.watchService([&] { ++appeared; });
    // A watch of the same name set after it, on the same connection, learns the name's owner after
    // the store's watch did: once it has, the store's watch has had its chance to be called.
    struct Seen {
      int owners = 0;
    } seen;
    const guint control = g_bus_watch_name(
        G_BUS_TYPE_SESSION, "org.freedesktop.secrets", G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer data) { ++static_cast<Seen*>(data)->owners; },
        nullptr, &seen, nullptr);
    ASSERT_TRUE(iterateMainUntil([&] { return seen.owners == 1; }));
    EXPECT_EQ(appeared, 0) << "called for the provider whose load failed";

    fake_.reset();
    serve({});
    ASSERT_TRUE(iterateMainUntil([&] { return seen.owners == 2; }));
    EXPECT_EQ(appeared, 1);
    g_bus_unwatch_name(control);
  }
}

}  // namespace
}  // namespace pelk::test
