#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Tools/launchctl/ProcessIdentity.h"

namespace pelk::launchctl {

// Starts a program that outlives us and whoever ran us: a double fork with a new session in
// between, so it has no controlling terminal, is not our child (no zombie for us to reap) and
// is not in our caller's process group. Its working folder is "/", standard input /dev/null,
// standard output and standard error appended to the given files (created with mode 0600 when
// missing; /dev/null when none is given); it inherits no other descriptor, a default SIGPIPE and
// an empty signal mask.
//
// Blocks until the program has been executed (or failed to be). Call only from a process with
// one thread (fork copies only the calling thread).
class DetachedProcess {
 public:
  // argv[0] is looked up on PATH. Returns the program's identity, or nothing when it has already
  // ended by the time it is looked at. Throws std::runtime_error naming the program or the log
  // file when the logs cannot be opened or the program cannot be executed.
  static std::optional<ProcessIdentity> start(const std::vector<std::string>& argv,
                                              const std::optional<std::string>& standardOutPath,
                                              const std::optional<std::string>& standardErrorPath);
};

}  // namespace pelk::launchctl
