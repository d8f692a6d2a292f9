#include "Platform/Core/ResidentMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace pelk::core {

namespace {

std::size_t pageBytes() noexcept { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

}  // namespace

bool ResidentMemory::populate(std::span<std::byte> memory) noexcept {
  const auto page = static_cast<std::uintptr_t>(pageBytes());
  const auto start = (reinterpret_cast<std::uintptr_t>(memory.data()) + page - 1) / page * page;
  const auto end = (reinterpret_cast<std::uintptr_t>(memory.data()) + memory.size()) / page * page;
  for (std::uintptr_t at = start; at < end; at += callBytes) {
    if (madvise(reinterpret_cast<void*>(at), std::min<std::uintptr_t>(callBytes, end - at), MADV_POPULATE_WRITE) != 0) {
      return false;
    }
  }
  return true;
}

std::vector<std::vector<std::span<std::byte>>> ResidentMemory::split(const std::vector<std::span<std::byte>>& runs,
                                                                     std::size_t parts) {
  std::size_t total = 0;
  for (const auto& run : runs) total += run.size();
  std::vector<std::vector<std::span<std::byte>>> lists;
  if (total == 0 || parts == 0) return lists;
  const std::size_t page = pageBytes();
  // Whole pages a part, the last taking what is left.
  const std::size_t share = std::max(page, (total / parts + page - 1) / page * page);
  std::size_t room = 0;
  for (std::span<std::byte> run : runs) {
    while (!run.empty()) {
      if (room == 0) {
        lists.emplace_back();
        room = lists.size() == parts ? total : share;
      }
      std::size_t taken = std::min(room, run.size());
      // A run cut inside a page (one that starts off a page's edge, as the heap's pieces do) is
      // cut at the next page instead: populate leaves out the pages a run holds only in part, and
      // the page cut through would be faulted in by neither part.
      if (taken < run.size()) {
        const auto cut = reinterpret_cast<std::uintptr_t>(run.data()) + taken;
        taken = std::min(run.size(), taken + (page - cut % page) % page);
      }
      lists.back().push_back(run.first(taken));
      run = run.subspan(taken);
      room -= std::min(room, taken);
    }
  }
  return lists;
}

}  // namespace pelk::core
