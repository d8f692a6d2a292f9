#pragma once

#include <gtest/gtest.h>

#include <utility>

#include "Platform/Core/Task.h"
#include "Sources/ConcurrencyExtras/MainSerialExecutor.h"
#include "Tests/Support/RunMain.h"

namespace pelk::test {

// Runs `operation` on a driven main loop with the main-serial-executor switch on, so tasks
// spawned on the global executor and the clocks' yield passes interleave in one reproducible order.
template <class F>
auto runSerial(F operation) {
  using T = core::detail::TaskResultOf<F>;
  return runMain([&operation]() -> core::awaitable<T> {
    // Named: g++ 12 may destroy temporaries of a co_await expression twice.
    auto serial = concurrency_extras::withMainSerialExecutor(std::move(operation));
    co_return co_await std::move(serial);
  });
}

// Every test that turns the switch on leaves it off for the next.
class SerialExecutorTest : public ::testing::Test {
 protected:
  void TearDown() override { concurrency_extras::setUncheckedUseMainSerialExecutor(false); }
};

}  // namespace pelk::test
