#include "Platform/Desktop/FrameMemory.h"

#include <gdk/x11/gdkx.h>

#include <algorithm>
#include <utility>

#include "Platform/Core/HeapTuning.h"

namespace pelk::desktop {

namespace {

Display* x11Display(GdkDisplay* display, bool wanted) {
  return wanted && display && GDK_IS_X11_DISPLAY(display) ? gdk_x11_display_get_xdisplay(display) : nullptr;
}

}  // namespace

FrameMemory::FrameMemory(GdkDisplay* display, Keeps keeps, std::shared_ptr<core::Clock> clock)
    : FrameMemory(display, gdk_display_get_monitors(display), keeps, std::move(clock)) {}

FrameMemory::FrameMemory(GdkDisplay* display, GListModel* monitors, Keeps keeps, std::shared_ptr<core::Clock> clock)
    : xdisplay_(x11Display(display, keeps.xlibPool)),
      log_("com.pelk.desktop", "FrameMemory"),
      keeps_(keeps),
      largestMonitor_(monitors, [this](std::size_t frameBytes) { largestMonitorChanged(frameBytes); }),
      rest_(
          std::move(clock), [this] { drawing(); }, [this] { rested(); },
          [this](std::size_t windowFrameBytes) { resuming(windowFrameBytes); }) {
  keeps_.xlibPool = xdisplay_ != nullptr;
  keeps_.heap = keeps.heap && core::HeapTuning::keepFrameBuffersInHeap(largestMonitor_.frameBytes());
}

void FrameMemory::largestMonitorChanged(std::size_t frameBytes) {
  if (keeps_.heap) core::HeapTuning::keepFrameBuffersInHeap(frameBytes);
  // The next frames find blocks of the new size already, whether the windows draw or rest: the
  // making leaves nothing resident. A pool of the same blocks serves as it is.
  if (drawn_ && (!pool_ || pool_->blockBytes() != XlibFramePool::blockFor(frameBytes))) {
    pool_.reset();
    makePool();
  }
}

void FrameMemory::drawing() {
  drawn_ = true;
  if (!pool_) makePool();
}

void FrameMemory::resuming(std::size_t windowFrameBytes) {
  if (pool_) pool_->restorePages();
  // What the trim gave back, but no more than the window's frame takes: the trim also gives back
  // what else was free, and what is restored and not used would be given back at the next rest,
  // and restored again, more each time.
  const std::size_t frameTakes = core::HeapTuning::blocksFreedPerFrame * (windowFrameBytes + windowFrameBytes / 16);
  if (keeps_.heap && heapGivenBack_ > 0) {
    core::HeapTuning::restoreFreeMemory(std::min(heapGivenBack_, frameTakes),
                                        core::HeapTuning::limitsFor(largestMonitor_.frameBytes()));
  }
  heapGivenBack_ = 0;
}

void FrameMemory::rested() {
  if (pool_) pool_->giveBackPages();
  if (keeps_.heap) heapGivenBack_ = core::HeapTuning::giveBackFreeMemory();
}

void FrameMemory::makePool() {
  const std::size_t frameBytes = largestMonitor_.frameBytes();
  if (!xdisplay_ || noSharedMemory_ || XlibFramePool::blockFor(frameBytes) == refusedBlock_) return;
  pool_.emplace(xdisplay_, frameBytes);
  ++poolsMade_;
  switch (pool_->outcome()) {
    case XlibFramePool::Outcome::kept:
      return;
    case XlibFramePool::Outcome::refused:
      refusedBlock_ = pool_->blockBytes();
      log_.notice(
          "The X server refused shared memory for frames of up to %lu bytes (error %d): the windows draw "
          "without a frame pool",
          static_cast<unsigned long>(frameBytes), pool_->refusal());
      break;
    case XlibFramePool::Outcome::noSharedMemory:
      noSharedMemory_ = true;
      log_.notice("The X server offers no shared memory for frames: the windows draw without a frame pool");
      break;
  }
  pool_.reset();
}

}  // namespace pelk::desktop
