/*
 * Reads processes from /proc. processEntry parses one /proc/PID/stat line, allProcesses reads
 * every numeric /proc entry, and descendants walks that one snapshot breadth-first from a root
 * pid. Processes whose stat file cannot be read or parsed are left out.
 */
#include "Tests/Support/ProcessTree.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace pelk::test {

namespace {

std::vector<ProcessEntry> allProcesses() {
  std::vector<ProcessEntry> result;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    // Only all-digit names are process directories; entries such as "self" are skipped.
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); })) {
      continue;
    }
    if (auto process = processEntry(std::stoi(name))) result.push_back(std::move(*process));
  }
  return result;
}

}  // namespace

std::optional<ProcessEntry> processEntry(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  // "pid (comm) state ppid ...": comm may hold spaces and parentheses, so it ends at the last ')'.
  const auto open = line.find('('), close = line.rfind(')');
  // close + 2 is where the state field begins, after ") "; a line ending at the name has no fields
  // to read.
  if (open == std::string::npos || close == std::string::npos || close + 2 > line.size()) return std::nullopt;
  std::istringstream rest(line.substr(close + 2));
  ProcessEntry process{.pid = pid, .name = line.substr(open + 1, close - open - 1)};
  // After the name: state (the 3rd field), ppid (4th), ..., utime (14th) and stime (15th).
  char state = 0;
  rest >> state >> process.parent;
  std::string skipped;
  // Skips fields 5 through 13, so utime and stime come next.
  for (int field = 5; field < 14; ++field) rest >> skipped;
  unsigned long long user = 0, system = 0;
  if (rest >> user >> system) process.processorTicks = user + system;
  return process;
}

std::vector<ProcessEntry> descendants(pid_t root) {
  const std::vector<ProcessEntry> all = allProcesses();
  std::vector<ProcessEntry> found;
  std::vector<pid_t> parents{root};
  // parents grows while it is walked, so each child found is searched in turn for its own
  // children; an index stays valid as the vector reallocates.
  for (std::size_t i = 0; i < parents.size(); ++i) {
    for (const ProcessEntry& process : all) {
      if (process.parent == parents[i]) {
        found.push_back(process);
        parents.push_back(process.pid);
      }
    }
  }
  return found;
}

}  // namespace pelk::test
