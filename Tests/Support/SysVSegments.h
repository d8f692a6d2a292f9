#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pelk::test {

// One System V shared memory segment a process has attached, as its memory map shows it: X11's
// MIT-SHM hands frames to the server through such segments (cairo's pools of them), which no
// figure of /proc/PID/status tells apart from other shared memory.
struct SysVSegment {
  int id = 0;                     // the segment's shmid (the mapping's inode)
  std::uintptr_t address = 0;     // where the process maps it
  std::size_t bytes = 0;          // its size as mapped
  std::size_t residentBytes = 0;  // what of it the process has resident now (Rss)
};

// The System V segments `pid` has attached now, in the order of its memory map, read from
// /proc/PID/smaps (mappings named "/SYSV<key>", with " (deleted)" once the segment is marked for
// removal, as cairo's are). A segment attached twice shows twice. Nothing once the process has
// ended, or where its map cannot be read.
//
// Thread-safety: any thread. Time-outs: none; reads the file once (the kernel walks the process's
// page tables for it, which for mappings of gigabytes takes some milliseconds).
std::vector<SysVSegment> sysVSegments(pid_t pid);

// The processes other than this one that have segment `id` attached now (an X server this process
// hands frames to), read from every /proc/PID/maps this user may read.
std::vector<pid_t> otherProcessesAttaching(int id);

// The segments as "SIZE (RESIDENT resident)" items in KiB, for a test's message.
std::string describe(const std::vector<SysVSegment>& segments);

}  // namespace pelk::test
