#include "bench/ProcessTreeMemory.h"

#include <fstream>
#include <string>

#include "Tests/Support/ProcessTree.h"

namespace pelk::bench {

std::vector<pid_t> processTree(pid_t root) {
  std::vector<pid_t> tree{root};
  for (const test::ProcessEntry& process : test::descendants(root)) tree.push_back(process.pid);
  return tree;
}

namespace {

// One field of /proc/PID/smaps_rollup ("Pss:", "Anonymous:"), in KiB.
long rollupKiB(pid_t pid, const std::string& field) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long value = 0;
  while (rollup >> key) {
    if (key == field) {
      rollup >> value;
      return value;
    }
    rollup.ignore(1 << 12, '\n');
  }
  return 0;
}

}  // namespace

long pssKiB(pid_t pid) { return rollupKiB(pid, "Pss:"); }

long anonymousKiB(pid_t pid) { return rollupKiB(pid, "Anonymous:"); }

long treePssKiB(pid_t root) {
  long total = 0;
  for (pid_t pid : processTree(root)) total += pssKiB(pid);
  return total;
}

}  // namespace pelk::bench
