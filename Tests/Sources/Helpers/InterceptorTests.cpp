// The logging and retrying interceptors around a scripted rest of the chain, with the retry
// waits on the test clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Core/CancellationError.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"
#include "Platform/Core/URLError.h"
#include "Sources/Helpers/LoggerInterceptor.h"
#include "Sources/Helpers/RetryRequestInterceptor.h"
#include "Sources/Helpers/WithLoggerContext.h"
#include "Tests/Sources/Helpers/AnyJSONPrinting.h"
#include "Tests/Sources/Helpers/RecordingLogger.h"
#include "Tests/Support/ManualClock.h"
#include "Tests/Support/RunMain.h"

namespace pelk::helpers {
namespace {

using namespace std::chrono_literals;
using Code = core::URLError::Code;
using Method = HTTPRequest::Method;
using ::testing::ElementsAre;

// Every request goes to the same percent-encoded URL, so the logger tests can expect "a b" and the
// decoded "é" bytes on the request line; only the method and the optional body vary.
HTTPRequest request(Method method = Method::get(), std::optional<std::string> body = std::nullopt) {
  return *HTTPRequest::make("https://example.com/a%20b?q=%C3%A9", std::move(method), {}, {}, std::move(body));
}

// The status and headers sit in a shared URLResponse next to the body; with no headers given, the
// logger reports the length as -1.
HTTPResponse reply(std::int64_t status, std::string body = "", core::HeaderFields headers = {}) {
  auto response = std::make_shared<core::URLResponse>();
  response->statusCode = status;
  response->headers = std::move(headers);
  return HTTPResponse(std::move(body), std::move(response));
}

// The rest of the chain: answers each call with the next scripted outcome (a status or an
// error) and counts the calls.
struct ScriptedNext {
  // Kept behind a shared_ptr so the closures made by next() and the test's calls() see one queue
  // and one counter; assigning a fresh ScriptedNext gives later closures a new State.
  struct State {
    std::mutex mutex;
    // Each entry either returns a reply or throws; the last entry is never removed, so it answers
    // every later call, e.g. a lone answer(503) makes every attempt a 503.
    std::deque<std::function<HTTPResponse()>> outcomes;
    int calls = 0;
  };
  std::shared_ptr<State> state = std::make_shared<State>();

  // Only appends; the tests script every outcome before the send starts.
  void answer(std::int64_t status) {
    state->outcomes.push_back([status] { return reply(status); });
  }
  template <class Error>
  void fail(Error error) {
    // Throws a copy of the given type, so the interceptor sees a URLError, runtime_error or
    // CancellationError exactly as scripted.
    state->outcomes.push_back([error]() -> HTTPResponse { throw error; });
  }
  int calls() const { return state->calls; }

  // Captures the shared state, not this, so a closure stays valid while the test reassigns its
  // ScriptedNext.
  HTTPClientInterceptor::Next next() const {
    return [state = state](HTTPRequest) -> core::awaitable<HTTPResponse> {
      std::function<HTTPResponse()> outcome;
      {
        std::lock_guard lock(state->mutex);
        ++state->calls;
        // front() needs at least one scripted outcome, so every test scripts one before sending.
        outcome = state->outcomes.front();
        if (state->outcomes.size() > 1) state->outcomes.pop_front();
      }
      // Run outside the lock, so a throwing outcome becomes the awaitable's exception without the
      // mutex held.
      co_return outcome();
    };
  }
};

// Runs the intercept as a Task on the main executor, so a test can poll isFinished, cancel it and
// await its value; everything is captured by value to outlive the caller's frame.
core::Task<HTTPResponse> start(std::shared_ptr<const HTTPClientInterceptor> interceptor, HTTPRequest sent,
                               HTTPClientInterceptor::Next next) {
  return core::spawn(core::mainExecutor(), [interceptor, sent, next]() -> core::awaitable<HTTPResponse> {
    auto pending = interceptor->intercept(sent, next);
    co_return co_await std::move(pending);
  });
}

// Lets the main executor run until `condition` holds (runMain's guard ends a hang).
core::awaitable<void> waitUntil(const std::function<bool()>& condition) {
  while (!condition()) co_await core::yield();
}

// The manual clock stands in for the shared clock while the test lives, so the interceptor's waits
// pass only when the test advances it.
class RetryTest : public ::testing::Test {
 protected:
  std::shared_ptr<test::ManualClock> clock = std::make_shared<test::ManualClock>();
  // Declared after clock, so the override is built from a clock that already exists.
  test::SharedClockOverride clockOverride{clock};
  ScriptedNext next;

  // Runs one intercepted send to its end, advancing the clock through every wait; returns the
  // outcome's status (or rethrows) and records the waits in `waits`.
  HTTPResponse runToEnd(const RetryRequestInterceptor& interceptor, HTTPRequest sent = request()) {
    // start takes a shared_ptr, so the interceptor under test is copied into one.
    auto shared = std::make_shared<RetryRequestInterceptor>(interceptor);
    return test::runMain([&]() -> core::awaitable<HTTPResponse> {
      auto task = start(shared, sent, next.next());
      while (!task.isFinished()) {
        // One pending sleep means an attempt has ended and the interceptor is waiting before the
        // next.
        co_await waitUntil([&] { return task.isFinished() || clock->pendingSleeps() == 1; });
        if (task.isFinished()) break;
        // Second by second until the next attempt goes out (or the send ends).
        const int calls = next.calls();
        // Counts whole seconds advanced until the next call goes out; a 2 s wait lets the attempt
        // fire after the second advance and records 2s.
        std::chrono::seconds waited{0};
        while (next.calls() == calls && !task.isFinished()) {
          co_await clock->advance(1s);
          ++waited;
          // After each second, lets the interceptor react; if it is still asleep the loop advances
          // again.
          co_await waitUntil([&] { return next.calls() != calls || task.isFinished() || clock->pendingSleeps() == 1; });
        }
        waits.push_back(waited);
      }
      // Awaiting the value returns the last reply or rethrows the send's error to the caller of
      // runToEnd.
      auto value = task.value();
      co_return co_await std::move(value);
    });
  }
  std::vector<std::chrono::seconds> waits;
};

TEST_F(RetryTest, RetryableStatusesAreRepeatedAfterGrowingWholeSecondWaits) {
  next.answer(503);
  next.answer(503);
  next.answer(200);
  // The first argument is the number of attempts; with the default scale 0.5 the n-th wait is
  // trunc(2^n × 0.5), giving 1 s and then 2 s.
  EXPECT_EQ(runToEnd(RetryRequestInterceptor(3, 2)).statusCode, 200);
  EXPECT_EQ(next.calls(), 3);
  EXPECT_THAT(waits, ElementsAre(1s, 2s));
}

TEST_F(RetryTest, TheLastRetryableStatusIsReturnedAsAReply) {
  next.answer(503);
  // All four attempts answer 503, and the last one comes back as a reply, not an error.
  EXPECT_EQ(runToEnd(RetryRequestInterceptor(4, 3, 0.7)).statusCode, 503);
  EXPECT_EQ(next.calls(), 4);
  // trunc(3^n × 0.7): 2.1, 6.3, 18.9.
  EXPECT_THAT(waits, ElementsAre(2s, 6s, 18s));
}

TEST_F(RetryTest, WaitsBelowOneSecondAreNoWaitsAtAll) {
  next.answer(500);
  // trunc(2 × 0.1) and trunc(4 × 0.1) are both 0, so both retries go out with no sleep and the
  // manual clock stays at zero.
  EXPECT_EQ(runToEnd(RetryRequestInterceptor(3, 2, 0.1)).statusCode, 500);
  EXPECT_EQ(next.calls(), 3);
  EXPECT_EQ(clock->now(), core::Duration(0));
}

TEST_F(RetryTest, WhatIsRepeatedAndWhatIsFinal) {
  struct Case {
    const char* name;
    Method method;
    std::function<void(ScriptedNext&)> script;
    std::int64_t retryLimit;
    int expectedCalls;
  };
  // Only DELETE, GET, HEAD, OPTIONS, PUT and TRACE are repeated, so POST and PATCH end after one
  // call even on a 503 or a time-out. Limits of 1 or below still send once.
  const std::vector<Case> cases = {
      {"POST never", Method::post(), [](ScriptedNext& n) { n.answer(503); }, 5, 1},
      {"PATCH never", Method::patch(), [](ScriptedNext& n) { n.fail(core::URLError(Code::timedOut, "t")); }, 5, 1},
      {"PUT after a time-out", Method::put(),
       [](ScriptedNext& n) {
         n.fail(core::URLError(Code::timedOut, "t"));
         n.answer(200);
       },
       5, 2},
      {"each default status", Method::delete_(),
       [](ScriptedNext& n) {
         // Each default retryable status is retried once before the 200; a limit of 10 leaves room
         // for all six calls.
         for (int status : {408, 500, 502, 503, 504}) n.answer(status);
         n.answer(200);
       },
       10, 6},
      {"2xx is final", Method::get(), [](ScriptedNext& n) { n.answer(204); }, 5, 1},
      {"404 is final", Method::get(), [](ScriptedNext& n) { n.answer(404); }, 5, 1},
      {"a refused connection", Method::head(),
       [](ScriptedNext& n) {
         n.fail(core::URLError(Code::cannotConnectToHost, "c"));
         n.answer(200);
       },
       5, 2},
      {"an unreadable reply", Method::options(),
       [](ScriptedNext& n) {
         n.fail(core::URLError(Code::badServerResponse, "b"));
         n.answer(200);
       },
       5, 2},
      {"a bad URL is final", Method::get(), [](ScriptedNext& n) { n.fail(core::URLError(Code::badURL, "u")); }, 5, 1},
      {"not a transport error", Method::get(), [](ScriptedNext& n) { n.fail(std::runtime_error("decoding")); }, 5, 1},
      {"a cancellation", Method::get(), [](ScriptedNext& n) { n.fail(core::CancellationError()); }, 5, 1},
      {"limit 1", Method::get(), [](ScriptedNext& n) { n.answer(503); }, 1, 1},
      {"limit 0", Method::get(), [](ScriptedNext& n) { n.answer(503); }, 0, 1},
      {"limit -3", Method::get(), [](ScriptedNext& n) { n.answer(503); }, -3, 1},
  };
  for (const Case& c : cases) {
    // A fresh ScriptedNext gives this case its own queue and counter.
    next = ScriptedNext();
    waits.clear();
    c.script(next);
    // Cases that end in an error rethrow through runToEnd; only the counts matter here.
    try {
      runToEnd(RetryRequestInterceptor(c.retryLimit, 2), request(c.method));
    } catch (...) {
    }
    EXPECT_EQ(next.calls(), c.expectedCalls) << c.name;
    // Each retry is preceded by exactly one recorded wait, so there is one wait fewer than calls.
    EXPECT_EQ(static_cast<int>(waits.size()), c.expectedCalls - 1) << c.name;
  }
}

TEST_F(RetryTest, TheLastErrorIsThrownAsItIs) {
  // This single outcome repeats, so both attempts lose the connection.
  next.fail(core::URLError(Code::networkConnectionLost, "lost"));
  try {
    runToEnd(RetryRequestInterceptor(2, 2));
    FAIL() << "no error";
  } catch (const core::URLError& error) {
    // The URLError of the last attempt comes out with its own code, not wrapped.
    EXPECT_EQ(error.code(), Code::networkConnectionLost);
  }
  EXPECT_EQ(next.calls(), 2);
}

TEST_F(RetryTest, CancellingDuringAWaitReturnsTheLastOutcomeAtOnce) {
  next.answer(503);
  auto interceptor = std::make_shared<RetryRequestInterceptor>(5, 2);
  const HTTPResponse response = test::runMain([&]() -> core::awaitable<HTTPResponse> {
    auto task = start(interceptor, request(), next.next());
    // The first attempt has answered 503 and the wait before the second has begun.
    co_await waitUntil([&] { return clock->pendingSleeps() == 1; });
    task.cancel();
    auto value = task.value();
    co_return co_await std::move(value);
  });
  // The cancelled send ends with the first attempt's 503 at once: no second call, and the clock
  // never moves.
  EXPECT_EQ(response.statusCode, 503);
  EXPECT_EQ(next.calls(), 1);
  EXPECT_EQ(clock->now(), core::Duration(0));
}

// Without a wait between attempts (0.2 s is none), a cancellation that came while an attempt ran
// still ends the send with that attempt's outcome.
TEST_F(RetryTest, CancellingDuringAnAttemptWithoutAWaitReturnsItsOutcome) {
  // Held in shared_ptrs so the chain's coroutine frame and the test share them.
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto release = std::make_shared<std::atomic<bool>>(false);
  // Yields until released, so the attempt is still running when the cancellation arrives.
  const HTTPClientInterceptor::Next slow = [calls, release](HTTPRequest) -> core::awaitable<HTTPResponse> {
    ++*calls;
    while (!*release) co_await core::yield();
    co_return reply(503);
  };
  auto interceptor = std::make_shared<RetryRequestInterceptor>(5, 2, 0.1);
  const HTTPResponse response = test::runMain([&]() -> core::awaitable<HTTPResponse> {
    auto task = start(interceptor, request(), slow);
    // Cancels once the first attempt has started, then lets it finish; even with no wait to cut
    // short, no second attempt follows.
    co_await waitUntil([&] { return *calls == 1; });
    task.cancel();
    *release = true;
    auto value = task.value();
    co_return co_await std::move(value);
  });
  EXPECT_EQ(response.statusCode, 503);
  EXPECT_EQ(*calls, 1);
}

TEST(RetryRequestInterceptor, RefusesParametersWhoseWaitsNoClockCanHold) {
  struct Case {
    std::int64_t retryLimit;
    std::uint64_t base;
    double scale;
    bool accepted;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  // The largest wait has exponent retryLimit − 1: 34 attempts give 2^33 s ≈ 8.6e18 ns, under the
  // signed 64-bit limit of about 9.2e18, while 2^34 s is over it. With scale −0.2 and base 2 the
  // waits are −0.4 and −0.8, which truncate to 0; with −0.3 the second wait, −1.2, truncates to −1
  // and is refused.
  const std::vector<Case> cases = {
      {3, 0, 0.5, false},
      {3, 1, 0.5, false},
      {1, 1, 0.5, false},  // the base rule holds even without retries
      {3, 2, 0.5, true},
      {1, 2, nan, true},  // a single attempt never waits
      {34, 2, 1, true},   // 2^33 s: fits signed 64-bit nanoseconds
      {35, 2, 1, false},  // 2^34 s does not
      {64, 2, 0.5, false},
      {3, 2, nan, false},
      {3, 2, infinity, false},
      {3, 2, -0.2, true},  // waits above -1 second are no waits
      {3, 2, -0.3, false},
      {std::numeric_limits<std::int64_t>::max(), 2, 0, false},
      {2, std::numeric_limits<std::uint64_t>::max(), 0.5, false},
  };
  for (const Case& c : cases) {
    if (c.accepted) {
      EXPECT_NO_THROW(RetryRequestInterceptor(c.retryLimit, c.base, c.scale))
          << c.retryLimit << " " << c.base << " " << c.scale;
    } else {
      EXPECT_THROW(RetryRequestInterceptor(c.retryLimit, c.base, c.scale), std::invalid_argument)
          << c.retryLimit << " " << c.base << " " << c.scale;
    }
  }
}

// Pins the defaults: six methods, five statuses, 18 URL error codes without cancelled, badURL or
// other, and a scale of 0.5.
TEST(RetryRequestInterceptor, DefaultSets) {
  const auto& methods = RetryRequestInterceptor::defaultRetryableHTTPMethods();
  EXPECT_EQ(methods, (RetryRequestInterceptor::Methods{Method::delete_(), Method::get(), Method::head(),
                                                       Method::options(), Method::put(), Method::trace()}));
  EXPECT_EQ(RetryRequestInterceptor::defaultRetryableHTTPStatusCodes(),
            (RetryRequestInterceptor::StatusCodes{408, 500, 502, 503, 504}));
  const auto& codes = RetryRequestInterceptor::defaultRetryableURLErrorCodes();
  EXPECT_EQ(codes.size(), 18u);
  for (Code final : {Code::cancelled, Code::badURL, Code::other}) EXPECT_FALSE(codes.contains(final));
  const RetryRequestInterceptor defaults(3, 2);
  EXPECT_EQ(defaults.exponentialBackoffScale(), 0.5);
}

// Each case rebuilds both the recording logger and the interceptor, so messages() sees the lines
// of one send only.
class LoggerTest : public ::testing::Test {
 protected:
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  std::shared_ptr<LoggerInterceptor> interceptor = std::make_shared<LoggerInterceptor>(logger);

  // One send through the interceptor; `rest` is the rest of the chain.
  void run(HTTPRequest sent, HTTPClientInterceptor::Next rest) {
    // A failing send is swallowed; its log line is what the test checks.
    try {
      test::runMain([&]() -> core::awaitable<HTTPResponse> {
        auto pending = interceptor->intercept(sent, rest);
        co_return co_await std::move(pending);
      });
    } catch (...) {
    }
  }
  // Every call returns a copy of the same response.
  static HTTPClientInterceptor::Next answering(HTTPResponse response) {
    return [response](HTTPRequest) -> core::awaitable<HTTPResponse> { co_return response; };
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& record : logger->records()) out.push_back(record.message);
    return out;
  }
};

TEST_F(LoggerTest, RequestAndResponseLinesWithTheirBodies) {
  struct Case {
    std::optional<std::string> body;
    std::string shown;
  };
  // JSON is pretty-printed with sorted keys and a two-space indent; text that is not JSON passes
  // unchanged, bytes that are not UTF-8 show as "<failed>", and 600 levels of nesting are shown as
  // given.
  const std::vector<Case> cases = {
      {std::nullopt, "<none>"},
      {"", ""},
      {R"({"b":[1,{"d":2,"c":null}],"a":"x"})",
       "{\n  \"a\": \"x\",\n  \"b\": [\n    1,\n    {\n      \"c\": null,\n      \"d\": 2\n    }\n  ]\n}"},
      {"[]", "[]"},
      {"plain text, not JSON", "plain text, not JSON"},
      {"42", "42"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xFF\xFE", "<failed>"},
      {std::string(600, '[') + std::string(600, ']'), std::string(600, '[') + std::string(600, ']')},
  };
  for (const Case& c : cases) {
    logger = std::make_shared<RecordingLogger>();
    interceptor = std::make_shared<LoggerInterceptor>(logger);
    // The Content-Length header says 7 whatever the body, so the response line reports the
    // announced value, not a measured one.
    run(request(Method::post(), c.body), answering(reply(201, c.body.value_or(""), {{"Content-Length", "7"}})));
    const std::string responseBody = c.body ? c.shown : "";
    EXPECT_THAT(messages(), ElementsAre("Request: POST https://example.com/a b?q=\xC3\xA9\nBody: " + c.shown,
                                        "Response: Status code: 201 Content-Length: 7\nBody: " + responseBody))
        << c.body.value_or("(absent)");
  }
}

// The request line shows the URL percent-decoded, and leaves it out when the decoded bytes are
// not UTF-8 text rather than writing them into the log as they are.
TEST_F(LoggerTest, TheRequestURLIsShownDecodedOnlyWhenItIsText) {
  struct Case {
    std::vector<HTTPRequest::QueryItem> query;
    std::string shown;
  };
  // The extra query item is appended to the shown URL; a control byte such as \x01 stays, while a
  // stray \xFF or a lone \xC3 leaves the URL out entirely.
  const std::vector<Case> cases = {
      {{}, "https://example.com/a b?q=\xC3\xA9"},
      {{{"k", "caf\xC3\xA9 \x01"}}, "https://example.com/a b?q=\xC3\xA9&k=caf\xC3\xA9 \x01"},
      {{{"k", "\xFF"}}, ""},
      {{{"k", "\xC3"}}, ""},
  };
  for (const Case& c : cases) {
    logger = std::make_shared<RecordingLogger>();
    interceptor = std::make_shared<LoggerInterceptor>(logger);
    HTTPRequest sent = request();
    sent.query = c.query;
    run(sent, answering(reply(200)));
    ASSERT_FALSE(messages().empty());
    EXPECT_EQ(messages().front(), "Request: GET " + c.shown + "\nBody: <none>");
  }
}

TEST_F(LoggerTest, LinesComeFromTheInterceptorAtVerboseAndAFailureAtError) {
  run(request(), [](HTTPRequest) -> core::awaitable<HTTPResponse> {
    // Throws before producing a value; the co_return below it makes the lambda a coroutine.
    throw core::URLError(Code::cannotConnectToHost, "Could not connect");
    co_return reply(200);
  });
  const auto records = logger->records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, LibraryLogLevel::verbose);
  EXPECT_EQ(records[1].level, LibraryLogLevel::error);
  // A failure is logged at error level as "Response: Failure" followed by the error's message.
  EXPECT_EQ(records[1].message, "Response: Failure Could not connect");
  for (const auto& record : records) {
    EXPECT_EQ(record.fileID, "Helpers/LoggerInterceptor");
    EXPECT_EQ(record.function, "intercept(_:next:)");
    EXPECT_EQ(record.system, "Helpers");
  }
  // Without an announced length the length is -1.
  run(request(), answering(reply(200)));
  EXPECT_EQ(logger->records().back().message, "Response: Status code: 200 Content-Length: -1\nBody: ");
}

TEST_F(LoggerTest, EveryLineOfARequestCarriesItsOwnRequestID) {
  std::vector<JSONObject> seenInside;
  const auto rest = [&](HTTPRequest) -> core::awaitable<HTTPResponse> {
    // Reads the task-local logger context inside the chain, where the interceptor's requestID must
    // already be set.
    seenInside.push_back(LibraryLoggerTaskLocal::context().get());
    co_return reply(200);
  };
  // An outer context is kept, and an outer "requestID" replaced.
  test::runMain([&]() -> core::awaitable<void> {
    auto twice = withLoggerContext(JSONObject{{"requestID", "outer"}, {"client", "c1"}},
                                   [&]() -> core::awaitable<void> {
                                     auto first = interceptor->intercept(request(), rest);
                                     co_await std::move(first);
                                     auto second = interceptor->intercept(request(), rest);
                                     co_await std::move(second);
                                   });
    co_await std::move(twice);
  });
  const auto records = logger->records();
  ASSERT_EQ(records.size(), 4u);
  ASSERT_EQ(seenInside.size(), 2u);
  const auto id = [](const JSONObject& context) { return context.at("requestID").stringValue().value_or(""); };
  // The id is uppercase hex in 8-4-4-4-12 groups, shared by both lines of one send and by the
  // chain.
  EXPECT_THAT(id(records[0].additionalContext), ::testing::MatchesRegex("[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}"));
  EXPECT_EQ(id(records[0].additionalContext), id(records[1].additionalContext));
  EXPECT_EQ(id(records[0].additionalContext), id(seenInside[0]));
  EXPECT_EQ(id(records[2].additionalContext), id(records[3].additionalContext));
  // Each send gets a fresh id, while outer keys such as "client" carry through.
  EXPECT_NE(id(records[0].additionalContext), id(records[2].additionalContext));
  EXPECT_EQ(records[0].additionalContext.at("client"), AnyJSON("c1"));
}

}  // namespace
}  // namespace pelk::helpers
