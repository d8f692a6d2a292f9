#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "Platform/Core/AsyncStream.h"
#include "Sources/ConcurrencyExtras/MainSerialExecutor.h"
#include "Sources/Helpers/AsyncValueSubject.h"
#include "Tests/Sources/Helpers/StreamReader.h"
#include "Tests/Support/RunMain.h"

using pelk::core::BufferingPolicy;
using pelk::helpers::AsyncValueSubject;
using pelk::test::drainMain;
using pelk::test::StreamReader;
using Values = std::vector<int>;

TEST(AsyncValueSubject, StreamsStartWithTheCurrentValueAndEndWithTheSubject) {
  AsyncValueSubject<int> subject(0);
  StreamReader<int> early(subject.values());
  subject.yield(1);
  subject.setValue(2);
  StreamReader<int> late(subject.values());
  EXPECT_EQ(early.elements(), (Values{0, 1, 2}));
  EXPECT_EQ(late.elements(), (Values{2}));
  EXPECT_FALSE(early.ended());

  subject.finish();
  subject.yield(3);  // after finish: neither stored nor delivered
  EXPECT_EQ(subject.value(), 2);
  EXPECT_TRUE(early.ended());
  EXPECT_TRUE(late.ended());
  EXPECT_EQ(early.elements(), (Values{0, 1, 2}));
}

TEST(AsyncValueSubject, StreamTakenAfterFinishGivesTheCurrentValueAndEnds) {
  AsyncValueSubject<int> subject(0);
  subject.yield(5);
  subject.finish();
  StreamReader<int> reader(subject.values());
  EXPECT_EQ(reader.elements(), (Values{5}));
  EXPECT_TRUE(reader.ended());
}

TEST(AsyncValueSubject, DestroyingTheSubjectEndsItsStreams) {
  std::optional<AsyncValueSubject<int>> subject(std::in_place, 7);
  StreamReader<int> reader(subject->values());
  subject.reset();
  EXPECT_EQ(reader.elements(), (Values{7}));
  EXPECT_TRUE(reader.ended());
}

// Values reach each buffer in the order they were yielded, also from many threads at once.
TEST(AsyncValueSubject, EveryStreamSeesTheSameOrderUnderConcurrentYields) {
  AsyncValueSubject<int> subject(0);
  StreamReader<int> first(subject.values());
  StreamReader<int> second(subject.values());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 1; i <= 250; ++i) subject.yield(t * 1000 + i);
    });
  }
  for (auto& thread : threads) thread.join();
  const auto seen = first.elements();
  EXPECT_EQ(seen.size(), 1001u);
  EXPECT_EQ(seen, second.elements());
  EXPECT_EQ(seen.back(), subject.value());
}

TEST(AsyncValueSubject, SlowConsumerSeesOnlyTheNewestValuesUnderANewestPolicy) {
  AsyncValueSubject<int> subject(0, BufferingPolicy::bufferingNewest(1));
  auto stream = subject.values();
  for (int i = 1; i <= 5; ++i) subject.yield(i);
  StreamReader<int> reader(std::move(stream));
  EXPECT_EQ(reader.elements(), (Values{5}));
}

// A stream whose consumer has gone must not stay registered: its buffer (here, the value it was
// given first and never read) would otherwise live as long as the subject.
TEST(AsyncValueSubject, StreamWhoseConsumerStoppedIsForgotten) {
  auto first = std::make_shared<int>(1);
  std::weak_ptr<int> firstWatch = first;
  AsyncValueSubject<std::shared_ptr<int>> subject(std::move(first));
  { auto unread = subject.values(); }
  subject.yield(std::make_shared<int>(2));
  EXPECT_TRUE(firstWatch.expired());

  // Cancelling a reader ends its stream; the other readers keep receiving.
  AsyncValueSubject<int> numbers(0);
  StreamReader<int> cancelled(numbers.values());
  StreamReader<int> kept(numbers.values());
  EXPECT_EQ(cancelled.elements(), (Values{0}));
  cancelled.stop();
  numbers.yield(1);
  EXPECT_EQ(cancelled.elements(), (Values{0}));
  EXPECT_EQ(kept.elements(), (Values{0, 1}));
}

// onChange's task runs on the global executor; the main serial executor makes its order the
// test's.
TEST(AsyncValueSubject, OnChangeCallsTheHandlerInOrderUntilItsTaskIsCancelled) {
  pelk::concurrency_extras::withMainSerialExecutor([] {
    AsyncValueSubject<int> subject(0);
    Values calls;
    auto task = subject.onChange(std::nullopt, [&](const int& value) { calls.push_back(value); });
    drainMain();
    subject.yield(1);
    subject.yield(2);
    drainMain();
    EXPECT_EQ(calls, (Values{0, 1, 2}));

    // 3 is already on its way to the task when it is cancelled: the check before each call
    // keeps the handler from seeing it.
    subject.yield(3);
    task.cancel();
    drainMain();
    subject.yield(4);
    drainMain();
    EXPECT_EQ(calls, (Values{0, 1, 2}));
    EXPECT_TRUE(task.isFinished());
  });
}

TEST(AsyncValueSubject, OnChangeTaskEndsWhenTheSubjectFinishes) {
  pelk::concurrency_extras::withMainSerialExecutor([] {
    AsyncValueSubject<int> subject(0);
    Values calls;
    auto task = subject.onChange(pelk::core::TaskPriority::high, [&](const int& value) { calls.push_back(value); });
    subject.yield(1);
    subject.finish();
    drainMain();
    EXPECT_EQ(calls, (Values{0, 1}));
    EXPECT_TRUE(task.isFinished());
  });
}
