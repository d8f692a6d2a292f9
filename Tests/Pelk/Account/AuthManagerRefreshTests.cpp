// Token refresh against the fake service: outcomes, the proactive timer, overlapping refreshes and
// refreshes that outlive their session.
#include <gmock/gmock.h>

#include "Pelk/Workspace/BridgeManager.h"
#include "Tests/Pelk/Account/AuthManagerTest.h"

namespace pelk::test {
namespace {

using fakes::RefreshOutcome;
using fakes::ScriptedReply;
using Kind = fakes::RefreshOutcome::Kind;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::Optional;

const std::string refreshTarget = "/api/v1/device-refresh";
const std::string post = "POST";

// Each test starts from a stored session (access-0, refresh-1) with an email, marked
// authenticated. The state and event records are cleared after that, so expectations see only the
// transitions the test itself causes.
class RefreshTest : public AuthManagerTest {
 protected:
  void SetUp() override {
    AuthManagerTest::SetUp();
    storeSession("access-0", "refresh-1");
    storeItem(AuthManager::emailKey, "ada@example.com");
    auth->authState = AuthState::authenticated;
    states.clear();
    events->clear();
  }

  // Starts a refresh as its own task (the way the page or the API client asks for one).
  core::Task<void> startRefresh() {
    // Captures the member auth by value rather than this. The spawned refresh runs as an
    // independent task the test can hold, check with isFinished, and await later.
    return core::spawn(core::mainExecutor(), [auth = auth]() -> core::awaitable<void> {
      co_await auth->refreshAccessToken();
    });
  }
};

// The refresh helper runs one refresh to completion against the fake service's default answer, so
// exactly one request should reach the refresh target.
TEST_F(RefreshTest, RequestCarriesTheRefreshTokenAndNothingElse) {
  refresh();
  const auto requests = refreshRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("Authorization"), std::optional<std::string>("Bearer refresh-1"));
  EXPECT_EQ(requests[0].header("Content-Type"), std::optional<std::string>("application/json"));
  // The request is authorised by the bearer refresh token alone; no cookie goes with it.
  EXPECT_EQ(requests[0].header("Cookie"), std::nullopt);
  // No body, and says so: strict front ends answer 411 to a POST that gives no length.
  EXPECT_EQ(requests[0].header("Content-Length"), std::optional<std::string>("0"));
  EXPECT_EQ(requests[0].header("Transfer-Encoding"), std::nullopt);
  EXPECT_EQ(requests[0].body, "");
  // The refresh token is never replaced by a refresh.
  EXPECT_THAT(item(AuthManager::refreshTokenKey), Optional(std::string("refresh-1")));
}

// Table-driven: each case sets either a fake outcome or a raw scripted reply. Only 401 and 403
// sign out. Every other answer that is not a plain 200 with a string accessToken ends back in
// authenticated, logs the same line and keeps access-0. For example, "201 with a token" keeps the
// old token even though the body carries one.
TEST_F(RefreshTest, EachOutcomeLeavesItsStateAndKeychain) {
  struct Case {
    const char* name;
    std::optional<RefreshOutcome> outcome;  // none: the scripted reply below
    std::optional<ScriptedReply> reply;
    std::vector<AuthState> states;
    std::vector<std::string> log;
    bool signedOut;
    bool newToken;
  };
  // The single log line shared by every case that keeps the existing session.
  const std::vector<std::string> kept{"Token refresh failed, keeping existing session"};
  const std::vector<Case> cases{
      {"200", RefreshOutcome::success("access-new"), std::nullopt,
       {AuthState::refreshing, AuthState::authenticated}, {"Token refreshed successfully"}, false, true},
      {"401", RefreshOutcome::of(Kind::unauthorized), std::nullopt, {AuthState::refreshing, AuthState::signedOut},
       {"Refresh token rejected (401), signing out", "User signed out"}, true, false},
      {"403", RefreshOutcome::of(Kind::forbidden), std::nullopt, {AuthState::refreshing, AuthState::signedOut},
       {"Refresh token rejected (403), signing out", "User signed out"}, true, false},
      {"500", RefreshOutcome::of(Kind::serverError), std::nullopt,
       {AuthState::refreshing, AuthState::authenticated}, kept, false, false},
      {"200 {}", RefreshOutcome::of(Kind::badBody), std::nullopt, {AuthState::refreshing, AuthState::authenticated},
       kept, false, false},
      {"200 not JSON", std::nullopt, ScriptedReply::text(200, "accessToken"),
       {AuthState::refreshing, AuthState::authenticated}, kept, false, false},
      {"200 array", std::nullopt, ScriptedReply::json(200, R"(["accessToken"])"),
       {AuthState::refreshing, AuthState::authenticated}, kept, false, false},
      {"200 number token", std::nullopt, ScriptedReply::json(200, R"({"accessToken": 7})"),
       {AuthState::refreshing, AuthState::authenticated}, kept, false, false},
      {"204", std::nullopt, ScriptedReply::text(204, ""), {AuthState::refreshing, AuthState::authenticated}, kept,
       false, false},
      {"201 with a token", std::nullopt, ScriptedReply::json(201, R"({"accessToken": "x"})"),
       {AuthState::refreshing, AuthState::authenticated}, kept, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Restored on every pass because the previous case's signOut emptied the keychain and dropped
    // the state.
    storeSession("access-0", "refresh-1");
    storeItem(AuthManager::emailKey, "ada@example.com");
    auth->authState = AuthState::authenticated;
    states.clear();
    logs.clear();
    // Exactly one of outcome and reply is set in each case, so only one of these two lines scripts
    // the service.
    if (c.outcome) service->enqueueRefreshOutcomes({*c.outcome});
    if (c.reply) service->scriptNextReply("POST", refreshTarget, *c.reply);

    refresh();
    EXPECT_EQ(states, c.states);
    EXPECT_EQ(authLog(), c.log);
    if (c.signedOut) {
      // A rejected refresh removes every stored item, the email included, not only the tokens.
      EXPECT_EQ(storedItems(), 0u);
    } else {
      EXPECT_THAT(item(AuthManager::tokenKey), Optional(std::string(c.newToken ? "access-new" : "access-0")));
      EXPECT_THAT(item(AuthManager::emailKey), Optional(std::string("ada@example.com")));
    }
    // Only a success arms the next proactive refresh.
    EXPECT_EQ(clock->pendingSleeps(), c.newToken ? 1u : 0u);
    runMain([this]() -> core::awaitable<void> {
      auth->signOut();  // leaves no armed timer for the next case
      co_return;
    });
    drainMain();
  }
}

TEST_F(RefreshTest, NetworkFailureRestoresTheStartingState) {
  // The state passes through refreshing and returns to authenticated. The network error is logged
  // with its detail kept private, and the stored token is untouched.
  service.reset();  // nothing listens on the port any more
  refresh();
  EXPECT_THAT(states, ElementsAre(AuthState::refreshing, AuthState::authenticated));
  EXPECT_THAT(authLog(), ElementsAre("Token refresh network error: <private>"));
  EXPECT_THAT(item(AuthManager::tokenKey), Optional(std::string("access-0")));
}

TEST_F(RefreshTest, WithoutARefreshTokenNothingHappens) {
  // With no refresh token there is nothing to send. The refresh returns before any state change,
  // log line or request.
  ASSERT_TRUE(keychain().remove(AuthManager::refreshTokenKey));
  refresh();
  EXPECT_THAT(states, IsEmpty());
  EXPECT_THAT(authLog(), IsEmpty());
  EXPECT_THAT(refreshRequests(), IsEmpty());
}

// Starting from signedOut or unknown, a success goes straight to authenticated without passing
// through refreshing. A server error sets the starting state again, so the recorder sees that
// single value.
TEST_F(RefreshTest, RefreshFromAnotherStateNeverShowsRefreshing) {
  for (const AuthState start : {AuthState::signedOut, AuthState::unknown}) {
    auth->authState = start;
    states.clear();
    refresh();
    EXPECT_THAT(states, ElementsAre(AuthState::authenticated));

    auth->authState = start;
    states.clear();
    service->enqueueRefreshOutcomes({RefreshOutcome::of(Kind::serverError)});
    refresh();
    EXPECT_THAT(states, ElementsAre(start));
  }
}

// The new token reaches the page as the last pending bridge message, of type authToken with the
// token as its only payload field.
TEST_F(RefreshTest, SuccessHandsTheNewTokenToThePage) {
  service->enqueueRefreshOutcomes({RefreshOutcome::success("access-new")});
  refresh();
  const auto& pending = bridge->pendingMessages();
  ASSERT_FALSE(pending.empty());
  EXPECT_EQ(pending.back().type, "authToken");
  EXPECT_EQ(pending.back().payload, nlohmann::json({{"token", "access-new"}}));
}

// The timeline: a success at t = 0 arms a 720 s sleep, so nothing is sent at 719 s and the second
// request goes out at 720 s. That success re-arms the timer, and the server error at 1440 s leaves
// no sleep. A further 7200 s then sends nothing, for three requests in all.
TEST_F(RefreshTest, ProactiveRefreshFollowsEachSuccessBy720Seconds) {
  refresh();  // a success at t = 0 arms the timer
  ASSERT_EQ(refreshRequests().size(), 1u);
  runMain([this]() -> core::awaitable<void> {
    co_await clock->advance(std::chrono::seconds(719));
    EXPECT_EQ(refreshRequests().size(), 1u);
    logs.clear();
    co_await clock->advance(std::chrono::seconds(1));
    co_await service->waitForRequests(post, refreshTarget, 2);
    // The sleep is re-armed only after the response is handled, so the test waits for it rather
    // than checking at once.
    co_await waitUntil([&] { return clock->pendingSleeps() == 1; });  // re-armed by that success
    EXPECT_THAT(authLog(), ElementsAre("Proactive token refresh triggered", "Token refreshed successfully"));

    // The next one fails: the chain stops there.
    service->enqueueRefreshOutcomes({RefreshOutcome::of(Kind::serverError)});
    co_await clock->advance(std::chrono::seconds(720));
    co_await service->waitForRequests(post, refreshTarget, 3);
    // Four lines means the trigger and the failure line have been logged after the two earlier
    // ones. Checking pendingSleeps before that could see the failure not yet handled.
    co_await waitUntil([&] { return authLog().size() == 4; });
    EXPECT_EQ(clock->pendingSleeps(), 0u);
    co_await clock->advance(std::chrono::seconds(7200));
  });
  EXPECT_EQ(refreshRequests().size(), 3u);
  EXPECT_EQ(auth->authState.get(), AuthState::authenticated);
}

TEST_F(RefreshTest, AnotherSuccessRestartsTheCountdown) {
  refresh();
  // Moves the clock to t = 600 inside the still-running 720 s countdown from the first success.
  runMain([this]() -> core::awaitable<void> { co_await clock->advance(std::chrono::seconds(600)); });
  refresh();  // at t = 600: the next proactive refresh is due at 1320, not 720
  runMain([this]() -> core::awaitable<void> {
    co_await clock->advance(std::chrono::seconds(719));  // t = 1319
    EXPECT_EQ(refreshRequests().size(), 2u);
    co_await clock->advance(std::chrono::seconds(1));
    co_await service->waitForRequests(post, refreshTarget, 3);
  });
  EXPECT_EQ(refreshRequests().size(), 3u);
}

TEST_F(RefreshTest, SignOutCancelsTheProactiveRefresh) {
  // One armed sleep after the success. Signing out at t = 0 and then passing 7200 s shows the
  // sleep was cancelled rather than merely left to fire late.
  refresh();
  ASSERT_EQ(clock->pendingSleeps(), 1u);
  runMain([this]() -> core::awaitable<void> {
    auth->signOut();
    co_await clock->advance(std::chrono::seconds(7200));
  });
  EXPECT_EQ(clock->pendingSleeps(), 0u);
  EXPECT_EQ(refreshRequests().size(), 1u);
  EXPECT_THAT(authLog(), Not(Contains("Proactive token refresh triggered")));
}

TEST_F(RefreshTest, OverlappingRefreshesShareOneRequest) {
  // The first request is held at the service until releaseStalled. The success is queued for the
  // single request the three callers should share.
  service->enqueueRefreshOutcomes({RefreshOutcome::of(Kind::stall), RefreshOutcome::success("access-new")});
  runMain([this]() -> core::awaitable<void> {
    auto first = startRefresh();
    co_await service->waitForStalled(1);
    auto second = startRefresh();
    auto third = startRefresh();
    // The yields give the second and third tasks every chance to send a request of their own
    // before the count is checked.
    for (int i = 0; i < 20; ++i) co_await core::yield();
    EXPECT_EQ(refreshRequests().size(), 1u);
    EXPECT_FALSE(second.isFinished());
    service->releaseStalled();
    co_await first.value();
    co_await second.value();
    co_await third.value();
  });
  EXPECT_EQ(refreshRequests().size(), 1u);
  // One shared request yields one refreshing and authenticated pair and a single log line, not one
  // per caller.
  EXPECT_THAT(states, ElementsAre(AuthState::refreshing, AuthState::authenticated));
  EXPECT_THAT(item(AuthManager::tokenKey), Optional(std::string("access-new")));
  EXPECT_THAT(authLog(), ElementsAre("Token refreshed successfully"));
}

// A refresh still in flight when the session ends must not bring it back: no token into the
// emptied keychain, no state change, no second sign-out.
TEST_F(RefreshTest, RefreshInFlightAtSignOutChangesNothing) {
  // A late success and a late rejection are treated alike. Neither writes a token, changes the
  // state or signs out a second time, so the only lines are the sign-out and the ignore notice.
  for (const Kind outcome : {Kind::success, Kind::unauthorized}) {
    storeSession("access-0", "refresh-1");
    auth->authState = AuthState::authenticated;
    logs.clear();
    // The held request is released only after signOut, so its answer always arrives after the
    // session it belonged to has ended.
    service->enqueueRefreshOutcomes({RefreshOutcome::of(Kind::stall), RefreshOutcome::of(outcome)});
    runMain([this]() -> core::awaitable<void> {
      auto inFlight = startRefresh();
      co_await service->waitForStalled(1);
      auth->signOut();
      service->releaseStalled();
      co_await inFlight.value();
    });
    drainMain();
    EXPECT_EQ(auth->authState.get(), AuthState::signedOut);
    EXPECT_EQ(storedItems(), 0u);
    EXPECT_EQ(clock->pendingSleeps(), 0u);
    EXPECT_THAT(authLog(), ElementsAre("User signed out", "Ignoring a token refresh that completed after its session ended"));
  }
}

// The same as a sign-out, but the session ends through a backend change. The command-line import
// is suppressed, so the check covers only the change and the late refresh.
TEST_F(RefreshTest, RefreshInFlightAtBackendChangeChangesNothing) {
  settings()->set(AuthManager::suppressDevCLIImportKey, true);
  service->enqueueRefreshOutcomes({RefreshOutcome::of(Kind::stall), RefreshOutcome::success("access-new")});
  runMain([this]() -> core::awaitable<void> {
    auto inFlight = startRefresh();
    co_await service->waitForStalled(1);
    co_await auth->handleBackendChange();
    service->releaseStalled();
    co_await inFlight.value();
  });
  EXPECT_EQ(auth->authState.get(), AuthState::signedOut);
  EXPECT_EQ(storedItems(), 0u);
  EXPECT_EQ(clock->pendingSleeps(), 0u);
}

// After the session changed, a refresh asked for in the new session sends its own request rather
// than waiting for the old session's.
TEST_F(RefreshTest, NewSessionDoesNotWaitForTheOldSessionsRefresh) {
  // Only the stall is queued, so the old session's request hangs while the new session's refresh
  // gets the fake's normal answer.
  service->enqueueRefreshOutcomes({RefreshOutcome::of(Kind::stall)});
  runMain([this]() -> core::awaitable<void> {
    auto old = startRefresh();
    co_await service->waitForStalled(1);
    // The callback carries the new session's access and refresh tokens as query parameters.
    const std::string callback = "pelk-desktop://cb?token=access-2&refreshToken=refresh-2";
    co_await auth->handleCallback(callback);
    // Makes the fake service accept the new session's refresh token.
    service->setRefreshToken("refresh-2");
    co_await auth->refreshAccessToken();
    EXPECT_EQ(refreshRequests().size(), 2u);
    // The second request carries refresh-2, which shows it was sent on its own rather than joined
    // to the held request for refresh-1.
    EXPECT_EQ(refreshRequests()[1].header("Authorization"), std::optional<std::string>("Bearer refresh-2"));
    service->releaseStalled();
    co_await old.value();
  });
  EXPECT_EQ(auth->authState.get(), AuthState::authenticated);
  // The stored token matches the service's current one, so the old refresh, answered last, wrote
  // nothing over the new session.
  EXPECT_EQ(item(AuthManager::tokenKey), service->accessToken());
  EXPECT_THAT(item(AuthManager::refreshTokenKey), Optional(std::string("refresh-2")));
}

}  // namespace
}  // namespace pelk::test
