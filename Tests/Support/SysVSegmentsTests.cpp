#include "Tests/Support/SysVSegments.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

namespace pelk::test {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// A segment of this process's own, attached, and removed (as cairo marks its segments, which then
// show as "(deleted)"); detached on destruction.
class Segment {
 public:
  explicit Segment(std::size_t bytes) : id_(shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600)) {
    if (id_ < 0) return;
    void* address = shmat(id_, nullptr, 0);
    shmctl(id_, IPC_RMID, nullptr);
    if (address != reinterpret_cast<void*>(-1)) address_ = static_cast<unsigned char*>(address);
  }
  ~Segment() {
    if (address_) shmdt(address_);
  }
  Segment(const Segment&) = delete;
  Segment& operator=(const Segment&) = delete;

  int id() const { return id_; }
  unsigned char* address() const { return address_; }

 private:
  int id_ = -1;
  unsigned char* address_ = nullptr;
};

auto segment(const Segment& attached, std::size_t bytes, std::size_t residentBytes) {
  return AllOf(Field(&SysVSegment::id, attached.id()),
               Field(&SysVSegment::address, reinterpret_cast<std::uintptr_t>(attached.address())),
               Field(&SysVSegment::bytes, bytes), Field(&SysVSegment::residentBytes, residentBytes));
}

// Each segment with its address, its size and what of it is resident, which only the pages written
// make.
TEST(SysVSegments, GivesEachAttachedSegmentWithItsSizeAndTheTouchedPages) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  std::optional<Segment> small(std::in_place, 64 * page);
  Segment large(1024 * page);
  ASSERT_NE(small->address(), nullptr);
  ASSERT_NE(large.address(), nullptr);
  std::memset(large.address(), 1, 3 * page);
  // This process attaches no others.
  EXPECT_THAT(sysVSegments(getpid()),
              UnorderedElementsAre(segment(*small, 64 * page, 0), segment(large, 1024 * page, 3 * page)));

  // Pages handed back (as the client's frame pool hands back its first request's) are no longer
  // resident; a segment detached is gone.
  madvise(large.address(), 3 * page, MADV_REMOVE);
  small.reset();
  EXPECT_THAT(sysVSegments(getpid()), ElementsAre(segment(large, 1024 * page, 0)));
}

TEST(SysVSegments, GivesNothingForAProcessThatIsGone) { EXPECT_THAT(sysVSegments(-1), IsEmpty()); }

}  // namespace
}  // namespace pelk::test
