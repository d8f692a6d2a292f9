#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "Platform/Core/Clock.h"
#include "Platform/Core/GlobalExecutor.h"
#include "Platform/Core/Logger.h"
#include "Platform/Core/Task.h"
#include "Platform/Core/URLSession.h"

using namespace pelk::core;

namespace {
// Keeps the accessor calls from being optimised away.
std::atomic<long> sink{0};
}  // namespace

// exit() runs static destructors while the pools' threads go on running tasks: everything those
// tasks reach through a process-wide accessor must still be there. The sanitizer builds report
// a use of freed memory in the exiting process, which this test sees in its output.
TEST(ProcessExitDeathTest, PoolTasksStillUseTheSharedObjectsWhileTheProcessExits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // Long enough for the logger's copy of the setting to live on the heap. No logger is made
        // while the test program starts, so the child reads the setting here, late, and its copy
        // is among the first things exit() destroys.
        setenv("G_MESSAGES_DEBUG", "com.pelk.nothing-that-logs-in-this-test", 1);
        auto* rounds = new std::atomic<int>(0);  // left for the tasks that outlive this scope
        for (int t = 0; t < 6; ++t) {
          spawnDetached(globalExecutor(), [rounds]() -> awaitable<void> {
            for (;;) {
              // Copies are dropped at once, so that the last owner is the accessor's own.
              for (int i = 0; i < 100; ++i) {
                sink += Clock::shared()->now().count();
                sink += URLSession::shared() != nullptr;
                Logger("com.pelk.desktop", "ProcessExitTests").debug("round %d", i);
              }
              rounds->fetch_add(1);
              co_await yield();
            }
          });
        }
        while (rounds->load() < 60) std::this_thread::yield();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), ::testing::Not(::testing::HasSubstr("Sanitizer")));
}
