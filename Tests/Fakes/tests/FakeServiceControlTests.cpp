/*
 * Drives the fake service's /__fake/ control routes and the standalone program built at
 * PELK_FAKE_SERVICE_PATH. The routes cover a queue of device-refresh outcomes, identity and token
 * settings, scripted replies, the request log, and swapping the whole data set. Each control call
 * is a plain HTTP request, and its effect is read back either through the FakeService accessors or
 * through the normal API. The program is spawned as a child with "--port 0". It must print its
 * address on the first line of stdout, serve requests, and exit with status 0 on SIGTERM. A
 * malformed port makes it exit with 64.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "Tests/Fakes/FakeService.h"
#include "Tests/Fakes/tests/TestHTTPClient.h"
#include "Tests/Support/BuildTreePath.h"

using namespace pelk::fakes;
using namespace pelk::fakes::probe;
using nlohmann::json;

namespace {

// Prefixes the control path and always sends a JSON content type. A null body is sent as an empty
// string, so routes such as release-stalled get no body at all.
TestReply control(std::uint16_t port, const std::string& method, const std::string& path, const json& body = nullptr) {
  return httpRequest(port, method, "/__fake/" + path, {{"Content-Type", "application/json"}},
                     body.is_null() ? std::string() : body.dump());
}

TEST(FakeServiceControl, RefreshOutcomesAreQueuedAndMalformedListsRefused) {
  FakeService service;
  // Outcomes may be bare names or objects naming the outcome with extra fields. The three here are
  // queued in order.
  auto reply = control(service.port(), "POST", "refresh-outcomes",
                       json::parse(R"(["unauthorized", {"outcome": "success", "accessToken": "given"},
                                       {"outcome": "bad-body", "body": "[]"}])"));
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(service.pendingRefreshOutcomes(), 3u);

  // Malformed lists, in order: not an array, a misspelled outcome, an object with no outcome, a
  // non-string token, and text that is not JSON.
  for (const char* bad : {R"("success")", R"(["sucess"])", R"([{"accessToken": "x"}])", R"([{"outcome": "success", "accessToken": 1}])", "nope"}) {
    // These go out without any Content-Type header. Each is still parsed and refused with a JSON
    // error.
    auto refused = httpRequest(service.port(), "POST", "/__fake/refresh-outcomes", {}, bad);
    EXPECT_EQ(refused.status, 400u) << bad;
    EXPECT_TRUE(refused.json()["error"].is_string());
  }
  EXPECT_EQ(service.pendingRefreshOutcomes(), 3u);  // nothing of a refused list is kept

  // Each refresh takes the next queued outcome: first a 401, then a success whose body carries the
  // given token, then the "bad-body" text returned verbatim.
  auto refresh = [&] { return httpRequest(service.port(), "POST", "/api/v1/device-refresh", bearer("refresh-1")); };
  EXPECT_EQ(refresh().status, 401u);
  EXPECT_EQ(refresh().body, R"({"accessToken":"given"})");
  EXPECT_EQ(refresh().body, "[]");
}

TEST(FakeServiceControl, IdentityAndTokens) {
  FakeService service;
  // A null email clears the email. The display name, not given, keeps the value it had before.
  EXPECT_EQ(control(service.port(), "POST", "identity", {{"token", "t-2"}, {"email", nullptr}}).status, 200u);
  EXPECT_EQ(service.identity().token, "t-2");
  EXPECT_FALSE(service.identity().email);
  EXPECT_EQ(service.identity().displayName, "Ada Lovelace");
  // Setting the identity's token also sets the access token the service reports.
  EXPECT_EQ(service.accessToken(), "t-2");
  EXPECT_EQ(control(service.port(), "POST", "identity", {{"token", 5}}).status, 400u);

  // A null accessToken clears it while refreshToken is replaced, so both fields take null.
  EXPECT_EQ(control(service.port(), "POST", "tokens", {{"accessToken", nullptr}, {"refreshToken", "r-9"}}).status, 200u);
  EXPECT_FALSE(service.accessToken());
  EXPECT_EQ(service.refreshToken(), "r-9");

  json state = control(service.port(), "GET", "state").json();
  // The state route reports the tokens, the number of refresh outcomes still queued and a count of
  // stalled requests.
  EXPECT_EQ(state, json::parse(R"({"accessToken":null,"refreshToken":"r-9","pendingRefreshOutcomes":0,"stalled":0})"));
}

TEST(FakeServiceControl, ScriptedRepliesAndRelease) {
  FakeService service;
  // The scripted reply takes precedence over the real /api/v1/account handler, even without a
  // bearer token.
  EXPECT_EQ(control(service.port(), "POST", "replies",
                    {{"method", "GET"}, {"target", "/api/v1/account"}, {"status", 503}, {"body", {{"error", "down"}}}})
                .status,
            200u);
  auto scripted = httpRequest(service.port(), "GET", "/api/v1/account");
  EXPECT_EQ(scripted.status, 503u);
  // A body given as a JSON object is sent back serialised, with a JSON content type.
  EXPECT_EQ(scripted.header("Content-Type"), "application/json");
  EXPECT_EQ(scripted.json(), json::parse(R"({"error":"down"})"));

  // A string body is sent as given, with the listed headers. "persistent" lets it answer both
  // requests in the loop below.
  control(service.port(), "POST", "replies",
          {{"method", "GET"},
           {"target", "/welcome"},
           {"body", "<p>mine</p>"},
           {"headers", {{"Content-Type", "text/html"}, {"X-Fake", "1"}}},
           {"persistent", true}});
  for (int i = 0; i < 2; ++i) {
    auto page = httpRequest(service.port(), "GET", "/welcome");
    EXPECT_EQ(page.body, "<p>mine</p>");
    EXPECT_EQ(page.header("X-Fake"), "1");
  }
  // Clearing the replies lets /welcome fall back to the service's own page.
  EXPECT_EQ(control(service.port(), "DELETE", "replies").status, 200u);
  EXPECT_NE(httpRequest(service.port(), "GET", "/welcome").body, "<p>mine</p>");

  // A reply without a target, or with a non-numeric status, is refused.
  EXPECT_EQ(control(service.port(), "POST", "replies", {{"method", "GET"}}).status, 400u);
  EXPECT_EQ(control(service.port(), "POST", "replies", {{"method", "GET"}, {"target", "/"}, {"status", "x"}}).status,
            400u);
  // With nothing stalled, releasing reports zero.
  EXPECT_EQ(control(service.port(), "POST", "release-stalled").json(), json::parse(R"({"released":0})"));
}

TEST(FakeServiceControl, RequestLogAndData) {
  FakeService service;
  httpRequest(service.port(), "GET", "/api/v1/account", bearer("access-1"));
  json log = control(service.port(), "GET", "requests").json();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["method"], "GET");
  EXPECT_EQ(log[0]["target"], "/api/v1/account");
  bool sawBearer = false;
  // The log stores each header as a two-element [name, value] array.
  for (const auto& header : log[0]["headers"]) sawBearer = sawBearer || header == json::array({"Authorization", "Bearer access-1"});
  EXPECT_TRUE(sawBearer);
  EXPECT_EQ(control(service.port(), "DELETE", "requests").status, 200u);
  EXPECT_TRUE(service.requests().empty());

  // The data route returns the whole data set as JSON. A fresh service's data equals the sample's.
  json data = control(service.port(), "GET", "data").json();
  EXPECT_EQ(data, FakeAPIData::sample().toJSON());
  data["account"]["display_name"] = "Augusta";
  data["organizationData"]["org-ada"]["spaces"] = json::array();
  // PUT replaces the data, and the API then answers from it.
  EXPECT_EQ(control(service.port(), "PUT", "data", data).status, 200u);
  EXPECT_EQ(httpRequest(service.port(), "GET", "/api/v1/account", bearer("access-1")).json()["data"]["display_name"],
            "Augusta");
  // A malformed data document is refused, and the data set before it is kept, as the next check
  // shows.
  EXPECT_EQ(control(service.port(), "PUT", "data", {{"organizations", "no"}}).status, 400u);
  EXPECT_EQ(service.data().account["display_name"], "Augusta");

  EXPECT_EQ(control(service.port(), "GET", "nothing").status, 404u);
}

// The standalone program: prints where it listens, serves, and ends cleanly on SIGTERM.
TEST(FakeServiceProgram, ServesUntilTerminated) {
  // The child's stdout is redirected into a pipe. The child closes the read end, and the parent
  // closes the write end after spawning, so fgets sees end of file if the child exits without
  // printing.
  int output[2];
  ASSERT_EQ(pipe(output), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, output[0]);
  std::string program = pelk::test::buildTreePath(PELK_FAKE_SERVICE_PATH).string();
  char portFlag[] = "--port";
  char zero[] = "0";
  // argv must be mutable char arrays and end in nullptr. Port 0 lets the program pick a free port,
  // which it then prints.
  char* argv[] = {program.data(), portFlag, zero, nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(output[1]);

  FILE* stream = fdopen(output[0], "r");
  char line[128] = {};
  // Only the first line is read; it must name the chosen port.
  ASSERT_NE(std::fgets(line, sizeof line, stream), nullptr);
  std::fclose(stream);
  unsigned port = 0;
  ASSERT_EQ(std::sscanf(line, "listening on 127.0.0.1:%u\n", &port), 1) << line;

  auto port16 = static_cast<std::uint16_t>(port);
  EXPECT_EQ(httpRequest(port16, "GET", "/welcome").status, 200u);
  // A queued "forbidden" outcome makes the next refresh fail with 403, which proves the control
  // routes work in the separate process too.
  EXPECT_EQ(control(port16, "POST", "refresh-outcomes", json::array({"forbidden"})).status, 200u);
  EXPECT_EQ(httpRequest(port16, "POST", "/api/v1/device-refresh", bearer("refresh-1")).status, 403u);

  // SIGTERM must end the program by a normal exit with status 0, not by the signal.
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(FakeServiceProgram, RefusesAMalformedPort) {
  // These are a port above the 16-bit range, a negative number, a non-number and an empty value.
  // Each must end the program with exit status 64.
  for (const char* bad : {"70000", "-1", "x", ""}) {
    std::string program = pelk::test::buildTreePath(PELK_FAKE_SERVICE_PATH).string();
    char portFlag[] = "--port";
    std::string value = bad;
    char* argv[] = {program.data(), portFlag, value.data(), nullptr};
    pid_t pid = 0;
    // No file actions are given, so the child shares the test's stdout and stderr.
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(WEXITSTATUS(status), 64) << bad;
  }
}

}  // namespace
