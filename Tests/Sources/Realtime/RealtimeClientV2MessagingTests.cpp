/*
 * Tests of what the client sends and logs. They cover pushes buffered until connected, the reset a
 * disconnect makes, frames that fail to decode, the reconnection after each kind of server close,
 * setAuth with an access token provider, and the redaction of API keys and tokens in log text. The
 * client tests run on the fixture's main loop and manual clock. The last two tests call the
 * redaction functions directly, with no client.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "Sources/Realtime/RealtimeLogRedaction.h"
#include "Tests/Sources/Realtime/RealtimeClientV2Fixture.h"

namespace pelk::realtime::test {
namespace {

using Status = RealtimeClientStatus;
using Level = helpers::LibraryLogLevel;
using Messages = std::vector<RealtimeMessageV2>;

// A fixed broadcast frame, so expected messages differ only by reference; makeRef on a fresh
// connection yields "1", "2", "3" in turn.
RealtimeMessageV2 broadcast(std::string ref) {
  return message(std::move(ref), "realtime:room", "broadcast", {{"event", "ping"}});
}

TEST_F(RealtimeClientV2Test, MessagesPushedWhileDisconnectedGoOutInOrderOnceConnected) {
  run([&]() -> core::awaitable<void> {
    auto client = makeClient();
    // Both pushes come before any socket exists, so they wait in the buffer and go out in push
    // order once connect finishes.
    client->push(broadcast(client->makeRef()));
    client->push(broadcast(client->makeRef()));
    co_await connect(client);
    auto socket = transport.lastSocket();
    EXPECT_EQ(socket->sentMessages(), (Messages{broadcast("1"), broadcast("2")}));

    // Once connected, push writes at once: the check follows with no settle or advance.
    client->push(broadcast(client->makeRef()));
    EXPECT_EQ(socket->sentMessages(), (Messages{broadcast("1"), broadcast("2"), broadcast("3")}));
  });
}

// A disconnect starts the connection afresh: unsent messages go, the references and the pending
// heartbeat start over; the channels and the token stay.
TEST_F(RealtimeClientV2Test, ADisconnectDropsTheBufferAndStartsTheReferencesAgain) {
  run([&]() -> core::awaitable<void> {
    auto options = this->options();
    options.accessToken = []() -> core::awaitable<std::optional<std::string>> { co_return "tok"; };
    auto client = makeClient(options);
    auto room = client->channel("room");
    co_await connect(client);
    // The heartbeat at 25 took reference "1", so the next makeRef yields "2".
    co_await advance(25);  // a heartbeat with reference "1" is pending; the token is read
    EXPECT_EQ(client->makeRef(), "2");

    // The push after the first disconnect lands in the buffer, and the second disconnect drops it;
    // a repeated disconnect is accepted.
    client->disconnect();
    client->push(broadcast("dropped"));
    client->disconnect();
    EXPECT_EQ(client->makeRef(), "1");
    EXPECT_EQ(client->channels().at("realtime:room"), room);
    EXPECT_EQ(client->accessToken(), "tok");

    co_await connect(client);
    auto second = transport.lastSocket();
    EXPECT_TRUE(second->sentTexts().empty());
    // The heartbeat takes reference "2" because the makeRef check above already used "1" after the
    // reset.
    co_await advance(25);
    // A fresh heartbeat, not a time-out of the one left pending.
    EXPECT_EQ(second->sentMessages(), (Messages{message("2", "phoenix", "heartbeat")}));
    EXPECT_EQ(client->heartbeatStatus(), HeartbeatStatus::sent);
    EXPECT_EQ(transport.dialCount(), 2u);
  });
}

// Frames that are no message at all cost only themselves: the connection and its receive loop go
// on (a dead connection is still found by the heartbeat).
TEST_F(RealtimeClientV2Test, FramesThatAreNoMessageAreLoggedAndDropped) {
  run([&]() -> core::awaitable<void> {
    auto client = makeClient();
    co_await connect(client);
    auto socket = transport.lastSocket();
    // Five texts that do not decode: not JSON, an object missing keys, an array, a topic of the
    // wrong type, and an empty text. Each is logged at error level, and the binary frame makes the
    // sixth error.
    for (const char* text : {"not json", "{}", "[1,2]", R"({"topic":1,"event":"x","payload":{}})", ""}) {
      socket->receiveText(text);
    }
    socket->receiveBinary({1, 2, 3});
    co_await advance(25);
    EXPECT_EQ(logLines(Level::error).size(), 6u);
    EXPECT_EQ(logLines(Level::error).back(), "Unsupported binary event received.");
    EXPECT_TRUE(socket->closes().empty());
    EXPECT_EQ(client->status(), Status::connected);

    // The loop still reads: the heartbeat's answer arrives and no time-out follows.
    socket->receiveMessage(message("1", "phoenix", "phx_reply", {{"status", "ok"}}));
    // The reply to reference "1" cleared the pending heartbeat, so the tick at 50 writes a new one
    // (status sent) instead of closing.
    co_await advance(25);
    EXPECT_EQ(client->heartbeatStatus(), HeartbeatStatus::sent);
    EXPECT_TRUE(socket->closes().empty());
    EXPECT_EQ(transport.dialCount(), 1u);
  });
}

// Every close, with any code or none, is logged once. A single dial then follows 7 seconds later,
// and the new socket stays open.
TEST_F(RealtimeClientV2Test, EachCloseFromTheServerLeadsToExactlyOneReconnection) {
  struct Case {
    std::optional<int> code;
    std::string reason;
    std::string logLine;
  };
  const Case cases[] = {
      {1009, "message too big", "WebSocket closed. Code: 1009, Reason: message too big"},
      {4000, "bye", "WebSocket closed. Code: 4000, Reason: bye"},
      {1006, "Network connection lost", "WebSocket closed. Code: 1006, Reason: Network connection lost"},
      {std::nullopt, "", "WebSocket closed. Code: <none>, Reason: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logLine);
    // A transport per case, so each case counts exactly two dials of its own.
    InMemoryTransport transport;
    run([&]() -> core::awaitable<void> {
      auto client = makeClient(transport);
      co_await connect(client);
      const auto start = now();
      transport.lastSocket()->receiveClose(c.code, c.reason);
      // settle lets the receive loop handle the close before the log and status are checked.
      co_await settle();
      EXPECT_TRUE(logged(c.logLine));
      EXPECT_EQ(client->status(), Status::disconnected);
      co_await advanceTo(start + 7);
      co_await advanceTo(start + 20);
      const auto dials = transport.dials();
      PELK_CO_ASSERT_EQ(dials.size(), 2u);
      // Only two dials exist by start + 20, the second at start + 7, so one close leads to one
      // redial.
      EXPECT_EQ(dials.at(1).time, core::seconds(start + 7));
      EXPECT_EQ(client->status(), Status::connected);
      EXPECT_TRUE(transport.lastSocket()->closes().empty());
      client->disconnect();
    });
  }
}

// The client starts with "Bearer stored" in its Authorization header. A throwing provider leaves
// "stored" in place. A provider that returns nothing clears the token. An explicit argument is
// used without calling the provider. With neither an argument nor a provider, the token ends up
// empty.
TEST_F(RealtimeClientV2Test, SetAuthStoresWhatTheProviderGivesButKeepsTheTokenWhenItFails) {
  enum class Provider { none, gives, givesNothing, fails };
  struct Case {
    const char* name;
    Provider provider;
    std::optional<std::string> argument;
    std::optional<std::string> expected;
    int providerCalls;
  };
  const Case cases[] = {
      {"new token", Provider::gives, std::nullopt, "fresh", 1},
      {"no token", Provider::givesNothing, std::nullopt, std::nullopt, 1},
      {"failure", Provider::fails, std::nullopt, "stored", 1},
      {"argument", Provider::fails, "given", "given", 0},
      {"no provider", Provider::none, std::nullopt, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    auto options = this->options();
    options.headers.setValue(http_types::HTTPField::Name::authorization(), "Bearer stored");
    if (c.provider != Provider::none) {
      options.accessToken = [&calls, kind = c.provider]() -> core::awaitable<std::optional<std::string>> {
        ++calls;
        if (kind == Provider::fails) throw std::runtime_error("keychain locked");
        co_return kind == Provider::gives ? std::optional<std::string>("fresh") : std::nullopt;
      };
    }
    run([&]() -> core::awaitable<void> {
      auto client = makeClient(options);
      auto setting = client->setAuth(c.argument);
      co_await std::move(setting);
      EXPECT_EQ(client->accessToken(), c.expected);
    });
    // Checked after run ends, since the provider is called inside the task.
    EXPECT_EQ(calls, c.providerCalls);
  }
}

TEST_F(RealtimeClientV2Test, AFailedSendIsLoggedWithoutTheToken) {
  run([&]() -> core::awaitable<void> {
    auto client = makeClient();
    co_await connect(client);
    // A send from a task that is cancelled fails before anything is written.
    auto pushing = core::spawn(core::mainExecutor(), [client]() -> core::awaitable<void> {
      client->push(message("3", "realtime:room", "access_token", {{"access_token", "secret-token"}}));
      co_return;
    });
    pushing.cancel();
    co_await settle();
    EXPECT_TRUE(transport.lastSocket()->sentTexts().empty());
    const auto errors = logLines(Level::error);
    PELK_CO_ASSERT_EQ(errors.size(), 1u);
    // The logged description is the redacted one: the payload's access_token reads "<redacted>",
    // followed by the error's text.
    EXPECT_EQ(errors.at(0),
              "Failed to send message:\n"
              R"(RealtimeMessageV2(joinRef: nil, ref: "3", topic: "realtime:room", event: "access_token", )"
              R"(payload: {"access_token":"<redacted>"}))"
              "\n\nError:\n" +
                  std::string(core::CancellationError().what()));
    // The token appears in no log line at any level, not only in the error.
    EXPECT_FALSE(anyLogContains("secret-token"));
  });
}

TEST(RealtimeLogRedaction, HidesTheAPIKeyOfEveryQuery) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // A value after "apikey=" is hidden up to the next "&", "#", quote or space, and every
  // occurrence in a text is hidden. "myapikey" is a different name, so it stays as it is.
  const Case cases[] = {
      {"wss://p/websocket?apikey=abc.def-g&vsn=1.0.0", "wss://p/websocket?apikey=<redacted>&vsn=1.0.0"},
      {"ws://p/websocket?region=eu&apikey=abc", "ws://p/websocket?region=eu&apikey=<redacted>"},
      {"failed: \"wss://p/w?apikey=abc\" refused", "failed: \"wss://p/w?apikey=<redacted>\" refused"},
      {"a?apikey=1 and b?apikey=2#x", "a?apikey=<redacted> and b?apikey=<redacted>#x"},
      {"wss://p/w?myapikey=abc", "wss://p/w?myapikey=abc"},
      {"no key here", "no key here"},
  };
  for (const auto& c : cases) EXPECT_EQ(redactingAPIKey(c.text), c.expected) << c.text;
}

TEST(RealtimeLogRedaction, HidesAccessTokensAtAnyDepthOfThePayload) {
  // The same key is hidden at the top level and inside an object nested in an array.
  const auto join = RealtimeMessageV2(
      "1", "1", "realtime:room", "phx_join",
      {{"access_token", "t1"}, {"config", helpers::JSONObject{{"nested", helpers::JSONArray{helpers::JSONObject{{"access_token", "t2"}}}}}}});
  EXPECT_EQ(redactedDescription(join),
            R"(RealtimeMessageV2(joinRef: "1", ref: "1", topic: "realtime:room", event: "phx_join", )"
            R"(payload: {"access_token":"<redacted>","config":{"nested":[{"access_token":"<redacted>"}]}}))");
}

}  // namespace
}  // namespace pelk::realtime::test
