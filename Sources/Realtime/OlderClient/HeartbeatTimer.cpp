#include "Sources/Realtime/OlderClient/HeartbeatTimer.h"

#include <atomic>
#include <utility>

#include "Platform/Core/UUID.h"
#include "Sources/Helpers/SharedClock.h"

namespace pelk::realtime::older {

struct HeartbeatTimer::Beats {
  explicit Beats(std::function<void()> handler) : handler(std::move(handler)) {}

  const std::function<void()> handler;
  // Read by the beating task on the queue before each beat.
  std::atomic<bool> stopped{false};
  std::optional<core::Task<void>> task;  // set once, right after the task is spawned
};

// Holds only the one start's state: the timer itself may be gone by the time a beat is due.
core::awaitable<void> HeartbeatTimer::beat(std::shared_ptr<Beats> beats, double interval) {
  for (;;) {
    auto clock = helpers::_clock();
    auto sleeping = clock->sleep(interval);
    co_await std::move(sleeping);
    if (beats->stopped.load(std::memory_order_acquire)) co_return;
    // A beat that throws is lost, not the heartbeat: the next one is still due.
    try {
      beats->handler();
    } catch (...) {
    }
  }
}

HeartbeatTimer::HeartbeatTimer(double timeInterval, core::asio::any_io_executor queue, core::Duration leeway)
    : timeInterval_(timeInterval),
      leeway_(leeway),
      queue_(std::move(queue)),
      uuid_(core::UUID::random().uuidString()) {}

HeartbeatTimer::~HeartbeatTimer() { stop(); }

void HeartbeatTimer::start(std::function<void()> handler) {
  auto beats = std::make_shared<Beats>(std::move(handler));
  beats->task = core::spawnDetached(queue_, [beats, interval = timeInterval_] { return beat(beats, interval); });
  std::shared_ptr<Beats> previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::exchange(running_, beats);
  }
  stopBeats(std::move(previous));
}

void HeartbeatTimer::stop() {
  std::shared_ptr<Beats> previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::exchange(running_, nullptr);
  }
  stopBeats(std::move(previous));
}

bool HeartbeatTimer::isRunning() const {
  std::lock_guard lock(mutex_);
  return running_ != nullptr;
}

// Marks the beats and cancels their sleep; the cancelled sleep only queues the task's end on the
// queue, so nothing here waits for it.
void HeartbeatTimer::stopBeats(std::shared_ptr<Beats> beats) {
  if (!beats) return;
  beats->stopped.store(true, std::memory_order_release);
  beats->task->cancel();
}

}  // namespace pelk::realtime::older
