#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "Tools/launchctl/AgentDefinition.h"

namespace pelk::launchctl {

// The systemd user service that stands in for a launch agent: a pure translation, no I/O.
//
//   ExecStart      every ProgramArguments item double-quoted, so the unit's word splitting,
//                  specifiers ("%") and variable expansion ("$") leave each one as it was;
//                  systemd expands variables in the arguments but not in the program's path,
//                  and takes no quote, backslash or control character there at all
//   KeepAlive      Restart=always, RestartSec=10 and StartLimitIntervalSec=0 (launchd keeps
//                  restarting a crashing agent, throttled; systemd would give up after five tries)
//   StandardOutPath / StandardErrorPath   StandardOutput= / StandardError= append:PATH
//   RunAtLoad      [Install] WantedBy=default.target (started at login once enabled)
//
// Thread-safe (pure functions).
class SystemdUnit {
 public:
  // Thrown when a value cannot be written into a unit file so that systemd reads it back whole
  // (a log path with a line break, say). The text names the key and the problem.
  class Unrepresentable : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  static std::string fileName(const AgentDefinition& definition);  // "<Label>.service"
  static std::string text(const AgentDefinition& definition);

  // The program, ExecStart's first word: double quotes around it, "%" as "%%"; "$" stays as it
  // is (not expanded there). Throws Unrepresentable for quotes, backslashes and control
  // characters, which systemd refuses in a program's path.
  static std::string quoteExecProgram(std::string_view program);
  // Every later ExecStart word: double quotes around it; inside, '\' and '"' escaped, control
  // characters as C escapes, "%" as "%%" and "$" as "$$".
  static std::string quoteExecArgument(std::string_view argument);
  // An append:PATH value. systemd takes it unquoted to the end of the line and resolves only
  // specifiers there, so "%" becomes "%%" and anything the line parser would change (control
  // characters, white space at either end, a trailing '\' that joins lines) is refused.
  static std::string escapeOutputPath(std::string_view path, std::string_view key);
};

}  // namespace pelk::launchctl
