#include "Tests/Support/SegmentPlacement.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace pelk::test {

namespace {

// How a program started with the library preloaded is told the placement
// (segmentPlacementEnvironment).
constexpr const char* placementVariable = "PELK_TEST_SEGMENT_PLACEMENT";
constexpr std::string_view onItsAlignmentName = "on-its-alignment";
constexpr std::string_view offItsAlignmentName = "off-its-alignment";

SegmentPlacement placementNamed(const char* name) {
  if (name && name == onItsAlignmentName) return SegmentPlacement::onItsAlignment;
  if (name && name == offItsAlignmentName) return SegmentPlacement::offItsAlignment;
  return SegmentPlacement::asTheSystemChooses;
}

// The placement a program started with the library preloaded was told. Such a program keeps the
// library to itself: its children (WebKit's helper processes, in a sandbox that may not show the
// library's folder) inherit neither the preload nor the placement.
SegmentPlacement placementAtLoad() {
  const SegmentPlacement told = placementNamed(std::getenv(placementVariable));
  Dl_info library{};
  const char* preloaded = std::getenv("LD_PRELOAD");
  if (preloaded && dladdr(reinterpret_cast<const void*>(&placementNamed), &library) && library.dli_fname &&
      std::string_view(preloaded) == library.dli_fname) {
    unsetenv("LD_PRELOAD");
    unsetenv(placementVariable);
  }
  return told;
}

// Read when the library is loaded, before the program runs.
std::atomic<SegmentPlacement> placement = placementAtLoad();

using Shmat = void* (*)(int, const void*, int);

// Attaches segment `id` as `where` says, in room reserved for it and given back around it.
void* attachPlaced(Shmat systemShmat, int id, int flags, SegmentPlacement where) {
  shmid_ds segment{};
  if (shmctl(id, IPC_STAT, &segment) != 0) return systemShmat(id, nullptr, flags);
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t bytes = (segment.shm_segsz + page - 1) / page * page;
  const std::size_t alignment = std::max(std::bit_floor(bytes), 2 * page);
  const std::size_t roomBytes = bytes + alignment + page;
  void* room = mmap(nullptr, roomBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (room == MAP_FAILED) return systemShmat(id, nullptr, flags);
  const auto roomStart = reinterpret_cast<std::uintptr_t>(room);
  std::uintptr_t at = (roomStart + alignment - 1) / alignment * alignment;
  if (where == SegmentPlacement::offItsAlignment) at += page;
  // In place of the reserved room, which no one else may take meanwhile.
  void* attached = systemShmat(id, reinterpret_cast<void*>(at), flags | SHM_REMAP);
  const int error = errno;
  if (attached == reinterpret_cast<void*>(-1)) {
    munmap(room, roomBytes);
  } else {
    if (at > roomStart) munmap(room, at - roomStart);
    const std::uintptr_t end = at + bytes;
    if (roomStart + roomBytes > end) munmap(reinterpret_cast<void*>(end), roomStart + roomBytes - end);
  }
  errno = error;
  return attached;
}

}  // namespace

PlacedSegments::PlacedSegments(SegmentPlacement placement) : found_(test::placement.exchange(placement)) {}

PlacedSegments::~PlacedSegments() { placement.store(found_); }

std::vector<std::string> segmentPlacementEnvironment(SegmentPlacement where,
                                                     const std::string& addressSanitizerOptions) {
  Dl_info library{};
  dladdr(reinterpret_cast<const void*>(&placementNamed), &library);
  std::string name;
  if (where == SegmentPlacement::onItsAlignment) name = onItsAlignmentName;
  if (where == SegmentPlacement::offItsAlignment) name = offItsAlignmentName;
  return {std::string("LD_PRELOAD=") + (library.dli_fname ? library.dli_fname : ""),
          std::string(placementVariable) + "=" + name,
          "ASAN_OPTIONS=" + addressSanitizerOptions + (addressSanitizerOptions.empty() ? "" : ":") +
              "verify_asan_link_order=0"};
}

}  // namespace pelk::test

// Stands in for the C library's shmat in every program linked with this library or started with it
// preloaded: found first, it places the segments attached at an address of the system's choosing.
extern "C" __attribute__((visibility("default"))) void* shmat(int id, const void* address, int flags) {
  static const auto systemShmat = reinterpret_cast<pelk::test::Shmat>(dlsym(RTLD_NEXT, "shmat"));
  const pelk::test::SegmentPlacement where = pelk::test::placement.load();
  if (address || where == pelk::test::SegmentPlacement::asTheSystemChooses) return systemShmat(id, address, flags);
  return pelk::test::attachPlaced(systemShmat, id, flags, where);
}
