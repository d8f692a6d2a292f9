#include <gtest/gtest.h>
#include <glib.h>

#include <thread>
#include <vector>

#include "Platform/Core/MainExecutor.h"
#include "Tests/Support/MainLoopWait.h"

using namespace pelk::core;

TEST(MainExecutor, NeverRunsInlineAndKeepsOrder) {
  std::vector<int> order;
  bool done = false;
  for (int i = 0; i < 100; ++i) MainExecutor::enqueue([&order, i] { order.push_back(i); });
  EXPECT_TRUE(order.empty());  // nothing ran while submitting, even though this thread is "main"
  MainExecutor::enqueue([&] { done = true; });
  ASSERT_TRUE(pelk::test::iterateMainUntil([&] { return done; }));
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

TEST(MainExecutor, JobsFromAnotherThreadWakeTheLoopAndRunOnIt) {
  bool done = false;
  std::vector<int> order;
  const auto mainThread = std::this_thread::get_id();
  std::thread producer([&] {
    for (int i = 0; i < 50; ++i) {
      MainExecutor::enqueue([&, i] {
        EXPECT_EQ(std::this_thread::get_id(), mainThread);
        order.push_back(i);
      });
    }
    MainExecutor::enqueue([&] { done = true; });
  });
  EXPECT_TRUE(pelk::test::iterateMainUntil([&] { return done; }));
  producer.join();
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

TEST(MainExecutor, AJobQueuedByAJobRunsAfterTheJobsAlreadyQueued) {
  std::vector<char> order;
  bool done = false;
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
