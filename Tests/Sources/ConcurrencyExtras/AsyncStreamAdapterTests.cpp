/*
 * Tests the adapters that turn an async sequence into a type-erased stream: eraseToStream ends
 * quietly on a source error, eraseToThrowingStream passes the error on once, and makeAsyncStream
 * adapts a sequence for a given element type. TestSequence and its iterator share one SourceData,
 * so copies the adapters take still update the counters the tests read. Those counters show when
 * an iterator is made and how often the source is pulled. collect drains a stream through one
 * iterator. The ready-made `finished` and `never` streams are checked at the end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "Platform/Core/AsyncStream.h"
#include "Platform/Core/CancellationError.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"
#include "Sources/ConcurrencyExtras/AsyncStreamAdapter.h"
#include "Sources/ConcurrencyExtras/ReadyMadeStreams.h"
#include "Sources/ConcurrencyExtras/TaskNever.h"
#include "Sources/ConcurrencyExtras/UncheckedSendable.h"
#include "Tests/Support/RunMain.h"

using namespace pelk::concurrency_extras;
using namespace pelk::core;
using pelk::test::runMain;

namespace {

struct SourceError : std::runtime_error {
  SourceError() : std::runtime_error("source failed") {}
};

// Atomic so the counts stay exact when pulls happen in tasks other than the test's own.
struct Counters {
  std::atomic<int> iteratorsMade{0};
  std::atomic<int> pulls{0};
};

// Yields its elements, suspending before each, and throws SourceError instead of the element at
// `failAt` when one is given. Copies share the counters.
struct SourceData {
  std::vector<int> elements;
  std::optional<std::size_t> failAt;
  std::shared_ptr<Counters> counters = std::make_shared<Counters>();
};

// Counts each pull on entry, before it suspends, so a pull that throws or finds the end is counted
// too.
class TestIterator {
 public:
  explicit TestIterator(std::shared_ptr<const SourceData> data) : data_(std::move(data)) {}
  awaitable<std::optional<int>> next() {
    ++data_->counters->pulls;
    co_await yield();
    // With failAt 1 and elements {1, 2, 3}, the first pull yields 1 and the second throws. index_
    // stays put, so every later pull throws again.
    if (data_->failAt == index_) throw SourceError();
    // Once past the last element, every pull returns empty without advancing.
    if (index_ >= data_->elements.size()) co_return std::nullopt;
    co_return data_->elements[index_++];
  }

 private:
  std::shared_ptr<const SourceData> data_;
  std::size_t index_ = 0;
};

class TestSequence {
 public:
  // Copies of the sequence share data_ and so share the counters, even after an adapter has taken
  // its own copy.
  explicit TestSequence(std::vector<int> elements, std::optional<std::size_t> failAt = std::nullopt)
      : data_(std::make_shared<SourceData>(SourceData{std::move(elements), failAt})) {}

  TestIterator makeAsyncIterator() {
    ++data_->counters->iteratorsMade;
    return TestIterator(data_);
  }

  std::shared_ptr<Counters> counters() const { return data_->counters; }

 private:
  std::shared_ptr<SourceData> data_;
};

// Pulls until the end (or `limit` pulls); an error ends the collection and is reported apart.
template <class Stream>
awaitable<std::vector<int>> collect(Stream& stream, std::exception_ptr* error = nullptr, int limit = 100) {
  std::vector<int> elements;
  auto iterator = stream.makeAsyncIterator();
  // The limit bounds the pulls, so a stream that never ends cannot hang a test. With no `error`
  // pointer an error is swallowed, and the elements gathered so far are returned.
  for (int i = 0; i < limit; ++i) {
    std::optional<int> element;
    try {
      element = co_await iterator.next();
    } catch (...) {
      if (error) *error = std::current_exception();
      break;
    }
    if (!element) break;
    elements.push_back(*element);
  }
  co_return elements;
}

}  // namespace

// Building the adapters copies the source but makes no iterator; one is made only when a stream is
// first pulled.
TEST(AsyncStreamAdapter, MakesNoIteratorBeforeTheFirstPull) {
  TestSequence source({1, 2});
  auto counters = source.counters();
  {
    auto stream = eraseToStream(source);
    auto throwing = eraseToThrowingStream(source);
  }
  EXPECT_EQ(counters->iteratorsMade, 0);
}

TEST(AsyncStreamAdapter, SourceThatEndsAtOnceEndsTheStreamOnTheFirstPull) {
  TestSequence source({});
  auto counters = source.counters();
  auto stream = eraseToStream(source);
  runMain([&]() -> awaitable<void> {
    auto iterator = stream.makeAsyncIterator();
    auto first = co_await iterator.next();
    // The second pull is answered by the stream itself, as the counters below show.
    auto second = co_await iterator.next();
    EXPECT_EQ(first, std::nullopt);
    EXPECT_EQ(second, std::nullopt);
  });
  EXPECT_EQ(counters->iteratorsMade, 1);
  EXPECT_EQ(counters->pulls, 1);  // an ended stream does not ask its source again
}

TEST(AsyncStreamAdapter, ElementsComeInOrderFromOneIterator) {
  TestSequence source({1, 2, 3});
  auto counters = source.counters();
  auto stream = makeAsyncStream<int>(source);
  auto elements = runMain([&] { return collect(stream); });
  EXPECT_EQ(elements, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(counters->iteratorsMade, 1);
}

// With failAt 1 both variants give {1}; they differ only in what happens to the error.
TEST(AsyncStreamAdapter, SourceErrorIsDroppedOrPassedOnByVariant) {
  runMain([]() -> awaitable<void> {
    {
      TestSequence source({1, 2, 3}, 1);
      auto stream = eraseToStream(source);
      std::exception_ptr error;
      auto elements = co_await collect(stream, &error);
      // A new iterator from the same stream also ends, so the end is kept by the stream, not by
      // one iterator.
      auto afterEnd = co_await stream.makeAsyncIterator().next();
      EXPECT_EQ(elements, std::vector<int>{1});
      EXPECT_EQ(error, nullptr);
      EXPECT_EQ(afterEnd, std::nullopt);
    }
    {
      TestSequence source({1, 2, 3}, 1);
      auto counters = source.counters();
      auto stream = eraseToThrowingStream(source);
      std::exception_ptr error;
      auto elements = co_await collect(stream, &error);
      auto afterError = co_await stream.makeAsyncIterator().next();  // the error ended the stream
      EXPECT_EQ(elements, std::vector<int>{1});
      // If no error was captured, nothing is rethrown and the expectation fails.
      EXPECT_THROW(if (error) std::rethrow_exception(error), SourceError);
      EXPECT_EQ(afterError, std::nullopt);
      // Two pulls: one for 1 and one that threw. The pull after the error never reached the
      // source.
      EXPECT_EQ(counters->pulls, 2);
    }
  });
}

TEST(AsyncStreamAdapter, AdaptsAStreamWrappedInUncheckedSendable) {
  // The stream is filled and finished before it is adapted, so its buffered 4 and 5 are read and
  // then it ends.
  auto [source, continuation] = AsyncStream<int>::makeStream();
  continuation.yield(4);
  continuation.yield(5);
  continuation.finish();
  // The adapter reaches the stream inside the wrapper and yields its elements unchanged.
  auto stream = eraseToStream(UncheckedSendable(std::move(source)));
  EXPECT_EQ(runMain([&] { return collect(stream); }), (std::vector<int>{4, 5}));
}

TEST(AsyncStreamAdapter, CancellingTheConsumerEndsTheStream) {
  runMain([]() -> awaitable<void> {
    auto plain = eraseToStream(never<AsyncStream<int>>());
    auto throwing = eraseToThrowingStream(never<AsyncThrowingStream<int>>());
    // The consumers capture the streams by reference, which holds because both are awaited before
    // this scope ends.
    auto plainConsumer = spawn(mainExecutor(), [&]() -> awaitable<std::optional<int>> {
      co_return co_await plain.makeAsyncIterator().next();
    });
    auto throwingConsumer = spawn(mainExecutor(), [&]() -> awaitable<std::optional<int>> {
      co_return co_await throwing.makeAsyncIterator().next();
    });
    // One yield lets both consumers start their pulls and suspend on the never-ending streams.
    co_await yield();
    EXPECT_FALSE(plainConsumer.isFinished());
    EXPECT_FALSE(throwingConsumer.isFinished());
    plainConsumer.cancel();
    throwingConsumer.cancel();
    auto plainEnd = co_await plainConsumer.value();
    auto throwingEnd = co_await throwingConsumer.value();
    EXPECT_EQ(plainEnd, std::nullopt);
    // The throwing variant also ends with an empty result; the cancellation is not rethrown to the
    // consumer.
    EXPECT_EQ(throwingEnd, std::nullopt);
  });
}

// An adapted stream pulled by a task that is already cancelled does not advance its source (an
// iterator over a connection would take an element that nobody then sees).
TEST(AsyncStreamAdapter, AnAlreadyCancelledConsumerDoesNotAdvanceTheSource) {
  runMain([]() -> awaitable<void> {
    TestSequence plainSource({1, 2});
    TestSequence throwingSource({1, 2});
    auto plain = eraseToStream(plainSource);
    auto throwing = eraseToThrowingStream(throwingSource);
    auto consumer = spawn(mainExecutor(), [&]() -> awaitable<std::vector<std::optional<int>>> {
      try {
        // taskNever suspends until the task is cancelled and then throws CancellationError.
        // Catching it lets the body go on as an already-cancelled task.
        co_await taskNever();
      } catch (const CancellationError&) {
      }
      auto plainIterator = plain.makeAsyncIterator();
      auto throwingIterator = throwing.makeAsyncIterator();
      std::vector<std::optional<int>> pulled;
      pulled.push_back(co_await plainIterator.next());
      pulled.push_back(co_await throwingIterator.next());
      co_return pulled;
    });
    co_await yield();
    consumer.cancel();
    const auto pulled = co_await consumer.value();
    // Both pulls return empty, and the counters show the sources were neither pulled nor even
    // asked for an iterator.
    EXPECT_EQ(pulled, (std::vector<std::optional<int>>{std::nullopt, std::nullopt}));
    EXPECT_EQ(plainSource.counters()->pulls, 0);
    EXPECT_EQ(throwingSource.counters()->pulls, 0);
    EXPECT_EQ(plainSource.counters()->iteratorsMade, 0);
    EXPECT_EQ(throwingSource.counters()->iteratorsMade, 0);
  });
}

TEST(ReadyMadeStreams, FinishedStreamsEndAtOnce) {
  runMain([]() -> awaitable<void> {
    auto plain = finished<AsyncStream<int>>();
    auto throwing = finished<AsyncThrowingStream<int>>();
    // A null error pointer counts as finishing without an error.
    auto noError = finished<AsyncThrowingStream<int>>(nullptr);
    auto plainFirst = co_await plain.makeAsyncIterator().next();
    auto throwingFirst = co_await throwing.makeAsyncIterator().next();
    auto noErrorFirst = co_await noError.makeAsyncIterator().next();
    EXPECT_EQ(plainFirst, std::nullopt);
    EXPECT_EQ(throwingFirst, std::nullopt);
    EXPECT_EQ(noErrorFirst, std::nullopt);

    auto failed = finished<AsyncThrowingStream<int>>(std::make_exception_ptr(SourceError()));
    auto iterator = failed.makeAsyncIterator();
    bool threw = false;
    try {
      co_await iterator.next();
    } catch (const SourceError&) {
      threw = true;
    }
    // After throwing its error once, the failed stream ends.
    auto afterError = co_await iterator.next();
    EXPECT_TRUE(threw);
    EXPECT_EQ(afterError, std::nullopt);
  });
}

TEST(ReadyMadeStreams, NeverProducesAndEndsOnlyOnCancellation) {
  runMain([]() -> awaitable<void> {
    auto stream = never<AsyncStream<int>>();
    auto consumer = spawn(mainExecutor(), [&]() -> awaitable<std::optional<int>> {
      co_return co_await stream.makeAsyncIterator().next();
    });
    // Five yields give the consumer every chance to run, and it is still suspended.
    for (int i = 0; i < 5; ++i) co_await yield();
    EXPECT_FALSE(consumer.isFinished());
    consumer.cancel();
    auto end = co_await consumer.value();
    EXPECT_EQ(end, std::nullopt);
  });
}
