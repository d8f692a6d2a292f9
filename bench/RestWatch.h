#pragma once

#include <sys/types.h>

#include <chrono>
#include <deque>
#include <utility>

namespace pelk::bench {

// Tells when a process has come to rest: it has used at most 2% of one core over the last `rest`
// (one frame of a window filling a large screen drawn in software takes far more, a frame of a
// small window some milliseconds; giving free memory back at rest takes less). Readings of its
// processor time (/proc/PID/stat, in clock ticks of 10 ms) are taken whenever asked, so ask at
// least every tenth of the period.
//
// Thread-safety: used from one thread.
class RestWatch {
 public:
  using Clock = std::chrono::steady_clock;

  RestWatch(pid_t pid, std::chrono::duration<double> rest);

  // Whether the process has rested for the whole period up to now (never before a period since
  // construction has passed).
  bool rested();

 private:
  pid_t pid_;
  Clock::duration rest_;
  std::deque<std::pair<Clock::time_point, double>> readings_;  // (when, processor ms so far)
};

}  // namespace pelk::bench
