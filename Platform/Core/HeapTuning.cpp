#include "Platform/Core/HeapTuning.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

namespace pelk::core {

namespace {

// glibc's own names for the limits HeapTuning sets, and for those that change how they act.
constexpr std::string_view limitVariables[] = {"MALLOC_MMAP_THRESHOLD_", "MALLOC_TRIM_THRESHOLD_", "MALLOC_TOP_PAD_",
                                               "MALLOC_MMAP_MAX_"};
constexpr std::string_view limitTunables[] = {"glibc.malloc.mmap_threshold", "glibc.malloc.trim_threshold",
                                              "glibc.malloc.top_pad", "glibc.malloc.mmap_max"};

// The value of `entry` ("NAME=value") when it names `name`.
std::optional<std::string_view> valueOf(std::string_view entry, std::string_view name) {
  if (entry.size() <= name.size() || entry.substr(0, name.size()) != name || entry[name.size()] != '=') {
    return std::nullopt;
  }
  return entry.substr(name.size() + 1);
}

}  // namespace

bool HeapTuning::userSetsLimits(const char* const* environment) noexcept {
  if (!environment) return false;
  for (const char* const* entry = environment; *entry; ++entry) {
    const std::string_view text(*entry);
    for (std::string_view name : limitVariables) {
      if (valueOf(text, name)) return true;
    }
    // GLIBC_TUNABLES is a colon-separated list of name=value.
    if (const auto tunables = valueOf(text, "GLIBC_TUNABLES")) {
      for (std::size_t start = 0; start <= tunables->size();) {
        const std::size_t end = std::min(tunables->find(':', start), tunables->size());
        const std::string_view tunable = tunables->substr(start, end - start);
        for (std::string_view name : limitTunables) {
          if (valueOf(tunable, name)) return true;
        }
        start = end + 1;
      }
    }
  }
  return false;
}

HeapTuning::Limits HeapTuning::limitsFor(std::size_t frameBytes) noexcept {
  constexpr std::size_t mebibyte = std::size_t{1} << 20;
  // mallopt takes an int: no limit goes beyond that, which is beyond any monitor's frame anyway.
  constexpr std::size_t largest = std::size_t{INT_MAX} / mebibyte * mebibyte;
  frameBytes = std::min(frameBytes, largest / 2);
  // A frame's block, rounded to a mebibyte.
  const std::size_t block = (frameBlockBytes(frameBytes) + mebibyte) / mebibyte * mebibyte;
  return Limits{.mmapThreshold = std::max(smallest.mmapThreshold, block),
                // What one frame frees at the top, and a block more for what else it freed there.
                .trimThreshold = std::clamp((blocksFreedPerFrame + 1) * block, smallest.trimThreshold, largest)};
}

bool HeapTuning::keepFrameBuffersInHeap(std::size_t frameBytes) noexcept {
  const Limits limits = limitsFor(frameBytes);
  // mallopt answers 1 when glibc took the setting. Setting either limit also ends glibc's dynamic
  // adjustment of both, which would otherwise move them again after the first large free.
  const bool mapped = mallopt(M_MMAP_THRESHOLD, static_cast<int>(limits.mmapThreshold)) == 1;
  const bool trimmed = mallopt(M_TRIM_THRESHOLD, static_cast<int>(limits.trimThreshold)) == 1;
  return mapped && trimmed;
}

namespace {

// The process's resident memory, in bytes; 0 where it cannot be read.
std::size_t residentBytes() noexcept {
  FILE* statm = std::fopen("/proc/self/statm", "re");
  if (!statm) return 0;
  unsigned long size = 0;
  unsigned long resident = 0;
  const bool read = std::fscanf(statm, "%lu %lu", &size, &resident) == 2;
  std::fclose(statm);
  return read ? resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

}  // namespace

std::size_t HeapTuning::giveBackFreeMemory() noexcept {
  const std::size_t before = residentBytes();
  malloc_trim(0);
  const std::size_t after = residentBytes();
  return before > after ? before - after : 0;
}

std::vector<std::span<std::byte>> HeapTuning::growTop(std::size_t bytes, Limits limits) {
  // Pieces the heap hands out from its top, not mapped on their own.
  const std::size_t piece = limits.mmapThreshold / 2;
  // A block short of the trim threshold, which the heap's top would pass as the last piece is
  // freed, handing it all back at once.
  bytes = std::min(bytes, limits.trimThreshold - std::min(limits.trimThreshold, limits.mmapThreshold));
  std::vector<std::span<std::byte>> pieces;
  // The limits keep the trim threshold under 2 GiB and the pieces at 16 MiB or more.
  pieces.reserve(128);
  for (std::size_t taken = 0; taken < bytes && pieces.size() < 128; taken += piece) {
    const std::size_t size = std::min(piece, bytes - taken);
    auto* block = static_cast<std::byte*>(std::malloc(size));
    if (!block) break;
    pieces.emplace_back(block, size);
  }
  // The last first: each joins the top as it is freed.
  for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece) std::free(piece->data());
  return pieces;
}

}  // namespace pelk::core
