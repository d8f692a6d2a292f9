/*
 * Checks that MainExecutor::enqueue never runs a job inline and always defers it to the GLib main
 * loop. Jobs run in the order they were submitted, whether they come from the main thread or
 * another one. A job queued from inside a running job goes behind the jobs already waiting. A job
 * that throws is logged once as a fault and does not stop the others. Each test queues a final job
 * that sets a flag, then spins the loop with iterateMainUntil until that flag is set.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <glib.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Core/LogLevel.h"
#include "Platform/Core/MainExecutor.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/MainLoopWait.h"

using namespace pelk::core;
using ::testing::HasSubstr;

TEST(MainExecutor, NeverRunsInlineAndKeepsOrder) {
  std::vector<int> order;
  bool done = false;
  // Each job captures i by value, so it records its own index however late it runs.
  for (int i = 0; i < 100; ++i) MainExecutor::enqueue([&order, i] { order.push_back(i); });
  EXPECT_TRUE(order.empty());  // nothing ran while submitting, even though this thread is "main"
  // Queued last, so in first-in-first-out order its flag is set only after all 100 earlier jobs
  // have run.
  MainExecutor::enqueue([&] { done = true; });
  ASSERT_TRUE(pelk::test::iterateMainUntil([&] { return done; }));
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

TEST(MainExecutor, JobsFromAnotherThreadWakeTheLoopAndRunOnIt) {
  bool done = false;
  std::vector<int> order;
  const auto mainThread = std::this_thread::get_id();
  // The vectors are touched only by jobs, and every job runs on the main thread, so they need no
  // lock even though they are filled from here.
  std::thread producer([&] {
    for (int i = 0; i < 50; ++i) {
      MainExecutor::enqueue([&, i] {
        EXPECT_EQ(std::this_thread::get_id(), mainThread);
        order.push_back(i);
      });
    }
    MainExecutor::enqueue([&] { done = true; });
  });
  // EXPECT rather than ASSERT, so the test still reaches the join: a std::thread destroyed while
  // still joinable calls std::terminate.
  EXPECT_TRUE(pelk::test::iterateMainUntil([&] { return done; }));
  producer.join();
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

TEST(MainExecutor, AJobQueuedByAJobRunsAfterTheJobsAlreadyQueued) {
  std::vector<char> order;
  bool done = false;
  // 'a' is queued before 'b', and it queues 'c' only while it runs, so 'c' lands behind 'b' and
  // the order is a, b, c.
  MainExecutor::enqueue([&] {
    order.push_back('a');
    MainExecutor::enqueue([&] {
      order.push_back('c');
      done = true;
    });
  });
  MainExecutor::enqueue([&] { order.push_back('b'); });
  ASSERT_TRUE(pelk::test::iterateMainUntil([&] { return done; }));
  EXPECT_EQ(order, (std::vector<char>{'a', 'b', 'c'}));
}

// A job that throws is the job's fault, not the executor's: the jobs queued beside it and every
// later job still run, and the escape is logged as a fault.
TEST(MainExecutor, AJobThatThrowsIsLoggedAndEveryOtherJobStillRuns) {
  struct Case {
    std::string name;
    std::function<void()> throwing;
    std::string logged;  // part of the fault message
  };
  // A std::exception is logged with its what() text, and any other thrown value is logged as
  // "unknown exception".
  const std::vector<Case> cases = {
      {"standard exception", [] { throw std::runtime_error("the job broke"); }, "the job broke"},
      {"anything else", [] { throw 42; }, "unknown exception"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture for each case, so the fault from the previous case is not counted again.
    pelk::test::LogCapture capture;
    std::vector<int> order;
    bool done = false;
    MainExecutor::enqueue([&] { order.push_back(1); });
    MainExecutor::enqueue([&] { c.throwing(); });
    MainExecutor::enqueue([&] { order.push_back(2); });
    MainExecutor::enqueue([&] {
      // Queued from the batch that contained the throw: runs on a later dispatch.
      MainExecutor::enqueue([&] {
        order.push_back(3);
        done = true;
      });
    });
    ASSERT_TRUE(pelk::test::iterateMainUntil([&] { return done; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));

    std::vector<LogRecord> faults;
    for (const auto& record : capture.records()) {
      // Only the executor's own records count, so log lines from anything else in the process are
      // ignored.
      if (record.subsystem == "com.pelk.desktop" && record.category == "MainExecutor") faults.push_back(record);
    }
    // Exactly one fault for the one throwing job: the later jobs in the batch and on the next
    // dispatch add no records.
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0].level, LogLevel::fault);
    EXPECT_THAT(faults[0].message, HasSubstr(c.logged));
  }
}
