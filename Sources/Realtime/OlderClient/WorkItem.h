#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/Core/Task.h"

namespace pelk::realtime::older {

// A piece of work that is queued to run later and may be called off before it starts: the
// older client's pushes and timers hand one to a TimerQueue and cancel it when the reason for
// it goes away.
//
// Thread-safety: every member may be called from any thread. A cancel that comes while the work
// is already running does not stop it; called on the executor the work runs on, cancel is exact:
// the work does not start afterwards. Cancelling also ends the waits its queues hold for it, so
// nothing is left sleeping on the clock.
class WorkItem {
 public:
  explicit WorkItem(std::function<void()> work);
  ~WorkItem();
  WorkItem(const WorkItem&) = delete;
  WorkItem& operator=(const WorkItem&) = delete;

  // Runs the work unless the item is cancelled; each call runs it once more.
  void perform();
  // The work never starts again, and is released at once (so what it captured goes now, not
  // when the last queue lets go of the item).
  void cancel();
  bool isCancelled() const;

  // A queue's wait for this item, cancelled with it (at once when the item already is).
  void holdWait(core::Task<void> wait);

 private:
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  std::shared_ptr<const std::function<void()>> work_;
  std::vector<core::Task<void>> waits_;
};

}  // namespace pelk::realtime::older
