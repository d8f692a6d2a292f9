#pragma once

#include "Platform/Core/Asio.h"

namespace pelk::helpers {

// The library's clock: every delay of the client libraries (reconnect, heartbeat, retry waits)
// sleeps on the shared one (_clock()), so a test clock put in its place drives them.
//
// Thread-safety: implementations may be used from any task on any thread.
class _Clock {
 public:
  virtual ~_Clock() = default;

  // Suspends the calling task for `seconds`; throws CancellationError when the task is cancelled
  // while sleeping, and std::invalid_argument for a span the clock cannot wait (see each clock).
  virtual core::awaitable<void> sleep(double seconds) = 0;
};

}  // namespace pelk::helpers
