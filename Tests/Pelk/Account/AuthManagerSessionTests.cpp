// The session check at start and the command-line tool's tokens in ~/.pelk/config.json.
#include <gmock/gmock.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "Platform/Core/GlobalExecutor.h"
#include "Tests/Pelk/Account/AuthManagerTest.h"

namespace pelk::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Optional;

class SessionCheckTest : public AuthManagerTest {
 protected:
  void check() {
    runMain([this]() -> core::awaitable<void> { co_await auth->checkStoredSession(); });
  }
};

const char* const cliConfig = R"({"auth": {"cloud_refresh": {"token": "cli-refresh", "as": "cli@example.com",
                                    "expiresAt": "2031-01-01T00:00:00Z"}}, "other": 1})";

TEST_F(SessionCheckTest, ImportIsAllowedOnlyAgainstTheLocalBackendUntilSuppressed) {
  struct Case {
    const char* target;
    std::optional<bool> suppressed;
    bool expected;
  };
  for (const Case& c : {Case{"production", std::nullopt, false}, Case{"staging", false, false},
                        Case{"local", std::nullopt, true}, Case{"local", false, true}, Case{"local", true, false}}) {
    useBackend(c.target);
    if (c.suppressed) {
      settings()->set(AuthManager::suppressDevCLIImportKey, *c.suppressed);
    } else {
      settings()->remove(AuthManager::suppressDevCLIImportKey);
    }
    EXPECT_EQ(auth->shouldImportCLITokens(), c.expected) << c.target;
  }
}

TEST_F(SessionCheckTest, EmptyKeychainEndsSignedOutWithOneMessageAndNoRequest) {
  // The tool's file is there, but the user signed out of the local backend before: not read.
  writeCLIConfig(cliConfig);
  settings()->set(AuthManager::suppressDevCLIImportKey, true);
  check();
  EXPECT_THAT(states, ElementsAre(AuthState::signedOut));
  EXPECT_THAT(authLog(), ElementsAre("No stored token, user is signed out"));
  EXPECT_THAT(service->requests(), IsEmpty());
  EXPECT_EQ(item(AuthManager::refreshTokenKey), std::nullopt);
}

TEST_F(SessionCheckTest, StoredTokenRestoresTheNamesAndRefreshes) {
  settings()->set(AuthManager::suppressDevCLIImportKey, true);
  storeSession("access-0", "refresh-1");
  storeItem(AuthManager::emailKey, "ada@example.com");
  storeItem(AuthManager::displayNameKey, "Ada");
  check();

  EXPECT_THAT(states, ElementsAre(AuthState::authenticated, AuthState::refreshing, AuthState::authenticated));
  EXPECT_THAT(auth->userEmail.get(), Optional(std::string("ada@example.com")));
  EXPECT_THAT(auth->userDisplayName.get(), Optional(std::string("Ada")));
  EXPECT_THAT(authLog(), ElementsAre("Session restored from Keychain for: <private>", "Token refreshed successfully"));
  ASSERT_EQ(refreshRequests().size(), 1u);
  EXPECT_EQ(item(AuthManager::tokenKey), service->accessToken());
  EXPECT_NE(item(AuthManager::tokenKey), std::optional<std::string>("access-0"));
}

TEST_F(SessionCheckTest, StoredTokenWithoutNamesClearsThemAndStillCountsAsSignedIn) {
  settings()->set(AuthManager::suppressDevCLIImportKey, true);
  storeItem(AuthManager::tokenKey, "access-0");  // and no refresh token: nothing to refresh with
  runMain([this]() -> core::awaitable<void> {
    auth->userEmail = std::string("stale@example.com");
    auth->userDisplayName = std::string("Stale");
    co_await auth->checkStoredSession();
  });
  EXPECT_EQ(auth->userEmail.get(), std::nullopt);
  EXPECT_EQ(auth->userDisplayName.get(), std::nullopt);
  EXPECT_EQ(auth->authState.get(), AuthState::authenticated);
  EXPECT_THAT(authLog(), ElementsAre("Session restored from Keychain for: <private>"));
  EXPECT_THAT(service->requests(), IsEmpty());
}

// The check that shown content asks for, with no browser sign-in around it, is the check at start.
TEST_F(SessionCheckTest, ContentsCheckWithNoSignInAroundIsTheCheckAtStart) {
  writeCLIConfig(cliConfig);
  service->setRefreshToken("cli-refresh");
  runMain([this]() -> core::awaitable<void> {
    const AuthManager::SignInProgress askedAt = auth->signInProgress();
    co_await auth->checkStoredSession(askedAt);
  });
  EXPECT_EQ(auth->authState.get(), AuthState::authenticated);
  EXPECT_THAT(item(AuthManager::refreshTokenKey), Optional(std::string("cli-refresh")));
  EXPECT_THAT(authLog(), ElementsAre("Found CLI tokens for: <private>, importing...", "Token refreshed successfully",
                                     "CLI token import successful for: <private>"));
}

// Every asynchronous operation may be awaited from a task off the main thread: it moves to the
// main thread first, and leaves the manager owned exactly as it found it (a closure built inside
// the awaited expression is destroyed twice by g++ 12, dropping one owner of the manager too many).
TEST_F(SessionCheckTest, OperationsAwaitedOffTheMainThreadLeaveTheManagerAsTheyFoundIt) {
  settings()->set(AuthManager::suppressDevCLIImportKey, true);
  using Operation = core::awaitable<void> (*)(std::shared_ptr<AuthManager>);
  struct Case {
    const char* name;
    Operation operation;
  };
  const std::vector<Case> cases{
      {"checkStoredSession",
       [](std::shared_ptr<AuthManager> a) -> core::awaitable<void> { co_await a->checkStoredSession(); }},
      {"checkStoredSession(askedAt)",
       [](std::shared_ptr<AuthManager> a) -> core::awaitable<void> {
         const AuthManager::SignInProgress askedAt{};
         co_await a->checkStoredSession(askedAt);
       }},
      {"importCLITokens",
       [](std::shared_ptr<AuthManager> a) -> core::awaitable<void> { co_await a->importCLITokens(); }},
      {"handleCallback",
       [](std::shared_ptr<AuthManager> a) -> core::awaitable<void> {
         const std::string callback = "pelk-desktop://cb?refreshToken=r";
         co_await a->handleCallback(callback);
       }},
      {"refreshAccessToken",
       [](std::shared_ptr<AuthManager> a) -> core::awaitable<void> { co_await a->refreshAccessToken(); }},
      {"clearDesktopWebAuthState",
       [](std::shared_ptr<AuthManager> a) -> core::awaitable<void> { co_await a->clearDesktopWebAuthState(); }},
      {"handleBackendChange",
       [](std::shared_ptr<AuthManager> a) -> core::awaitable<void> { co_await a->handleBackendChange(); }},
  };
  for (const Case& c : cases) {
    const long owners = auth.use_count();
    runMain([&]() -> core::awaitable<void> {
      // Held weakly by the job itself, which its pool thread may let go of only after the task
      // has ended; the owner taken inside is gone before the task ends.
      auto job = [operation = c.operation, weakManager = std::weak_ptr<AuthManager>(auth)]() -> core::awaitable<void> {
        const std::shared_ptr<AuthManager> manager = weakManager.lock();
        co_await operation(manager);
      };
      const core::Task<void> task = core::spawn(core::globalExecutor(), std::move(job));
      co_await task.value();
    });
    drainMain();
    EXPECT_EQ(auth.use_count(), owners) << c.name;
  }
  // They ran, on the main thread: the callback without a token, the checks finding none.
  EXPECT_THAT(authLog(), Contains("No token in callback URL"));
  EXPECT_THAT(authLog(), Contains("No stored token, user is signed out"));
}

// Files that give nothing to import: the check goes on exactly as without an import.
TEST_F(SessionCheckTest, UnusableCLIConfigIsReportedAndChangesNothing) {
  struct Case {
    std::optional<std::string> text;  // none: no file
    const char* message;
  };
  const char* const noConfig = "No CLI config found at ~/.pelk/config.json";
  const char* const noToken = "No CLI refresh token found";
  for (const Case& c : {Case{std::nullopt, noConfig}, Case{"not json", noConfig}, Case{"[1]", noConfig},
                        Case{R"({"other": {}})", noConfig}, Case{R"({"auth": "text"})", noConfig},
                        Case{R"({"auth": {}})", noToken}, Case{R"({"auth": {"cloud_refresh": "x"}})", noToken},
                        Case{R"({"auth": {"cloud_refresh": {"token": "cli-refresh"}}})", noToken},
                        Case{R"({"auth": {"cloud_refresh": {"as": "cli@example.com"}}})", noToken},
                        Case{R"({"auth": {"cloud_refresh": {"token": 5, "as": "cli@example.com"}}})", noToken}}) {
    std::filesystem::remove_all(home.home() / ".pelk");
    if (c.text) writeCLIConfig(*c.text);
    logs.clear();
    states.clear();
    const bool imported = runMain([this]() -> core::awaitable<bool> { co_return co_await auth->importCLITokens(); });
    EXPECT_FALSE(imported) << c.text.value_or("(no file)");
    EXPECT_THAT(authLog(), ElementsAre(c.message)) << c.text.value_or("(no file)");
    EXPECT_THAT(states, IsEmpty());
  }
  EXPECT_EQ(storedItems(), 0u);
  EXPECT_THAT(service->requests(), IsEmpty());

  // And the whole check then ends as with no import at all.
  std::filesystem::remove_all(home.home() / ".pelk");
  logs.clear();
  check();
  EXPECT_THAT(authLog(), ElementsAre("No CLI config found at ~/.pelk/config.json", "No stored token, user is signed out"));
  EXPECT_EQ(auth->authState.get(), AuthState::signedOut);
}

// The import reads on the main thread: a FIFO in the file's place (with a writer that never
// writes) once held the whole window there. Here the test holds the writer; should the read wait
// for it, a guard thread lets it go after a while, and the test fails.
TEST_F(SessionCheckTest, CLIConfigThatIsNoRegularFileIsNotWaitedFor) {
  const std::filesystem::path file = home.home() / ".pelk" / "config.json";
  std::filesystem::create_directories(file.parent_path());
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  const int writer = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  bool released = false;
  std::thread guard([&] {
    std::unique_lock lock(mutex);
    if (!done.wait_for(lock, std::chrono::seconds(30), [&] { return finished; })) {
      released = true;
      ::close(writer);
    }
  });

  const bool imported = runMain([this]() -> core::awaitable<bool> { co_return co_await auth->importCLITokens(); });
  {
    std::lock_guard lock(mutex);
    finished = true;
  }
  done.notify_all();
  guard.join();
  if (!released) ::close(writer);

  EXPECT_FALSE(released) << "the import waited for the FIFO's writer";
  EXPECT_FALSE(imported);
  EXPECT_THAT(authLog(), ElementsAre("No CLI config found at ~/.pelk/config.json"));
  EXPECT_THAT(states, IsEmpty());
}

TEST_F(SessionCheckTest, CLITokensAreAdoptedAndRefreshedIntoASession) {
  writeCLIConfig(cliConfig);
  service->setRefreshToken("cli-refresh");
  check();

  EXPECT_EQ(auth->authState.get(), AuthState::authenticated);
  EXPECT_THAT(auth->userEmail.get(), Optional(std::string("cli@example.com")));
  EXPECT_THAT(item(AuthManager::refreshTokenKey), Optional(std::string("cli-refresh")));
  EXPECT_THAT(item(AuthManager::emailKey), Optional(std::string("cli@example.com")));
  EXPECT_EQ(item(AuthManager::tokenKey), service->accessToken());
  EXPECT_EQ(item(AuthManager::refreshExpiresAtKey), std::nullopt);  // no expiry is taken from the file
  EXPECT_THAT(authLog(), ElementsAre("Found CLI tokens for: <private>, importing...", "Token refreshed successfully",
                                     "CLI token import successful for: <private>"));
  ASSERT_EQ(refreshRequests().size(), 1u);
  EXPECT_EQ(refreshRequests()[0].header("Authorization"), std::optional<std::string>("Bearer cli-refresh"));
  // The import does not write the hand-off file.
  filesWritten();
  EXPECT_FALSE(std::filesystem::exists(home.home() / ".pelk" / ".auth.json"));
}

TEST_F(SessionCheckTest, RejectedCLITokenSignsOutAndTheCheckFindsNoToken) {
  writeCLIConfig(cliConfig);
  service->setRefreshToken("cli-refresh");
  service->enqueueRefreshOutcomes({fakes::RefreshOutcome::of(fakes::RefreshOutcome::Kind::forbidden)});
  check();

  EXPECT_EQ(auth->authState.get(), AuthState::signedOut);
  EXPECT_EQ(storedItems(), 0u);
  EXPECT_THAT(authLog(), ElementsAre("Found CLI tokens for: <private>, importing...",
                                     "Refresh token rejected (403), signing out", "User signed out",
                                     "CLI token import failed during refresh", "No stored token, user is signed out"));
  // Signing out of the local backend keeps the tool's tokens from coming back at the next start.
  EXPECT_THAT(settings()->get<bool>(AuthManager::suppressDevCLIImportKey), Optional(true));
}

// A refresh that fails without rejecting the token leaves no access token: not a working session,
// so the import reports failure and the check ends signed out (the tool's tokens stay stored for
// the next start).
TEST_F(SessionCheckTest, CLIImportWithoutAnAccessTokenAfterAFailedRefreshIsAFailure) {
  writeCLIConfig(cliConfig);
  service->setRefreshToken("cli-refresh");
  service->enqueueRefreshOutcomes({fakes::RefreshOutcome::of(fakes::RefreshOutcome::Kind::serverError)});
  check();

  EXPECT_EQ(auth->authState.get(), AuthState::signedOut);
  EXPECT_THAT(authLog(), ElementsAre("Found CLI tokens for: <private>, importing...",
                                     "Token refresh failed, keeping existing session",
                                     "CLI token import failed during refresh", "No stored token, user is signed out"));
  EXPECT_THAT(item(AuthManager::refreshTokenKey), Optional(std::string("cli-refresh")));
}

}  // namespace
}  // namespace pelk::test
