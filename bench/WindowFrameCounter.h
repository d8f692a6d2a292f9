#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

namespace pelk::bench {

// The frames an X window shows and the pixels each repaints, counted from outside the process
// that paints it, through the X server's damage reports: what the server was sent, whatever the
// renderer. The damage of one frame arrives as a burst of rectangles (one for the whole window
// from GL without buffer age, the changed region from cairo); rectangles damaged within a few
// milliseconds of each other (the server's clock) count as one frame.
//
// Works on its own X connection ($DISPLAY) and thread, so it counts windows of this process too
// while the main thread iterates GLib.
//
// Lifetime: counts from construction until destroyed; the window may go first (counting stops).
// Thread-safety: made, read and destroyed on one thread, GDK's in a GTK program (construction
// and windowOfProcess put Xlib's process-wide error handler aside for a moment).
class WindowFrameCounter {
 public:
  struct Counts {
    double frames = 0;
    double pixels = 0;       // repainted, summed over the frames
    double windowPixels = 0;  // the window's size
  };

  // Throws std::runtime_error when the display or its damage extension is missing.
  explicit WindowFrameCounter(unsigned long window);
  ~WindowFrameCounter();
  WindowFrameCounter(const WindowFrameCounter&) = delete;
  WindowFrameCounter& operator=(const WindowFrameCounter&) = delete;

  // Starts the measured period anew.
  void reset();
  // Since the last reset (or construction).
  Counts counts() const;

  // The largest viewable top-level window of process `pid` (by its _NET_WM_PID), if it shows one.
  static std::optional<unsigned long> windowOfProcess(pid_t pid);

 private:
  void run(void* display);

  mutable std::mutex mutex_;
  Counts counts_;
  std::atomic<bool> done_ = false;
  std::thread thread_;
};

}  // namespace pelk::bench
