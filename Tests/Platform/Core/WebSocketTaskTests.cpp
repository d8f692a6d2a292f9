/*
 * Drives WebSocketTask against a local ScriptedWebSocketServer. It checks the upgrade request, the
 * order of sent messages, how an ended connection is reported, handshake and close deadlines on a
 * manual clock, certificate trust and TCP_NODELAY. A Recorder collects each handler call under its
 * mutex and lets the test thread block until the state it needs arrives. startTask connects a
 * Recorder's handlers to a new task and starts it. Tests read the recorded fields only while
 * holding the recorder's mutex, because the handlers write them from whichever thread calls them.
 */
#include "Platform/Core/WebSocketTask.h"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/beast/websocket/error.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Platform/Core/Task.h"
#include "Tests/Support/WebSocket/ScriptedWebSocketServer.h"
#include "Tests/Support/CertificateFileVariable.h"
#include "Tests/Support/TestCertificates.h"
#include "Tests/Support/ManualClock.h"
#include "Tests/Support/RunMain.h"

namespace pelk::core {
namespace {

using test::ScriptedWebSocketServer;
using Script = ScriptedWebSocketServer::Script;
using boost::system::error_code;

// Everything a task reported, with waits bounded by a guard (never a timing check).
class Recorder : public std::enable_shared_from_this<Recorder> {
 public:
  // Each handler captures a shared_ptr to the recorder, so the recorder lives as long as the task
  // keeps its handlers. This is why Recorder must be created with make_shared. The completion
  // handler also counts its calls, so a test can tell that completion was reported only once.
  WebSocketTaskHandlers handlers() {
    auto self = shared_from_this();
    return {
        [self](std::string protocol) { self->change([&] { self->opened = protocol; }); },
        [self](std::string data, bool binary) { self->change([&] { self->received.push_back({std::move(data), binary}); }); },
        [self](int code, std::string reason) { self->change([&] { self->closed = {code, std::move(reason)}; }); },
        [self](error_code error) { self->change([&] { self->failed = error; }); },
        [self](error_code error) {
          self->change([&] {
            ++self->completions;
            self->completed = error;
          });
        },
    };
  }

  void waitUntilCompleted() { wait([&] { return completed.has_value(); }); }
  // Waiting for an open or a message also stops on completion. A task that fails early then ends
  // the wait at once instead of running into the two-minute guard.
  void waitUntilOpened() { wait([&] { return opened.has_value() || completed.has_value(); }); }
  void waitUntilReceived(std::size_t count) { wait([&] { return received.size() >= count || completed.has_value(); }); }

  std::mutex mutex;
  std::optional<std::string> opened;
  std::vector<std::pair<std::string, bool>> received;
  std::optional<std::pair<int, std::string>> closed;
  std::optional<error_code> failed;
  std::optional<error_code> completed;
  int completions = 0;

 private:
  template <class F>
  void change(F f) {
    {
      std::lock_guard lock(mutex);
      f();
    }
    changed_.notify_all();
  }
  template <class P>
  void wait(P predicate) {
    std::unique_lock lock(mutex);
    // Two minutes is only a bound on a hang. wait_for re-checks the predicate under the lock, so a
    // change made before the wait began is not missed.
    ASSERT_TRUE(changed_.wait_for(lock, std::chrono::minutes(2), predicate)) << "the task reported nothing";
  }
  std::condition_variable changed_;
};

std::shared_ptr<WebSocketTask> startTask(const std::string& url, const std::shared_ptr<Recorder>& recorder,
                                         WebSocketTask::Options options = {}) {
  // The url always overrides whatever the caller's options held. Headers, protocols and clock pass
  // through as given.
  options.url = url;
  auto task = WebSocketTask::make(std::move(options), recorder->handlers());
  task->start();
  return task;
}

TEST(WebSocketTask, CarriesHeadersQueryAndProtocolsOnTheUpgrade) {
  struct Case {
    std::vector<std::string> protocols;
    std::optional<std::string> expectedProtocolField;
  };
  // No protocols must leave out the Sec-WebSocket-Protocol field entirely, and two protocols are
  // joined as "a, b".
  for (const Case& c : {Case{{}, std::nullopt}, Case{{"a", "b"}, "a, b"}}) {
    ScriptedWebSocketServer server(Script::echo);
    auto recorder = std::make_shared<Recorder>();
    WebSocketTask::Options options;
    options.headers = {{"apikey", "key-1"}, {"X-Client-Info", "realtime/1.0"}};
    options.protocols = c.protocols;
    auto task = startTask(server.url("/realtime/v1/websocket?apikey=key-1&vsn=1.0.0"), recorder, options);
    const auto upgrade = server.firstUpgrade();
    EXPECT_EQ(upgrade.target, "/realtime/v1/websocket?apikey=key-1&vsn=1.0.0");
    // The server stores field names in lowercase, as the "x-client-info" lookup shows for a field
    // sent as "X-Client-Info".
    EXPECT_EQ(upgrade.headers.at("apikey"), "key-1");
    EXPECT_EQ(upgrade.headers.at("x-client-info"), "realtime/1.0");
    if (c.expectedProtocolField) {
      EXPECT_EQ(upgrade.headers.at("sec-websocket-protocol"), *c.expectedProtocolField);
    } else {
      EXPECT_EQ(upgrade.headers.count("sec-websocket-protocol"), 0u);
    }
    // Aborting and waiting for completion ends the task before the server and recorder are
    // destroyed at the end of the iteration.
    task->abort();
    recorder->waitUntilCompleted();
  }
}

TEST(WebSocketTask, SendsTextsInTheOrderOfTheCalls) {
  ScriptedWebSocketServer server(Script::echo);
  auto recorder = std::make_shared<Recorder>();
  auto task = startTask(server.url("/"), recorder);
  // Queued before the upgrade has finished as well as after it.
  constexpr int count = 1000;
  // All 1000 sends are made right after start without waiting for the open, so the early ones are
  // queued before the upgrade completes.
  for (int i = 0; i < count; ++i) task->send(std::to_string(i));
  const auto seen = server.messages(count);
  ASSERT_EQ(seen.size(), std::size_t{count});
  for (int i = 0; i < count; ++i) ASSERT_EQ(seen[static_cast<std::size_t>(i)], std::to_string(i));
  recorder->waitUntilReceived(count);
  std::lock_guard lock(recorder->mutex);
  ASSERT_EQ(recorder->received.size(), std::size_t{count});
  // The echo comes back as text frames, so the binary flag is false.
  EXPECT_EQ(recorder->received.back(), std::make_pair(std::to_string(count - 1), false));
}

TEST(WebSocketTask, ReportsHowTheConnectionEnded) {
  struct Case {
    const char* name;
    Script script;
    std::optional<std::pair<int, std::string>> closed;
    bool failed;
  };
  const Case cases[] = {
      {"server closes with a code", Script::closeOnFirst, std::pair<int, std::string>{4000, "bye"}, false},
      {"connection dropped", Script::dropOnFirst, std::nullopt, true},
      {"message too big", Script::oversizeOnFirst, std::pair<int, std::string>{1009, "Message too big"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedWebSocketServer server(c.script);
    auto recorder = std::make_shared<Recorder>();
    auto task = startTask(server.url("/"), recorder);
    task->send("first");
    recorder->waitUntilCompleted();
    std::lock_guard lock(recorder->mutex);
    EXPECT_TRUE(recorder->opened.has_value());
    EXPECT_EQ(recorder->closed, c.closed);
    EXPECT_EQ(recorder->failed.has_value(), c.failed);
    // Completion carries no error in every case, even after a dropped connection. A drop is
    // reported through the separate failure handler.
    EXPECT_EQ(recorder->completed, error_code());
    EXPECT_EQ(recorder->completions, 1);
    if (c.script == Script::oversizeOnFirst) {
      // An oversized incoming message makes the client close the connection itself with 1009.
      EXPECT_EQ(server.clientCloseCode(), 1009);
    }
  }
}

TEST(WebSocketTask, ClosingWithACodeRunsTheCloseHandshake) {
  ScriptedWebSocketServer server(Script::echo);
  auto recorder = std::make_shared<Recorder>();
  auto task = startTask(server.url("/"), recorder);
  recorder->waitUntilOpened();
  // close sends the code and reason and waits for the server's reply before completing.
  task->close(4001, "done");
  recorder->waitUntilCompleted();
  EXPECT_EQ(server.clientCloseCode(), 4001);
  std::lock_guard lock(recorder->mutex);
  // The event carries the server's reply: Beast's server answers with the code alone.
  EXPECT_EQ(recorder->closed, (std::pair<int, std::string>{4001, ""}));
  EXPECT_FALSE(recorder->failed);
}

TEST(WebSocketTask, AbortingEndsWithoutACloseEvent) {
  ScriptedWebSocketServer server(Script::echo);
  auto recorder = std::make_shared<Recorder>();
  auto task = startTask(server.url("/"), recorder);
  recorder->waitUntilOpened();
  task->abort();
  recorder->waitUntilCompleted();
  std::lock_guard lock(recorder->mutex);
  // An abort reports neither a close event nor a failure, only a completion without an error.
  EXPECT_FALSE(recorder->closed);
  EXPECT_FALSE(recorder->failed);
  EXPECT_EQ(recorder->completed, error_code());
}

TEST(WebSocketTask, ARefusedUpgradeNeverOpens) {
  ScriptedWebSocketServer server(Script::refuse);
  auto recorder = std::make_shared<Recorder>();
  auto task = startTask(server.url("/"), recorder);
  recorder->waitUntilCompleted();
  std::lock_guard lock(recorder->mutex);
  EXPECT_FALSE(recorder->opened);
  // A refused upgrade never calls the open handler. It completes with Beast's upgrade_declined.
  EXPECT_EQ(*recorder->completed, boost::beast::websocket::error::upgrade_declined);
}

TEST(WebSocketTask, TheHandshakeEndsAtItsDeadlineOnTheClock) {
  ScriptedWebSocketServer server(Script::silent);
  auto clock = std::make_shared<test::ManualClock>();
  auto recorder = std::make_shared<Recorder>();
  WebSocketTask::Options options;
  options.clock = clock;
  auto task = startTask(server.url("/"), recorder, options);
  test::runMain([&]() -> awaitable<void> {
    while (clock->pendingSleeps() == 0) co_await yield();
    // 59 seconds is one short of the deadline, so the task must still be running. The next second
    // at 762 reaches the deadline and gives timed_out.
    co_await clock->advance(std::chrono::seconds(59));
  });
  {
    std::lock_guard lock(recorder->mutex);
    EXPECT_FALSE(recorder->completed) << "ended before its deadline";
  }
  test::runMain([&]() -> awaitable<void> { co_await clock->advance(std::chrono::seconds(1)); });
  recorder->waitUntilCompleted();
  std::lock_guard lock(recorder->mutex);
  EXPECT_FALSE(recorder->opened);
  EXPECT_EQ(*recorder->completed, boost::asio::error::timed_out);
}

TEST(WebSocketTask, AnUnansweredCloseDropsTheConnectionAtTheDeadline) {
  ScriptedWebSocketServer server(Script::mute);
  auto clock = std::make_shared<test::ManualClock>();
  auto recorder = std::make_shared<Recorder>();
  WebSocketTask::Options options;
  options.clock = clock;
  auto task = startTask(server.url("/"), recorder, options);
  recorder->waitUntilOpened();
  task->close(4000, "bye");
  test::runMain([&]() -> awaitable<void> {
    while (clock->pendingSleeps() == 0) co_await yield();
    // The mute server never answers the close, so only the close deadline ends the connection. No
    // close event is reported, and completion still carries no error.
    co_await clock->advance(WebSocketTask::defaultHandshakeTimeout);
  });
  recorder->waitUntilCompleted();
  std::lock_guard lock(recorder->mutex);
  EXPECT_FALSE(recorder->closed);
  EXPECT_EQ(recorder->completed, error_code());
}

// Whether this process's TCP socket connected to 127.0.0.1:`port` has Nagle's algorithm off;
// nothing when no socket is connected there. The task keeps its socket to itself, so the
// descriptors of the process are looked through: the server's own sockets have no peer on its
// port, leaving the client's.
std::optional<bool> noDelayOfSocketConnectedTo(std::uint16_t port) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    int descriptor = 0;
    try {
      // Entries in /proc/self/fd that are not numbers are skipped.
      descriptor = std::stoi(entry.path().filename().string());
    } catch (const std::exception&) {
      continue;
    }
    sockaddr_in peer{};
    socklen_t peerSize = sizeof peer;
    // getpeername fails on descriptors that are not connected sockets, so files and listening
    // sockets are skipped here.
    if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0) continue;
    if (peer.sin_family != AF_INET || ntohs(peer.sin_port) != port) continue;
    int noDelay = 0;
    socklen_t noDelaySize = sizeof noDelay;
    if (::getsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &noDelay, &noDelaySize) != 0) continue;
    // The first connected IPv4 socket whose peer port matches decides the result.
    return noDelay != 0;
  }
  return std::nullopt;
}

std::uint16_t portOf(const ScriptedWebSocketServer& server) {
  const auto url = server.url("");
  return static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
}

// Points OpenSSL's default store at one file for the life of the object.
class TrustedAuthorityFile {
 public:
  explicit TrustedAuthorityFile(const std::string& pem)
      : path_(std::filesystem::temp_directory_path() / ("pelk-test-ca-" + std::to_string(::getpid()) + ".pem")) {
    // The temporary ofstream flushes and closes at the end of the statement, so the file is
    // complete before the variable points at it.
    std::ofstream(path_) << pem;
    variable_.emplace(path_.string());
  }
  ~TrustedAuthorityFile() {
    // The variable is released before the file it names is removed.
    variable_.reset();
    std::filesystem::remove(path_);
  }

 private:
  std::filesystem::path path_;
  std::optional<test::CertificateFileVariable> variable_;
};

TEST(WebSocketTask, SecureConnectionsTrustOnlyVerifiedCertificates) {
  const auto& certificates = test::TestCertificates::shared();
  struct Case {
    const char* name;
    std::string chain;
    std::string key;
    bool trustAuthority;
    bool opens;
  };
  // The self-signed chain must fail even with the test authority trusted. The server chain opens
  // only when its authority is trusted.
  const Case cases[] = {
      {"self-signed", certificates.selfSignedChain, certificates.selfSignedKey, true, false},
      {"unknown authority", certificates.serverChain, certificates.serverKey, false, false},
      {"trusted authority", certificates.serverChain, certificates.serverKey, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<TrustedAuthorityFile> trust;
    // trust is declared before the server and the task, so it is set up before they connect and
    // destroyed after they are.
    if (c.trustAuthority) trust.emplace(certificates.authority);
    ScriptedWebSocketServer server(Script::echo, ScriptedWebSocketServer::TLS{c.chain, c.key});
    auto recorder = std::make_shared<Recorder>();
    auto task = startTask(server.url("/secure"), recorder);
    task->send("over tls");
    // waitUntilReceived also returns on completion, so the failing cases stop here without a
    // message.
    recorder->waitUntilReceived(1);
    {
      std::lock_guard lock(recorder->mutex);
      EXPECT_EQ(recorder->opened.has_value(), c.opens);
      if (c.opens) {
        ASSERT_EQ(recorder->received.size(), 1u);
        EXPECT_EQ(recorder->received[0].first, "over tls");
      } else {
        // A failed secure connection completes with a nonzero error code.
        EXPECT_TRUE(recorder->completed && *recorder->completed);
      }
    }
    task->abort();
    recorder->waitUntilCompleted();
  }
}

// Small frames that each wait for an answer leave at once, on ws as on wss, rather than behind
// Nagle's wait for the previous frame's acknowledgement.
TEST(WebSocketTask, SendsWithoutNaglesDelay) {
  const auto& certificates = test::TestCertificates::shared();
  for (const bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "wss" : "ws");
    std::optional<TrustedAuthorityFile> trust;
    std::optional<ScriptedWebSocketServer::TLS> tls;
    if (secure) {
      trust.emplace(certificates.authority);
      tls = ScriptedWebSocketServer::TLS{certificates.serverChain, certificates.serverKey};
    }
    ScriptedWebSocketServer server(Script::echo, tls);
    auto recorder = std::make_shared<Recorder>();
    auto task = startTask(server.url("/"), recorder);
    recorder->waitUntilOpened();
    {
      std::lock_guard lock(recorder->mutex);
      ASSERT_TRUE(recorder->opened.has_value());
    }
    // The expected value means a client socket was found and has TCP_NODELAY on. A missing value
    // would mean no socket connected to the server's port.
    EXPECT_EQ(noDelayOfSocketConnectedTo(portOf(server)), std::optional<bool>(true));
    task->abort();
    recorder->waitUntilCompleted();
  }
}

}  // namespace
}  // namespace pelk::core
