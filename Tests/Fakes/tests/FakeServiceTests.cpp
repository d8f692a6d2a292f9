/*
 * Exercises the fake HTTP service through real loopback sockets: sign-in redirects, access-token
 * forms, scripted refresh outcomes, per-route token checks, one-shot and persistent scripted
 * replies, held requests, the request log, web pages, port binding and keep-alive. Most tests send
 * each request with the blocking httpRequest helper and check status, headers and body. Tests that
 * need a request to stay open while they inspect the service send it through sendInBackground,
 * then co_await waitForStalled or waitForRequests inside runMain. Each test builds its own
 * FakeService, so token numbering and queued outcomes start fresh in every test.
 */
#include "Tests/Fakes/FakeService.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <memory>

#include "Platform/Core/GlobalExecutor.h"
#include "Platform/Core/Task.h"
#include "Platform/Core/URL.h"
#include "Sources/Helpers/JWT.h"
#include "Tests/Fakes/QueryItems.h"
#include "Tests/Fakes/tests/TestHTTPClient.h"
#include "Tests/Support/RunMain.h"

using namespace pelk;
using namespace pelk::fakes;
using namespace pelk::fakes::probe;
using testing::ElementsAre;
using testing::Pair;

namespace {

// The refresh route, used by refresh() and by the tests that post to it by hand with other headers
// or without a length.
constexpr const char* refreshPath = "/api/v1/device-refresh";

// The default token is the refresh token a fresh service holds, so refresh(service) succeeds
// unless a queued outcome or a changed token says otherwise.
TestReply refresh(const FakeService& service, const std::string& token = "refresh-1") {
  return httpRequest(service.port(), "POST", refreshPath, bearer(token));
}

// A request sent from the blocking pool, so the test's task can wait for the service meanwhile.
core::Task<TestReply> sendInBackground(std::uint16_t port, std::string method, std::string target,
                                       std::vector<std::pair<std::string, std::string>> headers = {}) {
  // The lambda captures by value because it runs on the blocking pool after this frame has
  // returned; callers get the reply later with co_await on value().
  return core::spawn(core::blockingExecutor(), [=]() -> core::awaitable<TestReply> {
    co_return httpRequest(port, method, target, headers);
  });
}

// Pins the exact callback for the default identity: '@' becomes %40, the space becomes %20 rather
// than '+', and each ':' becomes %3A.
TEST(FakeServiceSignIn, DefaultCallbackIsExactlyEncoded) {
  FakeService service;
  auto reply = httpRequest(service.port(), "GET", "/api/v1/desktop-login");
  EXPECT_EQ(reply.status, 302u);
  EXPECT_EQ(reply.header("Location"),
            "pelk-desktop://auth-callback?token=access-1&refreshToken=refresh-1&email=ada%40example.com"
            "&displayName=Ada%20Lovelace&refreshExpiresAt=2030-01-01T00%3A00%3A00Z");
}

TEST(FakeServiceSignIn, AwkwardValuesSurviveTheRoundTripAndAnyQueryIsAccepted) {
  FakeService service;
  SignInIdentity identity;
  // Holds the characters that carry meaning in a query or URL ('+', '/', '=', '&', '?', '#', '%'),
  // so a missing or partial escape shows up as a wrong item below.
  identity.token = "a+b/c=d&e?f#g%h";
  // A space and a newline, which must also be escaped, not dropped or turned into '+'.
  identity.refreshToken = "r e\nfresh";
  identity.email = "ada+test@example.com";
  // Raw non-ASCII bytes and an '&', to check bytes outside ASCII are percent-encoded one by one
  // and come back unchanged.
  identity.displayName = "Ada Lovelace \xE2\x80\x93 Byron & co";
  identity.refreshExpiresAt = "2030-01-01T00:00:00+01:00";
  service.setIdentity(identity);

  // The query on the login request has nothing to do with the callback; it must neither be refused
  // nor leak into the redirect.
  auto reply = httpRequest(service.port(), "GET", "/api/v1/desktop-login?client=desktop&next=%2Fwelcome");
  ASSERT_EQ(reply.status, 302u);
  std::string location = reply.header("Location").value_or("");
  const std::string prefix = "pelk-desktop://auth-callback?";
  // ASSERT, so the substr below never runs on a location that is too short or has another scheme.
  ASSERT_EQ(location.substr(0, prefix.size()), prefix);
  // Nothing a reader could take for a separator, a space or a fragment is left raw.
  EXPECT_EQ(location.substr(prefix.size()).find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~%=&"),
            std::string::npos);

  // Decoding the callback back into items checks order and exact values together; ElementsAre
  // fails on any extra, missing or reordered item.
  QueryItems items(location);
  EXPECT_THAT(items.items(), ElementsAre(Pair("token", *identity.token), Pair("refreshToken", *identity.refreshToken),
                                         Pair("email", *identity.email), Pair("displayName", *identity.displayName),
                                         Pair("refreshExpiresAt", *identity.refreshExpiresAt)));
}

TEST(FakeServiceSignIn, AbsentItemsAreLeftOutAndTheIdentitysTokensBecomeCurrent) {
  FakeService service;
  service.setAccessToken("stale");
  service.setRefreshToken("stale-refresh");
  // Only an access token: the four optional items stay absent and must be left out of the callback
  // entirely.
  SignInIdentity onlyToken{"access-9", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  service.setIdentity(onlyToken);
  // Setting an identity makes its token current at once, while its absent refresh token leaves the
  // earlier one in place.
  EXPECT_EQ(service.accessToken(), "access-9");
  EXPECT_EQ(service.refreshToken(), "stale-refresh");  // not in the callback, so unchanged

  // Staled again by hand, to show the login request itself makes the identity's token current once
  // more.
  service.setAccessToken("stale");
  auto reply = httpRequest(service.port(), "GET", "/api/v1/desktop-login");
  EXPECT_EQ(reply.header("Location"), "pelk-desktop://auth-callback?token=access-9");
  EXPECT_EQ(service.accessToken(), "access-9");

  // With no token in the identity the callback carries only the email, and no empty token=.
  service.setIdentity({std::nullopt, std::nullopt, "ada@example.com", std::nullopt, std::nullopt});
  reply = httpRequest(service.port(), "GET", "/api/v1/desktop-login");
  EXPECT_EQ(reply.header("Location"), "pelk-desktop://auth-callback?email=ada%40example.com");
}

// The client reads the account id out of the token with a strict decoder: each piece must be
// base64url with nothing else in it, no padding, and the payload a JSON object.
void expectJWTFor(const std::optional<std::string>& token, const std::string& accountId) {
  ASSERT_TRUE(token);
  std::vector<std::string> pieces;
  std::string piece;
  // The trailing '.' flushes the last piece too: for "a.b.c" the loop pushes "a" at the first dot,
  // "b" at the second and "c" at the added one, and "a..c" yields an empty middle piece.
  for (char c : *token + ".") {
    if (c != '.') {
      piece += c;
      continue;
    }
    // std::exchange moves the collected piece out and leaves piece empty for the next one.
    pieces.push_back(std::exchange(piece, {}));
  }
  // ASSERT, so the per-piece checks and the decode only run on a token with exactly three pieces.
  ASSERT_EQ(pieces.size(), 3u) << *token;
  for (const auto& text : pieces) {
    EXPECT_FALSE(text.empty()) << *token;
    // The allowed set is base64url without '=', so a padded or standard-base64 piece fails here.
    EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << text;
  }
  // The client's own decoder, so the test fails on any token that decoder would refuse; it then
  // checks the account claim and the header type.
  auto decoded = helpers::JWT::decode(*token);
  ASSERT_TRUE(decoded) << *token;
  EXPECT_EQ(decoded->payload["account_id"], accountId);
  EXPECT_EQ(decoded->header["typ"], "JWT");
}

TEST(FakeServiceTokens, JWTFormCarriesTheUserIdThroughSignInRefreshAndTheAPI) {
  FakeService service;
  auto data = service.data();
  // The user id is changed before the form switch so every JWT issued afterwards carries "acct-7".
  data.userId = "acct-7";
  service.setData(data);
  // Switching the form reissues the identity's token straight away, as the next lines check.
  service.setAccessTokenForm(AccessTokenForm::jwt);

  // The identity's token is reissued at once and is the one the API takes.
  const auto signedIn = service.identity().token;
  expectJWTFor(signedIn, "acct-7");
  EXPECT_EQ(service.accessToken(), signedIn);
  auto callback = httpRequest(service.port(), "GET", "/api/v1/desktop-login");
  // The JWT is percent-encoded in the callback like any other value; core::percentEncode is used
  // to build the same text.
  EXPECT_EQ(callback.header("Location"), "pelk-desktop://auth-callback?token=" + core::percentEncode(*signedIn) +
                                             "&refreshToken=refresh-1&email=ada%40example.com"
                                             "&displayName=Ada%20Lovelace&refreshExpiresAt=2030-01-01T00%3A00%3A00Z");
  EXPECT_EQ(httpRequest(service.port(), "GET", "/api/v1/account", bearer(*signedIn)).status, 200u);

  // Each refresh issues a token of its own for the same account, and retires the one before.
  auto first = refresh(service).json()["accessToken"].get<std::string>();
  auto second = refresh(service).json()["accessToken"].get<std::string>();
  expectJWTFor(first, "acct-7");
  expectJWTFor(second, "acct-7");
  EXPECT_NE(first, *signedIn);
  EXPECT_NE(first, second);
  // The second refresh retired the first token, so only the newest one passes the API's check.
  EXPECT_EQ(httpRequest(service.port(), "GET", "/api/v1/account", bearer(first)).status, 401u);
  EXPECT_EQ(httpRequest(service.port(), "GET", "/api/v1/account", bearer(second)).status, 200u);

  // Back to the plain form under the last number, as tests that write tokens out expect.
  service.setAccessTokenForm(AccessTokenForm::plain);
  // The first token is number 1 and the two refreshes made 2 and 3, so the plain form names the
  // last one access-3 and the next refresh issues access-4.
  EXPECT_EQ(service.identity().token, "access-3");
  EXPECT_EQ(refresh(service).json()["accessToken"], "access-4");
}

TEST(FakeServiceTokens, FormIsSetOverTheControlRouteAndAnIdentityWithoutATokenKeepsNone) {
  FakeService service;
  // Posts a JSON body to the control route and yields only the status.
  auto form = [&](const std::string& body) {
    return httpRequest(service.port(), "POST", "/__fake/access-token-form", {{"Content-Type", "application/json"}},
                       body)
        .status;
  };
  EXPECT_EQ(form(R"({"form":"jwt"})"), 200u);
  expectJWTFor(service.accessToken(), "user-ada");
  EXPECT_EQ(form(R"({"form":"signed"})"), 400u);
  EXPECT_EQ(form("[]"), 400u);
  EXPECT_EQ(service.accessTokenForm(), AccessTokenForm::jwt);

  // An identity with no token, so switching the form back has no token of its own to reissue.
  service.setIdentity({std::nullopt, "refresh-1", std::nullopt, std::nullopt, std::nullopt});
  service.setAccessToken("kept");
  EXPECT_EQ(form(R"({"form":"plain"})"), 200u);
  // The identity still has no token, and the access token set by hand is kept rather than
  // replaced.
  EXPECT_FALSE(service.identity().token);
  EXPECT_EQ(service.accessToken(), "kept");
}

TEST(FakeServiceRefresh, EachScriptedOutcomeThenCountingSuccesses) {
  FakeService service;
  // A badBody outcome with no body given answers "{}" (the fourth row below); badJSON sets its own
  // non-JSON text instead.
  RefreshOutcome badJSON = RefreshOutcome::of(RefreshOutcome::Kind::badBody);
  badJSON.body = "not json";
  service.enqueueRefreshOutcomes({
      RefreshOutcome::of(RefreshOutcome::Kind::unauthorized),
      RefreshOutcome::of(RefreshOutcome::Kind::forbidden),
      RefreshOutcome::of(RefreshOutcome::Kind::serverError),
      RefreshOutcome::of(RefreshOutcome::Kind::badBody),
      badJSON,
      RefreshOutcome::success("chosen"),
  });
  // Six outcomes queued, consumed one per accepted refresh, in order.
  EXPECT_EQ(service.pendingRefreshOutcomes(), 6u);

  struct Expected {
    unsigned status;
    std::string body;
  };
  // One row per queued outcome in order, then two defaults; the scripted success does not use up a
  // number, so the defaults that follow issue access-2 and access-3.
  const Expected table[] = {
      {401, R"({"error":"Refresh token rejected"})"},
      {403, R"({"error":"Device access revoked"})"},
      {500, R"({"error":"Internal server error"})"},
      {200, "{}"},
      {200, "not json"},
      {200, R"({"accessToken":"chosen"})"},
      {200, R"({"accessToken":"access-2"})"},
      {200, R"({"accessToken":"access-3"})"},
  };
  for (const auto& expected : table) {
    auto reply = refresh(service);
    EXPECT_EQ(reply.status, expected.status) << expected.body;
    EXPECT_EQ(reply.body, expected.body);
    // Every answer is labelled JSON, even the one whose body is not.
    EXPECT_EQ(reply.header("Content-Type"), "application/json");
  }
  EXPECT_EQ(service.pendingRefreshOutcomes(), 0u);
  // The last default made access-3 current, so the scripted "chosen" token was not the one left
  // current.
  EXPECT_EQ(service.accessToken(), "access-3");
  EXPECT_EQ(service.refreshToken(), "refresh-1");  // a refresh never replaces the refresh token
}

TEST(FakeServiceRefresh, WrongOrMissingRefreshTokenIsRejectedWithoutUsingTheQueue) {
  FakeService service;
  service.enqueueRefreshOutcomes({RefreshOutcome::of(RefreshOutcome::Kind::serverError)});
  // No Authorization header at all.
  EXPECT_EQ(httpRequest(service.port(), "POST", refreshPath).status, 401u);
  // The current access token is not accepted in place of the refresh token.
  EXPECT_EQ(refresh(service, "access-1").status, 401u);
  // The right token without the "Bearer " scheme is still refused.
  EXPECT_EQ(httpRequest(service.port(), "POST", refreshPath, {{"Authorization", "refresh-1"}}).status, 401u);
  // None of the three rejections took the queued outcome.
  EXPECT_EQ(service.pendingRefreshOutcomes(), 1u);
  // A GET to the refresh route gets 405.
  EXPECT_EQ(httpRequest(service.port(), "GET", refreshPath, bearer("refresh-1")).status, 405u);

  // With no refresh token held, every token is refused, the usual one included.
  service.setRefreshToken(std::nullopt);
  EXPECT_EQ(refresh(service).status, 401u);
  service.setRefreshToken("refresh-1");
  // The queued serverError is still there, which proves every refused request above left the queue
  // alone.
  EXPECT_EQ(refresh(service).status, 500u);
}

TEST(FakeServiceRefresh, StalledRefreshAnswersWithTheNextOutcomeOnceReleased) {
  FakeService service;
  service.enqueueRefreshOutcomes(
      {RefreshOutcome::of(RefreshOutcome::Kind::stall), RefreshOutcome::of(RefreshOutcome::Kind::forbidden)});
  auto reply = pelk::test::runMain([&]() -> core::awaitable<TestReply> {
    // Sent from the blocking pool so this coroutine is free to wait on the service while the
    // request is held.
    auto pending = sendInBackground(service.port(), "POST", refreshPath, bearer("refresh-1"));
    // Resumes once one request is being held.
    co_await service.waitForStalled(1);
    EXPECT_EQ(service.stalledCount(), 1u);
    EXPECT_EQ(service.requests("POST", refreshPath).size(), 1u);  // logged once, on arrival
    // releaseStalled returns how many held requests it let go.
    EXPECT_EQ(service.releaseStalled(), 1u);
    // The stall consumed the first outcome, so the released request is answered with the next one,
    // forbidden, hence 403 below.
    co_return co_await pending.value();
  });
  EXPECT_EQ(reply.status, 403u);
  EXPECT_EQ(service.stalledCount(), 0u);
  EXPECT_EQ(service.requests("POST", refreshPath).size(), 1u);
}

TEST(FakeServiceRefresh, AHeldRequestEndsWhenTheClientClosesTheConnection) {
  FakeService service;
  service.enqueueRefreshOutcomes({RefreshOutcome::of(RefreshOutcome::Kind::stall)});
  // A plain blocking socket: the test writes the request and closes it, nothing more.
  boost::asio::io_context context;
  // A socket on an io_context that is never run; connect and write below are synchronous calls.
  boost::asio::ip::tcp::socket socket(context);
  pelk::test::runMain([&]() -> core::awaitable<void> {
    socket.connect({boost::asio::ip::make_address_v4("127.0.0.1"), service.port()});
    boost::asio::write(socket, boost::asio::buffer(std::string(
                                   "POST /api/v1/device-refresh HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                   "Authorization: Bearer refresh-1\r\nContent-Length: 0\r\n\r\n")));
    // Closing before the service holds the request would test something else, so it waits for the
    // hold first.
    co_await service.waitForStalled(1);
    socket.close();
    // Resumes once the service has noticed the closed connection and dropped the held request.
    co_await service.waitForStalled(0);
  });
  // Nothing is left to release after the client went away.
  EXPECT_EQ(service.releaseStalled(), 0u);
  // The held request took its outcome with it; the next refresh gets the default.
  EXPECT_EQ(refresh(service).body, R"({"accessToken":"access-2"})");
}

TEST(FakeServiceRefresh, StoppingTheServiceClosesHeldRequests) {
  // Held through a unique_ptr so the service can be destroyed while the coroutine is still waiting
  // on a held request.
  auto service = std::make_unique<FakeService>();
  service->enqueueRefreshOutcomes({RefreshOutcome::of(RefreshOutcome::Kind::stall)});
  pelk::test::runMain([&]() -> core::awaitable<void> {
    auto pending = sendInBackground(service->port(), "POST", refreshPath, bearer("refresh-1"));
    co_await service->waitForStalled(1);
    // Destroys the service with the request still held.
    service.reset();
    // The client's blocking read fails with an error instead of hanging until its timeout.
    EXPECT_THROW(co_await pending.value(), boost::system::system_error);
  });
}

TEST(FakeServiceAPI, EveryRouteNeedsTheCurrentAccessToken) {
  FakeService service;
  const std::string targets[] = {
      "/api/v1/account",
      "/api/v1/organizations",
      "/api/v1/organizations/org-ada/spaces",
      "/api/v1/organizations/org-ada/collab-sessions?status=in_progress",
      "/api/v1/organizations/org-ada/share-notifications?limit=10",
      "/api/v1/organizations/org-ada/share-notifications/unread-count",
  };
  for (const auto& target : targets) {
    EXPECT_EQ(httpRequest(service.port(), "GET", target).status, 401u) << target;
    // The refresh token is not an access token on any API route.
    EXPECT_EQ(httpRequest(service.port(), "GET", target, bearer("refresh-1")).status, 401u) << target;
    // Two spaces after "Bearer": the header has to match exactly, not after trimming.
    EXPECT_EQ(httpRequest(service.port(), "GET", target, {{"Authorization", "Bearer  access-1"}}).status, 401u);
    EXPECT_EQ(httpRequest(service.port(), "GET", target, bearer("access-1")).status, 200u) << target;
  }
  // A refresh retires the old access token.
  refresh(service);
  EXPECT_EQ(httpRequest(service.port(), "GET", "/api/v1/account", bearer("access-1")).status, 401u);
  EXPECT_EQ(httpRequest(service.port(), "GET", "/api/v1/account", bearer("access-2")).status, 200u);
  // With no access token held, every bearer token is refused.
  service.setAccessToken(std::nullopt);
  EXPECT_EQ(httpRequest(service.port(), "GET", "/api/v1/account", bearer("access-2")).status, 401u);
}

// Like the service's strict front end: a POST, PUT or PATCH must say how long its body is, even
// when it has none. The refusal comes first, before scripted replies and token checks, and is
// logged like any request; the control routes stay usable by hand.
TEST(FakeServiceFrontEnd, ABodyMethodWithoutALengthIsRefusedBeforeAnythingElse) {
  FakeService service;
  // Scripted for the PUT case below; the refused PUT must not consume it, and the later PUT gets
  // 200 from it.
  service.scriptNextReply("PUT", "/api/v1/devices/this", ScriptedReply::json(200, "{}"));
  struct Case {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  const std::vector<Case> cases = {
      {"PATCH", "/api/v1/organizations/org-ada/share-notifications/read-all", bearer("access-1")},
      {"PUT", "/api/v1/devices/this", bearer("access-1")},
      {"POST", refreshPath, bearer("refresh-1")},  // last: a refresh replaces the access token
      {"POST", refreshPath, {}},                   // refused before the token check
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    // giveLength false sends no Content-Length at all, even though the body is empty.
    const auto refused = httpRequest(service.port(), c.method, c.target, c.headers, "", /*giveLength=*/false);
    EXPECT_EQ(refused.status, 411u);
    EXPECT_EQ(refused.json()["error"], "Length required");
  }
  // Every refusal is logged, one entry per case.
  EXPECT_EQ(service.requests().size(), cases.size());
  // The log keeps the request as sent, so the missing header is missing there too.
  EXPECT_EQ(service.requests()[0].header("Content-Length"), std::nullopt);

  // With "Content-Length: 0" each gets its answer, the scripted one included.
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(cases[i].method + " " + cases[i].target);
    // Only the first three cases: the fourth has no token and would be refused with 401 once it
    // has a length.
    EXPECT_EQ(httpRequest(service.port(), cases[i].method, cases[i].target, cases[i].headers).status, 200u);
  }
  // A control route takes a bodiless POST without a length.
  EXPECT_EQ(httpRequest(service.port(), "POST", "/__fake/release-stalled", {}, "", /*giveLength=*/false).status, 200u);
}

TEST(FakeServiceScripting, OneShotRepliesComeFirstAndInOrder) {
  FakeService service;
  service.scriptNextReply("GET", "/api/v1/organizations", ScriptedReply::json(500, R"({"error":"first"})"));
  // A second one-shot reply for the same method and target waits behind the first.
  service.scriptNextReply("GET", "/api/v1/organizations", ScriptedReply::text(204, ""));
  auto first = httpRequest(service.port(), "GET", "/api/v1/organizations");  // no token: scripts come before checks
  EXPECT_EQ(first.status, 500u);
  EXPECT_EQ(first.body, R"({"error":"first"})");
  EXPECT_EQ(httpRequest(service.port(), "GET", "/api/v1/organizations").status, 204u);
  // Both scripts are spent, so the route's own token check answers.
  EXPECT_EQ(httpRequest(service.port(), "GET", "/api/v1/organizations").status, 401u);
  EXPECT_EQ(httpRequest(service.port(), "GET", "/api/v1/organizations", bearer("access-1")).status, 200u);
}

TEST(FakeServiceScripting, TargetsWithAQueryMatchExactlyThoseWithoutMatchThePath) {
  FakeService service;
  const std::string actor = "/api/v1/organizations/org-ada/share-notifications?limit=10&role=actor";
  // A script with a query matches only that exact target.
  service.scriptNextReply("GET", actor, ScriptedReply::json(200, R"({"data":[]})"));
  // This target lacks the role item, so it gets the route's default reply with two entries.
  auto forYou = httpRequest(service.port(), "GET", "/api/v1/organizations/org-ada/share-notifications?limit=10",
                            bearer("access-1"));
  EXPECT_EQ(forYou.json()["data"].size(), 2u);
  // The exact target takes the script.
  EXPECT_EQ(httpRequest(service.port(), "GET", actor, bearer("access-1")).body, R"({"data":[]})");

  // A script without a query matches the path, whatever query the request carries.
  service.scriptNextReply("GET", "/api/v1/organizations/org-ada/collab-sessions", ScriptedReply::text(418, "teapot"));
  EXPECT_EQ(httpRequest(service.port(), "GET", "/api/v1/organizations/org-ada/collab-sessions?status=in_progress")
                .status,
            418u);
}

TEST(FakeServiceScripting, PersistentRepliesFollowTheRoutesChecks) {
  FakeService service;
  // setReply stays in place across requests and replaces only the route's answer, not its checks.
  service.setReply("GET", "/api/v1/account", ScriptedReply::json(200, R"({"data":{}})"));
  // No token, so the route's check refuses before the persistent reply is used.
  EXPECT_EQ(httpRequest(service.port(), "GET", "/api/v1/account").status, 401u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(httpRequest(service.port(), "GET", "/api/v1/account", bearer("access-1")).body, R"({"data":{}})");
  }
  service.setReply("POST", refreshPath, ScriptedReply::text(204, ""));
  // The refresh route still checks its token before using the persistent reply.
  EXPECT_EQ(refresh(service, "wrong").status, 401u);
  EXPECT_EQ(refresh(service).status, 204u);

  // A path with no route of its own (404 once scripts are cleared) can be served by a persistent
  // reply, matched by path whatever the query.
  service.setReply("GET", "/spaces/ada", ScriptedReply::text(200, "<p>space</p>", "text/html"));
  EXPECT_EQ(httpRequest(service.port(), "GET", "/spaces/ada?x=1").body, "<p>space</p>");

  // This removes the persistent replies too, so the refresh and the page fall back to their
  // routes.
  service.clearScriptedReplies();
  EXPECT_EQ(refresh(service).status, 200u);
  EXPECT_EQ(httpRequest(service.port(), "GET", "/spaces/ada").status, 404u);
}

TEST(FakeServiceScripting, AStalledScriptFallsThroughToTheRouteOnRelease) {
  FakeService service;
  // A stalled script holds the request and then lets the route answer it as usual, token check
  // included.
  service.scriptNextReply("GET", "/api/v1/account", ScriptedReply::stalled());
  auto reply = pelk::test::runMain([&]() -> core::awaitable<TestReply> {
    auto pending = sendInBackground(service.port(), "GET", "/api/v1/account", bearer("access-1"));
    co_await service.waitForStalled(1);
    service.releaseStalled();
    co_return co_await pending.value();
  });
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.json()["data"]["display_name"], "Ada Lovelace");
}

// A reply held in the middle of its body: the head and the first bytes reach the client and the
// rest does not, the request counts as held, and released, the rest follows on the same connection.
TEST(FakeServiceScripting, AReplyHeldMidBodySendsItsStartAndTheRestOnRelease) {
  FakeService service;
  // 23 + 3000 + 14 = 3037 bytes; the hold point 23 is the length of "<title>Arriving</title>", so
  // exactly the title is sent before the hold.
  const std::string body = "<title>Arriving</title>" + std::string(3000, '.') + "<p>the end</p>";
  service.scriptNextReply("GET", "/welcome", ScriptedReply::heldMidBody(200, body, 23, "text/html"));
  boost::asio::io_context context;
  boost::asio::ip::tcp::socket socket(context);
  // Connects and writes with blocking calls before runMain, which is only used to wait until the
  // service holds the reply.
  socket.connect({boost::asio::ip::make_address_v4("127.0.0.1"), service.port()});
  boost::asio::write(socket, boost::asio::buffer(std::string("GET /welcome HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                             "Connection: close\r\n\r\n")));
  pelk::test::runMain([&]() -> core::awaitable<void> { co_await service.waitForStalled(1); });
  std::string received;
  char chunk[4096];
  // Everything sent before the hold, and no more: the service holds while the client reads.
  while (received.find("</title>") == std::string::npos) {
    received.append(chunk, socket.read_some(boost::asio::buffer(chunk)));
  }
  // The received bytes end exactly at the hold point, right after the head's blank line and the 23
  // bytes.
  EXPECT_TRUE(received.ends_with("\r\n\r\n<title>Arriving</title>")) << received;
  EXPECT_THAT(received, testing::StartsWith("HTTP/1.1 200"));
  // The head announces the full 3037 bytes, so the client knows more is due.
  EXPECT_THAT(received, testing::HasSubstr("Content-Length: " + std::to_string(body.size())));
  // Nothing beyond the hold point is waiting in the socket.
  EXPECT_EQ(socket.available(), 0u);
  EXPECT_EQ(service.stalledCount(), 1u);

  EXPECT_EQ(service.releaseStalled(), 1u);
  boost::system::error_code error;
  while (!error) received.append(chunk, socket.read_some(boost::asio::buffer(chunk), error));
  EXPECT_EQ(error, boost::asio::error::eof);
  EXPECT_TRUE(received.ends_with("\r\n\r\n" + body)) << received;
  EXPECT_EQ(service.stalledCount(), 0u);
}

TEST(FakeServiceLog, RecordsMethodTargetHeadersAndBody) {
  FakeService service;
  httpRequest(service.port(), "PATCH", "/api/v1/account",
              {{"Authorization", "Bearer access-1"}, {"Cookie", "__pelk_native=1"}, {"Content-Type", "application/json"}},
              R"({"display_name":"Ada"})");
  httpRequest(service.port(), "GET", "/api/v1/organizations/org-ada/share-notifications?limit=10&role=actor");
  httpRequest(service.port(), "GET", "/__fake/state");

  auto all = service.requests();
  ASSERT_EQ(all.size(), 2u);  // control routes stay out of the log
  EXPECT_EQ(all[0].method, "PATCH");
  EXPECT_EQ(all[0].target, "/api/v1/account");
  // Header lookup ignores case, as the two spellings here show.
  EXPECT_EQ(all[0].header("authorization"), "Bearer access-1");
  EXPECT_EQ(all[0].header("COOKIE"), "__pelk_native=1");
  EXPECT_EQ(all[0].body, R"({"display_name":"Ada"})");
  EXPECT_EQ(all[1].target, "/api/v1/organizations/org-ada/share-notifications?limit=10&role=actor");
  // path() drops the query from the logged target.
  EXPECT_EQ(all[1].path(), "/api/v1/organizations/org-ada/share-notifications");
  EXPECT_FALSE(all[1].header("Authorization"));

  // A target without a query matches logged requests by path.
  EXPECT_EQ(service.requests("GET", "/api/v1/organizations/org-ada/share-notifications").size(), 1u);
  // A target with a query must match exactly, so the longer logged target does not count.
  EXPECT_EQ(service.requests("GET", "/api/v1/organizations/org-ada/share-notifications?limit=10").size(), 0u);
  // The method must match too.
  EXPECT_EQ(service.requests("PATCH", "/api/v1/organizations/org-ada/share-notifications").size(), 0u);
  service.clearRequests();
  EXPECT_TRUE(service.requests().empty());
}

TEST(FakeServiceLog, WaitForRequestsResumesOnArrival) {
  FakeService service;
  auto found = pelk::test::runMain([&]() -> core::awaitable<std::vector<RecordedRequest>> {
    auto pending = sendInBackground(service.port(), "GET", "/welcome?from=test");
    const std::string method = "GET", target = "/welcome";
    // A query-less target matches "/welcome?from=test" by path; this resumes once one such request
    // has arrived.
    auto requests = co_await service.waitForRequests(method, target, 1);
    // Waits for the reply so the background request has finished before runMain returns.
    co_await pending.value();
    co_return requests;
  });
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].target, "/welcome?from=test");
}

TEST(FakeServicePages, WebApplicationPages) {
  FakeService service;
  for (const char* path : {"/", "/welcome"}) {
    auto page = httpRequest(service.port(), "GET", path);
    EXPECT_EQ(page.status, 200u) << path;
    EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(page.body.find("<html"), std::string::npos);
  }
  EXPECT_EQ(httpRequest(service.port(), "GET", "/missing").status, 404u);
  // An unknown API route is 404 even with a valid token.
  EXPECT_EQ(httpRequest(service.port(), "GET", "/api/v1/nothing", bearer("access-1")).status, 404u);
}

TEST(FakeServicePort, GivenPortIsUsedAndATakenOneFails) {
  std::uint16_t port;
  {
    FakeService ephemeral;
    // A service built without a port gets a free one, never 0.
    port = ephemeral.port();
    EXPECT_NE(port, 0);
    EXPECT_EQ(ephemeral.webAppURL(), "http://127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(ephemeral.apiBaseURL(), ephemeral.webAppURL() + "/api");
  }
  // Reuses the port freed when the first service was destroyed.
  FakeService fixed(port);
  EXPECT_EQ(fixed.port(), port);
  EXPECT_EQ(httpRequest(port, "GET", "/").status, 200u);
  // Binding a port a running service holds throws.
  EXPECT_THROW(FakeService second(port), boost::system::system_error);
}

TEST(FakeServiceConnection, KeepsTheConnectionOpenBetweenRequests) {
  FakeService service;
  boost::asio::io_context context;
  boost::asio::ip::tcp::socket socket(context);
  socket.connect({boost::asio::ip::make_address_v4("127.0.0.1"), service.port()});
  // Two pipelined requests in one write; only the second asks for close, so reaching eof after two
  // replies shows the first reply left the connection open.
  std::string twoRequests =
      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nGET /welcome HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  boost::asio::write(socket, boost::asio::buffer(twoRequests));
  std::string received;
  boost::system::error_code error;
  char chunk[4096];
  while (!error) received.append(chunk, socket.read_some(boost::asio::buffer(chunk), error));
  EXPECT_EQ(error, boost::asio::error::eof);
  auto first = received.find("HTTP/1.1 200");
  ASSERT_NE(first, std::string::npos);
  // Searching from just past the first status line finds the second reply.
  EXPECT_NE(received.find("HTTP/1.1 200", first + 1), std::string::npos);
  EXPECT_EQ(service.requests().size(), 2u);
}

}  // namespace
