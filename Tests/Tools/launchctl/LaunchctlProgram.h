#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Tools/launchctl/CommandRunner.h"

namespace pelk::launchctl::test {

// Sets environment variables for the life of the object and puts the old values back. Test
// thread only, while no other thread reads the environment.
class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);

 private:
  void remember(const std::string& name);
  std::map<std::string, std::optional<std::string>> saved_;
};

// Runs the built launchctl program with the test's environment; its output is standard output
// and standard error together.
CommandResult runLaunchctl(const std::vector<std::string>& arguments);

}  // namespace pelk::launchctl::test
