/*
 * Measures memory of a process and everything it started by reading single fields from files under
 * /proc/PID. The tree comes from the test support's descendant listing, and each per-process
 * reading opens and scans its file afresh. Any process whose file cannot be opened, or that lacks
 * the field, reads as 0, so summing over a changing tree never fails.
 */
#include "bench/ProcessTreeMemory.h"

#include <fstream>
#include <string>

#include "Tests/Support/ProcessTree.h"

namespace pelk::bench {

std::vector<pid_t> processTree(pid_t root) {
  std::vector<pid_t> tree{root};
  // The root is pushed first and then every entry of the descendant listing, in that listing's
  // order.
  for (const test::ProcessEntry& process : test::descendants(root)) tree.push_back(process.pid);
  return tree;
}

namespace {

// One field of /proc/PID/FILE ("Pss:" of smaps_rollup, "RssAnon:" of status), in KiB.
long fieldKiB(pid_t pid, const char* file, const std::string& field) {
  std::ifstream lines("/proc/" + std::to_string(pid) + "/" + file);
  std::string key;
  long value = 0;
  // Reads the first word of each line and compares it with `field`, so "Pss:" must match the whole
  // first word, colon included.
  while (lines >> key) {
    if (key == field) {
      lines >> value;
      return value;
    }
    // Skips the rest of a non-matching line, up to 4096 characters, so values are never mistaken
    // for keys.
    lines.ignore(1 << 12, '\n');
  }
  // A file that failed to open ends the loop at once and lands here too.
  return 0;
}

}  // namespace

long pssKiB(pid_t pid) { return fieldKiB(pid, "smaps_rollup", "Pss:"); }

long anonymousKiB(pid_t pid) { return fieldKiB(pid, "smaps_rollup", "Anonymous:"); }

long rssAnonKiB(pid_t pid) { return fieldKiB(pid, "status", "RssAnon:"); }

long rssShmemKiB(pid_t pid) { return fieldKiB(pid, "status", "RssShmem:"); }

long treePssKiB(pid_t root) {
  long total = 0;
  for (pid_t pid : processTree(root)) total += pssKiB(pid);
  return total;
}

}  // namespace pelk::bench
