/*
 * Checks the realtime WebSocket client in two ways: unconnected sockets are driven directly
 * through trigger and closeConnection, and connected sockets run real round trips against scripted
 * or fake servers inside runMain. Events that arrive before any handler is set are buffered, and a
 * close ends delivery for good. Connected sockets are read through an async stream iterator, whose
 * next() gives an empty value once the close event has been delivered. The handshake deadline is
 * tested with a manual clock, so the test never waits in real time.
 */
#include "Sources/Realtime/URLSessionWebSocket.h"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/websocket/error.hpp>

#include <string>
#include <vector>

#include "Sources/Realtime/MapURLError.h"
#include "Sources/Realtime/WebSocketError.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"
#include "Tests/Fakes/FakeChannelServer.h"
#include "Tests/Support/ManualClock.h"
#include "Tests/Support/RunMain.h"
#include "Tests/Support/WebSocket/ScriptedWebSocketServer.h"

namespace pelk::realtime {
namespace {

using test::ScriptedWebSocketServer;
using Script = ScriptedWebSocketServer::Script;
using Event = WebSocketEvent;

// Each error code is paired with the close frame it should yield. not_connected yields no frame at
// all. Protocol errors from Beast or from the generic category both give 1002 with the error's own
// message. Asio and Beast timeouts share one frame. Any code not listed falls back to 1006 with
// its own message, as access_denied shows.
TEST(MapURLError, GivesTheCloseThatABrokenConnectionReports) {
  namespace error = boost::asio::error;
  struct Case {
    boost::system::error_code error;
    std::optional<CloseFrame> expected;
  };
  const auto lost = CloseFrame{1006, "Network connection lost"};
  const auto offline = CloseFrame{1006, "No internet connection"};
  const auto timedOut = CloseFrame{1006, "Connection timed out"};
  const boost::system::error_code protocol = boost::beast::websocket::error::bad_opcode;
  const boost::system::error_code other = error::access_denied;
  const Case cases[] = {
      {error::not_connected, std::nullopt},
      {protocol, CloseFrame{1002, protocol.message()}},
      {make_error_code(boost::system::errc::protocol_error), CloseFrame{1002, make_error_code(boost::system::errc::protocol_error).message()}},
      {error::timed_out, timedOut},
      {boost::beast::error::timeout, timedOut},
      {error::connection_reset, lost},
      {error::eof, lost},
      {error::broken_pipe, lost},
      {error::connection_aborted, lost},
      {boost::asio::ssl::error::stream_truncated, lost},
      {error::network_unreachable, offline},
      {error::host_unreachable, offline},
      {error::host_not_found, offline},
      {other, CloseFrame{1006, other.message()}},
  };
  // The streamed message names the error, so a failing row can be identified.
  for (const Case& c : cases) {
    EXPECT_EQ(mapURLError(c.error), c.expected) << c.error.message();
  }
}

// A socket whose task never starts: the events come from the test.
std::shared_ptr<URLSessionWebSocket> unconnectedSocket() {
  // The task is made but never started, so nothing dials this URL, and every event comes from the
  // test.
  core::WebSocketTask::Options options;
  options.url = "ws://127.0.0.1:9/";
  return std::make_shared<URLSessionWebSocket>(core::WebSocketTask::make(options, {}), "");
}

// The range is half open: texts(50, 150) gives the texts "50" through "149", which is 100 events.
std::vector<Event> texts(int from, int to) {
  std::vector<Event> events;
  for (int i = from; i < to; ++i) events.push_back(Event::makeText(std::to_string(i)));
  return events;
}

// The buffer holds 100 events. With 150 texts and no close, the first 50 are evicted, leaving
// texts(50, 150). A close takes one of the 100 slots and is never evicted, so only 99 texts
// remain: texts(51, 150) plus the close.
TEST(URLSessionWebSocket, KeepsTheLastHundredEventsAndTheCloseUntilAHandlerIsSet) {
  struct Case {
    const char* name;
    int textCount;
    bool closes;
    std::vector<Event> delivered;
  };
  auto withClose = [](std::vector<Event> events) {
    events.push_back(Event::makeClose(4000, "bye"));
    return events;
  };
  const Case cases[] = {
      {"a few texts", 3, false, texts(0, 3)},
      {"more texts than fit", 150, false, texts(50, 150)},
      {"a few texts and a close", 3, true, withClose(texts(0, 3))},
      {"more than fit and a close", 150, true, withClose(texts(51, 150))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto socket = unconnectedSocket();
    // No handler is set yet, so each triggered event goes into the buffer.
    for (const auto& event : texts(0, c.textCount)) socket->trigger(event);
    if (c.closes) socket->closeConnection(4000, "bye");
    EXPECT_EQ(socket->isClosed(), c.closes);
    std::vector<Event> seen;
    // Setting the handler flushes the buffer into it at once, which is why `seen` can be checked
    // on the very next line.
    socket->setOnEvent([&](const Event& event) { seen.push_back(event); });
    EXPECT_EQ(seen, c.delivered);
    // A handler that heard the close has nothing more to hear.
    EXPECT_EQ(static_cast<bool>(socket->onEvent()), !c.closes);
  }
}

// Only the first close counts. The second close and the later text are dropped, the handler is
// cleared, and the close code and reason keep their first values.
TEST(URLSessionWebSocket, TheFirstCloseEndsDelivery) {
  auto socket = unconnectedSocket();
  std::vector<Event> seen;
  socket->setOnEvent([&](const Event& event) { seen.push_back(event); });
  socket->trigger(Event::makeText("a"));
  socket->closeConnection(3001, "first");
  // This close is ignored because the socket is already closed.
  socket->closeConnection(1006, "abnormal close");
  EXPECT_FALSE(socket->onEvent());
  socket->trigger(Event::makeText("late"));
  EXPECT_EQ(seen, (std::vector<Event>{Event::makeText("a"), Event::makeClose(3001, "first")}));
  EXPECT_EQ(socket->closeCode(), 3001);
  EXPECT_EQ(socket->closeReason(), "first");
}

// A nullopt code, 1000, and codes from 3000 to 4999 are accepted, while 1001, 2999 and 5000 are
// rejected. Reasons may be up to 123 bytes, and 124 is rejected. A rejection is a fatal error, so
// it is checked as a death.
TEST(URLSessionWebSocket, CloseAcceptsOnlyTheCodesAndReasonsAPeerMayBeSent) {
  // The threadsafe style re-executes the test binary for each death check instead of only forking
  // the current process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // 123 bytes is the longest reason that close accepts.
  const std::string longest(123, 'r');
  struct Case {
    std::optional<int> code;
    std::optional<std::string> reason;
    bool accepted;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, true}, {1000, std::nullopt, true}, {3000, longest, true},
      {4000, "bye", true},                {4999, longest, true},      {1001, std::nullopt, false},
      {2999, std::nullopt, false},        {5000, std::nullopt, false}, {4000, longest + "r", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code.value_or(-1));
    if (c.accepted) {
      unconnectedSocket()->close(c.code, c.reason);
    } else {
      EXPECT_DEATH(unconnectedSocket()->close(c.code, c.reason), "Fatal error: a close");
    }
  }
}

// Each call to events() installs its own handler. Dropping the earlier stream while the later one
// is alive must leave the later handler in place, and dropping the later one then clears it.
TEST(URLSessionWebSocket, AStreamWhoseConsumerLeavesUnsetsOnlyItsOwnHandler) {
  auto socket = unconnectedSocket();
  std::optional<core::AsyncStream<Event>> first(socket->events());
  std::optional<core::AsyncStream<Event>> second(socket->events());
  first.reset();
  EXPECT_TRUE(socket->onEvent()) << "the earlier stream's consumer took the later stream's handler";
  second.reset();
  EXPECT_FALSE(socket->onEvent());
}

// The lone 0xFF byte is not valid UTF-8, so it is replaced by U+FFFD, encoded as EF BF BD.
TEST(URLSessionWebSocket, CloseReasonBytesAreReadAsUTF8WithReplacements) {
  auto socket = unconnectedSocket();
  socket->closeConnection(4000, std::string("ok\xff", 3));
  EXPECT_EQ(socket->closeReason(), "ok\xEF\xBF\xBD");
}

// Connects, sends `first`, and collects the events until the close.
std::vector<Event> eventsAfterSending(const std::string& url, const std::string& first) {
  // runMain drives the coroutine to completion and returns its result.
  return test::runMain([&]() -> core::awaitable<std::vector<Event>> {
    auto connecting = URLSessionWebSocket::connect(url, std::nullopt, URLSessionWebSocket::Headers{});
    auto socket = co_await std::move(connecting);
    auto stream = socket->events();
    // The iterator exists before the send. The loop below ends when next() comes back empty after
    // the close.
    auto iterator = stream.makeAsyncIterator();
    socket->send(first);
    std::vector<Event> events;
    while (auto event = co_await iterator.next()) events.push_back(std::move(*event));
    co_return events;
  });
}

// Each script acts on the first message, so every connection ends with exactly one close event and
// no text. A drop maps to the same 1006 frame that mapURLError gives for a lost connection, and an
// oversized message gives 1009.
TEST(URLSessionWebSocket, ReportsTheEndOfAConnectionAsACloseEvent) {
  struct Case {
    const char* name;
    Script script;
    Event close;
  };
  const Case cases[] = {
      {"the server closes", Script::closeOnFirst, Event::makeClose(4000, "bye")},
      {"the connection drops", Script::dropOnFirst, Event::makeClose(1006, "Network connection lost")},
      {"a message over the limit", Script::oversizeOnFirst, Event::makeClose(1009, "Message too big")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedWebSocketServer server(c.script);
    const auto events = eventsAfterSending(server.url("/"), "first");
    EXPECT_EQ(events, std::vector<Event>{c.close});
  }
}

// The echo server returns each text, so 1000 sends must come back as the same 1000 texts in order,
// followed by the close.
TEST(URLSessionWebSocket, ConnectsWithHeadersAndEchoesInOrder) {
  ScriptedWebSocketServer server(Script::echo);
  std::vector<Event> events;
  std::shared_ptr<URLSessionWebSocket> kept;
  test::runMain([&]() -> core::awaitable<void> {
    // The server sees these header names in lower case, as the checks below show.
    URLSessionWebSocket::Headers headers{{"apikey", "key-1"}, {"X-Client-Info", "realtime/1.0"}};
    auto connecting = URLSessionWebSocket::connect(server.url("/realtime/v1/websocket?apikey=key-1&vsn=1.0.0"),
                                                   std::nullopt, headers);
    auto socket = co_await std::move(connecting);
    kept = socket;
    auto stream = socket->events();
    auto iterator = stream.makeAsyncIterator();
    for (int i = 0; i < 1000; ++i) socket->send(std::to_string(i));
    // The loop stops at 1000 texts, or earlier if the stream ends first.
    while (events.size() < 1000) {
      auto event = co_await iterator.next();
      if (!event) break;
      events.push_back(std::move(*event));
    }
    // After close, the rest of the stream drains. The close event that ends it carries 4000 and an
    // empty reason, as `expected` shows below.
    socket->close(4000, "bye");
    while (auto event = co_await iterator.next()) events.push_back(std::move(*event));
  });
  // firstUpgrade is the upgrade request the server received.
  const auto upgrade = server.firstUpgrade();
  EXPECT_EQ(upgrade.target, "/realtime/v1/websocket?apikey=key-1&vsn=1.0.0");
  EXPECT_EQ(upgrade.headers.at("apikey"), "key-1");
  EXPECT_EQ(upgrade.headers.at("x-client-info"), "realtime/1.0");
  // No protocol was passed to connect, so no subprotocol header is sent.
  EXPECT_EQ(upgrade.headers.count("sec-websocket-protocol"), 0u);
  auto expected = texts(0, 1000);
  expected.push_back(Event::makeClose(4000, ""));
  EXPECT_EQ(events, expected);
  EXPECT_EQ(server.clientCloseCode(), 4000);
  // `kept` outlives runMain so the socket's state can be checked, and a late send tried, after the
  // run.
  EXPECT_TRUE(kept->isClosed());
  // Texts after the close go nowhere.
  kept->send("late");
  // The server still holds exactly the 1000 texts, so "late" never reached it.
  EXPECT_EQ(server.messages(1000).size(), 1000u);
}

// A peer that sends a thousand texts and closes before anyone listens: the next handler gets the
// last 99 texts and the close, which is never the event evicted.
TEST(URLSessionWebSocket, ABurstAndACloseBeforeAnyHandlerLeaveTheLastTextsAndTheClose) {
  // The fake server can push texts and closes itself, without waiting for the client to send.
  fakes::FakeChannelServer server;
  std::vector<Event> events;
  test::runMain([&]() -> core::awaitable<void> {
    auto connecting = URLSessionWebSocket::connect(server.websocketURL(), std::nullopt, URLSessionWebSocket::Headers{});
    auto socket = co_await std::move(connecting);
    while (server.openConnections() == 0) co_await core::yield();
    for (int i = 0; i < 1000; ++i) server.sendText(std::to_string(i));
    server.closeConnections(4000, "bye");
    while (!socket->isClosed()) co_await core::yield();
    auto stream = socket->events();
    auto iterator = stream.makeAsyncIterator();
    while (auto event = co_await iterator.next()) events.push_back(std::move(*event));
  });
  // The 99 texts "901" through "999", plus the close, fill the 100 slots.
  auto expected = texts(901, 1000);
  expected.push_back(Event::makeClose(4000, "bye"));
  EXPECT_EQ(events, expected);
}

// close() without a code ends the stream with 1006 "abnormal close".
TEST(URLSessionWebSocket, ClosingWithoutACodeEndsAsAnAbnormalClose) {
  ScriptedWebSocketServer server(Script::echo);
  const auto events = test::runMain([&]() -> core::awaitable<std::vector<Event>> {
    auto connecting = URLSessionWebSocket::connect(server.url("/"));
    auto socket = co_await std::move(connecting);
    auto stream = socket->events();
    auto iterator = stream.makeAsyncIterator();
    socket->close();
    std::vector<Event> seen;
    while (auto event = co_await iterator.next()) seen.push_back(std::move(*event));
    co_return seen;
  });
  EXPECT_EQ(events, std::vector<Event>{Event::makeClose(1006, "abnormal close")});
}

// The server refuses the upgrade, so connect throws WebSocketError with upgrade_declined. Its
// what() joins the message and the error's text with a single space.
TEST(URLSessionWebSocket, ARefusedUpgradeFailsTheConnect) {
  ScriptedWebSocketServer server(Script::refuse);
  try {
    test::runMain([&]() -> core::awaitable<void> {
      URLSessionWebSocket::Headers headers{{"apikey", "k"}};
      auto connecting = URLSessionWebSocket::connect(server.url("/realtime/v1/websocket"), std::nullopt, headers);
      co_await std::move(connecting);
    });
    FAIL() << "connected";
  } catch (const WebSocketError& error) {
    EXPECT_EQ(error.message(), "connection ended unexpectedly");
    EXPECT_EQ(error.error(), boost::beast::websocket::error::upgrade_declined);
    EXPECT_EQ(std::string(error.what()), "connection ended unexpectedly " + error.error().message());
  }
}

// The silent server never answers the handshake. The manual clock lets the deadline pass without
// any real waiting.
TEST(URLSessionWebSocket, ConnectEndsAtTheHandshakeDeadline) {
  ScriptedWebSocketServer server(Script::silent);
  auto clock = std::make_shared<test::ManualClock>();
  URLSessionWebSocket::Configuration configuration;
  configuration.clock = clock;
  std::optional<std::string> failure;
  test::runMain([&]() -> core::awaitable<void> {
    // connect runs as a separate spawned task, so this coroutine can advance the clock while
    // connect is waiting.
    auto connecting = core::spawn(core::mainExecutor(), [&]() -> core::awaitable<void> {
      try {
        auto opening = URLSessionWebSocket::connect(server.url("/"), std::nullopt, std::nullopt, configuration);
        co_await std::move(opening);
      } catch (const WebSocketError& error) {
        failure = error.what();
      }
    });
    while (clock->pendingSleeps() == 0) co_await core::yield();
    // The loop above waits until connect has armed its deadline sleep, since advancing earlier
    // would find no sleep to fire. Advancing by exactly the default timeout then fires it.
    co_await clock->advance(core::WebSocketTask::defaultHandshakeTimeout);
    // Waits for the spawned task, whose catch has stored the failure text.
    co_await connecting.value();
  });
  // The deadline surfaces as a timed_out error inside the usual message.
  EXPECT_EQ(failure, "connection ended unexpectedly " + make_error_code(boost::asio::error::timed_out).message());
}

}  // namespace
}  // namespace pelk::realtime
