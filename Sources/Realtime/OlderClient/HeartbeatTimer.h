#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/Core/Asio.h"
#include "Platform/Core/Duration.h"
#include "Platform/Core/Task.h"
#include "Sources/Realtime/OlderClient/Defaults.h"

namespace pelk::realtime::older {

// The socket's repeating heartbeat: once started, the handler runs on `queue` every
// `timeInterval` seconds, the first time one interval after start(), until stop(). Intervals
// sleep on the shared clock (helpers::_clock()), so a test clock drives them.
//
// start() and stop() only record and cancel; they never wait for the queue. So the handler may
// itself stop the timer, or a close it forces may stop it and start another, without blocking on
// the queue it is running on.
//
// Lifetime: dropping the timer stops it; a pending beat never runs against a dropped timer or its
// handler's captures.
//
// Thread-safety: every member may be called from any thread. A stop() made on `queue` itself is
// exact: no beat runs after it. From elsewhere a beat that has already begun on the queue
// finishes. Two timers are equal exactly when their uuid() is (each construction makes a new one).
class HeartbeatTimer {
 public:
  explicit HeartbeatTimer(double timeInterval, core::asio::any_io_executor queue = Defaults::heartbeatQueue(),
                          core::Duration leeway = Defaults::heartbeatLeeway);
  ~HeartbeatTimer();
  HeartbeatTimer(const HeartbeatTimer&) = delete;
  HeartbeatTimer& operator=(const HeartbeatTimer&) = delete;

  // Starts beating with `handler`, stopping the beats of an earlier start.
  void start(std::function<void()> handler);
  void stop();
  bool isRunning() const;

  double timeInterval() const noexcept { return timeInterval_; }
  core::Duration leeway() const noexcept { return leeway_; }
  const core::asio::any_io_executor& queue() const noexcept { return queue_; }
  const std::string& uuid() const noexcept { return uuid_; }

  friend bool operator==(const HeartbeatTimer& a, const HeartbeatTimer& b) noexcept { return a.uuid_ == b.uuid_; }


 private:
  // What one start() runs; shared with its beating task, never with the timer's own fields.
  struct Beats;
  static core::awaitable<void> beat(std::shared_ptr<Beats> beats, double interval);
  void stopBeats(std::shared_ptr<Beats> beats);

  const double timeInterval_;
  const core::Duration leeway_;
  const core::asio::any_io_executor queue_;
  const std::string uuid_;

  mutable std::mutex mutex_;
  std::shared_ptr<Beats> running_;  // guarded by mutex_; none when stopped
};

}  // namespace pelk::realtime::older
