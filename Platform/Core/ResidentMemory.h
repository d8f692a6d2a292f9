#pragma once

#include <cstddef>
#include <span>

namespace pelk::core {

// Makes memory resident ahead of its use, off the thread that will write it.
//
// One system call faults a run of pages in for writing (MADV_POPULATE_WRITE, Linux 5.14). That
// costs 55-70% of the page faults the writes would take one 4 KiB page at a time (measured here on
// the heap and on shared memory: about 0.6-0.9 ms a mebibyte on an idle 8-core machine): it moves
// the cost rather than removing it. What it gives is a choice of thread and moment. Populating
// changes none of the memory's data, so it may run on another thread beside one that already
// writes the same pages: each page is faulted in once, by whichever comes first.
//
// Thread-safety: from any thread, on memory that stays mapped until the call returns (the caller
// keeps it so: memory unmapped meanwhile, and something else mapped in its place, would be made
// resident in its stead). Time-outs: none.
class ResidentMemory {
 public:
  // The memory each system call takes. The call holds the process's memory map for reading, and a
  // thread that maps or unmaps memory meanwhile waits for it, and not for one call alone: calls
  // that follow one another may take the map again ahead of it: here, with one thread populating
  // 100 MiB of the heap, under a millisecond at the median and up to 20 ms at times; with four side
  // by side, 10-20 ms at a time, whatever this size, for as long as they run.
  static constexpr std::size_t callBytes = std::size_t{2} << 20;

  // Faults `memory`'s whole pages in for writing, callBytes at a time. False where the kernel has
  // no such call, or part of the memory is not mapped (nothing from there on is faulted in).
  static bool populate(std::span<std::byte> memory) noexcept;
};

}  // namespace pelk::core
