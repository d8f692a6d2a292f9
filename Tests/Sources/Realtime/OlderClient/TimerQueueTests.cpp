/*
 * Tests how TimerQueue turns a delay in seconds into whole milliseconds, and how its main queue
 * behaves under the manual clock of OlderClientTest. Items run on the main executor only once
 * their rounded delay has passed, and they run in deadline order whatever thread queued them. A
 * cancelled item never runs and frees its captures at once, and an item that throws does not stop
 * the items after it. An interval with no millisecond count is reported through the issue
 * reporters and is not scheduled. Ran is the shared record that each work item writes its name and
 * run time into.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Core/MainExecutor.h"
#include "Sources/IssueReporting/IssueReporter.h"
#include "Sources/IssueReporting/IssueReporters.h"
#include "Sources/Realtime/OlderClient/TimerQueue.h"
#include "Tests/Sources/Realtime/OlderClient/OlderClientTest.h"

namespace pelk::realtime::older::test {
namespace {

using TimerQueueTest = OlderClientTest;

TEST(TimerQueueDelayTest, TheIntervalIsTakenToWholeMillisecondsHalvesAwayFromZero) {
  struct Case {
    double interval;
    std::optional<std::int64_t> milliseconds;
  };
  // Halves round away from zero: 0.0005 s is 0.5 ms, giving 1, and 0.0025 s is 2.5 ms, giving 3,
  // while -0.0005 gives -1. 9.2e15 s is 9.2e18 ms, which fits in int64 (whose maximum is about
  // 9.22e18), but 9.3e15 s is 9.3e18 ms and does not, so it has no count, like the infinities and
  // NaN.
  const Case cases[] = {
      {0.0005, 1},
      {0.0004, 0},
      {0.0015, 2},
      {0.0025, 3},
      {0.001, 1},
      {0.01, 10},
      {10.0, 10000},
      {0, 0},
      {-0.0005, -1},
      {-0.0004, 0},
      {9.2e15, 9200000000000000000},
      {9.3e15, std::nullopt},
      {std::numeric_limits<double>::infinity(), std::nullopt},
      {-std::numeric_limits<double>::infinity(), std::nullopt},
      {std::nan(""), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.interval);
    EXPECT_EQ(TimerQueue::delayMilliseconds(c.interval), c.milliseconds);
  }
}

// Each item records when it ran, by the manual clock.
struct Ran {
  std::vector<std::pair<std::string, double>> at;
  // The work captures this, so a Ran must outlive every item made from it; each record pairs the
  // name with the manual clock's time in seconds when the work ran.
  std::shared_ptr<WorkItem> item(std::string name, const std::shared_ptr<pelk::test::ManualClock>& clock) {
    return std::make_shared<WorkItem>(
        [this, name = std::move(name), clock] { at.emplace_back(name, core::toSeconds(clock->now())); });
  }
};

TEST_F(TimerQueueTest, AnItemRunsOnTheMainExecutorOnceItsWholeMillisecondsHavePassed) {
  Ran ran;
  bool onMain = false;
  run([&]() -> core::awaitable<void> {
    const auto& queue = TimerQueue::main();
    // 0.0005 s rounds up to 1 ms, while 0.0004 s rounds down to 0 ms, so "less" runs on the first
    // settle at time 0 and "half" waits until 0.001.
    queue->queue(0.0005, ran.item("half", clock));
    queue->queue(0.0004, ran.item("less", clock));
    // onMain is read only after run returns; the advance to 1 lets this 0.25 s item run first.
    queue->queue(0.25, std::make_shared<WorkItem>([&] { onMain = core::MainExecutor::isCurrent(); }));
    // Never inline, even with no delay to wait.
    EXPECT_TRUE(ran.at.empty());
    co_await settle();
    EXPECT_EQ(ran.at, (std::vector<std::pair<std::string, double>>{{"less", 0}}));
    co_await advanceTo(0.000999);
    EXPECT_EQ(ran.at.size(), 1u);
    co_await advanceTo(0.001);
    EXPECT_EQ(ran.at, (std::vector<std::pair<std::string, double>>{{"less", 0}, {"half", 0.001}}));
    co_await advanceTo(1);
  });
  EXPECT_TRUE(onMain);
}

// Work queued from another thread still runs on the main executor.
TEST_F(TimerQueueTest, ItemsQueuedFromAnyThreadRunOnTheMainExecutorInDeadlineOrder) {
  Ran ran;
  std::vector<bool> onMain;
  // The items are queued from another thread before run starts the main loop; "first" is queued
  // after "second" but has the earlier deadline, so it runs first.
  std::thread other([&] {
    TimerQueue::main()->queue(2, ran.item("second", clock));
    TimerQueue::main()->queue(1, ran.item("first", clock));
    TimerQueue::main()->queue(2, std::make_shared<WorkItem>([&] { onMain.push_back(core::MainExecutor::isCurrent()); }));
  });
  other.join();
  run([&]() -> core::awaitable<void> { co_await advanceTo(5); });
  EXPECT_EQ(ran.at, (std::vector<std::pair<std::string, double>>{{"first", 1}, {"second", 2}}));
  EXPECT_EQ(onMain, std::vector<bool>{true});
}

// A cancelled item neither runs nor leaves a sleep on the clock, and lets go of what its work
// holds at once.
TEST_F(TimerQueueTest, ACancelledItemNeverRunsAndLeavesNothingPending) {
  Ran ran;
  run([&]() -> core::awaitable<void> {
    auto captured = std::make_shared<int>(7);
    std::weak_ptr<int> watch = captured;
    auto item = std::make_shared<WorkItem>([&ran, captured = std::move(captured)] { ran.at.emplace_back("ran", 0); });
    TimerQueue::main()->queue(1, item);
    co_await settle();
    EXPECT_EQ(clock->pendingSleeps(), 1u);
    // Cancelling drops the work and its captures at once, which is why watch has expired here
    // although the item never ran.
    item->cancel();
    EXPECT_TRUE(item->isCancelled());
    EXPECT_TRUE(watch.expired());
    co_await settle();
    EXPECT_EQ(clock->pendingSleeps(), 0u);
    co_await advanceTo(2);
    // Queued again after the cancel: still nothing.
    TimerQueue::main()->queue(0, item);
    item->perform();
    co_await settle();
  });
  EXPECT_TRUE(ran.at.empty());
}

// Work that throws loses only itself: the main executor and the items queued after it go on.
TEST_F(TimerQueueTest, AnItemThatThrowsDoesNotStopTheItemsAfterIt) {
  Ran ran;
  run([&]() -> core::awaitable<void> {
    // The throwing item shares its 1 s deadline with "after", which still runs at 1, and "later"
    // still runs at 2.
    TimerQueue::main()->queue(1, std::make_shared<WorkItem>([] { throw std::runtime_error("push gone"); }));
    TimerQueue::main()->queue(1, ran.item("after", clock));
    TimerQueue::main()->queue(2, ran.item("later", clock));
    co_await advanceTo(3);
  });
  EXPECT_EQ(ran.at, (std::vector<std::pair<std::string, double>>{{"after", 1}, {"later", 2}}));
}

TEST_F(TimerQueueTest, AnIntervalWithoutAMillisecondCountIsReportedAndNothingRuns) {
  RecordingReporter reporter;
  bool ran = false;
  run([&]() -> core::awaitable<void> {
    // The recording reporter is installed only around the queue call, so the report about the
    // infinite interval is caught there.
    std::vector<issue_reporting::IssueReporter> reporters{reporter};
    issue_reporting::withIssueReporters(std::move(reporters), [&] {
      TimerQueue::main()->queue(std::numeric_limits<double>::infinity(), std::make_shared<WorkItem>([&] { ran = true; }));
    });
    co_await advanceTo(1e6);
    EXPECT_EQ(clock->pendingSleeps(), 0u);
  });
  EXPECT_FALSE(ran);
  ASSERT_EQ(reporter.messages().size(), 1u);
  EXPECT_NE(reporter.messages()[0].find("no whole count of milliseconds"), std::string::npos);
}

}  // namespace
}  // namespace pelk::realtime::older::test
