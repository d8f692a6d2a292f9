/*
 * Tests a realtime channel's broadcast paths. httpSend posts to a fake channel server's
 * /api/broadcast, and the tests check its error mapping, the missing-token refusal and its own
 * timeout. An unsubscribed broadcast falls back to HTTP, waiting only when acknowledging; the
 * deprecation report it makes outside a test run is checked by re-running this binary in a child
 * process. Presence pushes and socket broadcasts of a subscribed channel are checked too.
 * ChannelBroadcastTest builds on ChannelTest's client, channel, clock and reporting helpers and
 * adds a fake server over real HTTP; time moves only through advance, so timeouts are checked to
 * the exact second.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Core/Clock.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"
#include "Sources/Helpers/HTTPClient.h"
#include "Sources/Helpers/JSONDecoder.h"
#include "Sources/Helpers/TimeoutError.h"
#include "Sources/IssueReporting/IsTesting.h"
#include "Sources/Realtime/RealtimeError.h"
#include "Sources/Realtime/RealtimeFieldNames.h"
#include "Tests/Fakes/ChildProcess.h"
#include "Tests/Fakes/FakeChannelServer.h"
#include "Tests/Sources/Realtime/ChannelTestSupport.h"

namespace pelk::realtime::test {
namespace {

using core::awaitable;
using fakes::ScriptedReply;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The deprecation report expected exactly once from a fallback outside a test run.
const char* const fallbackReport =
    "Realtime broadcast() is automatically falling back to REST API.\n"
    "This behavior will be deprecated in the future.\n"
    "Please use httpSend() explicitly for REST delivery.";

// A fetch that never answers (until its task is cancelled).
helpers::HTTPClient::Fetch silentFetch() {
  // Sleeping through core::sleep makes the pending request visible to clock->pendingSleeps, which
  // the tests count.
  return [](core::URLRequest) -> awaitable<helpers::HTTPClient::FetchResult> {
    co_await core::sleep(std::chrono::hours(1));
    co_return helpers::HTTPClient::FetchResult{};
  };
}

class ChannelBroadcastTest : public ChannelTest {
 protected:
  // A channel whose client's URL and HTTP go to a fresh fake channel server, over real HTTP.
  void makeServedChannel(RealtimeClientOptions clientOptions, RealtimeChannelConfig config = {}) {
    // A fresh server per call, so in a loop each case's requests are recorded apart; replacing the
    // pointer discards the previous server.
    server = std::make_unique<fakes::FakeChannelServer>();
    // The /realtime/v1 path is the prefix of the expected /realtime/v1/api/broadcast.
    makeChannel(std::move(clientOptions), std::move(config), core::URL::parse(server->httpURL() + "/realtime/v1"));
    // The default fetch sends real requests, so they actually reach the fake server.
    client->setHTTP(std::make_shared<helpers::HTTPClient>(helpers::HTTPClient::defaultFetch(),
                                                          helpers::HTTPClient::Interceptors{}));
  }

  static helpers::AnyJSON bodyOf(const fakes::RecordedRequest& request) {
    // Comparing the decoded body as JSON ignores key order and whitespace.
    return helpers::JSONDecoder::library().decodeValue(request.body);
  }

  std::unique_ptr<fakes::FakeChannelServer> server;
};

// Answers other than 202 become a RealtimeError: the server's "error", else its "message", else
// the status's reason phrase.
TEST_F(ChannelBroadcastTest, HTTPSendTurnsTheServersAnswerIntoAnError) {
  struct Case {
    ScriptedReply reply;
    std::optional<std::string> error;
  };
  // 202 succeeds. "error" wins over "message", and "message" is used alone. An HTML body or a
  // non-string "error" (5) falls back to the reason phrase: "not found" for 404, "internal server
  // error" for 500.
  const Case cases[] = {
      {ScriptedReply::text(202, ""), std::nullopt},
      {ScriptedReply::json(400, R"({"error":"bad input","message":"ignored"})"), "bad input"},
      {ScriptedReply::json(400, R"({"message":"only a message"})"), "only a message"},
      {ScriptedReply::text(404, "<html>gone</html>", "text/html"), "not found"},
      {ScriptedReply::json(500, R"({"error":5})"), "internal server error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.status);
    auto clientOptions = options();
    // The apikey header, the private flag and the access token set here show up as the apikey
    // header, "private": true and the Bearer header checked below.
    clientOptions.headers.setValue(apiKey(), "anon-key");
    RealtimeChannelConfig config;
    config.isPrivate = true;
    makeServedChannel(clientOptions, config);
    client->setAccessToken("user-token");
    server->setBroadcastReply(c.reply);
    std::optional<std::string> error;
    pelk::test::runMain([&]() -> awaitable<void> {
      try {
        auto sending = channel->httpSend("cursor", helpers::JSONObject{{"x", 1}});
        co_await std::move(sending);
      } catch (const RealtimeError& thrown) {
        error = thrown.what();
      }
    });
    EXPECT_EQ(error, c.error);
    const auto requests = server->broadcastRequests();
    ASSERT_FALSE(requests.empty());
    // The server is fresh for each case, so the last request is this case's.
    const auto& request = requests.back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path(), "/realtime/v1/api/broadcast");
    EXPECT_EQ(request.header("Content-Type"), std::optional<std::string>("application/json"));
    EXPECT_EQ(request.header("apikey"), std::optional<std::string>("anon-key"));
    EXPECT_EQ(request.header("Authorization"), std::optional<std::string>("Bearer user-token"));
    // The body wraps the single message in a "messages" array.
    const helpers::JSONObject message{
        {"topic", "realtime:room"}, {"event", "cursor"}, {"payload", helpers::JSONObject{{"x", 1}}}, {"private", true}};
    EXPECT_EQ(bodyOf(request), helpers::AnyJSON(helpers::JSONObject{{"messages", helpers::JSONArray{message}}}));
  }
}

TEST_F(ChannelBroadcastTest, HTTPSendWithoutATokenSendsNothing) {
  makeServedChannel(options());
  std::optional<std::string> error;
  pelk::test::runMain([&]() -> awaitable<void> {
    try {
      auto sending = channel->httpSend("cursor", helpers::JSONObject{});
      co_await std::move(sending);
    } catch (const RealtimeError& thrown) {
      error = thrown.what();
    }
  });
  EXPECT_EQ(error, std::optional<std::string>("Access token is required for httpSend()"));
  // The missing token is caught before any request is made.
  EXPECT_TRUE(server->broadcastRequests().empty());
}

TEST_F(ChannelBroadcastTest, HTTPSendGivesUpAtItsOwnTimeout) {
  makeChannel(options());
  client->setAccessToken("user-token");
  client->setHTTP(std::make_shared<helpers::HTTPClient>(silentFetch(), helpers::HTTPClient::Interceptors{}));
  pelk::test::runMain([&]() -> awaitable<void> {
    auto task = core::spawn(core::mainExecutor(), [this]() -> awaitable<void> {
      // 2.0 is httpSend's own timeout; the silent fetch would otherwise wait an hour.
      auto sending = channel->httpSend("cursor", helpers::JSONObject{}, 2.0);
      co_await std::move(sending);
    });
    // Just short of two seconds the send is still waiting; at exactly 2.0 it ends with
    // TimeoutError.
    co_await advance(1.999);
    EXPECT_FALSE(task.isFinished());
    co_await advance(0.001);
    PELK_END_UNLESS_FINISHED(task);
    EXPECT_THROW(co_await task.value(), helpers::TimeoutError);
  });
  // No sleep left: the hung fetch was cancelled along with the timed-out send.
  EXPECT_EQ(clock->pendingSleeps(), 0u);
}

// Not subscribed: the broadcast goes over HTTP, with only the headers the client can fill. This
// process is a test run, which the fallback spares its deprecation report (the next tests check
// the report in a program).
TEST_F(ChannelBroadcastTest, BroadcastOfAChannelNotSubscribedFallsBackToHTTP) {
  struct Case {
    const char* name;
    std::optional<std::string> apikey;
    std::optional<std::string> token;
  };
  const Case cases[] = {
      {"bare", std::nullopt, std::nullopt},
      {"key and token", "anon-key", "user-token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto clientOptions = options();
    // Without a key no apikey header is set, and below it must be absent rather than sent empty.
    if (c.apikey) clientOptions.headers.setValue(apiKey(), *c.apikey);
    makeServedChannel(clientOptions, acknowledging());  // acknowledged: the call waits for the request
    client->setAccessToken(c.token);
    const RecordingReporter reporter;
    runReporting(reporter, [&]() -> awaitable<void> {
      auto sending = channel->broadcast("cursor", helpers::JSONObject{{"x", 1}});
      co_await std::move(sending);
    });
    // This process is a test run, so the fallback reports nothing.
    EXPECT_THAT(reporter.messages(), IsEmpty());
    const auto requests = server->broadcastRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Content-Type"), std::optional<std::string>("application/json"));
    EXPECT_EQ(requests[0].header("apikey"), c.apikey);
    EXPECT_EQ(requests[0].header("Authorization"),
              c.token ? std::optional<std::string>("Bearer " + *c.token) : std::nullopt);
    const helpers::JSONObject message{{"topic", "realtime:room"},
                                      {"event", "cursor"},
                                      {"payload", helpers::JSONObject{{"x", 1}}},
                                      {"private", false}};
    EXPECT_EQ(bodyOf(requests[0]), helpers::AnyJSON(helpers::JSONObject{{"messages", helpers::JSONArray{message}}}));
    // Nothing went over the socket.
    EXPECT_TRUE(client->pushed().empty());
  }
}

// The fallback's request runs on by itself; only an acknowledging channel waits for it, and never
// longer than timeoutInterval. A wait given up at the time-out is no misuse: nothing is reported
// (and this process, a test run, is spared the deprecation report).
TEST_F(ChannelBroadcastTest, FallbackWaitsForItsRequestOnlyWhenAcknowledgingAndAtMostTheTimeoutInterval) {
  for (bool acknowledged : {false, true}) {
    SCOPED_TRACE(acknowledged);
    // Run once unacknowledged and once acknowledging.
    makeChannel(options(), acknowledged ? acknowledging() : RealtimeChannelConfig{});
    client->setHTTP(std::make_shared<helpers::HTTPClient>(silentFetch(), helpers::HTTPClient::Interceptors{}));
    const double start = seconds();
    std::optional<double> endedAt;
    const RecordingReporter reporter;
    runReporting(reporter, [&]() -> awaitable<void> {
      auto task = core::spawn(core::mainExecutor(), [&]() -> awaitable<void> {
        auto sending = channel->broadcast("cursor", helpers::JSONObject{});
        co_await std::move(sending);
        endedAt = seconds();
      });
      // Sixty seconds is enough for the broadcast to end in both modes.
      co_await advance(60);
      PELK_END_UNLESS_FINISHED(task);
      // The request, still running, sleeps on a thread of the global executor.
      for (int turn = 0; turn < 100000 && clock->pendingSleeps() == 0; ++turn) co_await core::yield();
      // One sleep still pending: the request outlives the broadcast call, whichever way it ended.
      EXPECT_EQ(clock->pendingSleeps(), 1u);
      // Advancing an hour lets the silent request finish, so no sleep is left afterwards.
      co_await advance(3600);
    });
    EXPECT_THAT(reporter.messages(), IsEmpty());
    // Unacknowledged, the call returns at start; acknowledging, it waits exactly 10 seconds, the
    // time-out, and then returns without error.
    EXPECT_EQ(endedAt, start + (acknowledged ? 10 : 0));
    EXPECT_EQ(clock->pendingSleeps(), 0u);
  }
}

// Run by the next test, in a child process that is no test run.
TEST_F(ChannelBroadcastTest, DISABLED_OutsideATestRunTheFallbackIsReportedOnce) {
  // Guards against running in a test run: the parent starts it with PELK_OUTSIDE_TEST_RUN set.
  ASSERT_FALSE(issue_reporting::isTesting());
  makeServedChannel(options(), acknowledging());
  const RecordingReporter reporter;
  runReporting(reporter, [&]() -> awaitable<void> {
    auto sending = channel->broadcast("cursor", helpers::JSONObject{{"x", 1}});
    co_await std::move(sending);
  });
  EXPECT_EQ(reporter.messages(), std::vector<std::string>{fallbackReport});
  EXPECT_EQ(server->broadcastRequests().size(), 1u);
}

TEST(ChannelBroadcastOutsideATestRun, TheFallbackIsReportedOnce) {
  // /proc/self/exe names this test binary, so the child runs the same tests.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  // The filter picks just the disabled test, and --gtest_also_run_disabled_tests lets it run.
  fakes::ChildProcess child({self, "--gtest_also_run_disabled_tests",
                             "--gtest_filter=ChannelBroadcastTest.DISABLED_OutsideATestRunTheFallbackIsReportedOnce"},
                            {{"PELK_OUTSIDE_TEST_RUN", "1"}});
  std::string output;
  while (auto line = child.readLine()) output += *line + "\n";
  EXPECT_EQ(child.wait(), 0) << output;
  // Exit code 0 alone would also hold if the filter matched nothing; the PASSED line proves the
  // one test ran.
  EXPECT_THAT(output, HasSubstr("[  PASSED  ] 1 test.")) << output;
}

TEST_F(ChannelBroadcastTest, PresenceMessagesCarryTheirPayloads) {
  makeChannel(options());
  const RecordingReporter reporter;
  runReporting(reporter, [&]() -> awaitable<void> {
    // Tracking before subscribing still pushes, with no join ref, as the expected messages show.
    auto tracking = channel->track(helpers::JSONObject{{"user", "ada"}});
    co_await std::move(tracking);
    auto untracking = channel->untrack();
    co_await std::move(untracking);
  });
  const std::vector<RealtimeMessageV2> expected{
      RealtimeMessageV2(std::nullopt, "1", "realtime:room", "presence",
                        {{"type", "presence"}, {"event", "track"}, {"payload", helpers::JSONObject{{"user", "ada"}}}}),
      RealtimeMessageV2(std::nullopt, "2", "realtime:room", "presence", {{"type", "presence"}, {"event", "untrack"}}),
  };
  EXPECT_EQ(client->pushed(), expected);
  // Tracking before subscribing is misuse, reported once; untracking is not.
  EXPECT_EQ(reporter.messages(),
            std::vector<std::string>{"You can only track your presence after subscribing to the channel. Did you "
                                     "forget to call `channel.subscribe()`?"});
}

// Subscribed: the broadcast goes over the socket and nothing over HTTP.
TEST_F(ChannelBroadcastTest, BroadcastOfASubscribedChannelGoesOverTheSocket) {
  makeServedChannel(options());
  client->setAccessToken("user-token");
  // The fake server accepts the join, so the channel is subscribed before broadcasting.
  answer("phx_join", [](const RealtimeMessageV2& join) { return replyTo(join, joinAccepted()); });
  const RecordingReporter reporter;
  runReporting(reporter, [&]() -> awaitable<void> {
    auto subscribing = channel->subscribeWithError();
    co_await std::move(subscribing);
    auto sending = channel->broadcast("cursor", helpers::JSONObject{{"x", 1}});
    co_await std::move(sending);
  });
  const auto broadcasts = pushedEvents("broadcast");
  ASSERT_EQ(broadcasts.size(), 1u);
  // Unlike the unsubscribed presence pushes, the socket broadcast carries a join ref.
  EXPECT_EQ(
      broadcasts[0],
      RealtimeMessageV2("1", "3", "realtime:room", "broadcast",
                        {{"type", "broadcast"}, {"event", "cursor"}, {"payload", helpers::JSONObject{{"x", 1}}}}));
  // Subscribed, nothing goes over HTTP and nothing is reported.
  EXPECT_TRUE(server->broadcastRequests().empty());
  EXPECT_TRUE(reporter.messages().empty());
}

}  // namespace
}  // namespace pelk::realtime::test
