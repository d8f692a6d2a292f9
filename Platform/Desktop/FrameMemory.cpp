#include "Platform/Desktop/FrameMemory.h"

#include <gdk/x11/gdkx.h>

#include <algorithm>
#include <utility>

#include "Platform/Core/HeapTuning.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/ResidentMemory.h"

namespace pelk::desktop {

namespace {

Display* x11Display(GdkDisplay* display, bool wanted) {
  return wanted && display && GDK_IS_X11_DISPLAY(display) ? gdk_x11_display_get_xdisplay(display) : nullptr;
}

}  // namespace

FrameMemory::FrameMemory(GdkDisplay* display, Keeps keeps, std::shared_ptr<core::Clock> clock)
    : FrameMemory(display, gdk_display_get_monitors(display), keeps, std::move(clock)) {}

FrameMemory::FrameMemory(GdkDisplay* display, GListModel* monitors, Keeps keeps, std::shared_ptr<core::Clock> clock,
                         core::asio::any_io_executor work)
    : xdisplay_(x11Display(display, keeps.xlibPool)),
      log_("com.pelk.desktop", "FrameMemory"),
      keeps_(keeps),
      largestMonitor_(monitors, [this](std::size_t frameBytes) { largestMonitorChanged(frameBytes); }),
      work_(std::move(work)),
      rest_(
          std::move(clock), [this] { drawing(); }, [this](bool framesPainted) { rested(framesPainted); },
          [this](std::size_t windowFrameBytes, bool byInput) { resuming(windowFrameBytes, byInput); }) {
  keeps_.xlibPool = xdisplay_ != nullptr;
  keeps_.heap = keeps.heap && core::HeapTuning::keepFrameBuffersInHeap(largestMonitor_.frameBytes());
}

void FrameMemory::largestMonitorChanged(std::size_t frameBytes) {
  if (keeps_.heap) core::HeapTuning::keepFrameBuffersInHeap(frameBytes);
  // The next frames find blocks of the new size already, whether the windows draw or rest: the
  // making leaves nothing resident. On a later turn of the main loop, so that the changes of one
  // burst (a monitor unplugged and another plugged in, each property GDK reads again) make one
  // pool, for the monitors as they are then.
  if (!drawn_ || settling_) return;
  settling_ = true;
  core::MainExecutor::enqueue([weak = std::weak_ptr<FrameMemory*>(self_)] {
    if (const auto self = weak.lock()) (*self)->monitorsSettled();
  });
}

void FrameMemory::monitorsSettled() {
  // Not while work on the pool's pages runs: once it has reported back.
  if (working_) return;
  settling_ = false;
  const std::size_t frameBytes = largestMonitor_.frameBytes();
  // A pool of the same blocks serves as it is, and so does one where the server refused the blocks
  // the monitors would take now.
  if (pool_ && (pool_->blockBytes() == XlibFramePool::blockFor(frameBytes) || !mayAskFor(frameBytes))) return;
  const std::size_t previousFrameBytes = pool_ ? pool_->frameBytes() : 0;
  pool_.reset();
  makePool(frameBytes);
  // Refused: the frames go on through blocks of the size the server took before.
  if (!pool_ && previousFrameBytes > 0 && mayAskFor(previousFrameBytes)) makePool(previousFrameBytes);
}

void FrameMemory::drawing() {
  drawn_ = true;
  if (!pool_) makePool(largestMonitor_.frameBytes());
}

void FrameMemory::resuming(std::size_t windowFrameBytes, bool byInput) {
  // After a rest that gave back only what the last resume restored, a frame that starts by itself
  // restores nothing: a window that ticks now and then would have it restored and given back at
  // every tick. Input leads to frames.
  if (!byInput && !restoreAtResume_) return;
  // Once what the rest gave back is known.
  if (working_) {
    restoreWhenDone_ = windowFrameBytes;
    return;
  }
  restore(windowFrameBytes);
}

void FrameMemory::restore(std::size_t windowFrameBytes) {
  // No more than the window's frames take: what the rest gave back may be more (the pool's pages of
  // a burst that took more blocks, what else the heap had free), and what is restored and not
  // used would be given back at the next rest, and restored again.
  const std::size_t block = core::HeapTuning::frameBlockBytes(std::min(windowFrameBytes, XlibFramePool::largestBlock));
  const std::size_t frameTakes = core::HeapTuning::blocksFreedPerFrame * block;
  std::vector<std::span<std::byte>> poolPages;
  if (pool_) poolPages = pool_->pagesToRestore(frameTakes);
  std::vector<std::span<std::byte>> heapPages;
  const core::HeapTuning::Limits limits = core::HeapTuning::limitsFor(largestMonitor_.frameBytes());
  // A window's blocks past the mmap threshold (a window larger than the largest monitor) are not
  // taken from the heap's top.
  if (keeps_.heap && heapGivenBack_ > 0 && block < limits.mmapThreshold) {
    heapPages = core::HeapTuning::growTop(std::min(heapGivenBack_, frameTakes), limits);
  }
  heapGivenBack_ = 0;
  if (poolPages.empty() && heapPages.empty()) return;
  // Beside the web process drawing the frame: the pool's runs (its segment stays mapped while the
  // job holds it), then the heap's top, which no rest gives back while the job runs (see
  // HeapTuning::growTop).
  working_ = true;
  core::asio::post(work_, [pool = std::weak_ptr<XlibFramePool>(pool_), poolPages = std::move(poolPages),
                           heapPages = std::move(heapPages), done = restoreDone()]() mutable {
    const auto populate = [](const std::vector<std::span<std::byte>>& runs) {
      return std::all_of(runs.begin(), runs.end(), core::ResidentMemory::populate);
    };
    // The X server maps the pool's pages once they are there: faulted in by its reads first, they
    // would be cleared on its thread, holding its other clients meanwhile, and counted as its
    // memory. The pool lives until `done` has run, after this.
    if (!poolPages.empty() && populate(poolPages)) {
      core::MainExecutor::enqueue([pool, poolPages = std::move(poolPages)] {
        if (const auto kept = pool.lock()) kept->mapInServer(poolPages);
      });
    }
    populate(heapPages);
    core::MainExecutor::enqueue(std::move(done));
  });
}

core::Job FrameMemory::restoreDone() {
  return [pool = pool_, weak = std::weak_ptr<FrameMemory*>(self_)]() mutable {
    // The last holder of a pool let go meanwhile lets it go here, on the main thread, once the
    // restore is done with its pages.
    pool.reset();
    if (const auto self = weak.lock()) (*self)->workDone();
  };
}

void FrameMemory::rested(bool framesPainted) {
  // Where nothing painted, what this rest gives back is what the last resume restored, unused.
  restoreAtResume_ = framesPainted;
  restoreWhenDone_.reset();
  // Not while the restore runs: its pages would be made resident again after they went back.
  if (working_) {
    giveBackWhenDone_ = true;
    return;
  }
  giveBack();
}

void FrameMemory::giveBack() {
  if (pool_) pool_->giveBackPages();
  if (!keeps_.heap) return;
  // Thread-safe in the allocator; what it gave back comes back on the main thread, before any
  // restore may use it.
  working_ = true;
  core::asio::post(work_, [weak = std::weak_ptr<FrameMemory*>(self_)] {
    const std::size_t givenBack = core::HeapTuning::giveBackFreeMemory();
    core::MainExecutor::enqueue([givenBack, weak] {
      if (const auto self = weak.lock()) {
        (*self)->heapGivenBack_ = givenBack;
        (*self)->workDone();
      }
    });
  });
}

void FrameMemory::workDone() {
  working_ = false;
  // In the order they were asked for: a monitor change, a rest, a resume after it.
  if (settling_) monitorsSettled();
  if (giveBackWhenDone_) {
    giveBackWhenDone_ = false;
    giveBack();
  }
  if (!working_ && restoreWhenDone_) {
    const std::size_t windowFrameBytes = *restoreWhenDone_;
    restoreWhenDone_.reset();
    restore(windowFrameBytes);
  }
}

bool FrameMemory::mayAskFor(std::size_t frameBytes) const noexcept {
  // A server that refused blocks of a size refuses larger ones too.
  return xdisplay_ && !noSharedMemory_ &&
         (smallestRefusedBlock_ == 0 || XlibFramePool::blockFor(frameBytes) < smallestRefusedBlock_);
}

void FrameMemory::makePool(std::size_t frameBytes) {
  if (!mayAskFor(frameBytes)) return;
  pool_ = std::make_shared<XlibFramePool>(xdisplay_, frameBytes);
  ++poolsMade_;
  switch (pool_->outcome()) {
    case XlibFramePool::Outcome::kept:
      return;
    case XlibFramePool::Outcome::refused:
      smallestRefusedBlock_ = pool_->blockBytes();
      if (pool_->refusal() != 0) {
        log_.notice(
            "The X server refused shared memory for frames of up to %lu bytes (error %d): the windows draw "
            "without a frame pool",
            static_cast<unsigned long>(frameBytes), pool_->refusal());
      } else {
        log_.notice(
            "The system gave no shared memory for frames of up to %lu bytes: the windows draw without a frame pool",
            static_cast<unsigned long>(frameBytes));
      }
      break;
    case XlibFramePool::Outcome::noSharedMemory:
      noSharedMemory_ = true;
      log_.notice("The X server offers no shared memory for frames: the windows draw without a frame pool");
      break;
  }
  pool_.reset();
}

}  // namespace pelk::desktop
