#pragma once

#include "Tools/launchctl/ProcessControl.h"

namespace pelk::launchctl {

// ProcessControl over kill(2) and /proc. The identity is checked just before each signal; the
// window in which the id could be reused between the check and the signal is a few
// microseconds, against a start-time check that a recycled id can never pass. Thread-safe.
class SystemProcessControl : public ProcessControl {
 public:
  bool signal(const ProcessIdentity& process, int signal) override;
  bool isGone(const ProcessIdentity& process) override;
};

}  // namespace pelk::launchctl
