#pragma once

#include <gdk/gdk.h>
#include <gtkmm/window.h>

#include <cstddef>
#include <memory>
#include <optional>

#include "Platform/Core/Asio.h"
#include "Platform/Core/GlobalExecutor.h"
#include "Platform/Core/Logger.h"
#include "Platform/Core/UniqueFunction.h"
#include "Platform/Desktop/LargestMonitor.h"
#include "Platform/Desktop/WindowRest.h"
#include "Platform/Desktop/XlibFramePool.h"

namespace pelk::core {
class Clock;
}

namespace pelk::desktop {

// The memory the web page's frames pass through where they are copied on the processor (see
// WindowRenderer.h): kept from frame to frame while the windows draw, sized for a window filling
// the display's largest monitor, given back once they rest, and made resident again as they are
// about to draw, off the main thread.
// - The heap (core::HeapTuning): its limits follow the largest monitor, from the start and
//   whenever a monitor comes or changes its size or scale; once the windows rest, its free memory
//   goes back to the system (the main heap's: the arenas of other threads keep glibc's own limits,
//   and hold little), on a thread of the blocking pool.
// - On X11, cairo's shared memory for frames (XlibFramePool): made at the first frame the windows
//   draw (that frame still goes through a segment of cairo's own), and made again whenever the
//   largest monitor's frame needs blocks of another size (on the next turn of the main loop, once
//   for a burst of changes). Once the windows rest, its
//   pages go back to the system and the pool stays: making a pool takes a page fault per 4 KiB of
//   half a block (20 ms for a 1920 x 1080 monitor here), which the first frame after each rest
//   would otherwise wait for. Where the server refuses the pool, or has no shared memory, the
//   windows draw without one; that is logged once, and a pool of that size or larger is not asked
//   for again. Where a pool of smaller blocks served until then, one of those is made again and
//   serves on (the frames of windows larger than its blocks go through segments of cairo's own).
//   That covers the pool alone, whose requests are made under traps: cairo attaches its own
//   segments (one a frame, of eight blocks, each the first power of two above the window's frame)
//   under none, and where the server refuses one of those as well (that of a window about as large
//   as the monitor whose pool it refused, or of any window whose frame needs more than the server
//   can map), GDK's handler ends the process on the error (BadAccess), as on any X error it was
//   not told to expect.
// - When the windows resume after a rest (WindowRest: input reaching a window, or a frame starting
//   by itself), what the rest gave back is made resident again: the pool's pages the frames had
//   used, and at the heap's top as much as the rest gave back, up to the blocks of a frame of the
//   window about to draw. The main thread only lists the runs and grows the heap's top (which
//   takes microseconds); a thread of the blocking pool faults the runs in, one system call for
//   every 2 MiB (core::ResidentMemory), while the web process draws the frame the input leads to
//   (50 ms on a 1920 x 1080 screen here, 130 ms filling 3840 x 2160); once the pool's pages are
//   in, the X server maps them again meanwhile (XlibFramePool::mapInServer; a page at a time,
//   which the first frame filling 3840 x 2160 otherwise waited 45 ms for, in the server; before
//   they are in, its reads would clear them on its own thread and count them as its memory).
//   Meanwhile any thread that maps or unmaps memory, the main thread too, may wait for the calls
//   (core::ResidentMemory::callBytes): one thread at it keeps those waits short most of the time.
//   Four side by side populated 100 MiB in the same 61 ms as one (the calls take turns at the
//   memory map), held the main thread's own mapping and unmapping for 11 ms at the median against
//   under 1 ms, and had the first frame after a rest come 10 ms later on a 1920 x 1080 screen,
//   20 ms later filling 3840 x 2160 (bench-page-frames).
//   Faulting in a window's frames costs some 25 ms of processor time filling 1920 x 1080, 110 ms
//   filling 3840 x 2160 (129 MiB); on the main thread, before the frame, it delayed the frame by
//   as much. Where the frame that resumed painted nothing (a frame clock also runs for tick
//   callbacks and layout alone), what the next rest gives back is what was restored, unused: a
//   frame that starts by itself restores nothing again until a frame paints, or a window that
//   ticks now and then would have it restored and given back at every tick. Input restores
//   whatever the rest before it followed.
// - The work off the main thread never overlaps: a rest that comes while a restore runs gives
//   back once the restore has reported back on the main executor, a resume that comes while the
//   heap is given back restores once that has reported what it gave, and the pool is made again
//   for other monitors only once no work runs. A restore holds the pool it populates: a pool let go
//   meanwhile (this object gone) goes, its segment unmapped, only once the restore has reported back.
// So at rest the process keeps no more of its frames than the web view and GTK keep themselves
// (WebKit the page's last two frames, in memory shared with its web process; GTK on Wayland the
// window's last frame), and a scroll after a pause starts without waiting for memory page by page.
//
// Lifetime: lets everything go with it (the heap keeps its last limits), but a pool whose pages a
// restore still populates, which goes once the restore has reported back on the main executor (the
// display stays open until then); a remake it queued, and the reports of work it started, do
// nothing once it is gone. Thread-safety: main thread only (GTK); the work it hands to `work`
// touches only the pages it was given. Time-outs: none; making, giving back and
// letting go of the pool wait for the X server as XlibFramePool says; a restore does not.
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
  // Work off the main thread runs on `work`.
  FrameMemory(GdkDisplay* display, GListModel* monitors, Keeps keeps, std::shared_ptr<core::Clock> clock,
              core::asio::any_io_executor work = core::blockingExecutor());
  FrameMemory(const FrameMemory&) = delete;
  FrameMemory& operator=(const FrameMemory&) = delete;

  // What is kept: the heap where the allocator took the limits, the pool where the display is X11.
  Keeps keeps() const noexcept { return keeps_; }
  // Watches `window`'s frames and input (WindowRest::watch).
  void watch(Gtk::Window& window) { rest_.watch(window); }
  // The pool kept now: from the first frame on, but where the server refused it.
  const XlibFramePool* pool() const noexcept { return pool_.get(); }
  // The pools made so far, kept or refused: one at the first frame, and one for each change of
  // the largest monitor's blocks since (two where the server refused larger blocks and the smaller
  // ones were made again); none at a rest.
  std::size_t poolsMade() const noexcept { return poolsMade_; }
  // Whether no work it handed off the main thread (a restore, giving the heap back) is still to
  // report back.
  bool idle() const noexcept { return !working_; }

 private:
  void largestMonitorChanged(std::size_t frameBytes);
  void resuming(std::size_t windowFrameBytes, bool byInput);
  // Has what the last rest gave back made resident again, off the main thread, for a frame of
  // `windowFrameBytes`.
  void restore(std::size_t windowFrameBytes);
  void drawing();
  void rested(bool framesPainted);
  // Gives the pool's pages back, and the heap's free memory off the main thread.
  void giveBack();
  // What a restore queues on the main executor once it has run: it holds the pool whose pages the
  // restore may touch until then, and calls workDone while this object lives.
  core::Job restoreDone();
  // The work off the main thread has reported back: does what waited for it.
  void workDone();
  // Makes the pool again where the monitors as they are now take blocks of another size.
  void monitorsSettled();
  // Whether a pool for frames of `frameBytes` may be asked for: the display has shared memory, and
  // no blocks of that size or smaller were refused.
  bool mayAskFor(std::size_t frameBytes) const noexcept;
  // Has a pool made for frames of `frameBytes`, where it may be asked for.
  void makePool(std::size_t frameBytes);

  Display* const xdisplay_;  // the X11 display, where the pool is kept
  const core::Logger log_;
  Keeps keeps_;
  LargestMonitor largestMonitor_;
  const core::asio::any_io_executor work_;
  // Shared with the restore that populates its pages; let go on the main thread.
  std::shared_ptr<XlibFramePool> pool_;
  // Whether a window has drawn: the pool is made from the first frame on.
  bool drawn_ = false;
  // The smallest blocks the server refused a pool of (0: none); all of them where it has no shared
  // memory.
  std::size_t smallestRefusedBlock_ = 0;
  bool noSharedMemory_ = false;
  std::size_t poolsMade_ = 0;
  // What the heap gave back at the last rest, to be resident again for the next frame.
  std::size_t heapGivenBack_ = 0;
  // Whether a resume after a frame that starts by itself restores what the rest before it gave
  // back (it gave back something the frames used).
  bool restoreAtResume_ = true;
  // Whether monitorsSettled is queued on the main executor, whose job holds this weakly, or waits
  // for the work off the main thread.
  bool settling_ = false;
  // Whether work off the main thread (one job at a time) has yet to report back, and what waits
  // for it: a rest's giving back, a resume's restore (for a frame of these bytes).
  bool working_ = false;
  bool giveBackWhenDone_ = false;
  std::optional<std::size_t> restoreWhenDone_;
  const std::shared_ptr<FrameMemory*> self_ = std::make_shared<FrameMemory*>(this);
  WindowRest rest_;  // last: its calls reach the members above
};

}  // namespace pelk::desktop
