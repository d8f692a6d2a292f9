#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Core/Duration.h"
#include "Sources/ConcurrencyExtras/MainSerialExecutor.h"
#include "Tests/Sources/Realtime/RecordingReporter.h"
#include "Tests/Support/CoroutineAssert.h"
#include "Tests/Support/ManualClock.h"
#include "Tests/Support/RunMain.h"


namespace pelk::realtime::older::test {

// The older client's timers on the manual clock, with every job bound for the global executor
// (the heartbeat strand included) run one at a time on the main loop, so a test sees one order of
// events and time moves only when it advances the clock.
class OlderClientTest : public ::testing::Test {
 protected:
  void TearDown() override { pelk::test::drainMain(); }

  // Runs `body` (returning an awaitable) as a task on the main loop until it ends.
  template <class F>
  void run(F body) {
    concurrency_extras::withMainSerialExecutor([&] { pelk::test::runMain(std::move(body)); });
  }

  core::awaitable<void> advanceTo(double seconds) {
    auto advancing = clock->advanceTo(core::seconds(seconds));
    co_await std::move(advancing);
  }
  core::awaitable<void> advance(double seconds) {
    auto advancing = clock->advance(core::seconds(seconds));
    co_await std::move(advancing);
  }
  // Lets every job that can run now run, without moving the clock.
  core::awaitable<void> settle() { return advance(0); }
  double now() const { return core::toSeconds(clock->now()); }

  std::shared_ptr<pelk::test::ManualClock> clock = std::make_shared<pelk::test::ManualClock>();
  pelk::test::SharedClockOverride clockOverride{clock};
};

using realtime::test::RecordingReporter;

}  // namespace pelk::realtime::older::test
