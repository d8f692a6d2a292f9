#pragma once

#include <stdexcept>
#include <string>

namespace pelk::launchctl {

// A property list the stand-in cannot use: its text names the file and the problem, ready to
// print as it stands.
class AgentDefinitionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace pelk::launchctl
