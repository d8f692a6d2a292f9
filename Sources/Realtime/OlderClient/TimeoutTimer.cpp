/*
 * Keeps at most one queued retry on a TimerQueue and counts the attempts that ran. scheduleTimeout
 * cancels the queued item and asks timerCalculation for the next attempt's delay; for example,
 * with tries() at 2 it asks for attempt 3. It then queues a new item, which runs fire: fire counts
 * the attempt and calls callback. reset cancels the item and zeroes the count.
 */
#include "Sources/Realtime/OlderClient/TimeoutTimer.h"

#include <utility>

namespace pelk::realtime::older {

std::shared_ptr<TimeoutTimer> TimeoutTimer::make(std::shared_ptr<TimerQueue> queue) {
  return std::shared_ptr<TimeoutTimer>(new TimeoutTimer(std::move(queue)));
}

TimeoutTimer::TimeoutTimer(std::shared_ptr<TimerQueue> queue) : queue_(std::move(queue)) {}

TimeoutTimer::~TimeoutTimer() {
  // No lock: nothing else refers to the timer any more (the queued attempt holds it weakly).
  if (workItem_) workItem_->cancel();
}

void TimeoutTimer::scheduleTimeout() {
  std::shared_ptr<WorkItem> previous;
  int attempt = 0;
  {
    std::lock_guard lock(mutex_);
    previous = std::exchange(workItem_, nullptr);
    attempt = tries_ + 1;
  }
  if (previous) previous->cancel();

  const auto delay = timerCalculation.call(attempt);
  // With no delay, the previous item has still been cancelled, so nothing stays queued.
  if (!delay) return;

  auto item = std::make_shared<WorkItem>([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->fire();
  });
  {
    std::lock_guard lock(mutex_);
    workItem_ = item;
  }
  queue_->queue(*delay, std::move(item));
}

void TimeoutTimer::reset() {
  std::shared_ptr<WorkItem> previous;
  {
    std::lock_guard lock(mutex_);
    tries_ = 0;
    previous = std::exchange(workItem_, nullptr);
  }
  if (previous) previous->cancel();
}

int TimeoutTimer::tries() const {
  std::lock_guard lock(mutex_);
  return tries_;
}

void TimeoutTimer::fire() {
  {
    std::lock_guard lock(mutex_);
    // The count rises before callback runs, so the callback sees this attempt included in tries().
    ++tries_;
  }
  callback.call();
}

}  // namespace pelk::realtime::older
