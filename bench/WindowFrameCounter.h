#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace pelk::bench {

// The frames an X window shows and the pixels each repaints, counted from outside the process
// that paints it, through the X server's damage reports: what the server was sent, whatever the
// renderer. The damage of one frame arrives as a burst of rectangles (one for the whole window
// from GL without buffer age, the changed region from cairo); rectangles damaged within a few
// milliseconds of each other (the server's clock) count as one frame.
//
// Each frame's time is the server's time of its first rectangle (ms), so the gaps between frames
// are the server's, whenever this process gets to read them. To set frames beside a moment of this
// process (an input it sent), the server's times are put on the steady clock: every damage report
// is also stamped with the steady clock as it is read, and the report read soonest after the
// server stamped it sets the offset between the two clocks. Taking the smallest delay over all the
// reports bounds the offset's error by the quickest delivery (under a millisecond while this
// thread waits in poll), needs no request of its own (a round trip for the server's time would
// wait on the server just while it handles the input and the window's first frames), and relies on
// nothing about which clock the server keeps.
//
// Works on its own X connection ($DISPLAY) and thread, so it counts windows of this process too
// while the main thread iterates GLib.
//
// Lifetime: counts from construction until destroyed; the window may go first (counting stops).
// Thread-safety: made, read and destroyed on one thread, GDK's in a GTK program (construction
// and windowOfProcess put Xlib's process-wide error handler aside for a moment).
class WindowFrameCounter {
 public:
  using Clock = std::chrono::steady_clock;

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
  // The times of the frames since the last reset (or construction), oldest first, in ms on the
  // steady clock from `origin` (negative before it); the gaps between them are the server's.
  std::vector<double> frameTimes(Clock::time_point origin) const;

  // The largest viewable top-level window of process `pid` (by its _NET_WM_PID), if it shows one.
  static std::optional<unsigned long> windowOfProcess(pid_t pid);

 private:
  void run(void* display);

  mutable std::mutex mutex_;
  Counts counts_;
  // The server's time and the steady clock at the first report read: what every time counts from
  // (the server's wraps every 49 days).
  unsigned long firstServerTime_ = 0;
  Clock::time_point firstRead_;
  // The smallest of (steady ms since firstRead_) - (server ms since firstServerTime_) over the
  // reports read: where a server time falls on the steady clock.
  std::optional<double> readDelay_;
  // Each frame's server time in ms since firstServerTime_.
  std::vector<double> frames_;
  std::atomic<bool> done_ = false;
  std::thread thread_;
};

}  // namespace pelk::bench
