#pragma once

#include <filesystem>
#include <string_view>

#include "Tools/launchctl/AgentDefinition.h"

namespace pelk::launchctl {

// Reads a launch agent's property list (XML or binary, through libplist) and checks what the
// stand-in relies on: the root is a dictionary; "Label" is a non-empty string of letters, digits,
// '.', '_', ':' and '-' (it becomes a file name and a unit name, so nothing that could leave the
// folder or name a template); "ProgramArguments" is a non-empty array of strings whose first is
// not empty; "RunAtLoad" and "KeepAlive", when present, are booleans; "StandardOutPath" and
// "StandardErrorPath", when present, are absolute paths. Other keys are ignored, as launchd
// ignores keys it does not know. A list over 64 KiB is refused unread (the parser's recursion).
//
// Throws AgentDefinitionError "<file>: <problem>" for anything else. Thread-safe (no shared state).
class PropertyListReader {
 public:
  static AgentDefinition read(const std::filesystem::path& file);
  // `file` names the source in error texts only.
  static AgentDefinition parse(std::string_view data, const std::filesystem::path& file);
};

}  // namespace pelk::launchctl
