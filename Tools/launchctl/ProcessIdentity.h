#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace pelk::launchctl {

// A process as the stand-in remembers it: its id and the kernel's start time for it (clock ticks
// after boot, /proc/PID/stat field 22). The pair survives reuse of the id by a later process, so a
// stale record never leads to signalling a stranger. A plain value.
struct ProcessIdentity {
  pid_t pid = 0;
  std::uint64_t startTime = 0;

  // The identity of the process running now under `pid`; nothing when no such process exists,
  // when it has ended but is not reaped yet (a zombie), or when `pid` is not positive.
  static std::optional<ProcessIdentity> current(pid_t pid);
  // True while the same process (same id and start time) runs and is not a zombie.
  bool isRunning() const;

  friend bool operator==(const ProcessIdentity&, const ProcessIdentity&) = default;
};

}  // namespace pelk::launchctl
