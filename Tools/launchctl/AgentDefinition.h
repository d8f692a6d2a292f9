#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pelk::launchctl {

// What the stand-in takes from a launch agent's property list: the keys it honours, already
// checked (see PropertyListReader.h). Label is safe as a file name and a systemd unit name;
// the log paths are absolute. A plain value; no thread-safety concerns.
struct AgentDefinition {
  std::string label;
  std::vector<std::string> programArguments;  // never empty; the first is the program
  bool runAtLoad = false;
  bool keepAlive = false;
  std::optional<std::string> standardOutPath;
  std::optional<std::string> standardErrorPath;
};

}  // namespace pelk::launchctl
