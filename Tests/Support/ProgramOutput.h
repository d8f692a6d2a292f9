#pragma once

#include <string>
#include <vector>

namespace pelk::test {

// One program run to its end: whether it ran and exited with status 0, and what it wrote.
struct ProgramRun {
  bool ok = false;
  std::string out;
  // Its standard error, or why it could not be started.
  std::string err;
};

// Runs `argv` (the program found on PATH) to its end, with both outputs captured.
//
// Thread-safety: any thread; blocks until the program ends.
ProgramRun runProgram(const std::vector<std::string>& argv);

// The standard output of runProgram(argv), or "" when the program could not run.
//
// Thread-safety: any thread; blocks until the program ends.
std::string outputOf(const std::vector<std::string>& argv);

}  // namespace pelk::test
