// launchctl load|unload PLIST: runs a launch agent's property list as a systemd user service, or
// starts and stops its program directly where no user service manager runs (LaunchctlCommand).
#include <iostream>
#include <string>
#include <vector>

#include "Tools/launchctl/LaunchctlCommand.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const int status = pelk::launchctl::LaunchctlCommand::run(
      arguments, pelk::launchctl::LaunchctlCommand::settingsFromEnvironment(), std::cout, std::cerr);
  std::cout.flush();
  return status;
}
