/*
 * Tests of the single-consumer async stream. A continuation yields into the stream and finishes
 * it, and a consumer pulls through an async iterator. Each buffering policy decides which elements
 * are kept when nobody is waiting. The cases also check termination: the handler runs once with
 * finished or cancelled, and later yields report terminated. They cover the throwing variant's
 * one-time error, the pull-based unfolding form, and the process stopping when two tasks consume
 * at once.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <vector>

#include "Platform/Core/AsyncStream.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/GlobalExecutor.h"
#include "Platform/Core/Task.h"
#include "Tests/Support/RunMain.h"

using namespace pelk::core;
using namespace std::chrono_literals;
using pelk::test::runMain;

namespace {

// Drains the stream until next() gives an empty optional. The stream is taken by value, so the
// coroutine frame holds its own copy for the whole drain.
template <class Stream>
awaitable<std::vector<int>> collect(Stream stream) {
  std::vector<int> values;
  auto it = stream.makeAsyncIterator();
  while (auto value = co_await it.next()) values.push_back(*value);
  co_return values;
}

using Kind = YieldResult<int>::Kind;

// One row per policy: results and dropped hold the outcome of each of the four yields in order,
// and delivered holds what a consumer reads after finish.
struct PolicyCase {
  const char* name;
  BufferingPolicy policy;
  std::vector<Kind> results;          // of yielding 1, 2, 3, 4 with nobody waiting
  std::vector<std::optional<int>> dropped;
  std::vector<int> delivered;
};

}  // namespace

TEST(AsyncStream, BufferingPoliciesKeepTheRightElements) {
  const auto U = Kind::enqueued, D = Kind::dropped;
  // Worked example for room 2. The oldest policy keeps 1 and 2 and refuses new arrivals, so yields
  // 3 and 4 report themselves as dropped. The newest policy evicts the oldest element it holds, so
  // yields 3 and 4 report 1 and then 2. With room 0, each yield drops its own element.
  const std::vector<PolicyCase> cases = {
      {"unbounded", BufferingPolicy::unbounded(), {U, U, U, U}, {{}, {}, {}, {}}, {1, 2, 3, 4}},
      {"oldest 2", BufferingPolicy::bufferingOldest(2), {U, U, D, D}, {{}, {}, 3, 4}, {1, 2}},
      {"newest 2", BufferingPolicy::bufferingNewest(2), {U, U, D, D}, {{}, {}, 1, 2}, {3, 4}},
      {"oldest 0", BufferingPolicy::bufferingOldest(0), {D, D, D, D}, {1, 2, 3, 4}, {}},
      {"newest 0", BufferingPolicy::bufferingNewest(0), {D, D, D, D}, {1, 2, 3, 4}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [stream, continuation] = AsyncStream<int>::makeStream(c.policy);
    for (int i = 0; i < 4; ++i) {
      auto result = continuation.yield(i + 1);
      EXPECT_EQ(result.kind, c.results[i]) << "element " << i + 1;
      EXPECT_EQ(result.dropped, c.dropped[i]) << "element " << i + 1;
    }
    continuation.finish();
    // After finish, a yield reports terminated rather than dropped, and 5 is never delivered.
    EXPECT_EQ(continuation.yield(5).kind, Kind::terminated);
    // The consumer runs only after every yield and the finish, so it sees exactly what the buffer
    // kept.
    EXPECT_EQ(runMain([&stream = stream]() { return collect(stream); }), c.delivered);
  }
}

TEST(AsyncStream, ReportsRemainingRoom) {
  auto [stream, continuation] = AsyncStream<int>::makeStream(BufferingPolicy::bufferingOldest(3));
  // remaining is the number of free slots left after the yield: a capacity of 3 leaves 2, then 1,
  // then 0.
  EXPECT_EQ(continuation.yield(1).remaining, 2u);
  EXPECT_EQ(continuation.yield(2).remaining, 1u);
  EXPECT_EQ(continuation.yield(3).remaining, 0u);
}

TEST(AsyncStream, AWaitingConsumerGetsAnElementEvenWithNoBuffer) {
  auto values = runMain([]() -> awaitable<std::vector<int>> {
    auto [stream, continuation] = AsyncStream<int>::makeStream(BufferingPolicy::bufferingNewest(0));
    auto consumer = spawn(globalExecutor(), [stream = stream]() { return collect(stream); });
    // Hand over only while the consumer waits: with no buffer, anything else is dropped.
    int sent = 0;
    while (sent < 3) {
      // A refused value is retried after the consumer gets a turn, so no number is skipped and the
      // order stays 1, 2, 3.
      if (continuation.yield(sent + 1).kind == Kind::enqueued) ++sent;
      co_await yield();
    }
    continuation.finish();
    co_return co_await consumer.value();
  });
  EXPECT_EQ(values, (std::vector<int>{1, 2, 3}));
}

TEST(AsyncStream, CancellationReachesAWaitingConsumer) {
  runMain([]() -> awaitable<void> {
    std::optional<Termination> termination;
    auto [stream, continuation] = AsyncStream<int>::makeStream();
    continuation.onTermination([&](Termination t) { termination = t; });
    continuation.yield(7);
    auto consumer = spawn(mainExecutor(), [stream = stream]() { return collect(stream); });
    // The two turns let the consumer take the buffered 7 and wait for more, so the cancellation
    // arrives while it waits.
    co_await yield();
    co_await yield();
    consumer.cancel();
    // Cancellation ends the drain without an error: collect returns what it already had, and the
    // handler sees cancelled.
    const auto delivered = co_await consumer.value();
    EXPECT_EQ(delivered, std::vector<int>{7});
    EXPECT_EQ(termination, Termination::cancelled);
    EXPECT_EQ(continuation.yield(8).kind, Kind::terminated);
  });
}

TEST(AsyncStream, ConsumerGoingAwayTerminatesTheStream) {
  std::optional<Termination> termination;
  std::optional<AsyncStream<int>::Continuation> continuation;
  {
    AsyncStream<int> stream([&](AsyncStream<int>::Continuation c) { continuation.emplace(c); });
    continuation->onTermination([&](Termination t) { termination = t; });
    auto it = stream.makeAsyncIterator();
  }
  EXPECT_EQ(termination, Termination::cancelled);
  EXPECT_EQ(continuation->yield(1).kind, Kind::terminated);
}

TEST(AsyncStream, FinishRunsTheTerminationHandlerOnce) {
  int calls = 0;
  std::optional<Termination> termination;
  auto [stream, continuation] = AsyncStream<int>::makeStream();
  continuation.onTermination([&](Termination t) {
    ++calls;
    termination = t;
  });
  continuation.finish();
  continuation.finish();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(termination, Termination::finished);
}

TEST(AsyncThrowingStream, DeliversBufferedElementsThenTheErrorOnce) {
  runMain([]() -> awaitable<void> {
    auto [stream, continuation] = AsyncThrowingStream<int>::makeStream();
    continuation.yield(1);
    continuation.finish(std::make_exception_ptr(std::runtime_error("lost")));
    auto it = stream.makeAsyncIterator();
    const auto first = co_await it.next();
    EXPECT_EQ(first, 1);
    // The error comes on the pull after the buffer is empty. It is thrown once; the following pull
    // reports the end.
    EXPECT_THROW(co_await it.next(), std::runtime_error);
    const auto after = co_await it.next();
    EXPECT_EQ(after, std::nullopt);
  });
}

TEST(AsyncThrowingStream, ErrorReachesAConsumerThatIsAlreadyWaiting) {
  runMain([]() -> awaitable<void> {
    auto [stream, continuation] = AsyncThrowingStream<int>::makeStream();
    auto consumer = spawn(globalExecutor(), [stream = stream]() { return collect(stream); });
    co_await sleepNoThrow(1ms);  // not needed for correctness; gives the consumer a chance to wait first
    continuation.finish(std::make_exception_ptr(std::runtime_error("lost")));
    // collect meets the error in next() and does not catch it, so value() rethrows it.
    EXPECT_THROW(co_await consumer.value(), std::runtime_error);
  });
}

TEST(AsyncStream, UnfoldingPullsUntilTheProducerEnds) {
  auto values = runMain([]() -> awaitable<std::vector<int>> {
    int next = 0;
    auto stream = AsyncStream<int>::unfolding([&]() -> awaitable<std::optional<int>> {
      // An empty optional ends the stream; next staying at 3 shows that the fresh iterator did not
      // call the producer again.
      if (next == 3) co_return std::nullopt;
      co_return ++next;
    });
    auto result = co_await collect(stream);
    auto it = stream.makeAsyncIterator();
    const auto after = co_await it.next();
    EXPECT_EQ(after, std::nullopt);  // stays ended without asking the producer again
    EXPECT_EQ(next, 3);
    co_return result;
  });
  EXPECT_EQ(values, (std::vector<int>{1, 2, 3}));
}

TEST(AsyncStream, CancellingAnUnfoldingConsumerCallsOnCancelOnce) {
  runMain([]() -> awaitable<void> {
    int cancels = 0;
    auto stream = AsyncStream<int>::unfolding(
        []() -> awaitable<std::optional<int>> {
          // The long sleep keeps the consumer suspended inside the producer when cancel arrives.
          // The second closure counts cancellations.
          co_await sleepNoThrow(24h);
          co_return std::nullopt;
        },
        [&] { ++cancels; });
    auto consumer = spawn(mainExecutor(), [stream]() { return collect(stream); });
    co_await yield();
    consumer.cancel();
    const auto delivered = co_await consumer.value();
    EXPECT_TRUE(delivered.empty());
    EXPECT_EQ(cancels, 1);
  });
}

// A consumer that is already cancelled finds the end without the producer being asked at all
// (the producer may have effects, such as reading from a socket).
TEST(AsyncStream, AnAlreadyCancelledConsumerNeverCallsTheProducer) {
  runMain([]() -> awaitable<void> {
    auto produced = std::make_shared<int>(0);
    auto cancels = std::make_shared<int>(0);
    auto stream = AsyncStream<int>::unfolding([produced]() -> awaitable<std::optional<int>> { co_return ++*produced; },
                                              [cancels] { ++*cancels; });
    auto consumer = spawn(mainExecutor(), [stream]() -> awaitable<std::vector<std::optional<int>>> {
      co_await sleepNoThrow(24h);  // ends with the cancellation below
      auto it = stream.makeAsyncIterator();
      std::vector<std::optional<int>> pulled;
      pulled.push_back(co_await it.next());
      pulled.push_back(co_await it.next());
      co_return pulled;
    });
    co_await yield();
    consumer.cancel();
    const auto pulled = co_await consumer.value();
    // Both pulls report the end, produced stays 0, and onCancel still ran once.
    EXPECT_EQ(pulled, (std::vector<std::optional<int>>{std::nullopt, std::nullopt}));
    EXPECT_EQ(*produced, 0);
    EXPECT_EQ(*cancels, 1);
  });
}

TEST(AsyncStreamDeathTest, TwoConcurrentConsumersStopTheProcess) {
  // The threadsafe style re-executes the test binary for the child, instead of forking a process
  // that may already have threads running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(runMain([]() -> awaitable<void> {
                 auto [stream, continuation] = AsyncStream<int>::makeStream();
                 auto a = spawn(mainExecutor(), [stream = stream]() { return collect(stream); });
                 auto b = spawn(mainExecutor(), [stream = stream]() { return collect(stream); });
                 // Both consumers collect from copies of one stream, and their pulls overlap; the
                 // process must die with a message containing the matched text.
                 co_await a.value();
               }),
               "more than one task");
}
