#include "Tests/Support/XWindowSearch.h"

#include <gtest/gtest.h>

#include <sstream>

namespace pelk::test {

namespace {

// Runs cut short by a vanished window before the last is taken as it is: each is a window closing
// during a walk of a few milliseconds.
constexpr int maximumRuns = 100;

bool diedAtXError(const ProgramRun& run) { return !run.ok && run.err.find("X Error") != std::string::npos; }

}  // namespace

ProgramRun runXdotool(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ProgramRun run = runProgram(argv);
  for (int runs = 1; runs < maximumRuns && diedAtXError(run); ++runs) run = runProgram(argv);
  return run;
}

std::vector<std::string> searchXWindows(const std::vector<std::string>& criteria) {
  std::vector<std::string> arguments{"search"};
  arguments.insert(arguments.end(), criteria.begin(), criteria.end());
  const ProgramRun search = runXdotool(arguments);
  // A search that finds nothing exits with 1 and says nothing.
  if (!search.ok && !search.err.empty()) {
    ADD_FAILURE() << "xdotool search could not look for windows: " << search.err;
    return {};
  }
  std::vector<std::string> windows;
  std::istringstream found(search.out);
  for (std::string window; found >> window;) windows.push_back(window);
  return windows;
}

}  // namespace pelk::test
