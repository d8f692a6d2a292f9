/*
 * Helpers that change environment variables for a test and run the built launchctl binary.
 * runLaunchctl puts the build-tree program path before the caller's arguments and runs the list
 * through ProcessCommandRunner.
 */
#include "Tests/Tools/launchctl/LaunchctlProgram.h"

#include <cstdlib>

#include "Tools/launchctl/ProcessCommandRunner.h"
#include "Tests/Support/BuildTreePath.h"

namespace pelk::launchctl::test {

ScopedEnvironment::~ScopedEnvironment() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

void ScopedEnvironment::remember(const std::string& name) {
  // Only the first change of a name is saved, so after set, set, unset the destructor still puts
  // back the value from before the first set. A variable that was absent is saved as nullopt and
  // is unset again.
  if (saved_.count(name)) return;
  const char* old = std::getenv(name.c_str());
  saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
}

void ScopedEnvironment::set(const std::string& name, const std::string& value) {
  remember(name);
  ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnvironment::unset(const std::string& name) {
  remember(name);
  ::unsetenv(name.c_str());
}

CommandResult runLaunchctl(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{pelk::test::buildTreePath(PELK_LAUNCHCTL_PATH).string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ProcessCommandRunner runner;
  return runner.run(argv);
}

}  // namespace pelk::launchctl::test
