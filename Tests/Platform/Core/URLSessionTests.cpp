// The URL session against a real HTTP server on 127.0.0.1 (LoopbackHTTPServer): what is sent,
// what is read back, transport failures, cancellation and the redirect rules.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Platform/Core/CancellationError.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"
#include "Platform/Core/URLError.h"
#include "Platform/Core/URLSession.h"
#include "Tests/Platform/Core/LoopbackHTTPServer.h"
#include "Tests/Platform/Core/SelfSignedTLSServer.h"
#include "Tests/Support/RunMain.h"

using namespace pelk::core;
using namespace std::chrono_literals;
using pelk::test::LoopbackHTTPServer;
using pelk::test::runMain;
using Reply = LoopbackHTTPServer::Reply;
using ::testing::ElementsAre;
using ::testing::Pair;

namespace {

// Builds a request in one expression so table cases can pass their fields straight in. A missing
// body (std::nullopt) stays distinct from an empty one.
URLRequest makeRequest(std::string url, std::string method = "GET", HeaderFields headers = {},
                       std::optional<std::string> body = std::nullopt) {
  URLRequest request(std::move(url), std::move(method));
  request.headers = std::move(headers);
  request.body = std::move(body);
  return request;
}

// Returns a copy with the timeout set, so a temporary request can get a short or long deadline
// inline.
URLRequest withTimeout(URLRequest request, std::chrono::milliseconds timeout) {
  request.timeout = timeout;
  return request;
}

URLResponse fetch(URLRequest request) {
  // Runs the shared session's data call to completion through runMain and returns the response.
  // transportError relies on a URLError thrown by the transfer reaching the caller of fetch.
  return runMain([&]() -> awaitable<URLResponse> { co_return co_await URLSession::shared()->data(request); });
}

// The URLError code the request ends with, or nothing when it succeeds.
std::optional<URLError::Code> transportError(URLRequest request) {
  try {
    fetch(std::move(request));
  } catch (const URLError& error) {
    // Each failure must carry a nonempty message as well as a code. Every test that uses this
    // helper checks this.
    EXPECT_STRNE(error.what(), "");
    return error.code();
  }
  return std::nullopt;
}

Reply ok(std::string body = "ok") { return Reply{.status = 200, .body = std::move(body)}; }

Reply redirect(int status, std::string location) {
  // The "moved" body lets a test tell an unfollowed redirect from the final reply.
  return Reply{.status = status, .headers = {{"Location", std::move(location)}}, .body = "moved"};
}

}  // namespace

TEST(URLSession, SendsMethodTargetHeadersAndReadsTheReplyBack) {
  // 12 bytes, including a NUL, built with an explicit length. The body must come back byte for
  // byte, not cut at the first zero.
  const std::string binaryBody("\x00\xff\x01 not text", 12);
  LoopbackHTTPServer server([&](const LoopbackHTTPServer::Request&) {
    return Reply{.status = 201,
                 .headers = {{"X-First", "1"}, {"Set-Cookie", "a=1"}, {"content-type", "application/json"},
                             {"Set-Cookie", "b=2"}},
                 .body = binaryBody};
  });

  // The query holds an escaped space and several "&", which must reach the server and the response
  // URL exactly as written.
  const auto response = fetch(makeRequest(server.url("/v1/organizations/o1/collab-sessions?status=in_progress&x=%20y"),
                                          "GET", {{"Authorization", "Bearer abc"}, {"X-Empty", ""}}));

  EXPECT_EQ(response.statusCode, 201);
  EXPECT_EQ(response.body, binaryBody);
  EXPECT_EQ(response.url, server.url("/v1/organizations/o1/collab-sessions?status=in_progress&x=%20y"));
  EXPECT_EQ(response.value("Content-Type"), "application/json");
  // Lookup ignores case in both directions, because the server sent the field as "content-type".
  EXPECT_EQ(response.headers.value("CONTENT-TYPE"), "application/json");
  // A repeated field gives each value separately, in the order received.
  EXPECT_EQ(response.headers.values("set-cookie"), (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_FALSE(response.value("X-Missing"));
  std::vector<std::string> names;
  for (const auto& field : response.headers) names.push_back(field.first);
  // Iteration keeps the server's spelling, order and duplicates. Content-Length, which the handler
  // did not set, comes last.
  EXPECT_THAT(names, ElementsAre("X-First", "Set-Cookie", "content-type", "Set-Cookie", "Content-Length"));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/v1/organizations/o1/collab-sessions?status=in_progress&x=%20y");
  EXPECT_EQ(requests[0].headers.value("Authorization"), "Bearer abc");
  // A field with an empty value is still sent, not dropped.
  EXPECT_EQ(requests[0].headers.value("X-Empty"), "");
  EXPECT_EQ(requests[0].body, "");
}

TEST(URLSession, SendsEachMethodWithItsBodyAndNothingAddedToIt) {
  struct Case {
    std::string method;
    std::optional<std::string> body;
    std::optional<std::string> contentType;
  };
  const std::string large(2 * 1024 * 1024, 'x');  // large enough for curl's own "Expect: 100-continue"
  const std::vector<Case> cases = {
      {"POST", R"({"emoji":"tada"})", "application/json"},
      {"POST", std::string("\x00\x01\x02", 3), std::nullopt},
      {"POST", "", "application/json"},
      {"PATCH", R"({"displayName":"A"})", "application/json"},
      {"DELETE", R"({"emoji":"tada"})", "application/json"},
      {"DELETE", std::nullopt, std::nullopt},
      {"PUT", large, "application/octet-stream"},
  };
  LoopbackHTTPServer server([](const LoopbackHTTPServer::Request&) { return ok(); });
  for (const Case& c : cases) {
    // Content-Type is added only where the case names one. The check at 193 therefore also proves
    // the session adds none of its own, for example to the raw-bytes POST.
    URLRequest request = makeRequest(server.url("/echo"), c.method, {}, c.body);
    if (c.contentType) request.headers.add("Content-Type", *c.contentType);
    EXPECT_EQ(fetch(request).statusCode, 200);
  }

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].method + " #" + std::to_string(i));
    EXPECT_EQ(requests[i].method, cases[i].method);
    // A missing body arrives as an empty one, as in the bodiless DELETE.
    EXPECT_EQ(requests[i].body, cases[i].body.value_or(""));
    EXPECT_EQ(requests[i].headers.value("Content-Type"), cases[i].contentType);
    // Not even the 2 MiB PUT may carry Expect, so no body waits for a 100 Continue.
    EXPECT_FALSE(requests[i].headers.contains("Expect"));
  }
}

TEST(URLSession, ErrorStatusesAreRepliesNotFailures) {
  LoopbackHTTPServer server([](const LoopbackHTTPServer::Request& request) {
    // The status is read from the target: "/404" gives status 404 and the body "status 404".
    return Reply{.status = std::stoi(request.target.substr(1)), .body = "status " + request.target.substr(1)};
  });
  for (int status : {204, 304, 401, 404, 500}) {
    const auto response = fetch(URLRequest(server.url("/" + std::to_string(status))));
    EXPECT_EQ(response.statusCode, status);
    // 204 and 304 replies have no body under HTTP, so only their status is compared.
    if (status != 204 && status != 304) {
      EXPECT_EQ(response.body, "status " + std::to_string(status));
    }
  }
}

TEST(URLSession, TransportFailuresThrowURLErrorWithTheirCode) {
  LoopbackHTTPServer silent([](const LoopbackHTTPServer::Request&) { return Reply{.kind = Reply::Kind::noAnswer}; });
  // A real wait of a fraction of a second: the server never answers.
  EXPECT_EQ(transportError(withTimeout(URLRequest(silent.url("/slow")), 200ms)), URLError::Code::timedOut);
  // Nothing listens on this loopback port, so the connection is refused.
  EXPECT_EQ(transportError(URLRequest("http://127.0.0.1:" + std::to_string(pelk::test::unusedLoopbackPort()) + "/")),
            URLError::Code::cannotConnectToHost);
  // Empty text, text that is not a URL, non-HTTP schemes and a URL without a host all end in
  // badURL.
  for (const std::string url : {"", "not a url", "ftp://127.0.0.1/file", "file:///etc/passwd", "http://"}) {
    EXPECT_EQ(transportError(URLRequest(url)), URLError::Code::badURL) << url;
  }
}

TEST(URLSession, RefusesAServerWhoseCertificateTheSystemDoesNotTrust) {
  pelk::test::SelfSignedTLSServer server;
  // The self-signed certificate is in no trusted store, so the POST ends in secureConnectionFailed
  // instead of a reply.
  EXPECT_EQ(transportError(URLRequest(server.url("/v1/device-refresh"), "POST")), URLError::Code::secureConnectionFailed);
}

TEST(URLSession, RefusesHeaderValuesThatWouldStartAnotherHeader) {
  LoopbackHTTPServer server([](const LoopbackHTTPServer::Request&) { return ok(); });
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"Authorization", "Bearer abc\r\nX-Injected: 1"}, {"X-Bad\r\nX-Injected", "1"}, {"", "x"}}) {
    // A CR LF in a value or a name, or an empty name, ends the request with code other.
    EXPECT_EQ(transportError(makeRequest(server.url("/"), "GET", {{name, value}})), URLError::Code::other);
  }
  // The server saw nothing, so these requests were refused before any bytes were sent.
  EXPECT_TRUE(server.requests().empty());
}

TEST(URLSession, CancellingTheTaskAbortsATransferInProgress) {
  LoopbackHTTPServer server([](const LoopbackHTTPServer::Request&) {
    // The server is told to stall inside the body, so the transfer is still reading when the
    // cancel arrives.
    return Reply{.status = 200, .body = std::string(1000, 'p'), .kind = Reply::Kind::stallInBody};
  });
  runMain([&]() -> awaitable<void> {
    // A failure to abort would end in timedOut after 30 s instead of CancellationError.
    auto transfer = spawn(mainExecutor(), [&]() -> awaitable<URLResponse> {
      const auto request = withTimeout(URLRequest(server.url("/stall")), 30s);
      co_return co_await URLSession::shared()->data(request);
    });
    // Waiting until the server has stalled makes the cancel land mid-transfer rather than before
    // sending, which the next test covers.
    co_await server.waitForStalls(1);
    transfer.cancel();
    EXPECT_THROW(co_await transfer.value(), CancellationError);
    // The connection was really closed, not left behind.
    co_await server.waitForAbandonedStalls(1);
  });
}

TEST(URLSession, AnAlreadyCancelledTaskSendsNothing) {
  LoopbackHTTPServer server([](const LoopbackHTTPServer::Request&) { return ok(); });
  runMain([&]() -> awaitable<void> {
    auto transfer = spawn(mainExecutor(), [&]() -> awaitable<URLResponse> {
      const URLRequest request(server.url("/"));
      co_return co_await URLSession::shared()->data(request);
    });
    // The cancel comes before the spawned task has run, so the request must fail with
    // CancellationError and nothing may reach the server.
    transfer.cancel();
    EXPECT_THROW(co_await transfer.value(), CancellationError);
  });
  EXPECT_TRUE(server.requests().empty());
}

TEST(URLSession, SameOriginRedirectKeepsCredentialsAndReportsTheFinalURL) {
  LoopbackHTTPServer server([](const LoopbackHTTPServer::Request& request) {
    if (request.target == "/start") return redirect(302, "/middle?step=1");
    // "final" resolves against "/middle?step=1" to "/final", where the fallback reply answers.
    if (request.target == "/middle?step=1") return redirect(308, "final");  // relative to /middle
    return ok("done");
  });
  const auto response =
      fetch(makeRequest(server.url("/start"), "GET", {{"Authorization", "Bearer abc"}, {"Cookie", "__pelk_native=1"}}));

  EXPECT_EQ(response.statusCode, 200);
  EXPECT_EQ(response.body, "done");
  // The response reports the last URL in the chain, not the one requested.
  EXPECT_EQ(response.url, server.url("/final"));
  const auto requests = server.requests();
  // /start, /middle?step=1 and /final share one origin, so all three requests must carry both
  // credentials.
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.headers.value("Authorization"), "Bearer abc") << request.target;
    EXPECT_EQ(request.headers.value("Cookie"), "__pelk_native=1") << request.target;
  }
}

TEST(URLSession, CrossOriginRedirectDropsAuthorizationAndCookieForGood) {
  LoopbackHTTPServer other([](const LoopbackHTTPServer::Request& request) {
    // The other server cannot know the home port, so the request passes it in X-Home to build the
    // way back.
    if (request.target == "/elsewhere") return redirect(307, "http://127.0.0.1:" + request.headers.value("X-Home").value() + "/back");
    return ok();
  });
  LoopbackHTTPServer home([&](const LoopbackHTTPServer::Request& request) {
    if (request.target == "/start") return redirect(302, other.url("/elsewhere"));
    return ok("home again");
  });
  // The credential names are spelled in lower and upper case, so they must be dropped whatever
  // their case.
  const auto response = fetch(makeRequest(
      home.url("/start"), "GET",
      {{"authorization", "Bearer abc"}, {"COOKIE", "__pelk_native=1"}, {"X-Home", std::to_string(home.port())}}));

  EXPECT_EQ(response.body, "home again");
  const auto otherRequests = other.requests();
  ASSERT_EQ(otherRequests.size(), 1u);
  const auto& abroad = otherRequests[0];
  EXPECT_FALSE(abroad.headers.contains("Authorization"));
  EXPECT_FALSE(abroad.headers.contains("Cookie"));
  // Headers other than the credentials survive the cross-origin hop.
  EXPECT_EQ(abroad.headers.value("X-Home"), std::to_string(home.port()));
  // Coming back to the first origin does not bring them back.
  const auto homeRequests = home.requests();
  ASSERT_EQ(homeRequests.size(), 2u);
  EXPECT_EQ(homeRequests[0].headers.value("Authorization"), "Bearer abc");
  // The second home request, to /back, comes after leaving the origin, so it still lacks both
  // credentials.
  EXPECT_FALSE(homeRequests[1].headers.contains("Authorization"));
  EXPECT_FALSE(homeRequests[1].headers.contains("Cookie"));
}

TEST(URLSession, RedirectsChangeTheMethodAsBrowsersDo) {
  struct Case {
    int status;
    std::string method;
    std::string followedWith;
    bool keepsBody;
  };
  // 301 and 302 turn only POST into GET. 303 turns PUT into GET too. 307 and 308 keep the method
  // and body, and 302 keeps PATCH.
  const std::vector<Case> cases = {
      {301, "POST", "GET", false}, {302, "POST", "GET", false}, {303, "POST", "GET", false},
      {303, "PUT", "GET", false},  {307, "POST", "POST", true}, {308, "POST", "POST", true},
      {302, "PATCH", "PATCH", true}, {303, "GET", "GET", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.method);
    // Each case gets a new server, so requests() holds only that case's two requests.
    LoopbackHTTPServer server([&](const LoopbackHTTPServer::Request& request) {
      return request.target == "/submit" ? redirect(c.status, "/result") : ok();
    });
    std::optional<std::string> body;
    if (c.method != "GET") body = R"({"a":1})";
    URLRequest request = makeRequest(server.url("/submit"), c.method, {}, body);
    if (body) request.headers.add("Content-Type", "application/json");
    EXPECT_EQ(fetch(request).statusCode, 200);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].target, "/result");
    EXPECT_EQ(requests[1].method, c.followedWith);
    EXPECT_EQ(requests[1].body, c.keepsBody ? body.value_or("") : "");
    // Content-Type goes with the body: when the body is dropped, its type is dropped too.
    EXPECT_EQ(requests[1].headers.contains("Content-Type"), c.keepsBody);
  }
}

TEST(URLSession, RedirectLimitsAndUnfollowableRedirects) {
  LoopbackHTTPServer server([](const LoopbackHTTPServer::Request& request) {
    if (request.target == "/loop") return redirect(302, "/loop");
    if (request.target == "/ftp") return redirect(302, "ftp://127.0.0.1/file");
    return Reply{.status = 302, .body = "no location"};
  });
  // A redirect to itself ends in code other once the redirect limit is reached.
  EXPECT_EQ(transportError(URLRequest(server.url("/loop"))), URLError::Code::other);
  // 11 is the first request plus ten followed redirects.
  EXPECT_EQ(server.requests().size(), 11u);  // the request and ten redirects
  // A redirect to ftp fails with badURL, just like requesting it directly.
  EXPECT_EQ(transportError(URLRequest(server.url("/ftp"))), URLError::Code::badURL);

  // A 302 without Location is not followed. It is returned as an ordinary reply.
  const auto response = fetch(URLRequest(server.url("/nowhere")));
  EXPECT_EQ(response.statusCode, 302);
  EXPECT_EQ(response.body, "no location");
}
