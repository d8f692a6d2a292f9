#pragma once

#include <sys/types.h>

#include <map>
#include <string>

namespace pelk::bench {

// The processor time (user and system, all threads) each process of a program's tree has used
// so far, from /proc/PID/stat, to take the difference of two readings over a measured period.
//
// Reads /proc at the moment of the call; processes that end meanwhile are left out.

struct ProcessTime {
  std::string name;  // the kernel's short name (at most 15 characters)
  double milliseconds = 0;
};

// One process's processor time so far, in ms (0 when it is gone).
double processorMilliseconds(pid_t pid);

// `root` and every process below it (WebKit's network and web processes), by process id.
std::map<pid_t, ProcessTime> treeProcessorTimes(pid_t root);

// The processor time each process of `after` used since `before`, added up by the process's role:
// "program" (`root`), "web" (WebKit's web processes), "network" (its network process), "other"
// (anything else: the sandbox launcher, a D-Bus proxy). A process missing from `before` started
// meanwhile and counts from nothing.
std::map<std::string, double> processorTimeByRole(pid_t root, const std::map<pid_t, ProcessTime>& before,
                                                  const std::map<pid_t, ProcessTime>& after);

}  // namespace pelk::bench
