/*
 * Reads processor time per process from the test support's process entries (kernel ticks) and
 * turns it into milliseconds. `treeProcessorTimes` takes one snapshot of a process and all its
 * descendants. Two snapshots, taken before and after a period, go to `processorTimeByRole`, which
 * subtracts them process by process and adds the differences into four fixed roles.
 */
#include "bench/ProcessTreeTimes.h"

#include <unistd.h>

#include <vector>

#include "Tests/Support/ProcessTree.h"

namespace pelk::bench {

namespace {

double milliseconds(const test::ProcessEntry& process) {
  // Looked up once per process run; for example, 250 ticks at 100 ticks per second gives 250 *
  // 1000 / 100 = 2500 ms.
  static const long ticksPerSecond = sysconf(_SC_CLK_TCK);
  return static_cast<double>(process.processorTicks) * 1000.0 / static_cast<double>(ticksPerSecond);
}

std::string role(pid_t root, pid_t pid, const std::string& name) {
  if (pid == root) return "program";
  // The kernel truncates names to 15 characters, so only these 15-character prefixes can be
  // matched; `rfind(..., 0) == 0` tests for a prefix.
  if (name.rfind("WebKitWebProces", 0) == 0) return "web";
  if (name.rfind("WebKitNetworkPr", 0) == 0) return "network";
  return "other";
}

}  // namespace

double processorMilliseconds(pid_t pid) {
  const auto process = test::processEntry(pid);
  // A process that no longer exists reads as 0 ms.
  return process ? milliseconds(*process) : 0;
}

std::map<pid_t, ProcessTime> treeProcessorTimes(pid_t root) {
  std::map<pid_t, ProcessTime> times;
  if (const auto program = test::processEntry(root)) {
    // The root is named "(program)" only for display; its role comes from the pid comparison in
    // `role`, not from this name.
    times[root] = {.name = "(program)", .milliseconds = milliseconds(*program)};
  }
  for (const test::ProcessEntry& process : test::descendants(root)) {
    times[process.pid] = {.name = process.name, .milliseconds = milliseconds(process)};
  }
  return times;
}

std::map<std::string, double> processorTimeByRole(pid_t root, const std::map<pid_t, ProcessTime>& before,
                                                  const std::map<pid_t, ProcessTime>& after) {
  // All four roles start at 0, so each appears in the result even when no process fills it.
  std::map<std::string, double> roles{{"program", 0}, {"web", 0}, {"network", 0}, {"other", 0}};
  for (const auto& [pid, time] : after) {
    const auto earlier = before.find(pid);
    // Processes present only in `before` (ended meanwhile) are not visited, so their time drops
    // out.
    const double start = earlier == before.end() ? 0 : earlier->second.milliseconds;
    roles[role(root, pid, time.name)] += time.milliseconds - start;
  }
  return roles;
}

}  // namespace pelk::bench
