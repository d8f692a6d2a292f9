// Sign-out and backend change: the order of their steps, and the clearing of the web view's
// sign-in data.
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>

#include "Pelk/Workspace/BridgeManager.h"
#include "Tests/Pelk/Account/AuthManagerTest.h"

namespace pelk::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Optional;

namespace fs = std::filesystem;

// Fixture that starts each test from a signed-in session with an active organisation, then empties
// the recorded events, keychain changes and logs, so each test sees only what its sign-out or
// backend change does.
class SignOutTest : public AuthManagerTest {
 protected:
  void SetUp() override {
    AuthManagerTest::SetUp();
    // A signed-in session with everything sign-in leaves behind.
    runMain([this]() -> core::awaitable<void> {
      // The fake service's callback URL completes a sign-in, which stores the session's items in
      // the keychain and asks for the hand-off file to be written.
      co_await auth->handleCallback(service->identity().callbackURL());
    });
    // The file write is held until now, so the assertion on .auth.json needs this first.
    filesWritten();
    ASSERT_TRUE(fs::exists(home.home() / ".pelk" / ".auth.json"));
    // After the drain the proactive refresh sleeps on the manual clock; the tests later expect
    // zero pending sleeps to show the session's end stopped it.
    drainMain();  // the proactive refresh's task starts sleeping
    ASSERT_EQ(clock->pendingSleeps(), 1u);
    // The lambda captures the shared events vector by value, so it keeps that vector alive; the
    // connection is kept so TearDown can drop it.
    bridgeEvents_ = bridge->activeOrgId.didChange().connect(
        [events = events](const std::optional<std::string>& id) { events->push_back("bridge org " + id.value_or("none")); });
    runMain([this]() -> core::awaitable<void> {
      bridge->setActiveOrg(nlohmann::json{{"orgId", "org-1"}, {"orgSlug", "acme"}});
      co_return;
    });
    // Five items, one for each key listed in keychainClearing; storedItems flushes the keychain's
    // pending changes before counting.
    ASSERT_EQ(storedItems(), 5u);
    // Drops the sign-in's recorded changes so a test's takeChanges returns only the clearing's.
    secrets->takeChanges();
    events->clear();
    logs.clear();
  }
  void TearDown() override {
    // The bridge observer is let go before the base class resets the bridge and the manager.
    bridgeEvents_.disconnect();
    AuthManagerTest::TearDown();
  }

  // The clearing every end of a session does, up to the bridge (the keychain's items are gone
  // from memory before the first of these).
  static std::vector<std::string> clearingSteps(AuthState state) {
    // The state is recorded as its integer value; sign-out ends in signedOut, a backend change in
    // unknown.
    return {"email none",
            "displayName none",
            "state " + std::to_string(static_cast<int>(state)),
            "bridge org none"};
  }
  // What reaches the store of that clearing, in order.
  static std::vector<std::string> keychainClearing() {
    // The same five keys as the setup's stored items, in the order the store receives their
    // removals.
    return {"clear com.pelk.desktop.authToken", "clear com.pelk.desktop.refreshToken",
            "clear com.pelk.desktop.userEmail", "clear com.pelk.desktop.displayName",
            "clear com.pelk.desktop.refreshExpiresAt"};
  }
  // When no cookie or record matches, no delete or remove lines come between these (see the last
  // test).
  static std::vector<std::string> webClearingSteps() {
    return {"web: all cookies", "web: fetch records",
            "log: Cleared desktop web auth state for hosts: <private>"};
  }
  // Takes the first list by value so it can append and return it without touching the caller's
  // list.
  static std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

 private:
  sigc::connection bridgeEvents_;
};

TEST_F(SignOutTest, SignOutClearsEverythingInOrder) {
  runMain([this]() -> core::awaitable<void> {
    // A message queued for the old session; the final check shows sign-out discards it.
    bridge->send("navigate", nlohmann::json{{"path", "/old-user"}});
    // signOut is not awaited: its synchronous part has run by the time it returns, and the web
    // clearing follows as a task of its own.
    auth->signOut();
    // Everything before the tasks it starts has happened by the time it returns; the hand-off
    // file's deletion is asked for, and its line follows once the disk has answered.
    EXPECT_EQ(item(AuthManager::tokenKey), std::nullopt);
    EXPECT_EQ(*events, concat(clearingSteps(AuthState::signedOut), {"log: User signed out"}));
    // Waits for that web-clearing task, whose log line is the last of its steps.
    co_await waitUntil([&] { return events->back().starts_with("log: Cleared desktop web auth state"); });
  });
  // The deletion is held by the fixture's file writes, so the file still existing shows sign-out
  // did not wait for it.
  EXPECT_TRUE(fs::exists(home.home() / ".pelk" / ".auth.json")) << "sign-out waited for the disk";
  filesWritten();
  // The deletion's log line comes after the web clearing only because filesWritten runs here,
  // after the wait.
  EXPECT_EQ(*events, concat(concat(clearingSteps(AuthState::signedOut), {"log: User signed out"}),
                            concat(webClearingSteps(), {"log: Deleted ~/.pelk/.auth.json"})));
  EXPECT_EQ(storedItems(), 0u);
  EXPECT_EQ(secrets->takeChanges(), keychainClearing());
  EXPECT_FALSE(fs::exists(home.home() / ".pelk" / ".auth.json"));
  EXPECT_EQ(clock->pendingSleeps(), 0u);
  EXPECT_EQ(bridge->activeOrgId.get(), std::nullopt);
  EXPECT_EQ(bridge->activeOrgSlug.get(), std::nullopt);
  // Nothing queued for the old session (its token, its navigation) reaches the next page.
  EXPECT_THAT(bridge->pendingMessages(), IsEmpty());
}

TEST_F(SignOutTest, SignOutSuppressesTheCLIImportOnlyAgainstTheLocalBackend) {
  struct Case {
    const char* target;
    std::optional<bool> before;
    std::optional<bool> after;
  };
  // Production and staging leave the setting as it was (absent stays absent, false stays false);
  // local sets it to true whether it was absent or false.
  for (const Case& c : {Case{"production", std::nullopt, std::nullopt}, Case{"staging", false, false},
                        Case{"local", std::nullopt, true}, Case{"local", false, true}}) {
    useBackend(c.target);
    if (c.before) {
      settings()->set(AuthManager::suppressDevCLIImportKey, *c.before);
    } else {
      settings()->remove(AuthManager::suppressDevCLIImportKey);
    }
    // Called outside runMain, which the fixture allows because the test thread owns the main
    // context.
    auth->signOut();
    EXPECT_EQ(settings()->get<bool>(AuthManager::suppressDevCLIImportKey), c.after) << c.target;
    // Lets each sign-out's web-clearing task finish before the next case changes the backend.
    drainMain();
  }
}

// Unlike sign-out, a backend change logs the new backend, clears with state unknown, then checks
// the session again, and it neither logs "User signed out" nor sets the suppression flag.
TEST_F(SignOutTest, BackendChangeClearsStepByStepThenChecksTheSessionAgain) {
  settings()->set(AuthManager::suppressDevCLIImportKey, false);
  runMain([this]() -> core::awaitable<void> { co_await auth->handleBackendChange(); });
  filesWritten();
  const std::vector<std::string> expected = concat(
      concat(concat({"log: Backend changed to: <private>"}, clearingSteps(AuthState::unknown)), webClearingSteps()),
      {"log: No CLI config found at ~/.pelk/config.json", "log: No stored token, user is signed out",
       "state " + std::to_string(static_cast<int>(AuthState::signedOut)), "log: Deleted ~/.pelk/.auth.json"});
  EXPECT_EQ(*events, expected);
  EXPECT_FALSE(fs::exists(home.home() / ".pelk" / ".auth.json"));
  EXPECT_THAT(settings()->get<bool>(AuthManager::suppressDevCLIImportKey), Optional(false));
  EXPECT_EQ(clock->pendingSleeps(), 0u);
  EXPECT_THAT(authLog(), ::testing::Not(::testing::Contains("User signed out")));
}

// The base setup selects the local backend, and the service accepts the config's refresh token, so
// the session check after the change signs in with it.
TEST_F(SignOutTest, BackendChangeImportsTheToolsTokensForTheNewLocalBackend) {
  fs::create_directories(home.home() / ".pelk");
  std::ofstream(home.home() / ".pelk" / "config.json")
      << R"({"auth": {"cloud_refresh": {"token": "cli-refresh", "as": "cli@example.com"}}})";
  service->setRefreshToken("cli-refresh");
  runMain([this]() -> core::awaitable<void> { co_await auth->handleBackendChange(); });
  EXPECT_EQ(auth->authState.get(), AuthState::authenticated);
  EXPECT_THAT(item(AuthManager::emailKey), Optional(std::string("cli@example.com")));
  EXPECT_EQ(item(AuthManager::tokenKey), service->accessToken());
}

// With the import suppressed, the session check skips the CLI config line, and no deletion line
// follows because the file was already removed after the first sign-out.
TEST_F(SignOutTest, BackendChangeWhileSignedOutStillRunsEveryStep) {
  auth->signOut();
  filesWritten();
  settings()->set(AuthManager::suppressDevCLIImportKey, true);
  events->clear();
  runMain([this]() -> core::awaitable<void> { co_await auth->handleBackendChange(); });
  filesWritten();
  EXPECT_EQ(*events,
            concat(concat(concat({"log: Backend changed to: <private>"}, clearingSteps(AuthState::unknown)),
                          webClearingSteps()),
                   {"log: No stored token, user is signed out",
                    "state " + std::to_string(static_cast<int>(AuthState::signedOut))}));
}

TEST_F(SignOutTest, DomainMatchesIgnoresCaseAndOuterDotsButNotPartialLabels) {
  const std::set<std::string> hosts{"app.pelk.dev", "127.0.0.1", "localhost"};
  struct Case {
    const char* host;
    bool matches;
  };
  // Case and outer dots are ignored and subdomains match, but a partial label (xapp), the parent
  // domain, an added suffix, an empty host and an all-dot host do not.
  for (const Case& c : {Case{"app.pelk.dev", true}, Case{".APP.PELK.DEV", true}, Case{"app.pelk.dev.", true},
                        Case{"..App.Pelk.Dev..", true}, Case{"www.app.pelk.dev", true}, Case{".a.b.app.pelk.dev", true},
                        Case{"xapp.pelk.dev", false}, Case{"pelk.dev", false}, Case{"app.pelk.dev.evil", false},
                        Case{"127.0.0.1", true}, Case{"localhost", true}, Case{"notlocalhost", false},
                        Case{"", false}, Case{"...", false}}) {
    EXPECT_EQ(AuthManager::domainMatches(c.host, hosts), c.matches) << c.host;
  }
}

// The host set stays the same when the backend switches from local to production.
TEST_F(SignOutTest, AuthHostsAreTheServicesOwnAndTheCurrentBackendsHost) {
  const std::set<std::string> fixed{"127.0.0.1", "app.pelk.dev", "clerk.dev.pelk.dev", "clerk.pelk.dev",
                                    "dev.pelk.dev", "localhost"};
  EXPECT_EQ(auth->authHosts(), fixed);  // local: 127.0.0.1 is one of them already
  useBackend("production");
  EXPECT_EQ(auth->authHosts(), fixed);
}

// A cookie is deleted whenever its domain matches; all matching records go in one remove call,
// listed in their insertion order.
TEST_F(SignOutTest, ClearingRemovesOnlyTheServicesCookiesAndData) {
  webData->addCookie(".APP.PELK.DEV");
  webData->addCookie("xapp.pelk.dev");
  webData->addCookie("127.0.0.1");
  webData->addCookie("example.org");
  webData->addCookie("clerk.pelk.dev", "__session");
  webData->addRecord("app.pelk.dev");
  webData->addRecord("example.org");
  webData->addRecord("localhost");
  runMain([this]() -> core::awaitable<void> { co_await auth->clearDesktopWebAuthState(); });

  EXPECT_THAT(*events, ElementsAre("web: all cookies", "web: delete cookie .APP.PELK.DEV",
                                   "web: delete cookie 127.0.0.1", "web: delete cookie clerk.pelk.dev",
                                   "web: fetch records", "web: remove app.pelk.dev localhost",
                                   "log: Cleared desktop web auth state for hosts: <private>"));
  // The cookies that survive keep their original order.
  ASSERT_EQ(webData->cookies.size(), 2u);
  EXPECT_EQ(webData->cookies[0].domain, "xapp.pelk.dev");
  EXPECT_EQ(webData->cookies[1].domain, "example.org");
  // Fetching and removing records both use every one of these six data types.
  const desktop::WebDataStore::DataTypes all =
      desktop::WebDataStore::cookies | desktop::WebDataStore::localStorage | desktop::WebDataStore::sessionStorage |
      desktop::WebDataStore::indexedDBDatabases | desktop::WebDataStore::diskCache | desktop::WebDataStore::memoryCache;
  EXPECT_EQ(webData->fetchedTypes, all);
  EXPECT_EQ(webData->removedTypes, all);
}

// Even with nothing to delete, the cookies are still listed, the records fetched and the log line
// written.
TEST_F(SignOutTest, ClearingWithNothingToRemoveStillReports) {
  webData->addCookie("example.org");
  webData->addRecord("example.org");
  runMain([this]() -> core::awaitable<void> { co_await auth->clearDesktopWebAuthState(); });
  EXPECT_THAT(*events, ElementsAre("web: all cookies", "web: fetch records",
                                   "log: Cleared desktop web auth state for hosts: <private>"));
}

}  // namespace
}  // namespace pelk::test
