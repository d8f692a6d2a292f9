// Browser sign-in: the session, its dialog, the callback, and the hand-off file it leaves behind.
#include <gmock/gmock.h>
#include <gtkmm/button.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/window.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "Pelk/Workspace/BridgeManager.h"
#include "Platform/Desktop/WebAuthenticationSession.h"
#include "Tests/Pelk/Account/AuthManagerTest.h"

namespace pelk::test {
namespace {

using desktop::WebAuthenticationSession;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Optional;

namespace fs = std::filesystem;

// Keeps the permission bits, including setuid, setgid and sticky, and drops the file-type bits, so
// a regular file stat reports as 0100600 compares as 0600. A failed stat is recorded as a
// non-fatal failure, and the zeroed struct then yields 0.
unsigned modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Copies the whole stream through its buffer in one insertion. A file that cannot be opened gives
// no text, so handOff's parse then fails rather than producing an object.
std::string readFile(const fs::path& path) {
  std::ifstream stream(path);
  std::ostringstream text;
  text << stream.rdbuf();
  return text.str();
}

// Seconds since the epoch of "YYYY-MM-DDTHH:MM:SSZ".
long long epochSeconds(const std::string& text) {
  // timegm reads the parsed fields as UTC, which matches the trailing Z, so the machine's time
  // zone does not shift the result. For example, "1970-01-02T00:00:00Z" gives 86400.
  std::tm time{};
  std::istringstream(text) >> std::get_time(&time, "%Y-%m-%dT%H:%M:%SZ");
  return static_cast<long long>(timegm(&time));
}

// Sign-in tests share this fixture. Each test owns the home folder the hand-off file goes into.
class SignInTest : public AuthManagerTest {
 protected:
  void SetUp() override {
    AuthManagerTest::SetUp();
    // Every sign-in in these tests launches the program named by PELK_FAKE_BROWSER_PATH, so the
    // dialog and callback can be driven from the test.
    useFakeBrowser(PELK_FAKE_BROWSER_PATH);
  }

  // Applies the callback and lets the hand-off file's write reach the disk.
  void callback(const std::string& url) {
    runMain([&]() -> core::awaitable<void> { co_await auth->handleCallback(url); });
    // The hand-off file's write or deletion finishes after the awaited call returns (see
    // DeletingTheHandOffFile). Any check on the file or on its log line must come after this.
    filesWritten();
  }

  fs::path handOffFile() const { return home.home() / ".pelk" / ".auth.json"; }
  // Parses anew on each call and throws if the file is missing or not JSON. A test that reaches it
  // without a written file fails loudly.
  nlohmann::json handOff() const { return nlohmann::json::parse(readFile(handOffFile())); }
};

TEST_F(SignInTest, BrowserSignInEndsInASessionAndTakesOnlyOneCallback) {
  settings()->set(AuthManager::suppressDevCLIImportKey, true);
  // The helper asserts internally, and its fatal failures would not stop this test without the
  // wrapper.
  ASSERT_NO_FATAL_FAILURE(signInAndWaitForBrowser());
  EXPECT_EQ(auth->authState.get(), AuthState::signingIn);
  // Starting a browser sign-in clears the suppression flag set above, so a later start may import
  // the tool's tokens again.
  EXPECT_THAT(settings()->get<bool>(AuthManager::suppressDevCLIImportKey), Optional(false));
  ASSERT_NE(signInDialog(), nullptr);

  const fakes::SignInIdentity identity = service->identity();
  runMain([&]() -> core::awaitable<void> {
    // The URL is taken because a sign-in is waiting. The state only becomes authenticated later,
    // hence the wait.
    EXPECT_EQ(WebAuthenticationSession::handleOpenedURL(identity.callbackURL()), WebAuthenticationSession::OpenedURL::taken);
    co_await waitUntil([&] { return auth->authState.get() == AuthState::authenticated; });
  });
  filesWritten();

  EXPECT_EQ(item(AuthManager::tokenKey), identity.token);
  EXPECT_EQ(item(AuthManager::refreshTokenKey), identity.refreshToken);
  EXPECT_EQ(item(AuthManager::emailKey), identity.email);
  EXPECT_EQ(item(AuthManager::displayNameKey), identity.displayName);
  EXPECT_EQ(item(AuthManager::refreshExpiresAtKey), identity.refreshExpiresAt);
  EXPECT_EQ(auth->userEmail.get(), identity.email);
  EXPECT_EQ(auth->userDisplayName.get(), identity.displayName);
  // The write's log line comes second because it is logged only after filesWritten let the disk
  // finish.
  EXPECT_THAT(authLog(), ElementsAre("Authentication successful for: <private>", "Wrote ~/.pelk/.auth.json"));
  EXPECT_EQ(signInDialog(), nullptr);
  // The page gets the token (queued until a page is ready), a refresh is armed, the file is there.
  const auto& pending = bridge->pendingMessages();
  ASSERT_FALSE(pending.empty());
  EXPECT_EQ(pending.back().type, "authToken");
  EXPECT_EQ(pending.back().payload, nlohmann::json({{"token", *identity.token}}));
  // Exactly one pending sleep on the fake clock is the armed token refresh.
  EXPECT_EQ(clock->pendingSleeps(), 1u);
  EXPECT_TRUE(fs::exists(handOffFile()));

  // A replayed callback finds no sign-in waiting for it.
  logs.clear();
  // A copy that differs only in its token makes any overwrite by the replay visible at the token
  // check below.
  fakes::SignInIdentity other = identity;
  other.token = "access-evil";
  runMain([&]() -> core::awaitable<void> {
    // The first callback ended the session, so nothing is waiting for this URL.
    EXPECT_EQ(WebAuthenticationSession::handleOpenedURL(other.callbackURL()),
              WebAuthenticationSession::OpenedURL::noSignInWaiting);
    co_return;
  });
  filesWritten();
  EXPECT_EQ(item(AuthManager::tokenKey), identity.token);
  // An empty log shows that the refused URL never reached the manager's callback handling.
  EXPECT_THAT(authLog(), ::testing::IsEmpty());
}

TEST_F(SignInTest, CancellingTheDialogEndsSignedOut) {
  // Two ways of cancelling, the Cancel button and closing the window, must end the same way with
  // the same single message.
  for (const bool closeWindow : {false, true}) {
    logs.clear();
    ASSERT_NO_FATAL_FAILURE(signInAndWaitForBrowser());
    Gtk::MessageDialog* dialog = signInDialog();
    ASSERT_NE(dialog, nullptr);
    if (closeWindow) {
      dialog->close();
    } else {
      // Activating the dialog's Cancel button emits the response as a click would.
      dialog->get_widget_for_response(Gtk::ResponseType::CANCEL)->activate();
    }
    runMain([&]() -> core::awaitable<void> {
      co_await waitUntil([&] { return auth->authState.get() == AuthState::signedOut; });
    });
    EXPECT_THAT(authLog(), ElementsAre("User cancelled sign-in")) << closeWindow;
    EXPECT_EQ(signInDialog(), nullptr);

    // The browser's callback arriving afterwards is refused.
    runMain([&]() -> core::awaitable<void> {
      // After cancelling, the browser session no longer waits for a callback.
      EXPECT_EQ(WebAuthenticationSession::handleOpenedURL(service->identity().callbackURL()),
                WebAuthenticationSession::OpenedURL::noSignInWaiting);
      co_return;
    });
    drainMain();
    EXPECT_EQ(auth->authState.get(), AuthState::signedOut);
    EXPECT_EQ(storedItems(), 0u);
    // Clearing the requests lets the second pass start as the first did. The stored items are
    // already empty.
    service->clearRequests();
  }
}

TEST_F(SignInTest, BrowserThatCannotStartIsASessionError) {
  ::setenv("PELK_URL_LAUNCHER", "/nonexistent/browser", 1);
  runMain([this]() -> core::awaitable<void> {
    // signIn only starts the sign-in. The failure arrives later, so the test waits for the
    // signed-out state.
    auth->signIn();
    co_await waitUntil([&] { return auth->authState.get() == AuthState::signedOut; });
  });
  EXPECT_THAT(authLog(), ElementsAre("Auth session error: <private>"));
  EXPECT_EQ(signInDialog(), nullptr);
}

// A sign-in that completes after the user signed out (or the backend changed) belongs to a
// session that is gone: it stores nothing and changes no state.
TEST_F(SignInTest, CallbackAfterSignOutChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(signInAndWaitForBrowser());
  runMain([&]() -> core::awaitable<void> {
    // Signing out first leaves the browser session still taking the URL below, so the manager must
    // recognise the completed sign-in as stale.
    auth->signOut();
    EXPECT_EQ(WebAuthenticationSession::handleOpenedURL(service->identity().callbackURL()),
              WebAuthenticationSession::OpenedURL::taken);
    // The dialog closing marks that the stale completion has been handled.
    co_await waitUntil([&] { return signInDialog() == nullptr; });
  });
  drainMain();
  EXPECT_EQ(auth->authState.get(), AuthState::signedOut);
  EXPECT_EQ(storedItems(), 0u);
  EXPECT_THAT(authLog(), Contains("Ignoring a sign-in that completed after its session ended"));
  EXPECT_THAT(authLog(), Not(Contains("Authentication successful for: <private>")));
}

// Shown content asks for a session check; when that happens around a browser sign-in (the
// callback handed over by a second process shows the main window again), the check must not
// run: against the local backend it would adopt the command-line tool's tokens over the ones the
// browser brings, or sign the user out when the service rejects the tool's.
TEST_F(SignInTest, SessionCheckAskedForAroundABrowserSignInIsDropped) {
  // Marks when the signInProgress snapshot handed to the check is taken, relative to the sign-in.
  enum class Asked { beforeSignIn, whileBrowserOpen, betweenHandOverAndCompletion };
  struct Case {
    const char* name;
    Asked asked;
    bool runsWhileBrowserOpen;  // else after the sign-in's completion
    bool cancelled;             // the user cancels instead of the browser calling back
    const char* message;
  };
  // The skip message is chosen by the snapshot. "Under way" applies when it was taken while a
  // sign-in was running. "Completed" applies when a sign-in started and finished, or was
  // cancelled, after the snapshot.
  const char* const underWay = "Session check skipped: a browser sign-in was under way";
  const char* const completed = "Session check skipped: a browser sign-in completed since it was asked for";
  const std::vector<Case> cases{
      {"asked and run while the browser is open", Asked::whileBrowserOpen, true, false, underWay},
      {"asked while the browser is open, run after the callback", Asked::whileBrowserOpen, false, false, underWay},
      {"asked between the callback's hand-over and its completion", Asked::betweenHandOverAndCompletion, false, false,
       underWay},
      {"asked before the sign-in, run after its callback", Asked::beforeSignIn, false, false, completed},
      {"asked before the sign-in, run after it was cancelled", Asked::beforeSignIn, false, true, completed},
  };
  // A check that did run would import these tokens and log it. The absence of that line and of
  // refresh requests at the end proves the check was dropped.
  writeCLIConfig(R"({"auth": {"cloud_refresh": {"token": "cli-refresh", "as": "cli@example.com"}}})");
  const fakes::SignInIdentity identity = service->identity();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logs.clear();
    service->clearRequests();
    AuthManager::SignInProgress askedAt;
    // askedAt is captured by reference, so the check uses whatever snapshot the case has set by
    // the time it runs.
    auto check = [&] { runMain([&]() -> core::awaitable<void> { co_await auth->checkStoredSession(askedAt); }); };

    if (c.asked == Asked::beforeSignIn) askedAt = auth->signInProgress();
    ASSERT_NO_FATAL_FAILURE(signInAndWaitForBrowser());
    if (c.asked == Asked::whileBrowserOpen) askedAt = auth->signInProgress();
    if (c.runsWhileBrowserOpen) {
      // Checking with the browser still open must leave the sign-in in progress.
      check();
      EXPECT_EQ(auth->authState.get(), AuthState::signingIn);
    }
    runMain([&]() -> core::awaitable<void> {
      if (c.cancelled) {
        signInDialog()->get_widget_for_response(Gtk::ResponseType::CANCEL)->activate();
      } else {
        EXPECT_EQ(WebAuthenticationSession::handleOpenedURL(identity.callbackURL()), WebAuthenticationSession::OpenedURL::taken);
      }
      // This is taken right after handleOpenedURL and before any wait, so the callback is handed
      // over but not yet applied.
      if (c.asked == Asked::betweenHandOverAndCompletion) askedAt = auth->signInProgress();
      // The sign-in leaves signingIn either authenticated or, when cancelled, signed out.
      co_await waitUntil([&] { return auth->authState.get() != AuthState::signingIn; });
    });
    if (!c.runsWhileBrowserOpen) check();
    drainMain();

    if (c.cancelled) {
      EXPECT_EQ(auth->authState.get(), AuthState::signedOut);
      EXPECT_EQ(storedItems(), 0u);
    } else {
      EXPECT_EQ(auth->authState.get(), AuthState::authenticated);
      EXPECT_EQ(item(AuthManager::tokenKey), identity.token);
      EXPECT_EQ(item(AuthManager::refreshTokenKey), identity.refreshToken);
      EXPECT_EQ(item(AuthManager::emailKey), identity.email);
    }
    EXPECT_THAT(authLog(), Contains(c.message));
    EXPECT_THAT(authLog(), Not(Contains("Found CLI tokens for: <private>, importing...")));
    EXPECT_TRUE(refreshRequests().empty());

    // Signing out and draining resets the manager and the disk, so each case starts from a
    // signed-out state.
    runMain([this]() -> core::awaitable<void> {
      auth->signOut();
      co_return;
    });
    drainMain();
  }
}

TEST_F(SignInTest, CallbackItemsAreReadByExactNameFirstValueWins) {
  // Names match exactly, so "Token" is ignored and the first "token" wins. Escapes are decoded
  // while a literal "+" stays "+": "r%2Bs%2F1+2" becomes "r+s/1+2". The unknown "extra" is
  // ignored.
  callback("pelk-desktop://auth-callback?Token=x&token=first&token=second&refreshToken=r%2Bs%2F1+2"
           "&email=ada%40example.com&displayName=Ada%20L&refreshExpiresAt=2031-05-06T07:08:09Z&extra=1");
  EXPECT_THAT(item(AuthManager::tokenKey), Optional(std::string("first")));
  EXPECT_THAT(item(AuthManager::refreshTokenKey), Optional(std::string("r+s/1+2")));
  EXPECT_THAT(item(AuthManager::emailKey), Optional(std::string("ada@example.com")));
  EXPECT_THAT(item(AuthManager::displayNameKey), Optional(std::string("Ada L")));
  EXPECT_THAT(item(AuthManager::refreshExpiresAtKey), Optional(std::string("2031-05-06T07:08:09Z")));
  EXPECT_EQ(auth->authState.get(), AuthState::authenticated);
}

TEST_F(SignInTest, CallbackWithOnlyATokenKeepsTheEarlierItems) {
  storeItem(AuthManager::refreshTokenKey, "refresh-old");
  storeItem(AuthManager::emailKey, "old@example.com");
  storeItem(AuthManager::displayNameKey, "Old");
  storeItem(AuthManager::refreshExpiresAtKey, "2030-02-03T04:05:06Z");
  // An empty email and a displayName with no value count as absent, so the stored values stay. The
  // hand-off file is then built from the stored items.
  callback("pelk-desktop://x?token=access-new&email=&displayName");

  EXPECT_THAT(item(AuthManager::tokenKey), Optional(std::string("access-new")));
  EXPECT_THAT(item(AuthManager::refreshTokenKey), Optional(std::string("refresh-old")));
  EXPECT_THAT(item(AuthManager::emailKey), Optional(std::string("old@example.com")));
  EXPECT_THAT(item(AuthManager::displayNameKey), Optional(std::string("Old")));
  // userEmail is not filled in from the Keychain here. The callback had no email, so it stays
  // unset.
  EXPECT_EQ(auth->userEmail.get(), std::nullopt);  // the field is set only from the callback
  EXPECT_THAT(authLog(), ElementsAre("Authentication successful for: <private>", "Wrote ~/.pelk/.auth.json"));
  EXPECT_EQ(handOff()["cloud_refresh"]["token"], "refresh-old");
  EXPECT_EQ(handOff()["cloud_refresh"]["as"], "old@example.com");
  EXPECT_EQ(handOff()["cloud_refresh"]["expiresAt"], "2030-02-03T04:05:06Z");
}

TEST_F(SignInTest, CallbackWithoutAUsableTokenOrAddressSignsOutAndStoresNothing) {
  struct Case {
    const char* url;
    const char* message;
  };
  // In "token=&token=second" the first, empty value wins, so the later value does not rescue the
  // callback. "%zz" is a malformed escape and is treated like an unparsable URL.
  for (const Case& c : {Case{"pelk-desktop://cb?refreshToken=r&email=a%40b.c", "No token in callback URL"},
                        Case{"pelk-desktop://cb?token=&refreshToken=r", "No token in callback URL"},
                        Case{"pelk-desktop://cb?token&refreshToken=r", "No token in callback URL"},
                        Case{"pelk-desktop://cb?token=&token=second", "No token in callback URL"},
                        Case{"pelk-desktop://cb", "No token in callback URL"},
                        Case{"pelk-desktop://cb?token=%zz", "Invalid callback URL"},
                        Case{"not a url", "Invalid callback URL"}}) {
    logs.clear();
    // Setting signingIn first shows that each rejected callback is what moves the state to
    // signedOut.
    auth->authState = AuthState::signingIn;
    callback(c.url);
    EXPECT_EQ(auth->authState.get(), AuthState::signedOut) << c.url;
    EXPECT_THAT(authLog(), ElementsAre(c.message)) << c.url;
  }
  EXPECT_EQ(storedItems(), 0u);
  // No refresh was armed and no file was written for any rejected callback.
  EXPECT_EQ(clock->pendingSleeps(), 0u);
  EXPECT_FALSE(fs::exists(handOffFile()));
}

TEST_F(SignInTest, HandOffFileCarriesTheSessionForTheCommandLineTool) {
  callback(service->identity().callbackURL());
  const std::string text = readFile(handOffFile());
  const auto json = nlohmann::json::parse(text);
  const auto& cloud = json["cloud_refresh"];

  // This is the web origin served by the fake service, not its "/api" address.
  EXPECT_EQ(json["api_base_url"], service->webAppURL());  // the web origin, not the "/api" address
  EXPECT_EQ(cloud["token"], "refresh-1");
  EXPECT_EQ(cloud["as"], "ada@example.com");
  EXPECT_EQ(cloud["expiresAt"], "2030-01-01T00:00:00Z");
  const std::regex isoSeconds(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
  EXPECT_TRUE(std::regex_match(cloud["createdAt"].get<std::string>(), isoSeconds)) << cloud["createdAt"];
  // At creation the last-valid time equals the creation time, and both lie within five seconds of
  // now.
  EXPECT_EQ(cloud["lastValidAt"], cloud["createdAt"]);
  EXPECT_LE(std::abs(epochSeconds(cloud["createdAt"]) - static_cast<long long>(std::time(nullptr))), 5);
  // The counts pin the file to exactly these keys: 2 at the top level and 5 under cloud_refresh.
  EXPECT_EQ(json.size(), 2u);
  EXPECT_EQ(cloud.size(), 5u);

  // Pretty-printed, keys sorted, every "/" escaped.
  EXPECT_THAT(text, HasSubstr("\"api_base_url\": \"http:\\/\\/127.0.0.1:"));
  // With every "/" escaped, no unescaped "://" may remain anywhere in the text.
  EXPECT_EQ(text.find("://"), std::string::npos);
  EXPECT_LT(text.find("\"api_base_url\""), text.find("\"cloud_refresh\""));
  EXPECT_LT(text.find("\"as\""), text.find("\"createdAt\""));
  EXPECT_LT(text.find("\"createdAt\""), text.find("\"expiresAt\""));
  EXPECT_LT(text.find("\"expiresAt\""), text.find("\"lastValidAt\""));
  EXPECT_LT(text.find("\"lastValidAt\""), text.find("\"token\""));
  // This also fixes the indentation at two spaces per level.
  EXPECT_THAT(text, HasSubstr("\n  \"cloud_refresh\": {\n    \"as\""));

  // Owner only, and the folder we made for it too.
  EXPECT_EQ(modeOf(handOffFile()), 0600u);
  // The folder created for the file is owner-only. An existing folder keeps its own mode (see the
  // next test).
  EXPECT_EQ(modeOf(handOffFile().parent_path()), 0700u);
}

TEST_F(SignInTest, HandOffFileWithoutExpiryOrAddressUsesTenYearsAndLeavesAsOut) {
  callback("pelk-desktop://cb?token=access-1&refreshToken=refresh-1");
  const auto cloud = handOff()["cloud_refresh"];
  EXPECT_FALSE(cloud.contains("as"));
  // The ten-year fallback is 315,576,000 seconds, which is 10 × 365.25 days × 86,400 seconds.
  EXPECT_EQ(epochSeconds(cloud["expiresAt"]) - epochSeconds(cloud["createdAt"]), 315'576'000);
  EXPECT_THAT(authLog(), ElementsAre("Authentication successful for: <private>",
                                     "No refreshExpiresAt stored, using fallback 10-year expiry",
                                     "Wrote ~/.pelk/.auth.json"));
  // The missing-expiry line is logged at error level, not merely informational.
  for (const auto& record : logs.records()) {
    if (record.message.starts_with("No refreshExpiresAt")) {
      EXPECT_EQ(record.level, core::LogLevel::error);
    }
  }
}

TEST_F(SignInTest, HandOffFileNeedsARefreshToken) {
  // A callback with no refresh token still signs in, but there is nothing for the tool, so no file
  // is written.
  callback("pelk-desktop://cb?token=access-1");
  EXPECT_THAT(authLog(), ElementsAre("Authentication successful for: <private>",
                                     "No refresh token available, skipping .auth.json write"));
  EXPECT_FALSE(fs::exists(handOffFile()));
}

// The folder is given 0755 and the old file 0644. The write must set the file to 0600 but leave
// the folder's mode untouched.
TEST_F(SignInTest, HandOffFileReplacesAnOpenFileAndKeepsAnExistingFolderAsItIs) {
  fs::create_directories(handOffFile().parent_path());
  ::chmod(handOffFile().parent_path().c_str(), 0755);
  std::ofstream(handOffFile()) << "old";
  ::chmod(handOffFile().c_str(), 0644);
  callback(service->identity().callbackURL());
  EXPECT_EQ(modeOf(handOffFile()), 0600u);
  EXPECT_EQ(modeOf(handOffFile().parent_path()), 0755u);
  EXPECT_EQ(handOff()["cloud_refresh"]["token"], "refresh-1");
}

TEST_F(SignInTest, HandOffFileThatCannotBeWrittenIsLogged) {
  // A regular file named .pelk keeps the folder from being made. The failure is only logged and
  // the session stays authenticated.
  std::ofstream(home.home() / ".pelk") << "a file where the folder should be";
  callback(service->identity().callbackURL());
  EXPECT_THAT(authLog(), ElementsAre("Authentication successful for: <private>", "Failed to write .auth.json: <private>"));
  EXPECT_EQ(auth->authState.get(), AuthState::authenticated);
}

TEST_F(SignInTest, DeletingTheHandOffFile) {
  // No file: silent.
  runMain([this]() -> core::awaitable<void> {
    auth->deleteCLIAuthFile();
    co_return;
  });
  filesWritten();
  EXPECT_THAT(authLog(), ::testing::IsEmpty());

  callback(service->identity().callbackURL());
  logs.clear();
  runMain([this]() -> core::awaitable<void> {
    auth->deleteCLIAuthFile();
    co_return;
  });
  // The delete call returned before the disk acted, so the file is still there and nothing is
  // logged until filesWritten.
  EXPECT_TRUE(fs::exists(handOffFile())) << "the caller waited for the disk";
  EXPECT_THAT(authLog(), ::testing::IsEmpty()) << "logged before the disk answered";
  filesWritten();
  EXPECT_THAT(authLog(), ElementsAre("Deleted ~/.pelk/.auth.json"));
  EXPECT_FALSE(fs::exists(handOffFile()));

  // Something that cannot be removed.
  fs::create_directories(handOffFile() / "inside");
  logs.clear();
  runMain([this]() -> core::awaitable<void> {
    auth->deleteCLIAuthFile();
    co_return;
  });
  filesWritten();
  EXPECT_THAT(authLog(), ElementsAre("Failed to delete .auth.json: <private>"));
}

// Sign-in writes the file and sign-out deletes it; whichever the user did last is what the disk
// keeps, however late the disk answers.
TEST_F(SignInTest, TheHandOffFileEndsAsTheLastSignInOrSignOutLeftIt) {
  struct Case {
    const char* what;
    // A "file" step writes and then runs the file queue at once, leaving an earlier file on disk
    // before the other steps.
    std::vector<const char*> steps;  // "in": a sign-in's write; "out": a sign-out's deletion
    bool fileAfter;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"in, out", {"in", "out"}, false, {}},
      {"out, in", {"out", "in"}, true, {"Wrote ~/.pelk/.auth.json"}},
      {"in, out, in", {"in", "out", "in"}, true, {"Wrote ~/.pelk/.auth.json"}},
      {"an earlier file, in, out", {"file", "in", "out"}, false, {"Deleted ~/.pelk/.auth.json"}},
  };
  // A stored refresh token is needed, or writeCLIAuthFile skips the write (see
  // HandOffFileNeedsARefreshToken).
  storeItem(AuthManager::refreshTokenKey, "refresh-1");
  for (const Case& each : cases) {
    SCOPED_TRACE(each.what);
    std::error_code ignored;
    // The error_code overload keeps a missing file from throwing between cases.
    fs::remove(handOffFile(), ignored);
    runMain([&]() -> core::awaitable<void> {
      for (const std::string_view step : each.steps) {
        if (step == "file") {
          auth->writeCLIAuthFile();
          // Running the queue here makes this write reach the disk before any later step is
          // queued.
          files.run();
        } else if (step == "in") {
          auth->writeCLIAuthFile();
        } else {
          auth->deleteCLIAuthFile();
        }
      }
      co_return;
    });
    drainMain();
    // The calls returned without waiting for the disk: only the earlier file is there yet.
    EXPECT_EQ(fs::exists(handOffFile()), each.steps.front() == std::string_view("file"));
    logs.clear();
    // Logs are cleared first, so only what the disk work logs is compared. In "in, out" nothing is
    // logged, because the superseded write never lands and the file it would have left is absent.
    filesWritten();
    EXPECT_EQ(fs::exists(handOffFile()), each.fileAfter);
    EXPECT_EQ(authLog(), each.log);
  }
}

}  // namespace
}  // namespace pelk::test
