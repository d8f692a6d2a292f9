#include "Sources/Realtime/OlderClient/WorkItem.h"

#include <algorithm>
#include <utility>

namespace pelk::realtime::older {

WorkItem::WorkItem(std::function<void()> work)
    : work_(std::make_shared<const std::function<void()>>(std::move(work))) {}

WorkItem::~WorkItem() = default;

void WorkItem::perform() {
  std::shared_ptr<const std::function<void()>> work;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) return;
    work = work_;
  }
  // Outside the lock: the work may cancel this very item (a timer reset from its own callback).
  if (work && *work) (*work)();
}

void WorkItem::cancel() {
  std::shared_ptr<const std::function<void()>> released;
  std::vector<core::Task<void>> waits;
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    released = std::move(work_);
    waits.swap(waits_);
  }
  // Cancelling a wait runs its handlers on this thread; they only queue the task's end.
  for (const auto& wait : waits) wait.cancel();
}

bool WorkItem::isCancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

void WorkItem::holdWait(core::Task<void> wait) {
  {
    std::lock_guard lock(mutex_);
    if (!cancelled_) {
      std::erase_if(waits_, [](const core::Task<void>& held) { return held.isFinished(); });
      waits_.push_back(std::move(wait));
      return;
    }
  }
  wait.cancel();
}

}  // namespace pelk::realtime::older
