/*
 * Tests the realtime client's construction and connection lifecycle against the fixture's
 * in-memory transport, with time moved only by the fixture's manual clock. The table-driven cases
 * build clients directly and check the endpoint URL, the token taken from headers, misuse
 * reporting and how a Configuration maps to options. The asynchronous cases run inside run(...),
 * use settle() to let queued work finish and advance(n) to move the clock n seconds. The transport
 * can hold a dial open, finish it later or fail it, which lets the tests interleave dials with
 * disconnect, reconnect and release. Each test then checks dial counts, socket closes, statuses
 * and logs.
 */
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Sources/IssueReporting/IssueReporters.h"
#include "Sources/IssueReporting/WithExpectedIssue.h"
#include "Sources/Realtime/RealtimeChannelV2.h"
#include "Sources/Realtime/RealtimeFieldNames.h"
#include "Sources/Helpers/HTTPFieldNames.h"
#include "Tests/Sources/Realtime/RealtimeClientV2Fixture.h"
#include "Tests/Sources/Realtime/RecordingReporter.h"

namespace pelk::realtime::test {
namespace {

using Close = InMemoryWebSocket::Close;
using Status = RealtimeClientStatus;

TEST_F(RealtimeClientV2Test, EndpointURLTurnsTheBaseIntoTheWebsocketAddressWithItsQuery) {
  struct Case {
    const char* base;
    std::optional<LogLevel> logLevel;
    const char* expected;
  };
  const Case cases[] = {
      {"https://p.example/realtime/v1", std::nullopt, "wss://p.example/realtime/v1/websocket?apikey=anon-key&vsn=1.0.0"},
      {"https://p.example/realtime/v1/", std::nullopt, "wss://p.example/realtime/v1/websocket?apikey=anon-key&vsn=1.0.0"},
      {"http://127.0.0.1:54321/realtime/v1?region=eu", std::nullopt,
       "ws://127.0.0.1:54321/realtime/v1/websocket?region=eu&apikey=anon-key&vsn=1.0.0"},
      {"wss://p.example/socket", std::nullopt, "wss://p.example/socket/websocket?apikey=anon-key&vsn=1.0.0"},
      {"https://p.example", std::nullopt, "wss://p.example/websocket?apikey=anon-key&vsn=1.0.0"},
      {"https://p.example/realtime/v1", LogLevel::warn,
       "wss://p.example/realtime/v1/websocket?apikey=anon-key&vsn=1.0.0&log_level=warn"},
  };
  for (const auto& c : cases) {
    // Copies the fixture's options so each case differs only in its log level.
    auto options = this->options();
    options.logLevel = c.logLevel;
    auto client = RealtimeClientV2::make(*core::URL::parse(c.base), options, transport.function(), nullptr);
    EXPECT_EQ(client->endpointURL().string(), c.expected) << c.base;
  }
}

// The token comes from the Authorization header. A "Bearer " prefix and surrounding spaces are
// dropped, a bare value is taken as it is, and a blank or absent header leaves no token.
// X-Client-Info keeps a caller's value and otherwise gets the default.
TEST_F(RealtimeClientV2Test, ConstructionTakesTheTokenFromAuthorizationAndAddsTheClientInfo) {
  struct Case {
    std::optional<const char*> authorization;
    std::optional<const char*> clientInfo;
    std::optional<std::string> expectedToken;
    std::string expectedClientInfo;
  };
  const Case cases[] = {
      {"Bearer tok", std::nullopt, "tok", "realtime-pelk/2.43.1"},
      {"Bearer  tok ", std::nullopt, "tok", "realtime-pelk/2.43.1"},
      {"tok", "mine/1", "tok", "mine/1"},
      {"  ", std::nullopt, std::nullopt, "realtime-pelk/2.43.1"},
      {std::nullopt, std::nullopt, std::nullopt, "realtime-pelk/2.43.1"},
  };
  for (const auto& c : cases) {
    helpers::HTTPFieldDictionary headers{{"apiKey", testAPIKey}};
    if (c.authorization) headers.emplace("Authorization", *c.authorization);
    if (c.clientInfo) headers.emplace("X-Client-Info", *c.clientInfo);
    auto client = makeClient(RealtimeClientOptions(headers));
    // value_or("none") only labels the failing case in the output.
    EXPECT_EQ(client->accessToken(), c.expectedToken) << c.authorization.value_or("none");
    EXPECT_EQ(client->options().headers.value(helpers::xClientInfo()), c.expectedClientInfo);
    EXPECT_EQ(client->apikey(), testAPIKey);
  }
}

// withIssueReporters sends the misuse report to the recording reporter instead of failing the
// test. Construction still returns a client, and that client has no API key.
TEST_F(RealtimeClientV2Test, AClientWithoutItsAPIKeyIsReportedAsMisuse) {
  const RecordingReporter reporter;
  std::shared_ptr<RealtimeClientV2> client;
  issue_reporting::withIssueReporters({reporter}, [&] {
    client = makeClient(RealtimeClientOptions(helpers::HTTPFieldDictionary{}));
  });
  EXPECT_EQ(reporter.messages(),
            std::vector<std::string>{"A realtime client needs the project's API key in its \"apiKey\" header."});
  ASSERT_TRUE(client);
  EXPECT_EQ(client->apikey(), std::nullopt);
}

// This binary is a test run, as every test binary is: a misuse report that no test expects fails
// the running test, and so does one that a test expects and that never comes.
TEST_F(RealtimeClientV2Test, MisuseNoTestExpectsFailsTheRunningTest) {
  std::shared_ptr<RealtimeClientV2> client;
  // EXPECT_NONFATAL_FAILURE catches the failure that the unexpected report raises in the running
  // test.
  EXPECT_NONFATAL_FAILURE(client = makeClient(RealtimeClientOptions(helpers::HTTPFieldDictionary{})),
                          "A realtime client needs the project's API key");
  // Default options carry the key, so the issue expected here never comes, and its absence is
  // itself reported as a failure.
  EXPECT_NONFATAL_FAILURE(issue_reporting::withExpectedIssue("no API key", false, [&] { client = makeClient(); }),
                          "Known issue was not recorded: no API key");
}

// Fields the configuration sets pass straight into the options. The rest take defaults: five retry
// attempts, no log level, no fetch, no access token.
TEST_F(RealtimeClientV2Test, ConfigurationBecomesOptionsWithItsKeyAsTheAPIKeyHeader) {
  RealtimeClientV2::Configuration configuration{.url = *core::URL::parse(testBaseURL),
                                                .apiKey = "config-key",
                                                .headers = {{"X-Custom", "1"}},
                                                .heartbeatInterval = 30,
                                                .reconnectDelay = 3,
                                                .timeoutInterval = 5,
                                                .disconnectOnSessionLoss = false,
                                                .connectOnSubscribe = false,
                                                .logger = logger};
  // configuration.options() builds the options and writes the configuration's key under the apiKey
  // header.
  const auto options = configuration.options();
  EXPECT_EQ(options.headers.value(apiKey()), "config-key");
  EXPECT_EQ(options.headers.value(*http_types::HTTPField::Name::make("X-Custom")), "1");
  EXPECT_EQ(options.heartbeatInterval, 30);
  EXPECT_EQ(options.reconnectDelay, 3);
  EXPECT_EQ(options.timeoutInterval, 5);
  EXPECT_FALSE(options.disconnectOnSessionLoss);
  EXPECT_FALSE(options.connectOnSubscribe);
  EXPECT_EQ(options.maxRetryAttempts, 5);
  EXPECT_EQ(options.logLevel, std::nullopt);
  EXPECT_FALSE(options.fetch);
  EXPECT_FALSE(options.accessToken);
  EXPECT_EQ(options.logger, logger);

  // Building from the configuration keeps its URL exactly as given and its key as the client's
  // apikey.
  auto client = RealtimeClientV2::make(configuration, transport.function(), nullptr);
  EXPECT_EQ(client->url().string(), testBaseURL);
  EXPECT_EQ(client->apikey(), "config-key");

  // A key the headers already hold, under any spelling, stays the only one.
  configuration.headers = {{"apikey", "header-key"}};
  // "apikey" matches the apiKey header name regardless of case, so the configuration's own key is
  // not added alongside it.
  EXPECT_EQ(configuration.options().headers.values(apiKey()), std::vector<std::string>{"header-key"});
}

TEST_F(RealtimeClientV2Test, ConnectDialsTheEndpointWithTheHeadersAndReportsEachStatus) {
  run([&]() -> core::awaitable<void> {
    auto client = makeClient();
    std::vector<Status> seen;
    // The registration first hears the current status (disconnected), then every later change.
    auto token = client->onStatusChange([&](Status status) { seen.push_back(status); });
    co_await connect(client);
    co_await settle();
    EXPECT_EQ(client->status(), Status::connected);
    EXPECT_EQ(seen, (std::vector<Status>{Status::disconnected, Status::connecting, Status::connected}));
    const auto dials = transport.dials();
    EXPECT_EQ(dials.size(), 1u);
    // The dial carries the apikey and vsn query plus the apiKey and default X-Client-Info headers.
    EXPECT_EQ(dials.at(0).url.string(), "wss://project.example/realtime/v1/websocket?apikey=anon-key&vsn=1.0.0");
    EXPECT_EQ(dials.at(0).headers,
              (std::map<std::string, std::string>{{"X-Client-Info", "realtime-pelk/2.43.1"}, {"apiKey", testAPIKey}}));
    EXPECT_TRUE(logged("Connected to realtime WebSocket"));

    // Connected already: returns at once and dials nothing.
    co_await connect(client);
    EXPECT_EQ(transport.dialCount(), 1u);

    // A cancelled registration hears nothing more.
    token->cancel();
    // Since the token was cancelled, this disconnect's change must not reach seen, so the count
    // stays at three.
    client->disconnect();
    co_await settle();
    EXPECT_EQ(seen.size(), 3u);
  });
}

TEST_F(RealtimeClientV2Test, ConcurrentConnectCallsShareOneAttempt) {
  run([&]() -> core::awaitable<void> {
    auto client = makeClient();
    // The held dial keeps the attempt in connecting, so both calls can be seen waiting on it
    // together.
    transport.scriptPendingDial();
    auto first = startConnect(client);
    auto second = startConnect(client);
    co_await settle();
    EXPECT_EQ(transport.dialCount(), 1u);
    EXPECT_EQ(client->status(), Status::connecting);
    EXPECT_FALSE(first.isFinished());
    EXPECT_FALSE(second.isFinished());

    // Finishing the one held dial ends both waits, which shows both calls shared a single attempt.
    transport.finishPendingDial();
    co_await settle();
    EXPECT_TRUE(first.isFinished());
    EXPECT_TRUE(second.isFinished());
    EXPECT_EQ(client->status(), Status::connected);
    EXPECT_EQ(transport.dialCount(), 1u);
  });
}

// One socket per client: a dial that ends after its attempt was given up or replaced closes the
// socket it brings and leaves the client as it is.
TEST_F(RealtimeClientV2Test, ADisconnectDuringTheDialClosesTheLateSocketAndEndsTheWait) {
  run([&]() -> core::awaitable<void> {
    auto client = makeClient();
    transport.scriptPendingDial();
    auto waiting = startConnect(client);
    co_await settle();
    PELK_CO_ASSERT_EQ(transport.dialCount(), 1u);

    // The disconnect ends the waiting connect even though its dial has not finished.
    client->disconnect();
    co_await settle();
    EXPECT_TRUE(waiting.isFinished());
    EXPECT_EQ(client->status(), Status::disconnected);

    auto late = transport.finishPendingDial();
    co_await settle();
    // The late socket is closed exactly once, with neither a code nor a reason.
    EXPECT_EQ(late->closes(), (std::vector<Close>{{std::nullopt, std::nullopt}}));
    EXPECT_EQ(client->status(), Status::disconnected);
    // Nothing runs on the closed socket: no receive loop, no heartbeat, no reconnection.
    co_await advance(120);
    EXPECT_TRUE(late->sentTexts().empty());
    EXPECT_EQ(transport.dialCount(), 1u);
    EXPECT_EQ(client->status(), Status::disconnected);
  });
}

TEST_F(RealtimeClientV2Test, AnAttemptOvertakenByAReconnectionClosesItsSocket) {
  run([&]() -> core::awaitable<void> {
    auto client = makeClient();
    transport.scriptPendingDial();
    auto waiting = startConnect(client);
    co_await settle();

    // The reconnection replaces the pending attempt. When the old dial finishes, its socket is
    // closed and the caller keeps waiting.
    client->reconnect();
    co_await settle();
    auto overtaken = transport.finishPendingDial();
    co_await settle();
    EXPECT_EQ(overtaken->closes().size(), 1u);
    EXPECT_NE(client->status(), Status::connected);
    EXPECT_FALSE(waiting.isFinished());  // a reconnection is no reason to stop waiting

    // Seven seconds is the reconnect delay in this fixture, the same "Trying again in 7.0" logged
    // by the failed-dial test. The second dial connects and ends the wait.
    co_await advance(7);
    PELK_CO_ASSERT_EQ(transport.dialCount(), 2u);
    auto current = transport.lastSocket();
    EXPECT_NE(current, overtaken);
    EXPECT_EQ(client->status(), Status::connected);
    EXPECT_TRUE(waiting.isFinished());

    // Twenty-five more seconds reach one heartbeat. It goes only to the current socket, and that
    // socket stays open.
    co_await advance(25);
    EXPECT_TRUE(overtaken->sentTexts().empty());
    EXPECT_EQ(current->sentMessages().size(), 1u);  // the heartbeat
    EXPECT_TRUE(current->closes().empty());
  });
}

// Dropping the last shared_ptr destroys the client. Its tasks stop, its socket is closed once, and
// no sleep is left pending on the clock.
TEST_F(RealtimeClientV2Test, AReleasedClientStopsItsTasksAndClosesItsSocket) {
  run([&]() -> core::awaitable<void> {
    auto client = makeClient();
    co_await connect(client);
    auto socket = transport.lastSocket();
    std::weak_ptr<RealtimeClientV2> weak = client;
    client.reset();
    co_await settle();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(socket->closes().size(), 1u);
    co_await advance(120);
    EXPECT_TRUE(socket->sentTexts().empty());
    EXPECT_EQ(transport.dialCount(), 1u);
    EXPECT_EQ(clock->pendingSleeps(), 0u);
  });
}

TEST_F(RealtimeClientV2Test, ASocketThatArrivesAfterTheClientWasReleasedIsClosed) {
  run([&]() -> core::awaitable<void> {
    auto client = makeClient();
    transport.scriptPendingDial();
    // The reconnect waits out the seven-second delay before dialling. The dial is then held, so
    // the client can be released before the socket arrives.
    client->reconnect();
    co_await advance(7);
    PELK_CO_ASSERT_EQ(transport.dialCount(), 1u);
    std::weak_ptr<RealtimeClientV2> weak = client;
    client.reset();
    co_await settle();
    EXPECT_TRUE(weak.expired());
    auto late = transport.finishPendingDial();
    co_await settle();
    // A socket arriving for a destroyed client is closed and sent nothing.
    EXPECT_EQ(late->closes().size(), 1u);
    EXPECT_TRUE(late->sentTexts().empty());
  });
}

TEST_F(RealtimeClientV2Test, AFailedDialIsLoggedAndTriedAgainAfterTheDelayWithoutTheKeyInTheLog) {
  run([&]() -> core::awaitable<void> {
    auto client = makeClient();
    const auto endpoint = client->endpointURL().string();
    // The error text contains the full endpoint, key included. This lets the test check that the
    // log redacts the apikey value.
    transport.scriptFailure(std::make_exception_ptr(std::runtime_error("could not reach " + endpoint)));
    auto waiting = startConnect(client);
    co_await settle();
    // The failure goes through a reconnection, which disconnects first. The connect call keeps
    // waiting through this.
    EXPECT_EQ(client->status(), Status::disconnected);  // the reconnection's disconnect
    EXPECT_TRUE(logged(
        "WebSocket error could not reach wss://project.example/realtime/v1/websocket?apikey=<redacted>&vsn=1.0.0. "
        "Trying again in 7.0"));
    EXPECT_FALSE(anyLogContains(testAPIKey));
    EXPECT_FALSE(waiting.isFinished());

    co_await advance(7);
    const auto dials = transport.dials();
    PELK_CO_ASSERT_EQ(dials.size(), 2u);
    // The retry dials at exactly seven seconds on the manual clock, and its success ends the
    // original wait.
    EXPECT_EQ(dials.at(1).time, core::seconds(7));
    EXPECT_TRUE(waiting.isFinished());
    EXPECT_EQ(client->status(), Status::connected);
  });
}

TEST_F(RealtimeClientV2Test, ChannelIsMadeOnceForEachName) {
  run([&]() -> core::awaitable<void> {
    auto client = makeClient();
    // The topic is "realtime:" followed by the name. The configure callback runs only when the
    // channel is first made; a later call with the same name returns the existing channel
    // untouched.
    auto first = client->channel("room", [](RealtimeChannelConfig& config) {
      config.isPrivate = true;
      config.presence.key = "me";
    });
    bool secondConfigured = false;
    auto second = client->channel("room", [&](RealtimeChannelConfig&) { secondConfigured = true; });
    EXPECT_EQ(first, second);
    EXPECT_FALSE(secondConfigured);
    EXPECT_EQ(first->topic(), "realtime:room");
    EXPECT_TRUE(first->config().isPrivate);
    EXPECT_EQ(first->config().presence.key, "me");
    EXPECT_FALSE(first->config().broadcast.acknowledgeBroadcasts);
    EXPECT_NE(client->channel("other"), first);
    EXPECT_EQ(client->channels().size(), 2u);
    co_return;
  });
}

TEST_F(RealtimeClientV2Test, RemoveTakesOutOnlyTheVeryChannelGiven) {
  run([&]() -> core::awaitable<void> {
    auto client = makeClient();
    auto replaced = client->channel("room");
    // addChannel stores this channel under the same topic, replacing the one channel("room") made.
    auto replacement = std::make_shared<RealtimeChannelV2>("realtime:room", RealtimeChannelConfig{}, client, nullptr);
    client->addChannel(replacement);
    EXPECT_EQ(client->channels().at("realtime:room"), replacement);

    // _remove takes out only the very channel stored under the topic. Removing the replaced one
    // therefore leaves the replacement in place.
    client->_remove(*replaced);
    EXPECT_EQ(client->channels().at("realtime:room"), replacement);
    client->_remove(*replacement);
    EXPECT_TRUE(client->channels().empty());
    co_return;
  });
}

TEST_F(RealtimeClientV2Test, RemovingTheLastChannelDisconnects) {
  run([&]() -> core::awaitable<void> {
    auto client = makeClient();
    co_await connect(client);
    auto room = client->channel("room");
    auto lobby = client->channel("lobby");

    // While any channel remains, removing one keeps the connection.
    auto removing = client->removeChannel(room);
    co_await std::move(removing);
    EXPECT_EQ(client->status(), Status::connected);
    EXPECT_EQ(client->channels().size(), 1u);

    // Emptying the channels disconnects the client, closes the socket once and logs the reason.
    auto removingAll = client->removeAllChannels();
    co_await std::move(removingAll);
    EXPECT_TRUE(client->channels().empty());
    EXPECT_EQ(client->status(), Status::disconnected);
    EXPECT_EQ(transport.lastSocket()->closes().size(), 1u);
    EXPECT_TRUE(logged("No more subscribed channel in socket"));
  });
}

}  // namespace
}  // namespace pelk::realtime::test
