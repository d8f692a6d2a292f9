#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Core/ResidentMemory.h"

namespace pelk::core {
namespace {

const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));

// Anonymous memory of its own, mapped and never touched: none of it resident until something
// faults it in, and then page by page (no huge pages, which would fault in their neighbours).
class Untouched {
 public:
  explicit Untouched(std::size_t pages) : bytes_(pages * page) {
    void* at = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) return;
    memory_ = static_cast<std::byte*>(at);
    madvise(memory_, bytes_, MADV_NOHUGEPAGE);
  }
  ~Untouched() {
    if (memory_) munmap(memory_, bytes_);
  }
  Untouched(const Untouched&) = delete;
  Untouched& operator=(const Untouched&) = delete;

  bool mapped() const noexcept { return memory_ != nullptr; }
  std::span<std::byte> at(std::size_t offset, std::size_t bytes) const { return {memory_ + offset, bytes}; }
  // Which of its pages are resident, as "r" and "." from the first: 0 resident, 1 not: "r.".
  std::string resident() const {
    std::vector<unsigned char> pages(bytes_ / page);
    if (mincore(memory_, bytes_, pages.data()) != 0) return "mincore failed";
    std::string shown;
    for (const unsigned char state : pages) shown += (state & 1) ? 'r' : '.';
    return shown;
  }

 private:
  const std::size_t bytes_;
  std::byte* memory_ = nullptr;
};

// A run `pages` pages and `bytes` bytes long, from `offsetPages` pages and `offsetBytes` bytes in.
struct Piece {
  std::size_t offsetPages;
  std::size_t offsetBytes;
  std::size_t pages;
  std::size_t bytes;
};

// The runs a restore hands over: the pool's, in whole pages, and the heap's top, in pieces that
// start past the allocator's header and end anywhere. Populated, they have every page that lies
// wholly inside a run resident, and no other: a page a run holds only in part may hold the
// allocator's own data past the run's end, and is left to whoever writes it.
TEST(ResidentMemoryTest, PopulatingRunsHasEveryPageWhollyInsideThemResident) {
  constexpr std::size_t mappedPages = 40;
  struct Case {
    const char* what;
    std::vector<Piece> runs;
    // The pages resident once the runs are populated ("r" resident, "." not), from the first.
    std::string resident;
  };
  const std::string none(mappedPages, '.');
  // Resident: the pages from the first of each pair up to the second.
  const auto pages = [&](std::vector<std::pair<std::size_t, std::size_t>> ranges) {
    std::string shown = none;
    for (const auto& [from, to] : ranges) {
      for (std::size_t index = from; index < to; ++index) shown[index] = 'r';
    }
    return shown;
  };
  for (const Case& c : std::vector<Case>{
           {"whole pages", {{0, 0, 32, 0}}, pages({{0, 32}})},
           {"nothing", {}, none},
           {"runs of a few bytes", {{0, 100, 0, 50}, {0, 300, 0, 20}, {1, 10, 0, 10}}, none},
           {"a run off the pages' edges", {{0, 16, 20, 100}}, pages({{1, 20}})},
           // The heap's pieces: each starts past the header at the end of the one before.
           {"pieces one after the other",
            {{0, 16, 10, 0}, {10, 48, 10, 0}, {20, 80, 10, 5}},
            pages({{1, 10}, {11, 20}, {21, 30}})},
           {"pool runs and heap pieces",
            {{0, 0, 6, 0}, {8, 0, 2, 0}, {16, 16, 12, 100}},
            pages({{0, 6}, {8, 10}, {17, 28}})},
       }) {
    SCOPED_TRACE(c.what);
    const Untouched memory(mappedPages);
    ASSERT_TRUE(memory.mapped());
    for (const Piece& run : c.runs) {
      EXPECT_TRUE(
          ResidentMemory::populate(memory.at(run.offsetPages * page + run.offsetBytes, run.pages * page + run.bytes)));
    }
    EXPECT_EQ(memory.resident(), c.resident);
  }
}

// Populating runs beside the thread that writes the same memory: it changes none of its data. It
// stops where the memory is no longer mapped, and says so.
TEST(ResidentMemoryTest, PopulatingKeepsTheDataAndStopsWhereTheMemoryEnds) {
  const Untouched memory(8);
  ASSERT_TRUE(memory.mapped());
  const std::span<std::byte> written = memory.at(page + 100, page);
  std::fill(written.begin(), written.end(), std::byte{0x5a});
  EXPECT_TRUE(ResidentMemory::populate(memory.at(0, 4 * page)));
  EXPECT_EQ(std::count(written.begin(), written.end(), std::byte{0x5a}), std::ptrdiff_t(page)) << "bytes kept";
  EXPECT_EQ(memory.resident(), "rrrr....");

  // The last two pages unmapped: the first two before them are populated, and it says it failed.
  ASSERT_EQ(munmap(memory.at(6 * page, 0).data(), 2 * page), 0);
  EXPECT_FALSE(ResidentMemory::populate(memory.at(4 * page, 4 * page)));
  std::vector<unsigned char> pages(2);
  ASSERT_EQ(mincore(memory.at(4 * page, 0).data(), 2 * page, pages.data()), 0);
  EXPECT_EQ(pages, (std::vector<unsigned char>{1, 1})) << "the pages before the end";
}

}  // namespace
}  // namespace pelk::core
