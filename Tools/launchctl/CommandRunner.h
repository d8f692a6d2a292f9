#pragma once

#include <string>
#include <vector>

namespace pelk::launchctl {

// What a finished command gave: its exit status (128 + the signal's number when a signal ended
// it, -1 when it could not be started) and its standard output and standard error together, in
// the order written (for -1, the reason it could not start).
struct CommandResult {
  int status = -1;
  std::string output;
};

// Runs a command to its end. The seam between the systemd backend and the systemctl program.
// Blocks the caller until the command ends; implementations say their own thread-safety.
class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // argv[0] is looked up on PATH. Never throws for a command that fails or cannot start.
  virtual CommandResult run(const std::vector<std::string>& argv) = 0;
};

}  // namespace pelk::launchctl
