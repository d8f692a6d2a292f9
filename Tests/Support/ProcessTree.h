#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace pelk::test {

// One process as /proc/PID/stat gives it.
struct ProcessEntry {
  pid_t pid = 0;
  pid_t parent = 0;
  std::string name;  // the kernel's short name (at most 15 characters)
  // The processor time it has used so far, user and system, all threads, in clock ticks
  // (sysconf(_SC_CLK_TCK) a second).
  unsigned long long processorTicks = 0;
};

// `pid` as /proc shows it now; nothing once it has ended.
std::optional<ProcessEntry> processEntry(pid_t pid);

// Every process whose chain of parents leads to `root` (not `root` itself), parents before their
// children, read from /proc at the moment of the call. WebKit starts its network and web processes
// below the program that made the view, the web processes through the sandbox launcher (so as
// grandchildren). Processes that end meanwhile are left out.
std::vector<ProcessEntry> descendants(pid_t root);

}  // namespace pelk::test
