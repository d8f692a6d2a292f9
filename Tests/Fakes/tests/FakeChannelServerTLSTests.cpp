/*
 * Checks the fake channel server's wss transport end to end: a server that signs with its test
 * authority, one that is self-signed, and the standalone program run with --tls. The helper
 * heartbeatOver connects the realtime client's websocket, sends one heartbeat and records either
 * the connect error's message or the first event, which expectHeartbeatReply then checks. Each
 * case first sets which authority the client trusts through a scoped CertificateFileVariable and
 * only then connects. The authority file exists only while its server runs.
 */
#include "Tests/Fakes/FakeChannelServer.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Core/Task.h"
#include "Sources/Realtime/URLSessionWebSocket.h"
#include "Sources/Realtime/WebSocketError.h"
#include "Tests/Fakes/ChannelCodec.h"
#include "Tests/Fakes/ChildProcess.h"
#include "Tests/Support/CertificateFileVariable.h"
#include "Tests/Support/RunMain.h"
#include "Tests/Support/BuildTreePath.h"

using namespace pelk::fakes;
using pelk::realtime::URLSessionWebSocket;
using pelk::test::CertificateFileVariable;
using pelk::realtime::WebSocketError;
using pelk::realtime::WebSocketEvent;

namespace {

// What one connect-and-heartbeat attempt produced; at most one of the two fields is expected to be
// set.
struct Exchange {
  std::optional<std::string> failure;  // the WebSocketError's message when connect failed
  // The first event read after the heartbeat; stays empty if the stream ends without one.
  std::optional<WebSocketEvent> answer;
};

// Connects to `url` with the realtime client's websocket and sends one heartbeat.
Exchange heartbeatOver(const std::string& url) {
  Exchange exchange;
  pelk::test::runMain([&]() -> pelk::core::awaitable<void> {
    std::shared_ptr<URLSessionWebSocket> socket;
    try {
      // vsn=1.0.0 selects the object wire format, which is why replies are decoded with
      // ChannelWireFormat::object.
      auto connecting = URLSessionWebSocket::connect(url + "?apikey=anon-key&vsn=1.0.0");
      socket = co_await std::move(connecting);
    } catch (const WebSocketError& error) {
      // A refused handshake lands here, so the caller sees a message instead of an exception
      // escaping runMain.
      exchange.failure = error.message();
      co_return;
    }
    auto stream = socket->events();
    // The iterator exists before the send, so the server's reply is the first event it yields.
    auto iterator = stream.makeAsyncIterator();
    socket->send(R"({"topic":"phoenix","event":"heartbeat","payload":{},"ref":"1"})");
    exchange.answer = co_await iterator.next();
    // Closes with the normal-closure code once the reply is in, so runMain has nothing left
    // waiting.
    socket->close(1000, "done");
  });
  return exchange;
}

void expectHeartbeatReply(const Exchange& exchange) {
  // The streamed message is only built when the check fails, that is when failure holds a value,
  // so the dereference needs no guard.
  ASSERT_FALSE(exchange.failure) << *exchange.failure;
  ASSERT_TRUE(exchange.answer && exchange.answer->kind == WebSocketEvent::Kind::text);
  // Object format, matching the vsn=1.0.0 that heartbeatOver sends.
  auto reply = decode(exchange.answer->text, ChannelWireFormat::object);
  ASSERT_TRUE(reply) << exchange.answer->text;
  EXPECT_EQ(reply->event, "phx_reply");
  EXPECT_EQ(reply->ref, "1");
  EXPECT_EQ(reply->payload.value("status", ""), "ok");
}

TEST(FakeChannelServerTLS, SpeaksOverWssOnlyToClientsThatTrustItsAuthority) {
  struct Case {
    const char* name;
    ChannelServerTransport transport;
    bool trustTestAuthority;
    bool accepted;
  };
  // Exactly one case is accepted; the other two must fail before any upgrade request is made.
  const Case cases[] = {
      // The test authority is trusted, so only the missing signature can be the reason.
      {"self-signed", ChannelServerTransport::tlsSelfSigned, true, false},
      {"authority not trusted", ChannelServerTransport::tls, false, false},
      {"authority trusted", ChannelServerTransport::tls, true, true},
  };
  // Every case's authority file names the same authority; the signed server's file serves all.
  FakeChannelServer signedServer(0, ChannelServerTransport::tls);
  // Every case that trusts the authority uses this file, so it must exist before the loop starts.
  ASSERT_FALSE(signedServer.caFilePath().empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeChannelServer server(0, c.transport);
    // Both TLS transports advertise a wss URL on the loopback address and the port chosen for the
    // 0 request.
    ASSERT_EQ(server.websocketURL(), "wss://127.0.0.1:" + std::to_string(server.port()) + "/realtime/v1/websocket");
    // Lives until the end of the iteration; with nullopt no authority file is named for this case.
    CertificateFileVariable trust(c.trustTestAuthority ? std::optional(signedServer.caFilePath()) : std::nullopt);
    const auto exchange = heartbeatOver(server.websocketURL());
    if (!c.accepted) {
      EXPECT_EQ(exchange.failure, "connection ended unexpectedly");
      // Refused during the TLS handshake: the upgrade never reached the server.
      EXPECT_TRUE(server.upgrades().empty());
      continue;
    }
    expectHeartbeatReply(exchange);
    // An accepted case makes exactly one upgrade, the one heartbeatOver performs.
    EXPECT_EQ(server.upgrades().size(), 1u);
  }
}

// The faults the client's tests script over ws reach a wss client the same way.
TEST(FakeChannelServerTLS, ScriptedClosesAndDropsReachAWssClient) {
  struct Case {
    const char* name;
    std::function<void(FakeChannelServer&)> fault;
    WebSocketEvent expected;
  };
  const Case cases[] = {
      {"close", [](FakeChannelServer& server) { server.closeConnections(4000, "bye"); },
       WebSocketEvent::makeClose(4000, "bye")},
      {"drop", [](FakeChannelServer& server) { server.dropConnections(); },
       WebSocketEvent::makeClose(1006, "Network connection lost")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeChannelServer server(0, ChannelServerTransport::tls);
    CertificateFileVariable trust(server.caFilePath());
    std::vector<WebSocketEvent> events;
    pelk::test::runMain([&]() -> pelk::core::awaitable<void> {
      auto connecting = URLSessionWebSocket::connect(server.websocketURL() + "?apikey=anon-key&vsn=1.0.0");
      auto socket = co_await std::move(connecting);
      auto stream = socket->events();
      auto iterator = stream.makeAsyncIterator();
      // The reply shows the connection is among the server's, so the fault reaches it.
      socket->send(R"({"topic":"phoenix","event":"heartbeat","payload":{},"ref":"1"})");
      auto reply = co_await iterator.next();
      // Without a text reply the coroutine ends with events empty, so the check below fails
      // instead of waiting for a fault that never comes.
      if (!reply || reply->kind != WebSocketEvent::Kind::text) co_return;
      c.fault(server);
      while (auto event = co_await iterator.next()) events.push_back(std::move(*event));
    });
    // A drop does not carry the scripted close, and the client reports it as 1006 "Network
    // connection lost".
    EXPECT_EQ(events, std::vector<WebSocketEvent>{c.expected});
  }
}

// The program makes an authority of its own, so only the file it names can make it trusted.
TEST(FakeChannelServerTLS, TheProgramServesWssWithTheAuthorityItNames) {
  // Port 0 lets the program pick a free port, which it reports on its second output line.
  ChildProcess program({pelk::test::buildTreePath(PELK_FAKE_CHANNEL_SERVER_PATH).string(), "--tls", "--port", "0"});
  const auto authorityLine = program.readLine();
  const auto listeningLine = program.readLine();
  ASSERT_TRUE(authorityLine && listeningLine);
  ASSERT_TRUE(authorityLine->starts_with("authority file ")) << *authorityLine;
  // "authority file " is 15 characters, so the rest of the line is the path.
  const std::string authorityFile = authorityLine->substr(15);
  unsigned port = 0;
  // sscanf returns 1 only when the port number was parsed.
  ASSERT_EQ(std::sscanf(listeningLine->c_str(), "listening on 127.0.0.1:%u", &port), 1) << *listeningLine;
  const std::string url = "wss://127.0.0.1:" + std::to_string(port) + "/realtime/v1/websocket";
  {
    // Scoped so the trust setting ends before the program is stopped.
    CertificateFileVariable trust(authorityFile);
    expectHeartbeatReply(heartbeatOver(url));
  }
  EXPECT_EQ(program.stop(SIGTERM), 0);
  // The program removes its own authority file when it exits on SIGTERM.
  EXPECT_FALSE(std::filesystem::exists(authorityFile));
}

TEST(FakeChannelServerTLS, KeepsItsAuthorityFileOnlyWhileItRuns) {
  std::string path;
  {
    FakeChannelServer server(0, ChannelServerTransport::tls);
    path = server.caFilePath();
    EXPECT_EQ(server.httpURL(), "https://127.0.0.1:" + std::to_string(server.port()));
    ASSERT_TRUE(std::filesystem::exists(path));
  }
  // Leaving the scope destroys the server, and its authority file goes with it.
  EXPECT_FALSE(std::filesystem::exists(path));
  FakeChannelServer plain;
  // A plain server has no authority, and its URL uses ws rather than wss.
  EXPECT_TRUE(plain.caFilePath().empty());
  EXPECT_EQ(plain.websocketURL(), "ws://127.0.0.1:" + std::to_string(plain.port()) + "/realtime/v1/websocket");
}

}  // namespace
