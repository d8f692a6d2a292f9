/*
 * Rounds a span inward to whole pages and has the kernel fault them in for writing, callBytes per
 * call, stopping at the first failed call.
 */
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
  // Start rounds up and end rounds down, so partial pages at either edge are skipped: with
  // 4096-byte pages, 0x1010 to 0x3010 covers only 0x2000 to 0x3000, and a span inside one page
  // gives true at once.
  const auto start = (reinterpret_cast<std::uintptr_t>(memory.data()) + page - 1) / page * page;
  const auto end = (reinterpret_cast<std::uintptr_t>(memory.data()) + memory.size()) / page * page;
  for (std::uintptr_t at = start; at < end; at += callBytes) {
    if (madvise(reinterpret_cast<void*>(at), std::min<std::uintptr_t>(callBytes, end - at), MADV_POPULATE_WRITE) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace pelk::core
