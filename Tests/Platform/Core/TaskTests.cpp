#include <gtest/gtest.h>

#include <thread>

#include "Platform/Core/Cancellation.h"
#include "Platform/Core/ContinuousClock.h"
#include "Platform/Core/GlobalExecutor.h"
#include "Platform/Core/Task.h"
#include "Tests/Support/RunMain.h"

using namespace pelk::core;
using pelk::test::runMain;

TEST(Task, ReturnsValueAcrossExecutors) {
  auto value = runMain([]() -> awaitable<int> {
    auto onMain = std::this_thread::get_id();
    auto task = spawn(globalExecutor(), [onMain]() -> awaitable<int> {
      EXPECT_NE(std::this_thread::get_id(), onMain);
      co_return 42;
    });
    int v = co_await task.value();
    EXPECT_EQ(std::this_thread::get_id(), onMain);
    co_return v;
  });
  EXPECT_EQ(value, 42);
}
