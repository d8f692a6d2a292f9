/*
 * Tests the client's connection: the pure helpers that build the socket URL, pick the token,
 * classify close codes and format seconds, then the ClientTest fixture's client with in-memory
 * transports, virtual time and a captured log. The fixture tests follow one connection through
 * opening, closing, failing and reconnecting. They check that the reconnect back-off steps up with
 * each failed attempt and starts over only after proof the connection lives, an answered heartbeat
 * or, with heartbeats skipped, an open. They also check that events from a disconnected or
 * replaced transport reach nothing, and that a released client is freed together with its timers
 * and pending reconnect.
 */
#include <gtest/gtest.h>

#include <boost/asio/error.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Sources/Realtime/OlderClient/CloseCode.h"
#include "Sources/Realtime/OlderClient/CloseStatus.h"
#include "Sources/Realtime/OlderClient/RealtimeClient.h"
#include "Tests/Sources/Realtime/OlderClient/ClientFixture.h"
#include "Tests/Sources/Realtime/OlderClient/RecordingChannel.h"
#include "Sources/IssueReporting/IssueReporters.h"
#include "Tests/Support/RunMain.h"

namespace pelk::realtime::older::test {
namespace {

using helpers::JSONObject;

// "/websocket" is appended unless the path already ends with it, and a trailing slash is dropped.
// The endpoint's own query is replaced by vsn followed by the parameters, with values
// percent-encoded ("a b&c" becomes "a%20b%26c"). An unparsable endpoint gives nullopt.
TEST(RealtimeClientEndpoint, BuildsTheSocketURL) {
  struct Case {
    const char* endPoint;
    std::optional<JSONObject> params;
    const char* expected;
  };
  const Case cases[] = {
      {"ws://realtime.test/socket", std::nullopt, "ws://realtime.test/socket/websocket?vsn=2.0.0"},
      {"ws://realtime.test/socket/", std::nullopt, "ws://realtime.test/socket/websocket?vsn=2.0.0"},
      {"wss://realtime.test/realtime/v1/websocket", std::nullopt, "wss://realtime.test/realtime/v1/websocket?vsn=2.0.0"},
      {"https://realtime.test:4000", std::nullopt, "https://realtime.test:4000/websocket?vsn=2.0.0"},
      // The endpoint's own query is replaced; the parameters follow "vsn".
      {"ws://realtime.test/socket?old=1", JSONObject{{"apikey", "anon"}},
       "ws://realtime.test/socket/websocket?vsn=2.0.0&apikey=anon"},
      {"ws://realtime.test/socket", JSONObject{{"count", 5}, {"live", true}, {"note", "a b&c"}},
       "ws://realtime.test/socket/websocket?vsn=2.0.0&count=5&live=true&note=a%20b%26c"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RealtimeClient::buildEndpointURL(c.endPoint, c.params, Defaults::vsn), c.expected) << c.endPoint;
  }
  EXPECT_EQ(RealtimeClient::buildEndpointURL("not a url", std::nullopt, Defaults::vsn), std::nullopt);
}

// A string Authorization yields its second word even across two spaces ("Bearer  user-jwt" gives
// "user-jwt"), and a single word yields itself. A blank or non-string Authorization falls back to
// a string apikey, and a non-string apikey yields no token.
TEST(RealtimeClientEndpoint, TakesTheTokenFromTheParameters) {
  struct Case {
    std::optional<JSONObject> params;
    std::optional<std::string> token;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {JSONObject{}, std::nullopt},
      {JSONObject{{"apikey", "anon"}}, "anon"},
      {JSONObject{{"Authorization", "Bearer  user-jwt"}, {"apikey", "anon"}}, "user-jwt"},
      {JSONObject{{"Authorization", "only-word"}}, "only-word"},
      // Nothing but spaces names no token: the key stands in.
      {JSONObject{{"Authorization", "   "}, {"apikey", "anon"}}, "anon"},
      {JSONObject{{"Authorization", 42}, {"apikey", "anon"}}, "anon"},
      {JSONObject{{"apikey", 42}}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RealtimeClient::tokenFrom(c.params), c.token) << (c.params ? helpers::AnyJSON(*c.params).description() : "none");
  }
}

// Both forms of make, a fixed object or a closure, evaluate the params for the token and the URL.
// An https endpoint gives the wss scheme, and the version argument replaces the default vsn.
TEST(RealtimeClientEndpoint, ConstructorsEvaluateTheParametersForTokenAndURL) {
  auto fixed = RealtimeClient::make("ws://realtime.test/socket", {}, JSONObject{{"apikey", "anon"}});
  EXPECT_EQ(fixed->accessToken(), "anon");
  EXPECT_EQ(fixed->endPointUrl(), "ws://realtime.test/socket/websocket?vsn=2.0.0&apikey=anon");
  EXPECT_EQ(fixed->websocketScheme(), "ws");
  EXPECT_EQ(fixed->connectionState(), ChannelTransportReadyState::closed);

  auto closure = RealtimeClient::make("https://realtime.test/socket", {{"X-Client-Info", "mine/1"}},
                                      RealtimeClient::Params([] { return JSONObject{{"Authorization", "Bearer t"}}; }),
                                      "1.0.0");
  EXPECT_EQ(closure->accessToken(), "t");
  // The token is just "t", while the URL carries the whole Authorization value with its space
  // encoded as %20.
  EXPECT_EQ(closure->endPointUrl(), "https://realtime.test/socket/websocket?vsn=1.0.0&Authorization=Bearer%20t");
  EXPECT_EQ(closure->websocketScheme(), "wss");
  EXPECT_EQ(closure->headers().at("X-Client-Info"), "mine/1");

  // With no params, there is no token and no params value, and the default client-info header is
  // added.
  auto none = RealtimeClient::make("ws://realtime.test/socket");
  EXPECT_EQ(none->accessToken(), std::nullopt);
  EXPECT_EQ(none->params(), std::nullopt);
  EXPECT_EQ(none->headers().at("X-Client-Info"), "realtime-pelk/2.43.1");
}

// A malformed endpoint is the caller's error: reported, never thrown or aborting, and nothing
// is opened.
TEST(RealtimeClientEndpoint, AMalformedEndpointIsReportedAndOpensNothing) {
  RecordingReporter reporter;
  InMemoryTransports transports;
  std::shared_ptr<RealtimeClient> client;
  std::vector<issue_reporting::IssueReporter> reporters{reporter};
  issue_reporting::withIssueReporters(std::move(reporters), [&] {
    client = RealtimeClient::make("not a url", {}, transports.factory(), nullptr);
    client->connect();
  });
  // The malformed URL is reported twice, once by make and once by connect, and neither call
  // throws.
  EXPECT_EQ(reporter.messages(), (std::vector<std::string>{"Malformed URL: not a url", "Malformed URL: not a url"}));
  // Running the queued main-thread work first means a deferred connection attempt would be
  // counted.
  pelk::test::drainMain();
  EXPECT_EQ(transports.count(), 0u);
  EXPECT_EQ(client->endPointUrl(), "");
}

// 1000, 1006 and 4000 are clean, 1001 is temporary, and 999 is abnormal. Only abnormal and unknown
// lead to a reconnect. closeCodeFromRaw knows 999 and 1001 but not their neighbours 998 and 1002.
TEST(RealtimeClientCloseStatus, FollowsTheCloseCodes) {
  struct Case {
    int code;
    CloseStatus status;
    bool reconnects;
  };
  const Case cases[] = {
      {999, CloseStatus::abnormal, true},
      {1000, CloseStatus::clean, false},
      {1001, CloseStatus::temporary, false},
      {1006, CloseStatus::clean, false},
      {4000, CloseStatus::clean, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(closeStatusFromCode(c.code), c.status) << c.code;
    EXPECT_EQ(shouldReconnect(closeStatusFromCode(c.code)), c.reconnects) << c.code;
    EXPECT_EQ(updatedCloseStatus(CloseStatus::unknown, c.code), c.status) << c.code;
    // Once abnormal, the close that follows a forced close leaves it so.
    EXPECT_EQ(updatedCloseStatus(CloseStatus::abnormal, c.code), CloseStatus::abnormal) << c.code;
  }
  EXPECT_TRUE(shouldReconnect(CloseStatus::unknown));
  EXPECT_EQ(closeCodeFromRaw(999), CloseCode::abnormal);
  EXPECT_EQ(closeCodeFromRaw(1001), CloseCode::goingAway);
  EXPECT_EQ(closeCodeFromRaw(998), std::nullopt);
  EXPECT_EQ(closeCodeFromRaw(1002), std::nullopt);
}

TEST(RealtimeClientLog, FormatsSecondsWithAFraction) {
  // At least one decimal is kept, so 5 gives "5.0", while 0.01 and 0.15 keep both digits.
  EXPECT_EQ(RealtimeClient::describeSeconds(0.01), "0.01");
  EXPECT_EQ(RealtimeClient::describeSeconds(5), "5.0");
  EXPECT_EQ(RealtimeClient::describeSeconds(0.15), "0.15");
}

using RealtimeClientConnection = ClientTest;

TEST_F(RealtimeClientConnection, OpensWithTheHeadersAndRunsTheOpenCallbacks) {
  run([&]() -> core::awaitable<void> {
    std::vector<std::string> seen;
    client->addOpenCallback([&] { seen.push_back("open"); });
    client->addOpenCallback([&](const std::optional<core::URLResponse>& response) {
      seen.push_back(response ? "response" : "no response");
    });
    client->connect();
    co_await settle();
    PELK_CO_ASSERT_EQ(transports.count(), 1u);
    auto transport = transports.last();
    EXPECT_EQ(transport->url(), "ws://realtime.test/socket/websocket?vsn=2.0.0");
    // The only header sent is the default client-info one, because this client was made with no
    // headers.
    EXPECT_EQ(transport->connectedWith(), (ChannelTransport::Headers{{"X-Client-Info", "realtime-pelk/2.43.1"}}));
    EXPECT_EQ(client->connectionState(), ChannelTransportReadyState::connecting);
    EXPECT_FALSE(client->isConnected());

    transport->open();
    co_await settle();
    EXPECT_TRUE(client->isConnected());
    // Both callback forms run in the order they were added. The open here comes with no response,
    // so the second callback records "no response".
    EXPECT_EQ(seen, (std::vector<std::string>{"open", "no response"}));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"PelkChannelClient: transport, Connected to ws://realtime.test/socket"});

    // Already open: no second connection, not even a rebuilt URL.
    client->connect();
    co_await settle();
    EXPECT_EQ(transports.count(), 1u);
  });
}

// Every close stops the heartbeat and reports its code and reason. Ten seconds is far past the
// first 0.01 s step, so only the abnormal 999 close has opened a second transport by then.
TEST_F(RealtimeClientConnection, ClosesByCodeAndReconnectsOnlyAfterAnUnmeantClose) {
  struct Case {
    int code;
    CloseStatus status;
    bool reconnects;
  };
  const Case cases[] = {{999, CloseStatus::abnormal, true},
                        {1000, CloseStatus::clean, false},
                        {1001, CloseStatus::temporary, false},
                        {4001, CloseStatus::clean, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // Each case has its own transports and client, so the count starts at zero.
    auto caseTransports = InMemoryTransports();
    auto caseClient = RealtimeClient::make("ws://realtime.test/socket", {}, caseTransports.factory(), nullptr);
    run([&]() -> core::awaitable<void> {
      std::vector<std::pair<int, std::optional<std::string>>> closes;
      caseClient->addCloseCallback([&](const StateChangeCallbacks::CloseInput& input) { closes.push_back(input); });
      caseClient->connect();
      co_await settle();
      caseTransports.last()->open();
      co_await settle();
      caseTransports.last()->close(c.code, "bye");
      co_await settle();
      EXPECT_EQ(caseClient->closeStatus(), c.status);
      EXPECT_FALSE(caseClient->heartbeatRunning());
      EXPECT_EQ(closes, (std::vector<std::pair<int, std::optional<std::string>>>{{c.code, "bye"}}));
      co_await advance(10);
      EXPECT_EQ(caseTransports.count(), c.reconnects ? 2u : 1u);
    });
  }
}

// A server that accepts the socket and drops it at once must not be met every 10 ms for ever:
// only an answered heartbeat starts the back-off over.
TEST_F(RealtimeClientConnection, ReconnectsWithSteppedDelaysUntilAHeartbeatIsAnswered) {
  run([&]() -> core::awaitable<void> {
    std::vector<std::string> order;
    client->addCloseCallback([&](const StateChangeCallbacks::CloseInput& input) {
      order.push_back("close " + std::to_string(input.first) + " " + input.second.value_or(""));
    });
    co_await open();
    order.clear();
    // Every connection fails straight away: each attempt is one step further.
    const double steps[] = {0.01, 0.05, 0.1, 0.15, 0.2, 0.25, 0.5, 1, 2, 5, 5};
    transports.last()->fail(boost::asio::error::connection_reset);
    co_await settle();
    for (std::size_t attempt = 0; attempt < std::size(steps); ++attempt) {
      const std::size_t before = transports.count();
      // Advancing 0.001 s short of each step and then the rest shows each attempt starts exactly
      // when its step ends.
      co_await advance(steps[attempt] - 0.001);
      EXPECT_EQ(transports.count(), before) << "attempt " << attempt + 1 << " came early";
      co_await advance(0.001);
      PELK_CO_ASSERT_EQ(transports.count(), before + 1);
      EXPECT_EQ(client->reconnectTries(), static_cast<int>(attempt + 1));
      transports.last()->fail(boost::asio::error::connection_refused);
      co_await settle();
    }
    const auto waits = log.containing("Socket reconnecting in ");
    // One wait is logged for the first failure and one after each of the eleven attempts fails, so
    // there are twelve in all. waits[9] is the fifth-second step printed as "5.0s".
    PELK_CO_ASSERT_EQ(waits.size(), std::size(steps) + 1);
    EXPECT_EQ(waits[0], "PelkChannelClient: Socket reconnecting in 0.01s");
    EXPECT_EQ(waits[6], "PelkChannelClient: Socket reconnecting in 0.5s");
    EXPECT_EQ(waits[9], "PelkChannelClient: Socket reconnecting in 5.0s");
    EXPECT_EQ(log.containing("Socket attempting to reconnect").size(), std::size(steps));
    // Each attempt tears down first (its close callbacks), then the failure of the new connection.
    EXPECT_EQ(order[0], "close 999 Connection reset by peer");
    EXPECT_EQ(order[1], "close 1000 reconnection");

    std::size_t before = transports.count();
    // After eleven attempts, the next one waits the longest step, five seconds.
    co_await advance(5);
    PELK_CO_ASSERT_EQ(transports.count(), before + 1);
    // Accepted and dropped at once: the next attempt still waits the longest step.
    transports.last()->open();
    co_await settle();
    // The open counts as one more try rather than clearing the count, so the drop that follows
    // still waits 5 s.
    EXPECT_EQ(client->reconnectTries(), static_cast<int>(std::size(steps)) + 1);
    transports.last()->close(999);
    co_await settle();
    co_await advance(4.999);
    EXPECT_EQ(transports.count(), before + 1) << "an open alone must not reset the back-off";
    co_await advance(0.001);
    PELK_CO_ASSERT_EQ(transports.count(), before + 2);

    // This one answers its first heartbeat: the next drop is retried at the first step.
    auto alive = transports.last();
    alive->open();
    // Thirty seconds brings the first heartbeat, its only frame, whose pending ref is answered
    // next.
    co_await advance(30);
    PELK_CO_ASSERT_EQ(alive->sent().size(), 1u);
    const std::string ref = std::string(client->pendingHeartbeatRef().value_or(""));
    alive->receive(R"([null,")" + ref + R"(","phoenix","phx_reply",{"status":"ok","response":{}}])");
    co_await settle();
    // The answered heartbeat clears the try count, so the next drop reconnects after the first
    // 0.01 s step.
    EXPECT_EQ(client->reconnectTries(), 0);
    before = transports.count();
    alive->close(999);
    co_await settle();
    co_await advance(0.01);
    EXPECT_EQ(transports.count(), before + 1) << "the first step again once the connection proved alive";
  });
}

TEST_F(RealtimeClientConnection, DisconnectLeavesNoTimerAndIgnoresTheOldConnection) {
  run([&]() -> core::awaitable<void> {
    co_await open();
    auto first = transports.last();
    first->close(999);
    co_await settle();
    // A reconnect is pending; disconnect calls it off and stops the heartbeat.
    auto keptDelegate = first->delegate();
    bool completed = false;
    client->disconnect(CloseCode::goingAway, "leaving", [&] { completed = true; });
    co_await settle();
    EXPECT_TRUE(completed);
    // Closing with goingAway (1001) leaves the status temporary, which does not reconnect. The
    // transport records that code with the reason "leaving".
    EXPECT_EQ(client->closeStatus(), CloseStatus::temporary);
    EXPECT_EQ(client->connection(), nullptr);
    EXPECT_EQ(client->reconnectTries(), 0);
    EXPECT_FALSE(client->heartbeatRunning());
    EXPECT_EQ(first->disconnects(), (std::vector<InMemoryTransport::Disconnect>{{1001, "leaving"}}));

    std::vector<std::string> heard;
    client->addCloseCallback([&] { heard.push_back("close"); });
    client->addMessageCallback([&] { heard.push_back("message"); });
    // A late event of the connection let go of reaches nothing, even from a transport that
    // kept the delegate it was given.
    first->setDelegate(keptDelegate);
    first->receive(R"([null,null,"phoenix","x",{}])");
    first->close(999);
    co_await settle();
    // The late 999 close does not make the status abnormal, and the hundred seconds that follow
    // bring no new transport.
    EXPECT_EQ(client->closeStatus(), CloseStatus::temporary);
    co_await advance(100);
    EXPECT_EQ(transports.count(), 1u);
    EXPECT_TRUE(heard.empty());
    EXPECT_TRUE(first->sent().empty()) << "no heartbeat after disconnect";
  });
}

TEST_F(RealtimeClientConnection, EventsOfAReplacedConnectionAreIgnored) {
  run([&]() -> core::awaitable<void> {
    client->connect();
    co_await settle();
    auto first = transports.last();
    std::vector<std::string> heard;
    client->addOpenCallback([&] { heard.push_back("open"); });
    client->addMessageCallback([&] { heard.push_back("message"); });
    client->addCloseCallback([&] { heard.push_back("close"); });
    // The first connection is still connecting when a second connect replaces it; a delegate kept
    // by a transport that ignores being detached must still not reach the client.
    auto keptDelegate = first->delegate();
    client->connect();
    co_await settle();
    PELK_CO_ASSERT_EQ(transports.count(), 2u);
    first->setDelegate(keptDelegate);
    first->open();
    first->receive(R"([null,null,"phoenix","x",{}])");
    first->close(999);
    co_await settle();
    EXPECT_TRUE(heard.empty());
    // The status stays unknown because the close of the replaced connection is not counted.
    EXPECT_EQ(client->closeStatus(), CloseStatus::unknown);
    co_await advance(10);
    EXPECT_EQ(transports.count(), 2u);
  });
}

// Only channels that are joined or joining are told of the error. Closed and errored channels hear
// nothing, and the error callback receives the transport's error code.
TEST_F(RealtimeClientConnection, ErrorsReachChannelsAndCallbacksWithoutReconnecting) {
  run([&]() -> core::awaitable<void> {
    auto joined = std::make_shared<RecordingChannel>("realtime:a", "3", ChannelState::joined);
    auto joining = std::make_shared<RecordingChannel>("realtime:b", "5", ChannelState::joining);
    auto closed = std::make_shared<RecordingChannel>("realtime:c", "7", ChannelState::closed);
    auto errored = std::make_shared<RecordingChannel>("realtime:d", "9", ChannelState::errored);
    for (const auto& channel : {joined, joining, closed, errored}) client->addChannel(channel);
    std::vector<boost::system::error_code> errors;
    client->addErrorCallback([&](const StateChangeCallbacks::ErrorInput& input) { errors.push_back(input.first); });
    co_await open();
    transports.last()->fail(boost::asio::error::connection_reset);
    co_await settle();
    EXPECT_EQ(errors, std::vector<boost::system::error_code>{boost::asio::error::connection_reset});
    // One notice for the error, one for the close; each carries the channel's join ref.
    PELK_CO_ASSERT_EQ(joined->triggered.size(), 2u);
    // The notice's join ref and ref are both the channel's join ref "3", with an empty payload.
    EXPECT_EQ(joined->triggered[0], RealtimeMessage("3", "3", "realtime:a", "phx_error", {}));
    PELK_CO_ASSERT_EQ(joining->triggered.size(), 2u);
    EXPECT_EQ(joining->triggered[1].joinRef, "5");
    EXPECT_TRUE(closed->triggered.empty());
    EXPECT_TRUE(errored->triggered.empty());
    EXPECT_EQ(client->closeStatus(), CloseStatus::abnormal);
  });
}

// A callback bound to an owner holds it only weakly and stops once the owner is gone. A plain
// callback stops once its ref is removed.
TEST_F(RealtimeClientConnection, OwnerBoundCallbacksStopWithTheirOwner) {
  run([&]() -> core::awaitable<void> {
    struct Owner {
      int opens = 0;
    };
    auto owner = std::make_shared<Owner>();
    int plain = 0;
    client->addOpenCallback(owner, [](Owner& self) { ++self.opens; });
    const auto ref = client->addOpenCallback([&] { ++plain; });
    co_await open();
    EXPECT_EQ(owner->opens, 1);
    std::weak_ptr<Owner> weak = owner;
    owner.reset();
    EXPECT_TRUE(weak.expired()) << "the callback must not keep its owner";
    // After the ref is removed and the owner is gone, the reconnect and open below reach neither
    // callback, so plain stays at 1.
    client->removeCallbacks({ref});
    transports.last()->close(999);
    co_await settle();
    co_await advance(0.01);
    transports.last()->open();
    co_await settle();
    EXPECT_EQ(plain, 1);
  });
}

using RealtimeClientHeartbeat = ClientTest;

TEST_F(RealtimeClientHeartbeat, AnUnansweredBeatClosesAbnormallyAndReconnects) {
  run([&]() -> core::awaitable<void> {
    co_await open();
    auto transport = transports.last();
    // Advancing 29.9 s and then 0.1 s shows the first beat goes out exactly thirty seconds after
    // the open, with ref "1".
    co_await advance(29.9);
    EXPECT_TRUE(transport->sent().empty());
    co_await advance(0.1);
    PELK_CO_ASSERT_EQ(transport->sent().size(), 1u);
    EXPECT_EQ(transport->sent()[0], R"([null,"1","phoenix","heartbeat",{}])");
    EXPECT_EQ(client->pendingHeartbeatRef(), "1");

    co_await advance(30);
    EXPECT_EQ(transport->sent().size(), 1u) << "no second beat while the first is unanswered";
    // The second interval finds the first beat unanswered and closes with 1000 "heartbeat timeout"
    // instead of sending again.
    EXPECT_EQ(transport->disconnects(), (std::vector<InMemoryTransport::Disconnect>{{1000, "heartbeat timeout"}}));
    EXPECT_EQ(log.containing("heartbeat timeout").size(), 1u);
    EXPECT_EQ(log.containing("heartbeat timeout")[0],
              "PelkChannelClient: transport, heartbeat timeout. Attempting to re-establish connection");
    // The connection's close 1000 keeps the status abnormal, so the client comes back.
    EXPECT_EQ(client->closeStatus(), CloseStatus::abnormal);
    // The reconnect follows after the first back-off step.
    co_await advance(0.01);
    EXPECT_EQ(transports.count(), 2u);
  });
}

TEST_F(RealtimeClientHeartbeat, AnAnsweredBeatIsFollowedByANewOne) {
  run([&]() -> core::awaitable<void> {
    co_await open();
    auto transport = transports.last();
    co_await advance(30);
    // Any frame with the pending ref answers it, whatever its topic.
    transport->receive(R"([null,"1","realtime:other","phx_reply",{"status":"ok","response":{}}])");
    co_await settle();
    EXPECT_EQ(client->pendingHeartbeatRef(), std::nullopt);
    co_await advance(30);
    PELK_CO_ASSERT_EQ(transport->sent().size(), 2u);
    // Heartbeat refs keep counting up, so the second beat is "2".
    EXPECT_EQ(transport->sent()[1], R"([null,"2","phoenix","heartbeat",{}])");
    EXPECT_TRUE(transport->disconnects().empty());
  });
}

TEST_F(RealtimeClientHeartbeat, SkippedHeartbeatNeverClosesASilentConnection) {
  run([&]() -> core::awaitable<void> {
    // Skipping is set before the open, so no heartbeat ever starts on this connection.
    client->setSkipHeartbeat(true);
    co_await open();
    co_await advance(300);
    EXPECT_TRUE(transports.last()->sent().empty());
    EXPECT_TRUE(transports.last()->disconnects().empty());
    EXPECT_TRUE(client->isConnected());

    // Without heartbeats the open is all the proof there is: it starts the back-off over.
    for (int drop = 0; drop < 3; ++drop) {
      transports.last()->close(999);
      co_await settle();
      // One second covers each of the first three back-off steps (0.01, 0.05 and 0.1), so each
      // drop is followed by a new transport.
      co_await advance(1);
    }
    transports.last()->open();
    co_await settle();
    EXPECT_EQ(client->reconnectTries(), 0);
    const std::size_t before = transports.count();
    transports.last()->close(999);
    co_await settle();
    co_await advance(0.01);
    EXPECT_EQ(transports.count(), before + 1);
  });
}

TEST_F(RealtimeClientHeartbeat, ADroppedClientCallsOffItsPendingWork) {
  run([&]() -> core::awaitable<void> {
    co_await open();
    auto transport = transports.last();
    transport->close(999);
    co_await settle();
    std::weak_ptr<RealtimeClient> weak = client;
    client.reset();
    // Neither the pending reconnect nor the transport keeps the client alive, and no reconnect
    // happens after it is freed.
    EXPECT_TRUE(weak.expired()) << "timers and the connection must not keep the client";
    co_await advance(100);
    EXPECT_EQ(transports.count(), 1u);

    // The same with the heartbeat running.
    client = RealtimeClient::make("ws://realtime.test/socket", {}, transports.factory(), nullptr);
    co_await open();
    transport = transports.last();
    client.reset();
    co_await advance(100);
    // The released client sends no heartbeat, although a hundred seconds spans several
    // thirty-second intervals.
    EXPECT_TRUE(transport->sent().empty());
  });
}

}  // namespace
}  // namespace pelk::realtime::older::test
