#pragma once

#include "Tools/launchctl/CommandRunner.h"

namespace pelk::launchctl {

// Runs the command through core::ProcessRunner::runCommand (argv[0] looked up on PATH, standard
// input from /dev/null, both output streams on one pipe read while the child runs, only the
// standard descriptors inherited). Keeps all the output: systemctl's is small and printed whole.
// Waits for the child with no time-out: systemctl ends on its own. Thread-safe (no shared state).
class ProcessCommandRunner : public CommandRunner {
 public:
  CommandResult run(const std::vector<std::string>& argv) override;
};

}  // namespace pelk::launchctl
