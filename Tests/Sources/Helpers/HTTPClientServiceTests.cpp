// The HTTP client with its default fetch against real peers on 127.0.0.1: the fake service, a
// closed port and a server that does not speak HTTP. Retry waits run on the test clock.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Core/CancellationError.h"
#include "Platform/Core/GlobalExecutor.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"
#include "Platform/Core/URLError.h"
#include "Sources/Helpers/HTTPClient.h"
#include "Sources/Helpers/LoggerInterceptor.h"
#include "Sources/Helpers/RetryRequestInterceptor.h"
#include "Tests/Sources/Helpers/RecordingLogger.h"
#include "Tests/Fakes/FakeService.h"
#include "Tests/Support/ManualClock.h"
#include "Tests/Support/RunMain.h"

namespace pelk::helpers {
namespace {

using namespace std::chrono_literals;
using fakes::ScriptedReply;
using Method = HTTPRequest::Method;
using ::testing::ElementsAre;
using ::testing::SizeIs;

// Polls by yielding to the executor until the condition holds. It never sleeps on the clock, so it
// depends on other tasks on the same executor making progress.
core::awaitable<void> waitUntil(const std::function<bool()>& condition) {
  while (!condition()) co_await core::yield();
}

// A listener on 127.0.0.1 that answers every connection with the bytes it is given (by default
// bytes that are not an HTTP reply) and then closes it, with a reset when `reset` is set.
class NotHTTPServer {
 public:
  // Binds port 0 on the loopback address so the system picks a free port, which getsockname then
  // reads back into port_. Any failing step throws before the thread starts.
  explicit NotHTTPServer(std::string reply = "SSH-2.0-OpenSSH_9.2\r\n", bool reset = false) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen");
    }
    port_ = ntohs(address.sin_port);
    // The thread takes the descriptor by value and serves one connection at a time until accept
    // fails.
    thread_ = std::thread([fd = listener_, reply = std::move(reply), reset] {
      for (;;) {
        const int connection = ::accept(fd, nullptr, nullptr);
        if (connection < 0) return;  // shut down
        std::string received;
        char buffer[4096];
        // Reads until the blank line that ends the request head, or until the peer closes or a
        // read fails. The reply goes out only after that, and reading stops there.
        while (received.find("\r\n\r\n") == std::string::npos) {
          const ssize_t n = ::read(connection, buffer, sizeof buffer);
          if (n <= 0) break;
          received.append(buffer, static_cast<std::size_t>(n));
        }
        (void)!::write(connection, reply.data(), reply.size());
        if (reset) {
          // SO_LINGER switched on with a zero timeout makes close send a reset instead of an
          // orderly close, which is how the reset-mid-body case cuts its connection.
          const linger abort{1, 0};
          ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        }
        ::close(connection);
      }
    });
  }
  // Shutting the listener down makes the blocked accept fail, so the thread returns and join can
  // finish. The descriptor is closed only once the thread no longer uses it.
  ~NotHTTPServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

class HTTPClientServiceTest : public ::testing::Test {
 protected:
  fakes::FakeService service;
  std::shared_ptr<test::ManualClock> clock = std::make_shared<test::ManualClock>();
  // Retry waits sleep on this manual clock, which send below advances by hand.
  test::SharedClockOverride clockOverride{clock};
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();

  HTTPRequest request(const std::string& path, Method method = Method::get(),
                      std::optional<std::string> body = std::nullopt) {
    // The dereference relies on make accepting the fake service's URL with the path appended.
    return *HTTPRequest::make(service.webAppURL() + path, std::move(method), {}, {}, std::move(body));
  }

  // Sends `sent` as a task and, while it runs, lets each retry wait pass on the test clock;
  // records the waits.
  HTTPResponse send(HTTPClient& client, HTTPRequest sent) {
    return test::runMain([&]() -> core::awaitable<HTTPResponse> {
      // The send runs as its own task on the main executor, so this coroutine can watch it and
      // move the clock between attempts.
      auto task = core::spawn(core::mainExecutor(), [&client, sent]() -> core::awaitable<HTTPResponse> {
        auto pending = client.send(sent);
        co_return co_await std::move(pending);
      });
      for (;;) {
        // Resumes when the task has ended or exactly one sleep is pending on the clock, which here
        // is the retry wait.
        co_await waitUntil([&] { return task.isFinished() || clock->pendingSleeps() == 1; });
        if (task.isFinished()) break;
        // Second by second until the next attempt starts.
        const int started = *attempts;
        std::chrono::seconds waited{0};
        // Each pass advances one second and then waits until a new attempt starts, the task ends,
        // or a sleep is pending again. The seconds counted before attempts changes become one
        // entry in waits, so a 1.5s wait would be recorded as 2s.
        while (*attempts == started && !task.isFinished()) {
          co_await clock->advance(1s);
          ++waited;
          co_await waitUntil([&] { return *attempts != started || task.isFinished() || clock->pendingSleeps() == 1; });
        }
        waits.push_back(waited);
      }
      // Awaiting the task's value returns the response or rethrows the send's error, which is how
      // a URLError reaches the transport-failure test.
      auto value = task.value();
      co_return co_await std::move(value);
    });
  }
  std::vector<std::chrono::seconds> waits;

  // The default fetch, counting the attempts that start.
  std::shared_ptr<std::atomic<int>> attempts = std::make_shared<std::atomic<int>>(0);
  HTTPClient::Fetch fetch() const {
    // Wraps the default fetch, so the real transport is used, and counts each attempt before it
    // starts.
    return [attempts = attempts](core::URLRequest sent) {
      ++*attempts;
      return HTTPClient::defaultFetch()(std::move(sent));
    };
  }
};

TEST_F(HTTPClientServiceTest, SendsTheBuiltRequestAndReadsTheReply) {
  service.scriptNextReply("POST", "/api/broadcast",
                          ScriptedReply{202, {{"X-Reply", "1"}, {"X-Reply", "2"}}, R"({"sent":true})"});
  HTTPClient client(fetch(), {});
  HTTPRequest sent = request("/api/broadcast", Method::post(), R"({"messages":[]})");
  sent.query = {{"a b", "x&y"}};
  sent.headers.setValue(*http_types::HTTPField::Name::make("apikey"), "key");
  const HTTPResponse response = send(client, sent);

  const auto requests = service.requests("POST", "/api/broadcast");
  ASSERT_THAT(requests, SizeIs(1));
  // The space and ampersand in the query item are percent-encoded in the target the service
  // received.
  EXPECT_EQ(requests[0].target, "/api/broadcast?a%20b=x%26y");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].header("apikey"), "key");
  EXPECT_EQ(requests[0].body, R"({"messages":[]})");
  EXPECT_EQ(response.statusCode, 202);
  EXPECT_EQ(response.data, R"({"sent":true})");
  // The two X-Reply fields come back joined as "1, 2" under a lowercase lookup.
  EXPECT_EQ(response.headers.value(*http_types::HTTPField::Name::make("x-reply")), "1, 2");
  using Flags = std::map<std::string, bool>;
  EXPECT_EQ(response.decoded<Flags>(), (Flags{{"sent", true}}));
}

TEST_F(HTTPClientServiceTest, RetriedGetIsLoggedOnceWithOneRequestID) {
  service.scriptNextReply("GET", "/api/status", ScriptedReply::text(503, "busy"));
  service.scriptNextReply("GET", "/api/status", ScriptedReply::text(503, "busy"));
  service.scriptNextReply("GET", "/api/status", ScriptedReply::json(200, R"({"b":1,"a":2})"));
  // The logger is first in the chain, so it sees the request once and only the final response.
  // That is why three attempts produce two records sharing one requestID.
  HTTPClient client(fetch(), {std::make_shared<LoggerInterceptor>(logger),
                                                 std::make_shared<RetryRequestInterceptor>(3, 2)});
  const HTTPResponse response = send(client, request("/api/status"));

  EXPECT_EQ(response.statusCode, 200);
  EXPECT_THAT(service.requests("GET", "/api/status"), SizeIs(3));
  // The two waits between the three attempts grow from 1s to 2s.
  EXPECT_THAT(waits, ElementsAre(1s, 2s));
  const auto records = logger->records();
  ASSERT_THAT(records, SizeIs(2));
  EXPECT_EQ(records[0].message, "Request: GET " + service.webAppURL() + "/api/status\nBody: <none>");
  // The logged body is the JSON reprinted with sorted keys and indentation. Content-Length 13 is
  // the size of the raw reply body {"b":1,"a":2}.
  EXPECT_EQ(records[1].message, "Response: Status code: 200 Content-Length: 13\nBody: {\n  \"a\": 2,\n  \"b\": 1\n}");
  EXPECT_EQ(records[0].additionalContext.at("requestID"), records[1].additionalContext.at("requestID"));
}

TEST_F(HTTPClientServiceTest, PostIsNeverRetried) {
  service.scriptNextReply("POST", "/api/broadcast", ScriptedReply::text(503, "busy"));
  HTTPClient client(fetch(), {std::make_shared<RetryRequestInterceptor>(3, 2)});
  // The 503 comes back as a response, not as an error.
  EXPECT_EQ(send(client, request("/api/broadcast", Method::post(), "{}")).statusCode, 503);
  EXPECT_THAT(service.requests("POST", "/api/broadcast"), SizeIs(1));
  EXPECT_THAT(waits, ElementsAre());
}

TEST_F(HTTPClientServiceTest, TransportFailuresAreRetryableURLErrors) {
  struct Case {
    const char* name;
    std::string url;
    core::URLError::Code code;
  };
  std::string closedPort;
  {
    // Once the fake service is destroyed at the end of the block, closedPort points at a port it
    // no longer serves.
    fakes::FakeService gone;
    closedPort = gone.webAppURL() + "/";
  }
  NotHTTPServer notHTTP;
  // A body shorter than its Content-Length, a connection reset mid-body, a NUL in a field.
  NotHTTPServer shortBody("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
  NotHTTPServer resetMidBody("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(5000, 'x'), true);
  // The length 48 is the whole literal up to its terminator. Without it, the string would stop at
  // the embedded NUL.
  NotHTTPServer nulInField(std::string("HTTP/1.1 200 OK\r\nX-A: a\0b\r\nContent-Length: 0\r\n\r\n", 48));
  const std::vector<Case> cases = {
      {"connection refused", closedPort, core::URLError::Code::cannotConnectToHost},
      {"not an HTTP reply", notHTTP.url(), core::URLError::Code::badServerResponse},
      {"body shorter than announced", shortBody.url(), core::URLError::Code::networkConnectionLost},
      {"reset mid-body", resetMidBody.url(), core::URLError::Code::networkConnectionLost},
      {"NUL in a field", nulInField.url(), core::URLError::Code::badServerResponse},
  };
  for (const Case& c : cases) {
    // waits is cleared for each case because the fixture keeps one list across sends.
    waits.clear();
    // Two attempts: the first failure is retryable, so one wait comes between them.
    HTTPClient client(fetch(), {std::make_shared<RetryRequestInterceptor>(2, 2)});
    try {
      send(client, *HTTPRequest::make(c.url, Method::get()));
      ADD_FAILURE() << c.name << ": no error";
    } catch (const core::URLError& error) {
      EXPECT_EQ(error.code(), c.code) << c.name << ": " << error.what();
    }
    EXPECT_THAT(waits, ElementsAre(1s)) << c.name;
  }
}

// Cancelling a send while its transfer runs ends it with the cancellation: no further attempt,
// no wait, and the failure logged like any other.
TEST_F(HTTPClientServiceTest, CancellingDuringTheTransferEndsTheSendWithoutAnotherAttempt) {
  // The route gets a stalled reply, and the cancel below comes only after waitForStalled(1)
  // resolves, so the transfer is under way when the cancel lands.
  service.scriptNextReply("GET", "/slow", ScriptedReply::stalled());
  HTTPClient client(fetch(), {std::make_shared<LoggerInterceptor>(logger), std::make_shared<RetryRequestInterceptor>(3, 2)});
  const HTTPRequest sent = request("/slow");
  bool cancelled = false;
  test::runMain([&]() -> core::awaitable<void> {
    auto task = core::spawn(core::mainExecutor(), [&client, sent]() -> core::awaitable<HTTPResponse> {
      auto pending = client.send(sent);
      co_return co_await std::move(pending);
    });
    auto held = service.waitForStalled(1);
    co_await std::move(held);
    task.cancel();
    try {
      auto value = task.value();
      co_await std::move(value);
    } catch (const core::CancellationError&) {
      cancelled = true;
    }
  });
  EXPECT_TRUE(cancelled);
  // One attempt and no pending sleep show that the retry interceptor neither repeated the request
  // nor started a wait after the cancellation.
  EXPECT_EQ(*attempts, 1);
  EXPECT_EQ(clock->pendingSleeps(), 0u);
  const auto records = logger->records();
  ASSERT_THAT(records, SizeIs(2));
  EXPECT_EQ(records[1].level, LibraryLogLevel::error);
  EXPECT_THAT(records[1].message, ::testing::StartsWith("Response: Failure "));
  service.releaseStalled();
}

// One client, one logging and one retrying interceptor, several sends at once on the pool's
// threads: each keeps its own attempt count and its own request id. (Waits below one second are
// no waits, so the repeats go out at once.)
TEST_F(HTTPClientServiceTest, ConcurrentSendsShareTheInterceptorsButNotTheirState) {
  constexpr int sends = 6;
  // setReply answers every request to this route, so each attempt of every send gets a 503.
  service.setReply("GET", "/busy", ScriptedReply::text(503, "busy"));
  auto client = std::make_shared<HTTPClient>(
      fetch(), HTTPClient::Interceptors{std::make_shared<LoggerInterceptor>(logger),
                                        std::make_shared<RetryRequestInterceptor>(3, 2, 0.1)});
  const HTTPRequest sent = request("/busy");
  const std::vector<std::int64_t> statuses = test::runMain([&]() -> core::awaitable<std::vector<std::int64_t>> {
    std::vector<core::Task<HTTPResponse>> tasks;
    for (int i = 0; i < sends; ++i) {
      // Each task copies the shared_ptr, so the client stays alive for every send on the global
      // executor's threads.
      tasks.push_back(core::spawn(core::globalExecutor(), [client, sent]() -> core::awaitable<HTTPResponse> {
        auto pending = client->send(sent);
        co_return co_await std::move(pending);
      }));
    }
    std::vector<std::int64_t> out;
    // Tasks are awaited in spawn order, but all of them were started before the first await, so
    // they still run at the same time.
    for (auto& task : tasks) {
      auto value = task.value();
      const HTTPResponse response = co_await std::move(value);
      out.push_back(response.statusCode);
    }
    co_return out;
  });
  EXPECT_EQ(statuses, std::vector<std::int64_t>(sends, 503));
  // Six sends of three attempts each make 18 requests.
  EXPECT_THAT(service.requests("GET", "/busy"), SizeIs(3 * sends));
  std::map<std::string, int> linesPerID;
  for (const auto& record : logger->records()) {
    // Lines are grouped by requestID. Six ids with two lines each show that each send logged one
    // request and one response under an id of its own, retries included.
    ++linesPerID[record.additionalContext.at("requestID").stringValue().value_or("")];
  }
  EXPECT_EQ(linesPerID.size(), static_cast<std::size_t>(sends));
  for (const auto& [id, lines] : linesPerID) EXPECT_EQ(lines, 2) << id;
}

}  // namespace
}  // namespace pelk::helpers
