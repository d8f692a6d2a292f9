// Plays the frames the window's process draws, as the C library's allocator meets them: each frame
// takes two blocks the size of a 1024 x 640 frame, writes them whole, and frees both. Prints the
// page faults of each frame on one line. With "tuned" as its argument, the process first takes
// HeapTuning's settings.
//
// Built without the sanitizers, whose allocators stand in for glibc's: the allocator measured is
// the one the client runs on. Transparent huge pages are off for the probe, so that a page fault
// is one 4 KiB page wherever the system hands the heap huge pages.
#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "Platform/Core/HeapTuning.h"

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
  if (argc == 2 && std::string_view(argv[1]) == "tuned" && !pelk::core::HeapTuning::keepFrameBuffersInHeap()) {
    std::fputs("the allocator took no settings\n", stderr);
    return 1;
  }
  constexpr std::size_t frameBytes = std::size_t{1024} * 640 * 4;
  constexpr int frames = 8;
  // Read back, so that the compiler cannot leave the blocks out.
  volatile unsigned char sink = 0;
  for (int frame = 0; frame < frames; ++frame) {
    const long before = pageFaults();
    void* blocks[2];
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
