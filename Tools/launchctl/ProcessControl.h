#pragma once

#include "Tools/launchctl/ProcessIdentity.h"

namespace pelk::launchctl {

// Signals a remembered process and tells whether it is gone: the seam between ProcessStopper
// and the kernel. Implementations say their own thread-safety.
class ProcessControl {
 public:
  virtual ~ProcessControl() = default;
  // Sends `signal` when that very process still runs; false when it is gone.
  virtual bool signal(const ProcessIdentity& process, int signal) = 0;
  // True when that process no longer runs (ended, a zombie, or its id now names another).
  virtual bool isGone(const ProcessIdentity& process) = 0;
};

}  // namespace pelk::launchctl
