#include "Tests/Support/SegmentPlacement.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pelk::test {
namespace {

// Segments of 64 MiB attached where the system may choose, as cairo attaches its pools', go where
// the placement of the scope says, every one of them, and each scope's placement replaces the one
// before.
TEST(SegmentPlacementTest, SegmentsGoOnOrOffTheirAlignmentAsPlaced) {
  constexpr std::size_t bytes = std::size_t{64} << 20;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  // Attaches a segment of `bytes` and gives its address within its alignment.
  const auto attachedAt = [&] {
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    void* address = id < 0 ? reinterpret_cast<void*>(-1) : shmat(id, nullptr, 0);
    shmctl(id, IPC_RMID, nullptr);
    EXPECT_NE(address, reinterpret_cast<void*>(-1)) << "no segment attached";
    const std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(address) % bytes;
    shmdt(address);
    return offset;
  };
  struct Case {
    SegmentPlacement placement;
    std::uintptr_t offset;
  };
  for (const Case& c : std::vector<Case>{{SegmentPlacement::onItsAlignment, 0},
                                         {SegmentPlacement::offItsAlignment, page},
                                         {SegmentPlacement::onItsAlignment, 0}}) {
    const PlacedSegments placed(c.placement);
    EXPECT_EQ(attachedAt(), c.offset);
    EXPECT_EQ(attachedAt(), c.offset) << "the second segment";
  }
}

}  // namespace
}  // namespace pelk::test
