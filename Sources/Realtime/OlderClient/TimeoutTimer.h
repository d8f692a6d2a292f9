#pragma once

#include <memory>
#include <mutex>

#include "Sources/Realtime/OlderClient/Delegated.h"
#include "Sources/Realtime/OlderClient/TimerQueue.h"
#include "Sources/Realtime/OlderClient/WorkItem.h"

namespace pelk::realtime::older {

// Retries whose delay grows with the attempt: socket reconnection, channel rejoin. Each
// scheduleTimeout() asks `timerCalculation` for the delay of attempt tries() + 1 and queues one
// attempt; when it runs, tries() goes up by one and `callback` is called. Only reset() counts
// back to 0.
//
// Lifetime: made shared (make()); the queued attempt holds the timer weakly, and the timer's end
// cancels it, so dropping the last reference stops pending work: nothing runs against a timer
// (or, with delegated callbacks, an owner) that is gone.
//
// Thread-safety: `callback` and `timerCalculation` are set before the timer is used. tries(),
// scheduleTimeout() and reset() may be called from any thread; the calculation and the callback
// are called without the timer's lock held (they may schedule or reset it again). The attempt runs
// on the queue's executor: owners that read tries() there see it in order.
class TimeoutTimer : public std::enable_shared_from_this<TimeoutTimer> {
 public:
  static std::shared_ptr<TimeoutTimer> make(std::shared_ptr<TimerQueue> queue = TimerQueue::main());
  ~TimeoutTimer();
  TimeoutTimer(const TimeoutTimer&) = delete;
  TimeoutTimer& operator=(const TimeoutTimer&) = delete;

  // The work of one attempt.
  Delegated<void, void> callback;
  // Seconds before attempt n (counted from 1); none (unset, or its owner gone) schedules nothing.
  Delegated<int, double> timerCalculation;

  // Replaces any queued attempt with one for attempt tries() + 1.
  void scheduleTimeout();
  // Calls off the queued attempt and counts from 0 again.
  void reset();

  // Attempts run since the last reset.
  int tries() const;
  const std::shared_ptr<TimerQueue>& queue() const noexcept { return queue_; }

 private:
  explicit TimeoutTimer(std::shared_ptr<TimerQueue> queue);
  void fire();

  const std::shared_ptr<TimerQueue> queue_;
  mutable std::mutex mutex_;
  std::shared_ptr<WorkItem> workItem_;  // guarded by mutex_
  int tries_ = 0;                       // guarded by mutex_
};

}  // namespace pelk::realtime::older
