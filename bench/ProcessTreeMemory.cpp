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

long pssKiB(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long value = 0;
  while (rollup >> key) {
    if (key == "Pss:") {
      rollup >> value;
      return value;
    }
    rollup.ignore(1 << 12, '\n');
  }
  return 0;
}

long treePssKiB(pid_t root) {
  long total = 0;
  for (pid_t pid : processTree(root)) total += pssKiB(pid);
  return total;
}

}  // namespace pelk::bench
