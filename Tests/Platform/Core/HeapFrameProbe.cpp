// Plays the frames the window's process draws, as the C library's allocator meets them: each frame
// takes BLOCKS blocks the size of a WIDTH x HEIGHT frame, writes them whole, and frees them all.
// Prints the page faults of each frame on one line. With "--tuned-for BYTES" first, the process
// takes HeapTuning's settings for frames of BYTES. With "--rest" (after those settings), the heap
// gives its free memory back after the fourth frame, as at a rest; with "--rest-restored", it is
// also made resident again for the next frame's blocks, by another thread, before that frame
// starts.
//
// Usage: pelk-heap-frame-probe [--tuned-for BYTES] [--rest | --rest-restored] WIDTH HEIGHT BLOCKS
//
// Built without the sanitizers, whose allocators stand in for glibc's: the allocator measured is
// the one the client runs on. Transparent huge pages are off for the probe, so that a page fault
// is one 4 KiB page wherever the system hands the heap huge pages.
#include <sys/prctl.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

#include "Platform/Core/HeapTuning.h"
#include "Platform/Core/ResidentMemory.h"

namespace {

long pageFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

}  // namespace

int main(int argc, char** argv) {
  if (prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) != 0) {
    std::perror("PR_SET_THP_DISABLE");
    return 1;
  }
  int next = 1;
  std::size_t tunedFor = 0;
  std::string_view rest;
  if (next + 1 < argc && std::string_view(argv[next]) == "--tuned-for") {
    tunedFor = std::strtoull(argv[next + 1], nullptr, 10);
    if (!pelk::core::HeapTuning::keepFrameBuffersInHeap(tunedFor)) {
      std::fputs("the allocator took no settings\n", stderr);
      return 1;
    }
    next += 2;
  }
  if (next < argc && (std::string_view(argv[next]) == "--rest" || std::string_view(argv[next]) == "--rest-restored")) {
    rest = argv[next++];
  }
  if (argc - next != 3) {
    std::fputs("usage: pelk-heap-frame-probe [--tuned-for BYTES] [--rest | --rest-restored] WIDTH HEIGHT BLOCKS\n",
               stderr);
    return 1;
  }
  const std::size_t frameBytes =
      std::strtoull(argv[next], nullptr, 10) * std::strtoull(argv[next + 1], nullptr, 10) * 4;
  const auto count = static_cast<std::size_t>(std::strtoul(argv[next + 2], nullptr, 10));
  constexpr int frames = 8;
  // Read back, so that the compiler cannot leave the blocks out.
  volatile unsigned char sink = 0;
  std::vector<void*> blocks(count);
  for (int frame = 0; frame < frames; ++frame) {
    if (frame == 4 && !rest.empty()) {
      const std::size_t givenBack = pelk::core::HeapTuning::giveBackFreeMemory();
      if (rest == "--rest-restored") {
        // Made resident by another thread, as the client does.
        const auto top = pelk::core::HeapTuning::growTop(std::min(givenBack, count * frameBytes),
                                                         pelk::core::HeapTuning::limitsFor(tunedFor));
        std::thread([&top] {
          for (const auto piece : top) pelk::core::ResidentMemory::populate(piece);
        }).join();
      }
    }
    const long before = pageFaults();
    for (void*& block : blocks) {
      block = std::malloc(frameBytes);
      if (!block) return 2;
      std::memset(block, frame, frameBytes);
    }
    for (void* block : blocks) {
      sink = sink + static_cast<unsigned char*>(block)[frameBytes - 1];
      std::free(block);
    }
    std::printf("%ld ", pageFaults() - before);
  }
  std::printf("\n");
  return 0;
}
