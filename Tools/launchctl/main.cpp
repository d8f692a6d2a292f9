// launchctl load|unload PLIST: runs a launch agent's property list as a systemd user service, or
// starts and stops its program directly where no user service manager runs (LaunchctlCommand).
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "Tools/launchctl/ExitStatus.h"
#include "Tools/launchctl/LaunchctlCommand.h"

int main(int argc, char** argv) {
  using pelk::launchctl::LaunchctlCommand;
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  int status = pelk::launchctl::ExitStatus::failure;
  try {
    status = LaunchctlCommand::run(arguments, LaunchctlCommand::settingsFromEnvironment(), std::cout, std::cerr);
  } catch (const std::exception& e) {
    // No home folder to work in, say: still a plain failure with a reason, never an abort.
    std::cerr << "launchctl: " << e.what() << '\n';
  }
  std::cout.flush();
  return status;
}
