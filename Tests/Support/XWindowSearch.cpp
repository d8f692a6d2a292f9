#include "Tests/Support/XWindowSearch.h"

#include <sstream>

#include "Tests/Support/ProgramOutput.h"

namespace pelk::test {

namespace {

// Runs cut short by a vanished window before the search is given up as failed: each is a window
// closing during a search of a few milliseconds.
constexpr int maximumRuns = 100;

}  // namespace

std::vector<std::string> searchXWindows(const std::vector<std::string>& criteria) {
  std::vector<std::string> argv{"xdotool", "search"};
  argv.insert(argv.end(), criteria.begin(), criteria.end());
  ProgramRun search = runProgram(argv);
  for (int run = 1; run < maximumRuns && search.err.find("X Error") != std::string::npos; ++run) {
    search = runProgram(argv);
  }
  std::vector<std::string> windows;
  std::istringstream found(search.out);
  for (std::string window; found >> window;) windows.push_back(window);
  return windows;
}

}  // namespace pelk::test
