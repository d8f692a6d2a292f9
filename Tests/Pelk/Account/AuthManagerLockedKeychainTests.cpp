// A locked keychain: the session check and a sign-in unlock it without holding up the main
// thread, and whatever the user answers, nothing else asks. A keychain that does not answer: the
// check waits for it, a sign-in goes on. The store is the in-memory one with the user's answer
// scripted, and asks nothing during reads and writes, as in the application.
#include <gmock/gmock.h>

#include <filesystem>

#include "Pelk/Core/SecretStoreQueue.h"
#include "Platform/Desktop/WebAuthenticationSession.h"
#include "Tests/Pelk/Account/AuthManagerTest.h"

namespace pelk::test {
namespace {

using Outcome = desktop::SecretStore::UnlockOutcome;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::Optional;

namespace fs = std::filesystem;

class LockedKeychainTest : public AuthManagerTest {
 protected:
  void SetUp() override {
    AuthManagerTest::SetUp();
    // As the composition root has it.
    secrets->setPromptingAllowed(false);
  }

  void check() {
    runMain([this]() -> core::awaitable<void> { co_await auth->checkStoredSession(); });
  }
  // Applies the callback and lets the hand-off file's write, if any, reach the disk.
  void callback(const std::string& url) {
    runMain([&]() -> core::awaitable<void> { co_await auth->handleCallback(url); });
    filesWritten();
  }

  // The session of an earlier run with the user's names, in a keychain locked since, as a new
  // start finds it (the keychain reads the store again).
  void storeLockedSession() {
    putInStore(AuthManager::tokenKey, "access-0");
    putInStore(AuthManager::refreshTokenKey, "refresh-1");
    putInStore(AuthManager::emailKey, "ada@example.com");
    putInStore(AuthManager::displayNameKey, "Ada");
    service->setRefreshToken("refresh-1");
    service->setAccessToken("access-0");
    secrets->items.setLocked(true);
    keychain().load();
    events->clear();
  }

  // The check, with the clock moved on through the keychain's pauses between its attempts at the
  // store (no other sleep on the clock ends within them).
  void checkThroughPauses() {
    const std::size_t sleepsBefore = clock->pendingSleeps();
    runMain([&]() -> core::awaitable<void> {
      auto checking =
          core::spawn(core::mainExecutor(), [this]() -> core::awaitable<void> { co_await auth->checkStoredSession(); });
      for (int pauses = 0; pauses < 10 && !checking.isFinished(); ++pauses) {
        co_await waitUntil([&] { return checking.isFinished() || clock->pendingSleeps() > sleepsBefore; });
        if (!checking.isFinished()) co_await clock->advance(SecretStoreQueue::lastRetryDelay);
      }
      co_await checking.value();
    });
  }

  // The levels of the lines that read `message`, of every category.
  std::vector<core::LogLevel> levelsOf(const std::string& message) const {
    std::vector<core::LogLevel> levels;
    for (const auto& record : logs.records()) {
      if (record.message == message) levels.push_back(record.level);
    }
    return levels;
  }
};

// Unlocked (by the user's answer, or because it was never locked), the check is the usual one.
TEST_F(LockedKeychainTest, CheckAtStartUnlocksFirstThenRestoresTheSessionAsUsual) {
  struct Case {
    const char* name;
    bool locked;
    int prompts;
  };
  for (const Case& c : {Case{"locked, the user unlocks", true, 1}, Case{"never locked", false, 0}}) {
    SCOPED_TRACE(c.name);
    settings()->set(AuthManager::suppressDevCLIImportKey, true);
    storeLockedSession();
    secrets->items.setLocked(c.locked);
    const int promptsBefore = secrets->items.prompts();
    logs.clear();
    states.clear();
    service->clearRequests();

    check();

    EXPECT_EQ(secrets->items.prompts() - promptsBefore, c.prompts);
    EXPECT_THAT(states, ElementsAre(AuthState::authenticated, AuthState::refreshing, AuthState::authenticated));
    EXPECT_THAT(auth->userEmail.get(), Optional(std::string("ada@example.com")));
    EXPECT_THAT(auth->userDisplayName.get(), Optional(std::string("Ada")));
    EXPECT_THAT(authLog(),
                ElementsAre("Session restored from Keychain for: <private>", "Token refreshed successfully"));
    EXPECT_EQ(refreshRequests().size(), 1u);
    EXPECT_EQ(item(AuthManager::tokenKey), service->accessToken());
    // The proactive refresh's timer ends with the next case's session.
    runMain([this]() -> core::awaitable<void> {
      auth->signOut();
      co_return;
    });
    drainMain();
  }
}

// Left locked, the check signs the user out and touches nothing: no read, no write, no command-line
// import (the tool's file would be adopted otherwise), no request; and reads later never ask.
TEST_F(LockedKeychainTest, CheckWithTheKeychainLeftLockedSignsOutAndReadsNothing) {
  struct Case {
    const char* name;
    Outcome answer;
    const char* line;
    core::LogLevel level;
  };
  const std::vector<Case> cases{
      {"dismissed", Outcome::dismissed(), "Keychain stayed locked, user is signed out", core::LogLevel::info},
      {"failed", Outcome::failed("The secret service went away"),
       "Keychain stayed locked, user is signed out: The secret service went away", core::LogLevel::error},
  };
  writeCLIConfig(R"({"auth": {"cloud_refresh": {"token": "cli-refresh", "as": "cli@example.com"}}})");
  service->setRefreshToken("cli-refresh");
  storeLockedSession();
  ASSERT_TRUE(auth->shouldImportCLITokens());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    secrets->items.scriptUnlock(c.answer);
    const int promptsBefore = secrets->items.prompts();
    const int storesBefore = secrets->items.storeCalls();
    logs.clear();
    states.clear();
    events->clear();

    check();

    EXPECT_THAT(states, ElementsAre(AuthState::signedOut));
    EXPECT_THAT(authLog(), ElementsAre(c.line));
    EXPECT_THAT(levelsOf(c.line), ElementsAre(c.level));
    EXPECT_EQ(secrets->items.prompts() - promptsBefore, 1);
    // Nothing but the line and the state: no keychain change, no names.
    EXPECT_THAT(*events, ElementsAre(std::string("log: ") + c.line, "state 1"));
    EXPECT_EQ(secrets->items.storeCalls(), storesBefore);
    EXPECT_THAT(service->requests(), IsEmpty());

    // Prompting stays off: a later read finds nothing, at once, without asking.
    EXPECT_FALSE(secrets->isPromptingAllowed());
    EXPECT_EQ(item(AuthManager::tokenKey), std::nullopt);
    EXPECT_EQ(secrets->items.prompts() - promptsBefore, 1);
    EXPECT_EQ(storedItems(), 4u);
  }
  // The session is still stored, for when the keychain is unlocked.
  secrets->items.setLocked(false);
  EXPECT_THAT(secrets->items.lookup(KeychainService::defaultService, AuthManager::tokenKey),
              Optional(std::string("access-0")));
}

// The unlock waits for the user as long as the user takes; meanwhile the window shows its loading
// state and the main thread goes on. A session ended while the user was asked is not brought
// back by the check when the answer comes.
TEST_F(LockedKeychainTest, CheckWaitsForTheAnswerInTheLoadingStateAndYieldsToWhatHappenedMeanwhile) {
  struct Case {
    const char* name;
    bool signOutMeanwhile;
    std::vector<AuthState> states;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases{
      {"nothing happens meanwhile",
       false,
       {AuthState::authenticated, AuthState::refreshing, AuthState::authenticated},
       {"Session restored from Keychain for: <private>", "Token refreshed successfully"}},
      {"the user signs out meanwhile",
       true,
       {AuthState::signedOut},
       {"User signed out", "Session check skipped: the session changed while the keychain was being unlocked"}},
  };
  settings()->set(AuthManager::suppressDevCLIImportKey, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auth->authState = AuthState::unknown;  // as at start
    storeLockedSession();
    secrets->holdUnlocks(true);
    logs.clear();
    states.clear();
    service->clearRequests();
    const int unlocksBefore = secrets->unlockCalls();

    runMain([&]() -> core::awaitable<void> {
      auto checking =
          core::spawn(core::mainExecutor(), [this]() -> core::awaitable<void> { co_await auth->checkStoredSession(); });
      co_await waitUntil([&] { return secrets->heldUnlocks() == 1 || checking.isFinished(); });
      if (secrets->heldUnlocks() != 1) {
        ADD_FAILURE() << "the check ended without waiting for the keychain's unlock";
        co_return;
      }
      // The main thread runs this while the user is asked: the window is not frozen.
      EXPECT_EQ(auth->authState.get(), AuthState::unknown);
      EXPECT_THAT(states, IsEmpty());
      EXPECT_THAT(*events, IsEmpty());
      if (c.signOutMeanwhile) auth->signOut();
      secrets->releaseUnlocks();
      co_await checking.value();
    });
    drainMain();

    EXPECT_EQ(secrets->unlockCalls() - unlocksBefore, 1);
    EXPECT_EQ(states, c.states);
    EXPECT_EQ(authLog(), c.lines);
    secrets->holdUnlocks(false);
    runMain([this]() -> core::awaitable<void> {
      auth->signOut();
      co_return;
    });
    drainMain();
  }
}

// A store that does not answer is waited for: the state stays `unknown` (the loading screen),
// nothing is logged, the main thread goes on, and the check restores the session once the store
// answers; it never takes the silence for "nothing stored".
TEST_F(LockedKeychainTest, CheckWaitsForAStoreThatDoesNotAnswerAndNeverSignsOut) {
  settings()->set(AuthManager::suppressDevCLIImportKey, true);
  putInStore(AuthManager::tokenKey, "access-0");
  putInStore(AuthManager::refreshTokenKey, "refresh-1");
  service->setRefreshToken("refresh-1");
  secrets->items.setAnswering(false);
  keychain().load();  // as at start-up
  states.clear();

  runMain([&]() -> core::awaitable<void> {
    auto checking =
        core::spawn(core::mainExecutor(), [this]() -> core::awaitable<void> { co_await auth->checkStoredSession(); });
    co_await waitUntil([&] { return clock->pendingSleeps() == 1; });  // asked, no answer, a pause
    co_await clock->advance(std::chrono::seconds(1));
    co_await waitUntil([&] { return secrets->items.unansweredCalls() == 2 && clock->pendingSleeps() == 1; });
    // The main thread runs this while the store is silent.
    EXPECT_FALSE(checking.isFinished());
    EXPECT_EQ(auth->authState.get(), AuthState::unknown);
    EXPECT_THAT(states, IsEmpty());
    EXPECT_THAT(authLog(), IsEmpty());

    secrets->items.setAnswering(true);
    co_await clock->advance(std::chrono::seconds(2));
    co_await checking.value();
  });
  EXPECT_THAT(states, ElementsAre(AuthState::authenticated, AuthState::refreshing, AuthState::authenticated));
  EXPECT_EQ(item(AuthManager::tokenKey), service->accessToken());
  EXPECT_EQ(secrets->unlockCalls(), 0);
}

// A locked keychain whose store falls silent just when the check asks whether it is still locked:
// the silence is no answer, so once the store answers "locked" again the user is asked, as for any
// locked keychain, and is never signed out without having been asked.
TEST_F(LockedKeychainTest, CheckAsksTheUserWhenTheStoreWasSilentAtTheUnlock) {
  settings()->set(AuthManager::suppressDevCLIImportKey, true);
  storeLockedSession();
  runMain([this]() -> core::awaitable<void> {
    const std::shared_ptr<KeychainService> keychain = services->keychain;
    co_await keychain->loaded();  // "locked", as at start-up
  });
  secrets->items.setAnswering(false);
  states.clear();

  runMain([&]() -> core::awaitable<void> {
    auto checking =
        core::spawn(core::mainExecutor(), [this]() -> core::awaitable<void> { co_await auth->checkStoredSession(); });
    // The unlock got no answer; the items are being read again, and the store is still silent.
    co_await waitUntil([&] { return clock->pendingSleeps() == 1 || checking.isFinished(); });
    EXPECT_EQ(secrets->unlockCalls(), 1);
    secrets->items.setAnswering(true);
    co_await clock->advance(std::chrono::seconds(1));
    co_await checking.value();
  });

  EXPECT_EQ(secrets->items.prompts(), 1);
  EXPECT_THAT(states, ElementsAre(AuthState::authenticated, AuthState::refreshing, AuthState::authenticated));
  EXPECT_EQ(item(AuthManager::tokenKey), service->accessToken());
}

// Sign-in's saves, then sign-out's removals, while the store does not answer: the session works
// from memory meanwhile, and once the store answers it holds nothing.
TEST_F(LockedKeychainTest, SignInThenSignOutWhileTheStoreDoesNotAnswerLeavesNothingStored) {
  secrets->items.setAnswering(false);
  const fakes::SignInIdentity identity = service->identity();
  auth->authState = AuthState::signingIn;
  states.clear();

  callback(identity.callbackURL());
  EXPECT_THAT(states, ElementsAre(AuthState::authenticated));
  EXPECT_EQ(item(AuthManager::tokenKey), identity.token);
  EXPECT_THAT(logs.messages("AuthManager"), ::testing::Contains("Keychain did not answer, sign-in saved when it does"));
  EXPECT_FALSE(bridge->pendingMessages().empty());
  runMain([this]() -> core::awaitable<void> {
    auth->signOut();
    co_return;
  });
  EXPECT_EQ(item(AuthManager::tokenKey), std::nullopt);

  secrets->items.setAnswering(true);
  runMain([&]() -> core::awaitable<void> {
    while (!keychain().flush(std::chrono::seconds(0))) {
      co_await waitUntil([&] { return clock->pendingSleeps() > 0 || keychain().flush(std::chrono::seconds(0)); });
      co_await clock->advance(std::chrono::seconds(30));
    }
  });
  EXPECT_EQ(storedItems(), 0u);
}

// A sign-in is the user asking to use the keychain: locked, it is unlocked (asked once), then the
// callback goes on as always.
TEST_F(LockedKeychainTest, SignInIntoALockedKeychainUnlocksItOnceThenSaves) {
  secrets->items.setLocked(true);
  const fakes::SignInIdentity identity = service->identity();
  auth->authState = AuthState::signingIn;
  states.clear();

  callback(identity.callbackURL());

  EXPECT_EQ(secrets->items.prompts(), 1);
  // A sign-in keeps a session: a store without a collection for it would be asked to make one.
  EXPECT_THAT(secrets->items.unlockPurposes(), ElementsAre(desktop::SecretStore::UnlockPurpose::save));
  EXPECT_FALSE(secrets->items.isLocked());
  EXPECT_EQ(storedItems(), 5u);
  EXPECT_EQ(secrets->items.lookup(KeychainService::defaultService, AuthManager::tokenKey), identity.token);
  EXPECT_EQ(item(AuthManager::tokenKey), identity.token);
  EXPECT_EQ(item(AuthManager::refreshTokenKey), identity.refreshToken);
  EXPECT_EQ(item(AuthManager::emailKey), identity.email);
  EXPECT_EQ(item(AuthManager::displayNameKey), identity.displayName);
  EXPECT_EQ(item(AuthManager::refreshExpiresAtKey), identity.refreshExpiresAt);
  EXPECT_THAT(states, ElementsAre(AuthState::authenticated));
  EXPECT_THAT(authLog(), ElementsAre("Authentication successful for: <private>", "Wrote ~/.pelk/.auth.json"));
  EXPECT_THAT(logs.messages("Keychain"), IsEmpty());
  drainMain();  // the proactive refresh's task starts sleeping
  EXPECT_EQ(clock->pendingSleeps(), 1u);
  EXPECT_TRUE(fs::exists(home.home() / ".pelk" / ".auth.json"));
  EXPECT_FALSE(secrets->isPromptingAllowed());
}

// The user dismisses the question (or the keychain cannot ask): signed out, nothing saved, no
// token for the page, no refresh armed, no hand-off file.
TEST_F(LockedKeychainTest, SignInWithTheKeychainLeftLockedSignsOutAndSavesNothing) {
  struct Case {
    const char* name;
    Outcome answer;
    const char* line;
  };
  for (const Case& c :
       {Case{"dismissed", Outcome::dismissed(), "Keychain stayed locked, sign-in not saved"},
        Case{"failed", Outcome::failed("No prompter"), "Keychain stayed locked, sign-in not saved: No prompter"}}) {
    SCOPED_TRACE(c.name);
    secrets->items.setLocked(true);
    secrets->items.scriptUnlock(c.answer);
    auth->authState = AuthState::signingIn;
    logs.clear();
    states.clear();
    events->clear();

    callback(service->identity().callbackURL());

    EXPECT_THAT(states, ElementsAre(AuthState::signedOut));
    EXPECT_THAT(authLog(), ElementsAre(c.line));
    EXPECT_THAT(levelsOf(c.line), ElementsAre(core::LogLevel::error));
    // Nothing but the line and the state: no keychain change, no names.
    EXPECT_THAT(*events, ElementsAre(std::string("log: ") + c.line, "state 1"));
    EXPECT_EQ(secrets->items.storeCalls(), 0);
    EXPECT_EQ(auth->userEmail.get(), std::nullopt);
    EXPECT_TRUE(bridge->pendingMessages().empty());
    drainMain();
    EXPECT_EQ(clock->pendingSleeps(), 0u);
    EXPECT_FALSE(fs::exists(home.home() / ".pelk" / ".auth.json"));
  }
  EXPECT_EQ(secrets->items.prompts(), 2);
  secrets->items.setLocked(false);
  EXPECT_EQ(storedItems(), 0u);
}

// A Secret Service that answers with errors (not startable yet at login, restarting): the check
// at start signs out once the store was asked a few times. The user then signs in, and a later
// check (the window opened again) reads the store again: the session stands, whether the store
// now answers or still cannot be read, since the token in memory is this run's own.
TEST_F(LockedKeychainTest, ACheckAfterASignInKeepsTheSessionWhenTheStoreCouldNotBeRead) {
  struct Case {
    const char* name;
    bool storeAnswersAgain;
  };
  settings()->set(AuthManager::suppressDevCLIImportKey, true);
  for (const Case& c : {Case{"the store still fails", false}, Case{"the store answers again", true}}) {
    SCOPED_TRACE(c.name);
    secrets->items.failLoads(2, "The name is not activatable");
    const int loadsBefore = secrets->items.loadCalls();
    logs.clear();
    states.clear();
    checkThroughPauses();
    EXPECT_EQ(secrets->items.loadCalls() - loadsBefore, KeychainService::loadAttempts);
    EXPECT_THAT(states, ElementsAre(AuthState::signedOut));
    EXPECT_THAT(authLog(), ElementsAre("Keychain could not be read, user is signed out: The name is not activatable"));

    const fakes::SignInIdentity identity = service->identity();
    auth->authState = AuthState::signingIn;
    callback(identity.callbackURL());
    ASSERT_EQ(auth->authState.get(), AuthState::authenticated);
    if (c.storeAnswersAgain) secrets->items.failLoads(std::nullopt);
    const int loadsAtSecondCheck = secrets->items.loadCalls();
    logs.clear();
    states.clear();

    checkThroughPauses();
    EXPECT_GT(secrets->items.loadCalls(), loadsAtSecondCheck) << "the check took the old failure as it stood";
    EXPECT_THAT(states, Not(Contains(AuthState::signedOut)));
    EXPECT_EQ(auth->authState.get(), AuthState::authenticated);
    EXPECT_EQ(item(AuthManager::tokenKey), service->accessToken());
    EXPECT_THAT(authLog(), Contains("Session restored from Keychain for: <private>"));
    ASSERT_TRUE(keychain().flush(std::chrono::seconds(60)));
    EXPECT_EQ(secrets->items.lookup(KeychainService::defaultService, AuthManager::tokenKey),
              item(AuthManager::tokenKey));

    runMain([this]() -> core::awaitable<void> {
      auth->signOut();
      co_return;
    });
    drainMain();
  }
}

// No Secret Service yet when the client started: the check signed out. The service comes up and
// the window is opened again, with nothing changed meanwhile: the check reads the store again and
// restores the session it holds, rather than taking the old failure as it stood.
TEST_F(LockedKeychainTest, ACheckReadsAgainAStoreThatFailedBeforeIt) {
  settings()->set(AuthManager::suppressDevCLIImportKey, true);
  secrets->items.put(KeychainService::defaultService, AuthManager::tokenKey, "stored-token");
  secrets->items.failLoads(2, "The name is not activatable");
  checkThroughPauses();
  ASSERT_EQ(auth->authState.get(), AuthState::signedOut);

  secrets->items.failLoads(std::nullopt);
  const int loadsBefore = secrets->items.loadCalls();
  logs.clear();
  checkThroughPauses();
  EXPECT_EQ(secrets->items.loadCalls(), loadsBefore + 1);
  EXPECT_EQ(auth->authState.get(), AuthState::authenticated);
  EXPECT_THAT(authLog(), Contains("Session restored from Keychain for: <private>"));
}

// No Secret Service when the client started (or one that only answered with errors): signed out,
// and once a provider takes the name the check runs again by itself, with nobody reopening the
// window. Anything that decided the session meanwhile ends the wait. A browser sign-in under way
// when the provider appears decides first: one that brings a session is not read over, and one the
// user cancels leaves the stored session to be read once it has ended.
enum class Meanwhile { nothing, signInStateSet, signInCancelled, signInCompleted };

class StoreAppearsTest : public LockedKeychainTest, public ::testing::WithParamInterface<Meanwhile> {
 protected:
  void SetUp() override {
    LockedKeychainTest::SetUp();
    useFakeBrowser(PELK_FAKE_BROWSER_PATH);
  }
};

TEST_P(StoreAppearsTest, AStoreThatAppearsAfterAFailedCheckRestoresTheSessionByItself) {
  const Meanwhile meanwhile = GetParam();
  const bool browserSignIn = meanwhile == Meanwhile::signInCancelled || meanwhile == Meanwhile::signInCompleted;
  settings()->set(AuthManager::suppressDevCLIImportKey, true);
  putInStore(AuthManager::tokenKey, "stored-token");
  secrets->items.failLoads(2, "The name org.freedesktop.secrets was not provided by any .service files");
  logs.clear();
  checkThroughPauses();
  ASSERT_EQ(auth->authState.get(), AuthState::signedOut);
  EXPECT_THAT(authLog(), ElementsAre("Keychain could not be read, user is signed out: The name "
                                     "org.freedesktop.secrets was not provided by any .service files"));
  EXPECT_EQ(secrets->items.watches(), 1u);
  if (meanwhile == Meanwhile::signInStateSet) auth->authState = AuthState::signingIn;
  if (browserSignIn) {
    ASSERT_NO_FATAL_FAILURE(signInAndWaitForBrowser());
  }

  secrets->items.failLoads(std::nullopt);
  const int loadsBefore = secrets->items.loadCalls();
  logs.clear();
  runMain([&]() -> core::awaitable<void> {
    secrets->items.serviceAppears();
    if (meanwhile == Meanwhile::nothing) {
      co_await waitUntil([this] { return auth->authState.get() == AuthState::authenticated; });
    }
  });
  drainMain();
  EXPECT_EQ(secrets->items.watches(), 0u);

  const fakes::SignInIdentity identity = service->identity();
  if (browserSignIn) {
    // Not read while the sign-in is under way: it may yet bring a session.
    EXPECT_EQ(secrets->items.loadCalls(), loadsBefore);
    EXPECT_THAT(authLog(), IsEmpty());
    runMain([&]() -> core::awaitable<void> {
      if (meanwhile == Meanwhile::signInCancelled) {
        signInDialog()->get_widget_for_response(Gtk::ResponseType::CANCEL)->activate();
      } else {
        EXPECT_EQ(desktop::WebAuthenticationSession::handleOpenedURL(identity.callbackURL()),
                  desktop::WebAuthenticationSession::OpenedURL::taken);
      }
      co_await waitUntil([this] { return auth->authState.get() != AuthState::signingIn; });
    });
    filesWritten();
  }
  if (meanwhile == Meanwhile::signInCancelled) {
    // A guard, not a timing check: the check reads the store off the main thread.
    EXPECT_TRUE(iterateMainUntil([&] {
      return secrets->items.loadCalls() > loadsBefore && auth->authState.get() == AuthState::authenticated;
    })) << "the stored session was not read after the sign-in ended";
    drainMain();
  }
  // Every read asked so far has reached the store.
  storedItems();

  switch (meanwhile) {
    case Meanwhile::nothing:
      EXPECT_EQ(secrets->items.loadCalls(), loadsBefore + 1);
      EXPECT_EQ(auth->authState.get(), AuthState::authenticated);
      EXPECT_THAT(authLog(), Contains("A Secret Service appeared: checking the stored session again"));
      EXPECT_THAT(authLog(), Contains("Session restored from Keychain for: <private>"));
      break;
    case Meanwhile::signInStateSet:
      EXPECT_EQ(secrets->items.loadCalls(), loadsBefore);
      EXPECT_EQ(auth->authState.get(), AuthState::signingIn);
      EXPECT_THAT(authLog(), IsEmpty());
      break;
    case Meanwhile::signInCancelled:
      EXPECT_EQ(secrets->items.loadCalls(), loadsBefore + 1);
      EXPECT_EQ(auth->authState.get(), AuthState::authenticated);
      EXPECT_EQ(item(AuthManager::tokenKey), "stored-token");
      EXPECT_THAT(authLog(), ElementsAre("User cancelled sign-in",
                                         "A Secret Service appeared during a sign-in that brought no session: "
                                         "checking the stored session again",
                                         // The sign-in turned the command-line import back on.
                                         "No CLI config found at ~/.pelk/config.json",
                                         "Session restored from Keychain for: <private>"));
      break;
    case Meanwhile::signInCompleted:
      // The sign-in's session stands; the store is not read over it.
      EXPECT_EQ(secrets->items.loadCalls(), loadsBefore);
      EXPECT_EQ(auth->authState.get(), AuthState::authenticated);
      EXPECT_EQ(item(AuthManager::tokenKey), identity.token);
      EXPECT_THAT(authLog(), ElementsAre("Authentication successful for: <private>", "Wrote ~/.pelk/.auth.json"));
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Meanwhile, StoreAppearsTest,
                         ::testing::Values(Meanwhile::nothing, Meanwhile::signInStateSet, Meanwhile::signInCancelled,
                                           Meanwhile::signInCompleted),
                         [](const ::testing::TestParamInfo<Meanwhile>& info) {
                           switch (info.param) {
                             case Meanwhile::nothing:
                               return std::string("NothingHappened");
                             case Meanwhile::signInStateSet:
                               return std::string("ASignInWasStarted");
                             case Meanwhile::signInCancelled:
                               return std::string("ABrowserSignInWasCancelled");
                             case Meanwhile::signInCompleted:
                               return std::string("ABrowserSignInCompleted");
                           }
                           return std::string();
                         });

}  // namespace
}  // namespace pelk::test
