#include "Platform/Desktop/FrameMemory.h"

#include <gdk/x11/gdkx.h>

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
      keeps_(keeps),
      largestMonitor_(monitors, [this](std::size_t frameBytes) { largestMonitorChanged(frameBytes); }),
      rest_(
          std::move(clock), [this] { drawing(); }, [this] { rested(); }) {
  keeps_.xlibPool = xdisplay_ != nullptr;
  keeps_.heap = keeps.heap && core::HeapTuning::keepFrameBuffersInHeap(largestMonitor_.frameBytes());
}

void FrameMemory::largestMonitorChanged(std::size_t frameBytes) {
  if (keeps_.heap) core::HeapTuning::keepFrameBuffersInHeap(frameBytes);
  // While the windows draw, the next frames find blocks of the new size already.
  if (pool_) {
    pool_.reset();
    pool_.emplace(xdisplay_, frameBytes);
  }
}

void FrameMemory::drawing() {
  if (xdisplay_ && !pool_) pool_.emplace(xdisplay_, largestMonitor_.frameBytes());
}

void FrameMemory::rested() {
  pool_.reset();
  if (keeps_.heap) core::HeapTuning::giveBackFreeMemory();
}

}  // namespace pelk::desktop
