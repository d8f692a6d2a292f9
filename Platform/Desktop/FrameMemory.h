#pragma once

#include <gdk/gdk.h>
#include <gtkmm/window.h>

#include <cstddef>
#include <memory>
#include <optional>

#include "Platform/Desktop/LargestMonitor.h"
#include "Platform/Desktop/WindowRest.h"
#include "Platform/Desktop/XlibFramePool.h"

namespace pelk::core {
class Clock;
}

namespace pelk::desktop {

// The memory the web page's frames pass through where they are copied on the processor (see
// WindowRenderer.h): kept from frame to frame while the windows draw, sized for a window filling
// the display's largest monitor, and given back once they rest.
// - The heap (core::HeapTuning): its limits follow the largest monitor, from the start and
//   whenever a monitor comes or changes its size or scale; once the windows rest, its free memory
//   goes back to the system (the main heap's: the arenas of other threads keep glibc's own limits,
//   and hold little).
// - On X11, cairo's shared memory for frames (XlibFramePool): made at the first frame drawn after
//   a rest (that frame still goes through a segment of cairo's own), again whenever the largest
//   monitor changes meanwhile, and let go at the rest, which hands its segment back.
// So at rest the process keeps no more of its frames than the web view and GTK keep themselves
// (WebKit the page's last two frames, in memory shared with its web process; GTK on Wayland the
// window's last frame); on X11 with a monitor larger than 3840 x 2160, cairo may keep the pool
// (see XlibFramePool.h).
//
// Lifetime: lets everything go with it (the heap keeps its last limits). Thread-safety: main
// thread only (GTK). Time-outs: none; letting the pool go waits for one X round trip.
class FrameMemory {
 public:
  struct Keeps {
    // Sets the heap's limits (WindowRenderer::heapKeepsFrames).
    bool heap = false;
    // Keeps cairo's shared memory for frames where the display is X11's
    // (WindowRenderer::drawsWithCairo).
    bool xlibPool = false;
  };

  // Nothing happens until a watched window draws, but for the heap's limits, set at once.
  FrameMemory(GdkDisplay* display, Keeps keeps, std::shared_ptr<core::Clock> clock);
  // The same, with the frames sized for `monitors` (a list of GdkMonitors or of objects with their
  // "geometry" and "scale-factor") in place of the display's, which it keeps a reference to.
  FrameMemory(GdkDisplay* display, GListModel* monitors, Keeps keeps, std::shared_ptr<core::Clock> clock);
  FrameMemory(const FrameMemory&) = delete;
  FrameMemory& operator=(const FrameMemory&) = delete;

  // What is kept: the heap where the allocator took the limits, the pool where the display is X11.
  Keeps keeps() const noexcept { return keeps_; }
  // Watches `window`'s frames (WindowRest::watch).
  void watch(Gtk::Window& window) { rest_.watch(window); }
  // The pool kept now; none while the windows rest.
  const XlibFramePool* pool() const noexcept { return pool_ ? &*pool_ : nullptr; }

 private:
  void largestMonitorChanged(std::size_t frameBytes);
  void drawing();
  void rested();

  Display* const xdisplay_;  // the X11 display, where the pool is kept
  Keeps keeps_;
  LargestMonitor largestMonitor_;
  std::optional<XlibFramePool> pool_;
  WindowRest rest_;  // last: its calls reach the members above
};

}  // namespace pelk::desktop
