#pragma once

#include "Tools/launchctl/CommandRunner.h"

namespace pelk::launchctl {

// Runs the command as a child process, standard input from /dev/null and standard output and
// standard error on one pipe that is read while the child runs, so a child that writes more than
// a pipe holds never waits on us (no dead-lock with a chatty child). Waits for the child with no
// time-out: systemctl ends on its own. A child that cannot be started gives status -1 and the
// reason as output. Thread-safe (no shared state), but see posix_spawn on descriptor inheritance.
class ProcessCommandRunner : public CommandRunner {
 public:
  CommandResult run(const std::vector<std::string>& argv) override;
};

}  // namespace pelk::launchctl
