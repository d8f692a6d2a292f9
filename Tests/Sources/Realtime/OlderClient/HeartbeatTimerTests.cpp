#include <gtest/gtest.h>

#include <boost/asio/strand.hpp>

#include <memory>
#include <stdexcept>
#include <vector>

#include "Platform/Core/GlobalExecutor.h"
#include "Sources/Realtime/OlderClient/Defaults.h"
#include "Sources/Realtime/OlderClient/HeartbeatTimer.h"
#include "Tests/Sources/Realtime/OlderClient/OlderClientTest.h"

namespace pelk::realtime::older::test {
namespace {

using HeartbeatTimerTest = OlderClientTest;

TEST_F(HeartbeatTimerTest, BeatsOneIntervalAfterStartThenEveryIntervalUntilStopped) {
  run([&]() -> core::awaitable<void> {
    HeartbeatTimer timer(Defaults::heartbeatInterval);
    std::vector<double> beats;
    timer.start([&] { beats.push_back(now()); });
    EXPECT_TRUE(timer.isRunning());
    co_await advanceTo(29.999);
    EXPECT_TRUE(beats.empty());
    co_await advanceTo(90);
    EXPECT_EQ(beats, (std::vector<double>{30, 60, 90}));
    co_await advanceTo(100);
    timer.stop();
    EXPECT_FALSE(timer.isRunning());
    co_await advanceTo(300);
    EXPECT_EQ(beats, (std::vector<double>{30, 60, 90}));
    EXPECT_EQ(clock->pendingSleeps(), 0u);
  });
}

TEST_F(HeartbeatTimerTest, ATimerIsItsOwnAndFiresOnTheHeartbeatQueueUnlessGivenAnother) {
  HeartbeatTimer first(30);
  HeartbeatTimer second(30);
  EXPECT_EQ(first, first);
  EXPECT_FALSE(first == second);
  EXPECT_NE(first.uuid(), second.uuid());
  EXPECT_EQ(first.queue(), Defaults::heartbeatQueue());
  EXPECT_EQ(first.leeway(), Defaults::heartbeatLeeway);
  EXPECT_EQ(first.timeInterval(), 30);
}

// Beats of every client share the heartbeat strand unless the owner gives its own (the client's
// strand, so a beat touches the client's fields in turn with everything else it does).
TEST_F(HeartbeatTimerTest, BeatsRunOnTheTimersQueue) {
  using Strand = core::asio::strand<core::asio::any_io_executor>;
  const auto own = core::asio::make_strand(core::asio::any_io_executor(core::globalExecutor()));
  std::vector<bool> onHeartbeatQueue;
  std::vector<bool> onOwnQueue;
  run([&]() -> core::awaitable<void> {
    HeartbeatTimer shared(10);
    HeartbeatTimer mine(10, own);
    shared.start([&] { onHeartbeatQueue.push_back(Defaults::heartbeatQueue().target<Strand>()->running_in_this_thread()); });
    mine.start([&] { onOwnQueue.push_back(own.running_in_this_thread()); });
    co_await advanceTo(20);
    shared.stop();
    mine.stop();
  });
  EXPECT_EQ(onHeartbeatQueue, (std::vector<bool>{true, true}));
  EXPECT_EQ(onOwnQueue, (std::vector<bool>{true, true}));
}

TEST_F(HeartbeatTimerTest, StartingAgainReplacesTheEarlierBeatsAndCountsFromTheNewStart) {
  run([&]() -> core::awaitable<void> {
    HeartbeatTimer timer(10);
    std::vector<double> old;
    std::vector<double> beats;
    timer.start([&] { old.push_back(now()); });
    co_await advanceTo(15);
    timer.start([&] { beats.push_back(now()); });
    co_await advanceTo(45);
    EXPECT_EQ(old, std::vector<double>{10});
    EXPECT_EQ(beats, (std::vector<double>{25, 35, 45}));

    timer.stop();
    co_await advanceTo(50);
    timer.start([&] { beats.push_back(now()); });
    co_await advanceTo(60);
    EXPECT_EQ(beats, (std::vector<double>{25, 35, 45, 60}));
    timer.stop();
  });
}

// A heartbeat that goes unanswered forces the socket closed from inside the beat: the close stops
// this timer, and the reopen starts a new one, both on the heartbeat queue the beat is running on.
// Neither may wait for that queue, or the beat would wait for itself for ever.
TEST_F(HeartbeatTimerTest, ABeatMayStopItsTimerAndStartAnotherWithoutWaitingForItself) {
  run([&]() -> core::awaitable<void> {
    auto timer = std::make_unique<HeartbeatTimer>(30);
    std::unique_ptr<HeartbeatTimer> next;
    std::vector<double> beats;
    std::vector<double> nextBeats;
    timer->start([&] {
      beats.push_back(now());
      timer->stop();
      next = std::make_unique<HeartbeatTimer>(30);
      next->start([&] { nextBeats.push_back(now()); });
    });
    co_await advanceTo(120);
    EXPECT_EQ(beats, std::vector<double>{30});
    EXPECT_EQ(nextBeats, (std::vector<double>{60, 90, 120}));
    PELK_CO_ASSERT_EQ(next != nullptr, true);
    next->stop();
  });
}

// The client drops its timer when it closes, which may happen inside a beat: the pending beats go
// with the timer, and the handler's captures are never used again (AddressSanitizer would see a
// beat run against them).
TEST_F(HeartbeatTimerTest, DroppingTheTimerEndsItsBeatsEvenFromInsideOne) {
  run([&]() -> core::awaitable<void> {
    struct Socket {
      std::unique_ptr<HeartbeatTimer> timer = std::make_unique<HeartbeatTimer>(30);
      int beats = 0;
    };
    auto socket = std::make_unique<Socket>();
    Socket* raw = socket.get();
    auto captured = std::make_shared<int>(0);
    std::weak_ptr<int> watch = captured;
    socket->timer->start([raw, captured = std::move(captured)] { ++raw->beats; });
    co_await advanceTo(30);
    EXPECT_EQ(socket->beats, 1);
    socket.reset();
    co_await settle();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(clock->pendingSleeps(), 0u);
    co_await advanceTo(300);

    auto inner = std::make_unique<HeartbeatTimer>(30);
    int innerBeats = 0;
    inner->start([&] {
      ++innerBeats;
      inner.reset();
    });
    co_await advanceTo(400);
    EXPECT_EQ(innerBeats, 1);
    EXPECT_EQ(inner, nullptr);
  });
}

TEST_F(HeartbeatTimerTest, ABeatThatThrowsDoesNotEndTheHeartbeat) {
  run([&]() -> core::awaitable<void> {
    HeartbeatTimer timer(5);
    std::vector<double> beats;
    timer.start([&] {
      beats.push_back(now());
      throw std::runtime_error("send failed");
    });
    co_await advanceTo(15);
    EXPECT_EQ(beats, (std::vector<double>{5, 10, 15}));
    timer.stop();
  });
}

}  // namespace
}  // namespace pelk::realtime::older::test
