// The API client against the fake service on 127.0.0.1: real HTTP through the URL session, the
// real authentication manager for the 401 refresh, the real request log in a throw-away home.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Pelk/Account/APIEnvelope.h"
#include "Pelk/Account/APIError.h"
#include "Pelk/Account/AuthManager.h"
#include "Pelk/Account/PelkAPIClient.h"
#include "Pelk/Core/AccountInfo.h"
#include "Pelk/Core/KeychainService.h"
#include "Pelk/Core/NetworkLogger.h"
#include "Pelk/Workspace/BridgeManager.h"
#include "Platform/Core/Duration.h"
#include "Platform/Core/SettingsStore.h"
#include "Platform/Core/Task.h"
#include "Tests/Fakes/FakeService.h"
#include "Tests/Pelk/Account/RecordingWebDataStore.h"
#include "Tests/Pelk/TestServices.h"
#include "Tests/Support/Services/InMemorySecretStore.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/ManualClock.h"
#include "Tests/Support/RunMain.h"
#include "Tests/Support/TemporaryHome.h"

namespace pelk {
namespace {

using core::awaitable;
using fakes::FakeService;
using fakes::RefreshOutcome;
using fakes::ScriptedReply;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// A reply type decoded from the whole reply, as the share-feed calls use it.
struct SuccessResponse {
  // Starts false, but a decoded value never keeps that default, because the decoder below throws
  // when "success" is missing.
  bool success = false;
};
// json.at throws when the key is absent, and get_to throws when the value is not a boolean. That
// is how {"success": "yes"} becomes a decoding error whose text mentions "boolean". It is also how
// an envelope-wrapped reply read as the whole reply fails, since it has no top-level "success".
void from_json(const nlohmann::json& json, SuccessResponse& value) { json.at("success").get_to(value.success); }

// Each test gets a new fake service on its own port, a throw-away home, in-memory secrets and a
// manual clock. The client therefore talks real HTTP to a local server, while its token, settings
// and request log stay inside the test.
class PelkAPIClientTest : public ::testing::Test {
 protected:
  // The order matters. The service must exist before its port can be given to the backend. Logging
  // is switched on before the network logger is built from the settings. The auth manager must
  // exist before the client that uses it for the 401 refresh.
  void SetUp() override {
    service_ = std::make_unique<FakeService>();
    pointAt(service_->port());
    settings()->set("networkLoggingEnabled", true);
    networkLogger_ = std::make_shared<NetworkLogger>(*settings());
    // The real authentication manager for the refresh on a 401, with the real bridge (both
    // belong to the main actor).
    test::runMain([&]() -> awaitable<void> {
      bridge_ = services_.makeBridge();
      // The auth manager shares the manual clock and the recording web-data store with the rest of
      // the fixture.
      authManager_ = services_.makeAuthManager(bridge_, webData_, clock_);
      co_return;
    });
    // The client gets the same clock as the auth manager, so any time the test advances shows up
    // in the request log's durations.
    client_ = services_.makeAPIClient(authManager_, networkLogger_, clock_);
    // Stored after the client exists. Every test starts with "token-1" both in the keychain and as
    // the token the service expects.
    storeAccessToken("token-1");
  }

  // Also called after the service is destroyed, so the client keeps aiming at a port where nothing
  // listens.
  void pointAt(std::uint16_t port) { services_.useLocalBackend(port); }

  const std::shared_ptr<core::SettingsStore>& settings() const { return services_.settings; }
  KeychainService& keychain() const { return *services_.keychain; }

  // The keychain and the service agree on the access token.
  void storeAccessToken(const std::string& token) {
    // A fatal assertion here only leaves this helper. A failed keychain save then skips telling
    // the service, and the test carries on.
    ASSERT_TRUE(keychain().save(AuthManager::tokenKey, token));
    service_->setAccessToken(token);
  }

  // Runs one client request on the main actor and blocks until it finishes. Paths are given
  // without "/api"; the service receives them with it. The body is raw JSON text. unwrapEnvelope
  // chooses between reading "data" and reading the whole reply.
  template <class T>
  T request(std::string method, std::string path, std::optional<std::string> body = std::nullopt,
            bool unwrapEnvelope = true) {
    return test::runMain([&]() -> awaitable<T> {
      co_return co_await client_->request<T>(method, path, body, false, unwrapEnvelope);
    });
  }

  // Returns the APIError the request threw. Any other exception type escapes into the test. If
  // nothing was thrown, the test is marked failed and APIError::invalidURL() is returned, so the
  // caller's later checks still run.
  template <class T>
  APIError requestError(std::string method, std::string path, std::optional<std::string> body = std::nullopt,
                        bool unwrapEnvelope = true) {
    try {
      request<T>(std::move(method), std::move(path), std::move(body), unwrapEnvelope);
    } catch (const APIError& error) {
      return error;
    }
    ADD_FAILURE() << "the request did not fail";
    return APIError::invalidURL();
  }

  // When logging never wrote a file, the stream fails to open and getline stops at once. The
  // result is then an empty vector, which several tests expect.
  std::vector<std::string> requestLogLines() const {
    std::ifstream file(networkLogger_->logFileURL());
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
  }

  // Only messages logged under the "PelkAPIClient" category. Their arguments show as "<private>",
  // so expectations match the redacted text.
  std::vector<std::string> clientLog() const { return logs_.messages("PelkAPIClient"); }

  // Members are built in declaration order, so home_ and secrets_ must come before services_,
  // which is built from them. They are destroyed in reverse order, so the client goes first and
  // the temporary home last.
  test::TemporaryHome home_;
  test::LogCapture logs_;
  // Held by pointer so a test can destroy the server mid-test and close its port.
  std::unique_ptr<FakeService> service_;
  std::shared_ptr<test::InMemorySecretStore> secrets_ = std::make_shared<test::InMemorySecretStore>();
  test::TestServices services_{home_, secrets_};
  std::shared_ptr<test::ManualClock> clock_ = std::make_shared<test::ManualClock>();
  // The store records into its own fresh vector; no test here reads it.
  std::shared_ptr<test::RecordingWebDataStore> webData_ =
      std::make_shared<test::RecordingWebDataStore>(std::make_shared<std::vector<std::string>>());
  std::shared_ptr<BridgeManager> bridge_;
  std::shared_ptr<AuthManager> authManager_;
  std::shared_ptr<NetworkLogger> networkLogger_;
  std::shared_ptr<PelkAPIClient> client_;
};

// One GET without a body and one PATCH with a body. Both must carry the bearer token and the
// native cookie. Only the PATCH may carry a Content-Type, and the GET's body must be empty.
TEST_F(PelkAPIClientTest, SendsTheTokenTheNativeCookieAndOnlyWithABodyTheContentType) {
  // The query string must reach the service unchanged, after the "/api" prefix.
  service_->scriptNextReply("GET", "/api/v1/organizations/o1/collab-sessions?status=in_progress",
                            ScriptedReply::json(200, R"({"data": []})"));
  service_->scriptNextReply("PATCH", "/api/v1/account",
                            ScriptedReply::json(200, R"({"data": {"display_name": "Ann"}})"));

  // The empty list inside "data" decodes through the envelope; the result itself is not needed.
  request<std::vector<nlohmann::json>>("GET", "/v1/organizations/o1/collab-sessions?status=in_progress");
  // AccountInfo reads the snake_case "display_name" from the reply, while the request body uses
  // camelCase as given.
  const AccountInfo account = request<AccountInfo>("PATCH", "/v1/account", R"({"displayName":"Ann"})");
  EXPECT_EQ(account.displayName, "Ann");

  const auto requests = service_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/api/v1/organizations/o1/collab-sessions?status=in_progress");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer token-1");
  EXPECT_EQ(requests[0].header("Cookie"), "__pelk_native=1");
  EXPECT_EQ(requests[0].header("Content-Type"), std::nullopt);
  EXPECT_EQ(requests[0].body, "");

  EXPECT_EQ(requests[1].method, "PATCH");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer token-1");
  EXPECT_EQ(requests[1].header("Cookie"), "__pelk_native=1");
  EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[1].body, R"({"displayName":"Ann"})");
}

// Changing the stored token between two identical calls must change the header. The client
// therefore cannot keep the token it read for the first request.
TEST_F(PelkAPIClientTest, ReadsTheTokenAnewForEveryRequest) {
  service_->setReply("GET", "/api/v1/ping", ScriptedReply::json(200, R"({"success": true})"));
  // false turns envelope unwrapping off, because the reply is {"success": true} with no "data".
  request<SuccessResponse>("GET", "/v1/ping", std::nullopt, false);
  storeAccessToken("token-2");
  request<SuccessResponse>("GET", "/v1/ping", std::nullopt, false);

  // A standing reply answers every GET on this path, so exactly two recorded requests means no
  // retries happened.
  const auto requests = service_->requests("GET", "/api/v1/ping");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer token-1");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer token-2");
}

TEST_F(PelkAPIClientTest, DecodesFromTheEnvelopeOrFromTheWholeReply) {
  // Extra members beside "data" are ignored; records read the service's snake_case keys.
  service_->setReply("GET", "/api/v1/account",
                     ScriptedReply::json(200, R"({"data": {"email": "a@b.c", "display_name": "Ann"}, "meta": 1})"));
  const AccountInfo account = request<AccountInfo>("GET", "/v1/account");
  EXPECT_EQ(account.email, "a@b.c");
  EXPECT_EQ(account.displayName, "Ann");

  service_->setReply("PATCH", "/api/v1/x/read", ScriptedReply::json(200, R"({"success": true})"));
  // Without unwrapping, the whole object is the SuccessResponse.
  EXPECT_TRUE(request<SuccessResponse>("PATCH", "/v1/x/read", std::nullopt, false).success);

  // A list inside "data" decodes with the envelope and fails as the whole reply.
  service_->setReply("GET", "/api/v1/list", ScriptedReply::json(200, R"({"data": [1, 2, 3]})"));
  EXPECT_THAT(request<std::vector<int>>("GET", "/v1/list"), ElementsAre(1, 2, 3));
  // Read as the whole reply, the object {"data": [...]} is not a list, so decoding fails.
  EXPECT_EQ(requestError<std::vector<int>>("GET", "/v1/list", std::nullopt, false).kind(),
            APIError::Kind::decodingError);

  // A reply without "data" does not decode with the envelope.
  EXPECT_EQ(requestError<SuccessResponse>("PATCH", "/v1/x/read").kind(), APIError::Kind::decodingError);
  // Checks the envelope type directly, with no HTTP involved: "data" holds the value and decodes
  // as SuccessResponse.
  EXPECT_EQ(nlohmann::json::parse(R"({"data": {"success": true}})").get<APIEnvelope<SuccessResponse>>().data.success,
            true);
}

// One failed reply and everything expected from it. statusCode is 0 for decoding errors. message
// is empty when the body is not valid text. logLines is the exact, redacted client log.
struct ReplyCase {
  const char* name;
  ScriptedReply reply;
  APIError::Kind kind;
  std::int64_t statusCode;
  std::optional<std::string> message;
  std::string description;
  std::vector<std::string> logLines;
};

// Makes gtest name a case by its name instead of dumping the whole struct when it fails.
void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.name; }

class PelkAPIClientReplyTest : public PelkAPIClientTest, public ::testing::WithParamInterface<ReplyCase> {};

// Sends one scripted reply per case and checks the error's kind, status, message and description.
// It also checks the client log and that exactly one request-log line records the HTTP status.
TEST_P(PelkAPIClientReplyTest, TurnsEachUnacceptedReplyIntoItsErrorAndLogLines) {
  const ReplyCase& c = GetParam();
  service_->scriptNextReply("GET", "/api/v1/thing", c.reply);
  const APIError error = requestError<SuccessResponse>("GET", "/v1/thing", std::nullopt, false);
  EXPECT_EQ(error.kind(), c.kind);
  EXPECT_EQ(error.statusCode(), c.statusCode);
  EXPECT_EQ(error.message(), c.message);
  // Decoding errors end with the decoder's own text, which is not fixed, so only the prefix is
  // compared.
  if (c.kind == APIError::Kind::decodingError) {
    // The rest is the decoder's own description of the fault.
    EXPECT_THAT(error.description(), ::testing::StartsWith(c.description));
  } else {
    EXPECT_EQ(error.description(), c.description);
  }
  EXPECT_EQ(clientLog(), c.logLines);
  // Every HTTP reply is in the request log, whatever became of it.
  const auto lines = requestLogLines();
  ASSERT_EQ(lines.size(), 1u);
  // The log line shows the path as the caller gave it, without "/api".
  EXPECT_THAT(lines[0], HasSubstr("] [native] GET /v1/thing -> " + std::to_string(c.reply.status) + " ("));
}

// The cases show how replies are classified. A non-UTF-8 error body gives no message and the
// generic "Server returned status" text. A 204 without a type and a 200 HTML page are both refused
// as non-JSON. The type test is case-sensitive, so "Application/JSON" is refused. Undecodable JSON
// also logs the raw body, except when that body is not UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Replies, PelkAPIClientReplyTest,
    ::testing::Values(
        ReplyCase{"ServerErrorWithText", ScriptedReply::text(500, "boom"), APIError::Kind::serverError, 500, "boom",
                  "Server error 500: boom", {"Server error 500 for <private> <private>"}},
        ReplyCase{"NotFoundWithJSONText", ScriptedReply::json(404, R"({"error":"gone"})"),
                  APIError::Kind::serverError, 404, R"({"error":"gone"})", R"(Server error 404: {"error":"gone"})",
                  {"Server error 404 for <private> <private>"}},
        ReplyCase{"EmptyBodyIsStillAMessage", ScriptedReply::text(503, ""), APIError::Kind::serverError, 503, "",
                  "Server error 503: ", {"Server error 503 for <private> <private>"}},
        ReplyCase{"BodyThatIsNotUTF8", ScriptedReply::text(500, "\xff\xfe\x80"), APIError::Kind::serverError, 500,
                  std::nullopt, "Server returned status 500", {"Server error 500 for <private> <private>"}},
        ReplyCase{"NoContentWithoutType", ScriptedReply{204, {}, "", false}, APIError::Kind::serverError, 204,
                  "Non-JSON response from server", "Server error 204: Non-JSON response from server",
                  {"Non-JSON response for <private> <private>: Content-Type=<private>"}},
        ReplyCase{"HTMLPage", ScriptedReply::text(200, "<html></html>", "text/html"), APIError::Kind::serverError,
                  200, "Non-JSON response from server", "Server error 200: Non-JSON response from server",
                  {"Non-JSON response for <private> <private>: Content-Type=<private>"}},
        ReplyCase{"TypeTestIsCaseSensitive", ScriptedReply::text(200, "{}", "Application/JSON"),
                  APIError::Kind::serverError, 200, "Non-JSON response from server",
                  "Server error 200: Non-JSON response from server",
                  {"Non-JSON response for <private> <private>: Content-Type=<private>"}},
        ReplyCase{"BrokenJSON", ScriptedReply::json(200, "{\"success\": tru"), APIError::Kind::decodingError, 0,
                  std::nullopt, "Decoding error: ", {"Decoding error for <private> <private>: <private>", "Raw response body: <private>"}},
        ReplyCase{"WrongShape", ScriptedReply::json(200, R"({"success": "yes"})"), APIError::Kind::decodingError, 0,
                  std::nullopt, "Decoding error: ", {"Decoding error for <private> <private>: <private>", "Raw response body: <private>"}},
        ReplyCase{"UndecodableBodyThatIsNotUTF8", ScriptedReply::json(200, "\xff{}"), APIError::Kind::decodingError,
                  0, std::nullopt, "Decoding error: ", {"Decoding error for <private> <private>: <private>"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The description carries the decoder's cause, here the bool-typed field given a string, and the
// underlying error is kept on the APIError.
TEST_F(PelkAPIClientTest, DecodingErrorsDescribeTheirCause) {
  service_->scriptNextReply("GET", "/api/v1/thing", ScriptedReply::json(200, R"({"success": "yes"})"));
  const APIError error = requestError<SuccessResponse>("GET", "/v1/thing", std::nullopt, false);
  ASSERT_EQ(error.kind(), APIError::Kind::decodingError);
  EXPECT_THAT(error.description(), ::testing::StartsWith("Decoding error: "));
  EXPECT_THAT(error.description(), HasSubstr("boolean"));
  EXPECT_TRUE(error.underlying());
}

// Parameters after the media type, such as "; charset=utf-8", still count as JSON.
TEST_F(PelkAPIClientTest, AcceptsAJSONContentTypeWithParameters) {
  service_->scriptNextReply("GET", "/api/v1/thing",
                            ScriptedReply::text(200, R"({"success": true})", "application/json; charset=utf-8"));
  EXPECT_TRUE(request<SuccessResponse>("GET", "/v1/thing", std::nullopt, false).success);
}

// With no stored token the client fails as unauthorized before connecting. The service sees
// nothing and the request log stays empty.
TEST_F(PelkAPIClientTest, WithoutATokenSendsNothingAndLogsNoRequest) {
  ASSERT_TRUE(keychain().remove(AuthManager::tokenKey));
  const APIError error = requestError<AccountInfo>("GET", "/v1/account");
  EXPECT_EQ(error.kind(), APIError::Kind::unauthorized);
  EXPECT_EQ(error.description(), "User is not authenticated");
  EXPECT_TRUE(service_->requests().empty());
  EXPECT_TRUE(requestLogLines().empty());
  EXPECT_THAT(clientLog(), ElementsAre("No auth token available for <private> <private>"));
}

// Paths are appended to the API base as they are; these could leave it.
class PelkAPIClientPathTest : public PelkAPIClientTest, public ::testing::WithParamInterface<std::string> {};

// Every refused path fails as invalidURL before any connection, so neither the service nor the
// request log sees it.
TEST_P(PelkAPIClientPathTest, RefusesPathsThatCouldLeaveTheAPI) {
  const APIError error = requestError<SuccessResponse>("GET", GetParam(), std::nullopt, false);
  EXPECT_EQ(error.kind(), APIError::Kind::invalidURL);
  EXPECT_EQ(error.description(), "Invalid API URL");
  EXPECT_TRUE(service_->requests().empty());
  EXPECT_TRUE(requestLogLines().empty());
  EXPECT_THAT(clientLog(), ElementsAre("Failed to construct URL for path: <private>"));
}

// Refused: an empty path, no leading slash, a bare query, a protocol-relative "//" host, dot
// segments (plain, encoded in either case, or with an encoded slash), a backslash, control
// characters including CR/LF injection, DEL, a space, braces and a pipe. The NUL case is built
// with an explicit length of 7, because a plain literal would end at the NUL and test "/v1/a"
// instead.
INSTANTIATE_TEST_SUITE_P(Refused, PelkAPIClientPathTest,
                         ::testing::Values("", "v1/account", "?status=x", "//evil.example/v1/account",
                                           "/v1/../admin", "/..", "/v1/%2e%2E/admin", "/v1/.%2E/admin",
                                           "/v1/..%2Fadmin", "/v1/..\\admin", "/v1/acc\nount",
                                           "/v1/account\r\nX-Injected: 1", std::string("/v1/a\0b", 7),
                                           "/v1/account\x7f", "/v1/has space", "/v1/a{b}", "/v1/a|b"));

// Look-alikes that must pass unchanged: ".." inside a name, "../" in the query, a segment starting
// with one dot, and an already-encoded space. Each is sent once, and the recorded targets are
// compared in order.
TEST_F(PelkAPIClientTest, AcceptsOrdinaryPathsAndQueriesUnchanged) {
  for (const std::string target : {"/v1/organizations/o1/share-notifications?limit=10&role=actor",
                                   "/v1/a..b/c", "/v1/x?q=../y", "/v1/.well/x%20y"}) {
    service_->scriptNextReply("GET", "/api" + target, ScriptedReply::json(200, R"({"success": true})"));
    EXPECT_TRUE(request<SuccessResponse>("GET", target, std::nullopt, false).success) << target;
  }
  std::vector<std::string> targets;
  for (const auto& recorded : service_->requests()) targets.push_back(recorded.target);
  EXPECT_THAT(targets, ElementsAre("/api/v1/organizations/o1/share-notifications?limit=10&role=actor",
                                   "/api/v1/a..b/c", "/api/v1/x?q=../y", "/api/v1/.well/x%20y"));
}

// The line format is a UTC timestamp to the second, the "[native]" tag, method, path without
// "/api", status, and elapsed milliseconds in brackets.
TEST_F(PelkAPIClientTest, WritesOneRequestLogLinePerReply) {
  service_->setReply("GET", "/api/v1/ping", ScriptedReply::json(200, R"({"success": true})"));
  request<SuccessResponse>("GET", "/v1/ping", std::nullopt, false);
  const auto lines = requestLogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\] \[native\] GET /v1/ping -> 200 \(\d+ms\))")))
      << lines[0];
}

// A logger built while the setting is off, and a client rebuilt around it, must never create the
// log file.
TEST_F(PelkAPIClientTest, WritesNoRequestLogWhileLoggingIsOff) {
  settings()->set("networkLoggingEnabled", false);
  auto quietLogger = std::make_shared<NetworkLogger>(*settings());
  client_ = services_.makeAPIClient(authManager_, quietLogger, clock_);
  service_->setReply("GET", "/api/v1/ping", ScriptedReply::json(200, R"({"success": true})"));
  request<SuccessResponse>("GET", "/v1/ping", std::nullopt, false);
  EXPECT_FALSE(std::filesystem::exists(quietLogger->logFileURL()));
}

// Destroying the service closes its port, so the connection fails at the transport level. Such a
// failure is still logged, with status 0.
TEST_F(PelkAPIClientTest, TransportFailureIsANetworkErrorLoggedWithStatusZero) {
  const auto port = service_->port();
  service_.reset();  // nothing listens there any more
  pointAt(port);
  const APIError error = requestError<AccountInfo>("GET", "/v1/account");
  EXPECT_EQ(error.kind(), APIError::Kind::networkError);
  EXPECT_THAT(error.description(), ::testing::StartsWith("Network error: "));
  EXPECT_GT(error.description().size(), std::string("Network error: ").size());
  EXPECT_THAT(clientLog(), ElementsAre("Network error for <private> <private>: <private>"));
  const auto lines = requestLogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("] [native] GET /v1/account -> 0 ("));
}

// The elapsed time must come from the injected clock. Waiting until the server holds the request
// means the 1.5 s advance falls inside the request. Dropping the connection ends it, and the log
// shows 1500ms.
TEST_F(PelkAPIClientTest, TimesTheRequestOnItsClock) {
  // The server holds the request; 1.5 s pass on the test clock; then the connection drops.
  const auto& clock = clock_;
  service_->scriptNextReply("GET", "/api/v1/slow", ScriptedReply::stalled());
  test::runMain([&]() -> awaitable<void> {
    // The request runs as a separate task so this coroutine can move the clock while the request
    // is outstanding.
    auto pending = core::spawn(core::mainExecutor(), [&]() -> awaitable<void> {
      const std::string method = "GET", path = "/v1/slow";
      EXPECT_THROW(co_await client_->request<SuccessResponse>(method, path, std::nullopt, false, false),
                   APIError);
    });
    co_await service_->waitForStalled(1);
    co_await clock->advance(core::seconds(1.5));
    service_.reset();
    // Awaited last, so the expectation inside the task is checked before runMain returns.
    co_await pending.value();
  });
  const auto lines = requestLogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], ::testing::EndsWith("] [native] GET /v1/slow -> 0 (1500ms)"));
}

// The first attempt gets the one-shot 401 and the retry gets the standing 200. The refresh must
// happen exactly once, and the retry must carry the refreshed "token-2". Both HTTP replies appear
// in the request log.
TEST_F(PelkAPIClientTest, AFirst401RefreshesTheTokenAndRepeatsTheRequestOnce) {
  ASSERT_TRUE(keychain().save(AuthManager::refreshTokenKey, "refresh-1"));
  service_->setRefreshToken("refresh-1");
  service_->enqueueRefreshOutcomes({RefreshOutcome::success("token-2")});
  service_->scriptNextReply("GET", "/api/v1/account", ScriptedReply::json(401, R"({"error":"expired"})"));
  service_->setReply("GET", "/api/v1/account", ScriptedReply::json(200, R"({"data": {"email": "a@b.c"}})"));

  const AccountInfo account = request<AccountInfo>("GET", "/v1/account");
  EXPECT_EQ(account.email, "a@b.c");

  const auto attempts = service_->requests("GET", "/api/v1/account");
  ASSERT_EQ(attempts.size(), 2u);
  EXPECT_EQ(attempts[0].header("Authorization"), "Bearer token-1");
  EXPECT_EQ(attempts[1].header("Authorization"), "Bearer token-2");
  EXPECT_EQ(service_->requests("POST", "/api/v1/device-refresh").size(), 1u);
  EXPECT_THAT(clientLog(), ElementsAre("Received 401 for <private> <private>, refreshing token..."));
  const auto lines = requestLogLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], HasSubstr("GET /v1/account -> 401 ("));
  EXPECT_THAT(lines[1], HasSubstr("GET /v1/account -> 200 ("));
}

// A second 401 after one refresh is not refreshed again. It is reported as a server error carrying
// the retry's body text. The retry resends the original request body.
TEST_F(PelkAPIClientTest, A401OnTheRetryIsAServerErrorAfterOneRefresh) {
  ASSERT_TRUE(keychain().save(AuthManager::refreshTokenKey, "refresh-1"));
  service_->setRefreshToken("refresh-1");
  service_->scriptNextReply("POST", "/api/v1/x", ScriptedReply::text(401, "expired"));
  service_->scriptNextReply("POST", "/api/v1/x", ScriptedReply::text(401, "still expired"));

  const APIError error = requestError<SuccessResponse>("POST", "/v1/x", R"({"emoji":"heart"})", false);
  EXPECT_EQ(error.kind(), APIError::Kind::serverError);
  EXPECT_EQ(error.statusCode(), 401);
  EXPECT_EQ(error.message(), "still expired");
  EXPECT_EQ(service_->requests("POST", "/api/v1/device-refresh").size(), 1u);
  const auto attempts = service_->requests("POST", "/api/v1/x");
  ASSERT_EQ(attempts.size(), 2u);
  EXPECT_EQ(attempts[1].body, R"({"emoji":"heart"})");
  EXPECT_EQ(requestLogLines().size(), 2u);
}

// When the refresh reports unauthorized, the client does not retry. The access token is gone from
// the keychain, and the caller gets an unauthorized error.
TEST_F(PelkAPIClientTest, ARetryAfterTheRefreshSignedTheUserOutIsUnauthorized) {
  ASSERT_TRUE(keychain().save(AuthManager::refreshTokenKey, "refresh-1"));
  service_->setRefreshToken("refresh-1");
  service_->enqueueRefreshOutcomes({RefreshOutcome::of(RefreshOutcome::Kind::unauthorized)});
  service_->scriptNextReply("GET", "/api/v1/account", ScriptedReply::text(401, "expired"));

  const APIError error = requestError<AccountInfo>("GET", "/v1/account");
  EXPECT_EQ(error.kind(), APIError::Kind::unauthorized);
  EXPECT_EQ(service_->requests("GET", "/api/v1/account").size(), 1u);
  EXPECT_EQ(keychain().read(AuthManager::tokenKey), std::nullopt);
}

// A different port is a different origin. The client follows the redirect, and the request
// succeeds, but the second server must see neither the bearer token nor the native cookie.
TEST_F(PelkAPIClientTest, CredentialsNeverFollowARedirectToAnotherOrigin) {
  FakeService elsewhere;  // another port: another origin
  elsewhere.scriptNextReply("GET", "/api/v1/landing", ScriptedReply::json(200, R"({"success": true})"));
  service_->scriptNextReply("GET", "/api/v1/hop", ScriptedReply::redirect(elsewhere.apiBaseURL() + "/v1/landing"));

  EXPECT_TRUE(request<SuccessResponse>("GET", "/v1/hop", std::nullopt, false).success);

  const auto first = service_->requests("GET", "/api/v1/hop");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].header("Authorization"), "Bearer token-1");
  const auto landed = elsewhere.requests("GET", "/api/v1/landing");
  ASSERT_EQ(landed.size(), 1u);
  EXPECT_EQ(landed[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(landed[0].header("Cookie"), std::nullopt);
}

// Absent bodies stay absent, objects serialise without spaces, and an empty object becomes "{}". A
// string that is not UTF-8 is refused with a decoding error and a redacted log line.
TEST_F(PelkAPIClientTest, SerializesBodiesCompactlyAndRefusesTextThatIsNotUTF8) {
  EXPECT_EQ(client_->serializeBody(std::nullopt), std::nullopt);
  EXPECT_EQ(client_->serializeBody(nlohmann::json::object_t{{"emoji", "heart"}}), R"({"emoji":"heart"})");
  EXPECT_EQ(client_->serializeBody(nlohmann::json::object_t{}), "{}");

  try {
    client_->serializeBody(nlohmann::json::object_t{{"displayName", "\xff"}});
    ADD_FAILURE() << "serialised text that is not UTF-8";
  } catch (const APIError& error) {
    EXPECT_EQ(error.kind(), APIError::Kind::decodingError);
  }
  EXPECT_THAT(clientLog(), ElementsAre("Failed to serialize request body: <private>"));
}

}  // namespace
}  // namespace pelk
