/*
 * Tests URLSessionTransport against a fake channel server and a scripted WebSocket server. The
 * cases cover the scheme rewrite of its URL, its ready states, the upgrade request it sends, text
 * traffic, how closes are reported, its lifetime and its handshake deadlines. Each test makes a
 * transport that delivers to a strand of its own through a RecordingTransportDelegate, acts on the
 * server or the transport, and then blocks the test thread on the delegate's waits. drain and
 * eventually cover the cases where no event is expected. A connection that ends in failure shows
 * up as an error event followed by a close with code 999 whose reason is the error's message.
 */
#include "Sources/Realtime/OlderClient/URLSessionTransport.h"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Core/GlobalExecutor.h"
#include "Platform/Core/Task.h"
#include "Tests/Fakes/FakeChannelServer.h"
#include "Tests/Fakes/QueryItems.h"
#include "Tests/Sources/Realtime/OlderClient/RecordingTransportDelegate.h"
#include "Tests/Support/ManualClock.h"
#include "Tests/Support/RunMain.h"
#include "Tests/Support/WebSocket/ScriptedWebSocketServer.h"

namespace pelk::realtime::older {
namespace {

using fakes::FakeChannelServer;
using test::RecordingTransportDelegate;
using test::TransportEvent;
using Kind = TransportEvent::Kind;
using Strand = core::asio::strand<core::asio::any_io_executor>;

constexpr const char* websocketPath = "/realtime/v1/websocket";
constexpr const char* binaryLine = "Data received. This method is unsupported by the Client\n";

Strand makeStrand() { return core::asio::make_strand(core::asio::any_io_executor(core::globalExecutor())); }

std::vector<Kind> kinds(const std::vector<TransportEvent>& events) {
  std::vector<Kind> result;
  for (const auto& event : events) result.push_back(event.kind);
  return result;
}

// Polls a condition that no event announces, bounded by the delegate's guard so that a condition
// that never holds fails the test instead of hanging it.
bool eventually(const std::function<bool()>& condition) {
  // A steady clock measures the deadline, so the poll gives up after the delegate's 10 s guard
  // whatever the manual clocks in other tests are doing.
  const auto deadline = std::chrono::steady_clock::now() + RecordingTransportDelegate::guard;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool waitUntilNoConnections(const FakeChannelServer& server) {
  return eventually([&] { return server.openConnections() == 0; });
}

// Returns once every job posted to the strand before the call has run.
void drain(const Strand& strand) {
  // A strand runs posted jobs in order, so this job runs only after every earlier one. It must not
  // be called from the strand itself, or the wait would never end.
  std::promise<void> drained;
  core::asio::post(strand, [&] { drained.set_value(); });
  drained.get_future().wait();
}

// A transport with its recording delegate, delivering to a strand of its own, against a fake
// channel server.
struct TransportFixture {
  FakeChannelServer server;
  Strand strand = makeStrand();
  // The delegate and the transport are given the same strand, so an event's onContext flag shows
  // whether the transport delivered it there.
  std::shared_ptr<RecordingTransportDelegate> delegate = std::make_shared<RecordingTransportDelegate>(strand);
  std::shared_ptr<URLSessionTransport> transport;

  explicit TransportFixture(std::string query = "vsn=2.0.0") {
    // The query is joined to the path with "?" exactly as given, and then passed unchanged to the
    // server.
    transport = URLSessionTransport::make(server.httpURL() + websocketPath + "?" + query, strand);
    transport->setDelegate(delegate);
  }

  // Connects and waits for the open; false when something else came first.
  bool open(const ChannelTransport::Headers& headers = {}) {
    transport->connect(headers);
    // waitForCount(1) returns no events when the guard runs out, which open reports as false.
    auto events = delegate->waitForCount(1);
    return !events.empty() && events[0].kind == Kind::open;
  }
};

TEST(URLSessionTransportURL, ChangesOnlyTheScheme) {
  struct Case {
    const char* given;
    const char* expected;
  };
  // Only the leading scheme is rewritten, and matching ignores case: http becomes ws and https
  // becomes wss, ws and wss are kept, and any scheme later in the path or query stays as it is.
  const Case cases[] = {
      {"https://example.test/realtime/v1/websocket?vsn=2.0.0", "wss://example.test/realtime/v1/websocket?vsn=2.0.0"},
      {"http://127.0.0.1:4000/socket", "ws://127.0.0.1:4000/socket"},
      {"HTTPS://example.test/socket", "wss://example.test/socket"},
      {"wss://example.test/socket/websocket", "wss://example.test/socket/websocket"},
      {"ws://example.test/socket", "ws://example.test/socket"},
      // Addresses inside the path or query are data, whatever their scheme.
      {"https://example.test/socket?next=http://other.test/&back=https://third.test/",
       "wss://example.test/socket?next=http://other.test/&back=https://third.test/"},
      {"ws://example.test/proxy/http://inner.test/", "ws://example.test/proxy/http://inner.test/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(URLSessionTransport::websocketURL(c.given), c.expected) << c.given;
    // make applies the same rewrite, and url() returns the rewritten address.
    EXPECT_EQ(URLSessionTransport::make(c.given, makeStrand())->url(), c.expected) << c.given;
  }
}

TEST(URLSessionTransportState, DisconnectBeforeConnectOnlyMarksClosing) {
  auto strand = makeStrand();
  auto delegate = std::make_shared<RecordingTransportDelegate>(strand);
  auto transport = URLSessionTransport::make("http://127.0.0.1:9/socket", strand);
  transport->setDelegate(delegate);
  EXPECT_EQ(transport->readyState(), ChannelTransportReadyState::closed);
  // A send with no connection is dropped and produces no event.
  transport->send("dropped: there is no connection");
  transport->disconnect(1000, std::nullopt);
  // Disconnecting with no connection moves the state from closed to closing and reports no close.
  EXPECT_EQ(transport->readyState(), ChannelTransportReadyState::closing);
  EXPECT_EQ(transport->delegate(), delegate);
  // Nothing is on its way: a job posted behind anything the transport posted finds no event.
  drain(strand);
  EXPECT_TRUE(delegate->events().empty());
}

TEST(URLSessionTransportConnect, OpensWithTheHeadersAndTheURLAsGiven) {
  TransportFixture fixture("vsn=2.0.0&apikey=anon-key&next=http://other.test/");
  EXPECT_EQ(fixture.transport->readyState(), ChannelTransportReadyState::closed);
  // The state follows the events as they are delivered: with the strand held, the open waits.
  std::promise<void> release;
  // This job blocks the strand until release is set, so the open cannot be delivered yet;
  // readyState still reading connecting shows that the state changes only as events are delivered.
  core::asio::post(fixture.strand, [opened = release.get_future().share()] { opened.wait(); });
  fixture.transport->connect({{"X-Client-Info", "realtime-swift/1.0"}, {"apikey", "anon-key"}});
  EXPECT_EQ(fixture.transport->readyState(), ChannelTransportReadyState::connecting);
  release.set_value();
  auto events = fixture.delegate->waitForCount(1);
  ASSERT_EQ(kinds(events), std::vector{Kind::open});
  EXPECT_TRUE(events[0].onContext);
  ASSERT_TRUE(events[0].response);
  EXPECT_EQ(events[0].response->statusCode, 101);
  EXPECT_EQ(events[0].response->url, fixture.transport->url());
  EXPECT_EQ(fixture.transport->readyState(), ChannelTransportReadyState::open);

  auto upgrades = fixture.server.upgrades();
  ASSERT_EQ(upgrades.size(), 1u);
  EXPECT_EQ(upgrades[0].target, std::string(websocketPath) + "?vsn=2.0.0&apikey=anon-key&next=http://other.test/");
  // Each given header reaches the server exactly once, so the transport adds no second copy of
  // either.
  for (const char* name : {"X-Client-Info", "apikey"}) {
    auto count = std::count_if(upgrades[0].headers.begin(), upgrades[0].headers.end(),
                               [&](const auto& header) { return header.first == name; });
    EXPECT_EQ(count, 1) << name;
  }
  // header finds "X-Client-Info" under its lower-case name, so the lookup ignores case.
  EXPECT_EQ(upgrades[0].header("x-client-info"), "realtime-swift/1.0");
  EXPECT_EQ(upgrades[0].header("apikey"), "anon-key");
}

TEST(URLSessionTransportConnect, ReportsAConnectionThatCannotOpenAsAnAbnormalClose) {
  struct Case {
    const char* name;
    std::function<std::string(FakeChannelServer&)> url;
  };
  const Case cases[] = {
      {"refused upgrade",
       [](FakeChannelServer& server) {
         // The server refuses before the URL is built, so the transport's upgrade gets a 503
         // answer instead of 101.
         server.refuseUpgrades(503);
         return server.httpURL() + websocketPath + "?vsn=2.0.0";
       }},
      {"unsupported scheme", [](FakeChannelServer& server) { return "ftp://127.0.0.1:" + std::to_string(server.port()) + "/"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeChannelServer server;
    auto strand = makeStrand();
    auto delegate = std::make_shared<RecordingTransportDelegate>(strand);
    auto transport = URLSessionTransport::make(c.url(server), strand);
    transport->setDelegate(delegate);
    ::testing::internal::CaptureStdout();
    transport->connect({});
    // Each failure gives exactly two events, an error and then a close.
    auto events = delegate->waitForCount(2);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(kinds(events), (std::vector{Kind::error, Kind::close}));
    EXPECT_TRUE(events[0].error);
    EXPECT_FALSE(events[0].response);
    // The close uses code 999 rather than a wire code, and its reason is the error's message.
    EXPECT_EQ(events[1].code, 999);
    EXPECT_EQ(events[1].reason, events[0].error.message());
    EXPECT_TRUE(events[0].onContext && events[1].onContext);
    // Nothing was being received, so nothing failed to be.
    EXPECT_EQ(printed, "");
    EXPECT_EQ(transport->readyState(), ChannelTransportReadyState::closed);
  }
}

TEST(URLSessionTransportTraffic, SendsEachCallAsOneTextFrameInOrderAndDeliversTheAnswers) {
  TransportFixture fixture;
  ASSERT_TRUE(fixture.open());
  // The broadcast carries a non-ASCII character, to show that text is sent byte for byte in a
  // single frame.
  const std::vector<std::string> sent = {
      R"([null,"1","phoenix","heartbeat",{}])",
      R"(["2","3","realtime:a","broadcast",{"type":"broadcast","event":"héllo","payload":{}}])",
      R"([null,"4","phoenix","heartbeat",{}])",
  };
  for (const auto& text : sent) fixture.transport->send(text);
  // The frames are compared one to one with the sends, so each send became exactly one frame, in
  // order.
  auto frames = fixture.server.frameLog().waitForCount(sent.size());
  ASSERT_EQ(frames.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(frames[i].text, sent[i]);

  // The two heartbeats are answered, and the answers arrive as text in order.
  auto events = fixture.delegate->waitForCount(3);
  ASSERT_EQ(kinds(events), (std::vector{Kind::open, Kind::message, Kind::message}));
  EXPECT_EQ(events[1].text, R"([null,"1","phoenix","phx_reply",{"response":{},"status":"ok"}])");
  EXPECT_EQ(events[2].text, R"([null,"4","phoenix","phx_reply",{"response":{},"status":"ok"}])");
  EXPECT_TRUE(events[1].onContext && events[2].onContext);
}

TEST(URLSessionTransportTraffic, DropsABinaryFrameWithALineAndStaysOpen) {
  TransportFixture fixture;
  ASSERT_TRUE(fixture.open());
  ::testing::internal::CaptureStdout();
  // The binary frame is not delivered but only prints binaryLine; the text sent after it arrives,
  // which shows the connection stayed open.
  fixture.server.sendBinary(std::string("\x01\x02\x03", 3));
  fixture.server.sendText("after");
  auto events = fixture.delegate->waitForCount(2);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(kinds(events), (std::vector{Kind::open, Kind::message}));
  EXPECT_EQ(events[1].text, "after");
  EXPECT_EQ(printed, binaryLine);
  EXPECT_EQ(fixture.transport->readyState(), ChannelTransportReadyState::open);
}

TEST(URLSessionTransportClose, ReportsTheServersCodeAndReason) {
  struct Case {
    std::uint16_t code;
    std::string reason;
    std::optional<std::string> expected;
  };
  // An empty reason from the server is reported as no reason at all, for a normal code as well as
  // an application code.
  const Case cases[] = {
      {1000, "done for today", "done for today"},
      {1000, "", std::nullopt},
      {4000, "bye", "bye"},
      {1001, "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    TransportFixture fixture;
    ASSERT_TRUE(fixture.open());
    ::testing::internal::CaptureStdout();
    fixture.server.closeConnections(c.code, c.reason);
    auto events = fixture.delegate->waitFor(Kind::close);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(kinds(events), (std::vector{Kind::open, Kind::close}));
    EXPECT_EQ(events[1].code, c.code);
    EXPECT_EQ(events[1].reason, c.expected);
    EXPECT_TRUE(events[1].onContext);
    EXPECT_EQ(printed, "");
    EXPECT_EQ(fixture.transport->readyState(), ChannelTransportReadyState::closed);
  }
}

TEST(URLSessionTransportClose, ABrokenConnectionPrintsTheErrorAndClosesWith999) {
  TransportFixture fixture;
  ASSERT_TRUE(fixture.open());
  ::testing::internal::CaptureStdout();
  // Dropping the connections breaks them with no close handshake, so the receive fails; the error
  // is printed as "Error when receiving" and reported as error then 999.
  fixture.server.dropConnections();
  auto events = fixture.delegate->waitForCount(3);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(kinds(events), (std::vector{Kind::open, Kind::error, Kind::close}));
  const auto& error = events[1].error;
  EXPECT_TRUE(error);
  EXPECT_FALSE(events[1].response);
  EXPECT_EQ(events[2].code, 999);
  EXPECT_EQ(events[2].reason, error.message());
  EXPECT_EQ(printed, "Error when receiving " + error.message() + "\n");
  EXPECT_EQ(fixture.transport->readyState(), ChannelTransportReadyState::closed);
}

TEST(URLSessionTransportClose, DisconnectSendsTheCloseAndTheAnswerReachesTheDelegate) {
  struct Case {
    const char* name;
    int code;
    std::optional<std::string> reason;
    fakes::ChannelClose sent;
  };
  // The reason is 200 characters long, so the server records only its first 123.
  const std::string longReason(200, 'r');
  const Case cases[] = {
      {"heartbeat time-out", 1000, "heartbeat timeout", {1000, "heartbeat timeout"}},
      {"no reason", 4001, std::nullopt, {4001, ""}},
      // A code the wire does not carry would make the peer fail the connection instead of answering.
      {"the abnormal code", 999, "reconnection", {1000, "reconnection"}},
      // A close frame holds 123 bytes of reason.
      {"a long reason", 1000, longReason, {1000, longReason.substr(0, 123)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TransportFixture fixture;
    ASSERT_TRUE(fixture.open());
    // The transport sends the close and waits for the server's answer; the close event comes from
    // that answer, not from the disconnect call.
    fixture.transport->disconnect(c.code, c.reason);
    auto events = fixture.delegate->waitFor(Kind::close);
    ASSERT_EQ(kinds(events), (std::vector{Kind::open, Kind::close}));
    // The server's answer repeats the code and gives no reason of its own.
    EXPECT_EQ(events[1].code, c.sent.code);
    // The answer carries no reason, so none is reported, whatever reason the client sent.
    EXPECT_EQ(events[1].reason, std::nullopt);
    EXPECT_EQ(fixture.transport->readyState(), ChannelTransportReadyState::closed);
    EXPECT_TRUE(waitUntilNoConnections(fixture.server));
    // clientCloses holds the close frames as the client sent them, showing the 999-to-1000 mapping
    // and the cut reason.
    EXPECT_EQ(fixture.server.clientCloses(), std::vector{c.sent});
  }
}

// A client disconnects and sends from inside its event handlers (a close forced by a missed
// heartbeat, a flush at the open): the transport must not call it back from inside those calls.
TEST(URLSessionTransportEvents, NeverArriveFromInsideTheTransportsOwnCalls) {
  TransportFixture fixture;
  std::weak_ptr<URLSessionTransport> weak = fixture.transport;
  // The reaction holds the transport weakly, so it does nothing once the transport is gone. It
  // sends a heartbeat at the open, disconnects when the reply arrives, and tries one more send
  // after the close.
  fixture.delegate->setReaction([weak](const TransportEvent& event) {
    auto transport = weak.lock();
    if (!transport) return;
    if (event.kind == Kind::open) transport->send(R"([null,"1","phoenix","heartbeat",{}])");
    if (event.kind == Kind::message) transport->disconnect(1000, "heartbeat timeout");
    if (event.kind == Kind::close) transport->send("after the close: dropped");
  });
  fixture.transport->connect({});
  auto events = fixture.delegate->waitFor(Kind::close);
  ASSERT_EQ(kinds(events), (std::vector{Kind::open, Kind::message, Kind::close}));
  for (const auto& event : events) {
    // No event is marked reentered, so each callback began only after the previous one returned,
    // even though the reaction called send and disconnect from inside them.
    EXPECT_FALSE(event.reentered);
    EXPECT_TRUE(event.onContext);
  }
  EXPECT_EQ(events[2].code, 1000);
  EXPECT_TRUE(waitUntilNoConnections(fixture.server));
  EXPECT_EQ(fixture.server.clientCloses(), (std::vector{fakes::ChannelClose{1000, "heartbeat timeout"}}));
  // Only the heartbeat reached the server; the send made after the close was dropped.
  auto frames = fixture.server.frameLog().frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_NE(frames[0].text.find("heartbeat"), std::string::npos);
}

TEST(URLSessionTransportLifetime, DroppingTheTransportEndsItsConnectionSilently) {
  TransportFixture fixture;
  ASSERT_TRUE(fixture.open());
  ASSERT_EQ(fixture.server.openConnections(), 1u);
  // The fixture held the only reference, so this ends the transport; the server sees its
  // connection end, but the delegate hears no close or error.
  fixture.transport.reset();
  EXPECT_TRUE(waitUntilNoConnections(fixture.server));
  // Anything the connection's end produced has been posted by now; nothing reaches the delegate.
  drain(fixture.strand);
  EXPECT_EQ(kinds(fixture.delegate->events()), std::vector{Kind::open});
}

// A transport serves one connection at a time: connecting again drops the earlier one, whose
// end must not reach the delegate as if the new connection had failed.
TEST(URLSessionTransportLifetime, ConnectingAgainDropsTheEarlierConnectionUnreported) {
  TransportFixture fixture;
  ASSERT_TRUE(fixture.open());
  // Connecting while open makes a second upgrade and a second open; the first connection is
  // dropped without any error or close reaching the delegate.
  fixture.transport->connect({});
  auto events = fixture.delegate->waitForCount(2);
  ASSERT_EQ(kinds(events), (std::vector{Kind::open, Kind::open}));
  EXPECT_EQ(fixture.server.upgrades().size(), 2u);
  EXPECT_TRUE(eventually([&] { return fixture.server.openConnections() == 1; }));
  // Only the remaining connection is closed, and it gives exactly one close event; the drain then
  // confirms that no further event follows.
  fixture.server.closeConnections(4000, "bye");
  events = fixture.delegate->waitFor(Kind::close);
  ASSERT_EQ(kinds(events), (std::vector{Kind::open, Kind::open, Kind::close}));
  EXPECT_EQ(events[2].code, 4000);
  drain(fixture.strand);
  EXPECT_EQ(fixture.delegate->events().size(), 3u);
}

TEST(URLSessionTransportLifetime, AClearedDelegateHearsNothingMore) {
  TransportFixture fixture;
  ASSERT_TRUE(fixture.open());
  // From here on the transport has no delegate to call, but it still tracks its own state.
  fixture.transport->setDelegate(nullptr);
  EXPECT_EQ(fixture.transport->delegate(), nullptr);
  fixture.server.closeConnections(1000, "gone");
  // The close is taken in (the state follows it) without a delegate to tell.
  EXPECT_TRUE(eventually([&] { return fixture.transport->readyState() == ChannelTransportReadyState::closed; }));
  drain(fixture.strand);
  EXPECT_EQ(kinds(fixture.delegate->events()), std::vector{Kind::open});
}

// A peer that stops answering: neither opening nor a close handshake may wait for it for ever,
// and the delegate learns that the connection is over either way.
TEST(URLSessionTransportTimeouts, EndAtTheHandshakeDeadlineOnTheGivenClock) {
  using Script = pelk::test::ScriptedWebSocketServer::Script;
  struct Case {
    const char* name;
    Script script;
    bool opens;
  };
  const Case cases[] = {
      {"opening: the upgrade is never answered", Script::silent, false},
      {"closing: the close frame is never answered", Script::mute, true},
  };
  // Both cases must end with timed_out, whether the peer stalls the upgrade or the close.
  const auto timedOut = make_error_code(boost::asio::error::timed_out);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The silent script never answers the upgrade, and the mute script opens but never answers a
    // close frame.
    pelk::test::ScriptedWebSocketServer server(c.script);
    auto clock = std::make_shared<pelk::test::ManualClock>();
    URLSessionTransport::Configuration configuration;
    // With the manual clock, the handshake deadline passes only when the test advances that clock.
    configuration.clock = clock;
    auto strand = makeStrand();
    auto delegate = std::make_shared<RecordingTransportDelegate>(strand);
    auto transport = URLSessionTransport::make(server.url("/socket?vsn=2.0.0"), strand, configuration);
    transport->setDelegate(delegate);
    ::testing::internal::CaptureStdout();
    transport->connect({});
    if (c.opens) {
      ASSERT_EQ(kinds(delegate->waitForCount(1)), std::vector{Kind::open});
      transport->disconnect(1000, "heartbeat timeout");
    }
    // The loop yields until the transport has a sleep pending on the manual clock, that is, until
    // its deadline is armed. Advancing by exactly handshakeTimeout then reaches that deadline.
    pelk::test::runMain([&]() -> core::awaitable<void> {
      while (clock->pendingSleeps() == 0) co_await core::yield();
      co_await clock->advance(configuration.handshakeTimeout);
    });
    auto events = delegate->waitFor(Kind::close);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    std::vector<Kind> expected = {Kind::error, Kind::close};
    if (c.opens) expected.insert(expected.begin(), Kind::open);
    ASSERT_EQ(kinds(events), expected);
    EXPECT_EQ(events[events.size() - 2].error, timedOut);
    EXPECT_EQ(events.back().code, 999);
    EXPECT_EQ(events.back().reason, timedOut.message());
    // The error is printed only when the connection had opened and was receiving; a stalled
    // upgrade prints nothing.
    EXPECT_EQ(printed, c.opens ? "Error when receiving " + timedOut.message() + "\n" : "");
    EXPECT_EQ(transport->readyState(), ChannelTransportReadyState::closed);
  }
}

}  // namespace
}  // namespace pelk::realtime::older
