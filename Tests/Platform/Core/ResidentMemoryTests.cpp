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
// start past the allocator's header and end anywhere. Split and populated part by part, they have
// every page that lies wholly inside a run resident, and no other; the parts hold the runs' bytes
// in their order, once, in lists of about equal bytes.
TEST(ResidentMemoryTest, TheRunsSplitIntoPartsHaveEveryWholePageResidentOncePopulated) {
  constexpr std::size_t mappedPages = 40;
  struct Case {
    const char* what;
    std::vector<Piece> runs;
    std::size_t parts;
    std::size_t lists;
    // The pages resident once each part is populated ("r" resident, "." not), from the first.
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
           {"whole pages", {{0, 0, 32, 0}}, 4, 4, pages({{0, 32}})},
           {"no parts", {{0, 0, 8, 0}}, 0, 0, none},
           {"nothing to split", {}, 4, 0, none},
           {"fewer pages than parts", {{1, 0, 3, 0}}, 4, 3, pages({{1, 4}})},
           {"runs of a few bytes", {{0, 100, 0, 50}, {0, 300, 0, 20}, {1, 10, 0, 10}}, 4, 1, none},
           {"a run off the pages' edges", {{0, 16, 20, 100}}, 4, 4, pages({{1, 20}})},
           // The heap's pieces: each starts past the header at the end of the one before.
           {"pieces one after the other",
            {{0, 16, 10, 0}, {10, 48, 10, 0}, {20, 80, 10, 5}},
            4,
            4,
            pages({{1, 10}, {11, 20}, {21, 30}})},
           {"pool runs and heap pieces",
            {{0, 0, 6, 0}, {8, 0, 2, 0}, {16, 16, 12, 100}},
            3,
            3,
            pages({{0, 6}, {8, 10}, {17, 28}})},
       }) {
    SCOPED_TRACE(c.what);
    const Untouched memory(mappedPages);
    ASSERT_TRUE(memory.mapped());
    std::vector<std::span<std::byte>> runs;
    std::size_t total = 0;
    for (const Piece& run : c.runs) {
      runs.push_back(memory.at(run.offsetPages * page + run.offsetBytes, run.pages * page + run.bytes));
      total += runs.back().size();
    }

    const auto lists = ResidentMemory::split(runs, c.parts);
    EXPECT_EQ(lists.size(), c.lists);
    // The lists' spans, one after the other, make the runs again, nothing left out or repeated.
    std::vector<std::span<std::byte>> joined;
    for (const auto& list : lists) {
      EXPECT_FALSE(list.empty()) << "an empty list";
      std::size_t bytes = 0;
      for (const std::span<std::byte> span : list) {
        bytes += span.size();
        if (!joined.empty() && joined.back().data() + joined.back().size() == span.data()) {
          joined.back() = {joined.back().data(), joined.back().size() + span.size()};
        } else {
          joined.push_back(span);
        }
      }
      if (c.parts > 0) {
        EXPECT_LE(bytes, total / c.parts + 2 * page) << "bytes of one list";
      }
    }
    if (c.parts > 0) {
      ASSERT_EQ(joined.size(), runs.size()) << "runs the lists make";
      for (std::size_t index = 0; index < runs.size(); ++index) {
        EXPECT_EQ(joined[index].data(), runs[index].data()) << "run " << index;
        EXPECT_EQ(joined[index].size(), runs[index].size()) << "run " << index;
      }
    }

    for (const auto& list : lists) {
      for (const std::span<std::byte> span : list) EXPECT_TRUE(ResidentMemory::populate(span));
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
