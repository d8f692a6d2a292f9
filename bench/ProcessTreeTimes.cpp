#include "bench/ProcessTreeTimes.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "Tests/Support/ProcessTree.h"

namespace pelk::bench {

namespace {

// utime + stime of /proc/PID/stat, in milliseconds; negative when the process is gone.
double processorMilliseconds(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(file, stat)) return -1;
  // "pid (name) state ppid ...": the name may hold spaces and parentheses, the fields after the
  // last ')' start with the third, the state; utime and stime are the 14th and 15th.
  const auto end = stat.rfind(')');
  if (end == std::string::npos) return -1;
  std::istringstream fields(stat.substr(end + 1));
  std::string field;
  for (int index = 3; index < 14; ++index) fields >> field;
  unsigned long long user = 0, system = 0;
  if (!(fields >> user >> system)) return -1;
  static const long ticksPerSecond = sysconf(_SC_CLK_TCK);
  return static_cast<double>(user + system) * 1000.0 / static_cast<double>(ticksPerSecond);
}

std::string role(pid_t root, pid_t pid, const std::string& name) {
  if (pid == root) return "program";
  if (name.rfind("WebKitWebProces", 0) == 0) return "web";
  if (name.rfind("WebKitNetworkPr", 0) == 0) return "network";
  return "other";
}

}  // namespace

std::map<pid_t, ProcessTime> treeProcessorTimes(pid_t root) {
  std::map<pid_t, ProcessTime> times;
  if (const double milliseconds = processorMilliseconds(root); milliseconds >= 0) {
    times[root] = {.name = "(program)", .milliseconds = milliseconds};
  }
  for (const test::ProcessEntry& process : test::descendants(root)) {
    if (const double milliseconds = processorMilliseconds(process.pid); milliseconds >= 0) {
      times[process.pid] = {.name = process.name, .milliseconds = milliseconds};
    }
  }
  return times;
}

std::map<std::string, double> processorTimeByRole(pid_t root, const std::map<pid_t, ProcessTime>& before,
                                                  const std::map<pid_t, ProcessTime>& after) {
  std::map<std::string, double> roles{{"program", 0}, {"web", 0}, {"network", 0}, {"other", 0}};
  for (const auto& [pid, time] : after) {
    const auto earlier = before.find(pid);
    const double start = earlier == before.end() ? 0 : earlier->second.milliseconds;
    roles[role(root, pid, time.name)] += time.milliseconds - start;
  }
  return roles;
}

}  // namespace pelk::bench
