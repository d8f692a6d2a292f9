#include <gtest/gtest.h>

#include <boost/asio/strand.hpp>

#include <memory>
#include <vector>

#include "Platform/Core/GlobalExecutor.h"
#include "Sources/Realtime/OlderClient/Defaults.h"
#include "Sources/Realtime/OlderClient/TimeoutTimer.h"
#include "Tests/Sources/Realtime/OlderClient/OlderClientTest.h"

namespace pelk::realtime::older::test {
namespace {

// Stands in for the socket or channel that owns a retry timer: the timer's callbacks are bound to
// it weakly, as the client binds them.
struct Retrier {
  std::shared_ptr<TimeoutTimer> timer = TimeoutTimer::make();
  std::vector<int> askedFor;  // the attempt numbers the calculation was asked about
  std::vector<double> firedAt;
  double (*delay)(int) = Defaults::rejoinSteppedBackOff;
  bool scheduleAgain = false;

  static std::shared_ptr<Retrier> make(const std::shared_ptr<pelk::test::ManualClock>& clock) {
    auto retrier = std::make_shared<Retrier>();
    retrier->timer->timerCalculation.delegate(retrier, [](Retrier& self, const int& tries) {
      self.askedFor.push_back(tries);
      return self.delay(tries);
    });
    retrier->timer->callback.delegate(retrier, [clock](Retrier& self) {
      self.firedAt.push_back(core::toSeconds(clock->now()));
      if (self.scheduleAgain) self.timer->scheduleTimeout();
    });
    return retrier;
  }
};

using TimeoutTimerTest = OlderClientTest;

TEST_F(TimeoutTimerTest, AnAttemptRunsAfterItsDelayAndCountsItself) {
  run([&]() -> core::awaitable<void> {
    auto retrier = Retrier::make(clock);
    retrier->delay = [](int) { return 0.01; };
    retrier->timer->scheduleTimeout();
    co_await advanceTo(0.009);
    EXPECT_TRUE(retrier->firedAt.empty());
    EXPECT_EQ(retrier->timer->tries(), 0);
    co_await advanceTo(0.01);
    EXPECT_EQ(retrier->firedAt, std::vector<double>{0.01});
    EXPECT_EQ(retrier->timer->tries(), 1);

    retrier->timer->scheduleTimeout();
    EXPECT_EQ(retrier->askedFor, (std::vector<int>{1, 2}));
    co_await advanceTo(1);
    EXPECT_EQ(retrier->firedAt, (std::vector<double>{0.01, 0.02}));
    EXPECT_EQ(retrier->timer->tries(), 2);
  });
}

// A channel that keeps failing rejoins 1, 2, 5 and then every 10 seconds; a socket that keeps
// failing reconnects on the reconnect table (the seventh attempt 0.5 s after the sixth, from the
// tenth on 5 s apart).
TEST_F(TimeoutTimerTest, AnAttemptThatSchedulesTheNextFollowsTheSteppedBackOff) {
  struct Case {
    const char* name;
    double (*delay)(int);
    std::vector<double> gaps;
  };
  const Case cases[] = {
      {"rejoin", Defaults::rejoinSteppedBackOff, {1, 2, 5, 10, 10, 10}},
      {"reconnect", Defaults::reconnectSteppedBackOff, {0.01, 0.05, 0.1, 0.15, 0.2, 0.25, 0.5, 1, 2, 5, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run([&]() -> core::awaitable<void> {
      const double start = now();
      auto retrier = Retrier::make(clock);
      retrier->delay = c.delay;
      retrier->scheduleAgain = true;
      retrier->timer->scheduleTimeout();
      std::vector<double> expected;
      double at = start;
      for (double gap : c.gaps) {
        at += gap;
        co_await advanceTo(at - 0.001);
        EXPECT_EQ(retrier->firedAt.size(), expected.size());
        co_await advanceTo(at);
        expected.push_back(at);
        PELK_CO_ASSERT_EQ(retrier->firedAt.size(), expected.size());
        EXPECT_NEAR(retrier->firedAt.back(), at, 1e-9);
      }
      EXPECT_EQ(retrier->timer->tries(), static_cast<int>(c.gaps.size()));
      retrier->timer->reset();
    });
  }
}

// The client's timers will run on the client's strand: a timer given a queue over it fires there.
TEST_F(TimeoutTimerTest, AnAttemptRunsOnTheExecutorOfTheTimersQueue) {
  const auto strand = core::asio::make_strand(core::asio::any_io_executor(core::globalExecutor()));
  std::vector<bool> onStrand;
  run([&]() -> core::awaitable<void> {
    auto timer = TimeoutTimer::make(std::make_shared<TimerQueue>(strand));
    timer->timerCalculation.setCallback([](const int&) { return 0.1; });
    timer->callback.setCallback([&] { onStrand.push_back(strand.running_in_this_thread()); });
    timer->scheduleTimeout();
    co_await advanceTo(1);
    EXPECT_EQ(timer->tries(), 1);
  });
  EXPECT_EQ(onStrand, std::vector<bool>{true});
}

TEST_F(TimeoutTimerTest, AResetBeforeTheAttemptCallsItOffAndCountsFromOneAgain) {
  run([&]() -> core::awaitable<void> {
    auto retrier = Retrier::make(clock);
    retrier->timer->scheduleTimeout();
    co_await advanceTo(1);
    retrier->timer->scheduleTimeout();
    co_await advanceTo(2);
    retrier->timer->reset();
    EXPECT_EQ(retrier->timer->tries(), 0);
    co_await advanceTo(10);
    EXPECT_EQ(retrier->firedAt, std::vector<double>{1});
    EXPECT_EQ(clock->pendingSleeps(), 0u);

    retrier->timer->scheduleTimeout();
    EXPECT_EQ(retrier->askedFor, (std::vector<int>{1, 2, 1}));
    co_await advanceTo(11);
    EXPECT_EQ(retrier->firedAt, (std::vector<double>{1, 11}));
  });
}

// Scheduling again before the attempt has run replaces it: one attempt, for the same number,
// counted from the later call.
TEST_F(TimeoutTimerTest, SchedulingAgainReplacesTheQueuedAttempt) {
  run([&]() -> core::awaitable<void> {
    auto retrier = Retrier::make(clock);
    retrier->timer->scheduleTimeout();
    co_await advanceTo(0.5);
    retrier->timer->scheduleTimeout();
    co_await advanceTo(1.4);
    EXPECT_TRUE(retrier->firedAt.empty());
    co_await advanceTo(10);
    EXPECT_EQ(retrier->firedAt, std::vector<double>{1.5});
    EXPECT_EQ(retrier->askedFor, (std::vector<int>{1, 1}));
    EXPECT_EQ(retrier->timer->tries(), 1);
  });
}

TEST_F(TimeoutTimerTest, WithoutACalculationNothingIsScheduled) {
  run([&]() -> core::awaitable<void> {
    auto timer = TimeoutTimer::make();
    int fired = 0;
    timer->callback.setCallback([&fired] { ++fired; });
    timer->scheduleTimeout();

    // The calculation's owner is gone: the same.
    auto gone = std::make_shared<int>(0);
    timer->timerCalculation.delegate(gone, [](int&, const int&) { return 1.0; });
    gone.reset();
    timer->scheduleTimeout();
    co_await settle();
    EXPECT_EQ(clock->pendingSleeps(), 0u);
    co_await advanceTo(100);
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(timer->tries(), 0);
  });
}

// The attempt still counts, but nothing runs against an owner that is gone.
TEST_F(TimeoutTimerTest, AnAttemptWhoseCallbackOwnerIsGoneCountsAndDoesNothing) {
  run([&]() -> core::awaitable<void> {
    auto retrier = Retrier::make(clock);
    auto timer = retrier->timer;
    timer->scheduleTimeout();
    std::weak_ptr<Retrier> watch = retrier;
    retrier.reset();
    EXPECT_TRUE(watch.expired());
    co_await advanceTo(1);
    EXPECT_EQ(timer->tries(), 1);
  });
}

// The owner goes, and its timer with it, while an attempt is queued: the attempt is called off
// (under AddressSanitizer, running it would touch the freed owner).
TEST_F(TimeoutTimerTest, DroppingTheTimerCallsOffItsQueuedAttempt) {
  struct Owner {
    std::shared_ptr<TimeoutTimer> timer = TimeoutTimer::make();
    int fired = 0;
  };
  run([&]() -> core::awaitable<void> {
    auto owner = std::make_unique<Owner>();
    Owner* raw = owner.get();
    owner->timer->timerCalculation.setCallback([](const int&) { return 1.0; });
    // A bare pointer on purpose: the callback outliving its owner would write freed memory.
    owner->timer->callback.setCallback([raw] { ++raw->fired; });
    std::weak_ptr<TimeoutTimer> watch = owner->timer;
    owner->timer->scheduleTimeout();
    co_await settle();
    EXPECT_EQ(clock->pendingSleeps(), 1u);
    owner.reset();
    EXPECT_TRUE(watch.expired());
    co_await settle();
    EXPECT_EQ(clock->pendingSleeps(), 0u);
    co_await advanceTo(5);
  });
}

// A socket dropped from inside its own reconnect attempt takes the timer with it mid-call.
TEST_F(TimeoutTimerTest, TheLastOwnerMayDropTheTimerFromItsOwnCallback) {
  run([&]() -> core::awaitable<void> {
    auto timer = TimeoutTimer::make();
    std::weak_ptr<TimeoutTimer> watch = timer;
    int fired = 0;
    timer->timerCalculation.setCallback([](const int&) { return 0.25; });
    timer->callback.setCallback([&timer, &fired] {
      ++fired;
      timer.reset();
    });
    timer->scheduleTimeout();
    co_await advanceTo(1);
    EXPECT_EQ(fired, 1);
    EXPECT_TRUE(watch.expired());
  });
}

}  // namespace
}  // namespace pelk::realtime::older::test
