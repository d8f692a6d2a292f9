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
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); })) {
      continue;
    }
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (comm) state ppid ...": comm may hold spaces and parentheses, so it ends at the last ')'.
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 > line.size()) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    ProcessEntry process{.pid = std::stoi(name), .name = line.substr(open + 1, close - open - 1)};
    rest >> state >> process.parent;
    result.push_back(std::move(process));
  }
  return result;
}

}  // namespace

std::vector<ProcessEntry> descendants(pid_t root) {
  const std::vector<ProcessEntry> all = allProcesses();
  std::vector<ProcessEntry> found;
  std::vector<pid_t> parents{root};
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
