#pragma once

#include <cstddef>

namespace pelk::core {

// The C library allocator's settings for a process that draws web pages on the processor.
//
// Where WebKit's frames reach the window through shared memory (no graphics device), GTK copies
// each frame into blocks of its own the size of the web view (a few megabytes each, two or more
// per frame on X11 and on Wayland) and frees them by the frame's end. glibc's defaults hand such
// blocks back to the system at every frame: its dynamic threshold moves them into the heap, but
// its trim threshold follows at twice one block's size, which a frame's freed blocks pass at the
// heap's top. So every frame faults its blocks in anew: about 700 page faults per frame at
// 1024 x 640, a fifth of the window process's processor time, on the thread that draws.
//
// keepFrameBuffersInHeap sets both limits where glibc's dynamic rule would take them after the
// largest block it handles that way (32 MiB): blocks up to that size come from the heap, and the
// heap's freed top is kept mapped up to twice that, so the next frame finds its block already
// there. The cost is that what the last frames freed stays mapped until the frames come again,
// which giveBackFreeMemory undoes once the windows rest (desktop::IdleHeapTrim). Blocks larger
// than 32 MiB (a frame of over 8 million pixels) are still mapped one by one.
//
// Only the process that calls it is affected: its settings are not in the environment, so
// WebKit's processes and the programs the client starts keep glibc's defaults. Where the user set
// these limits in glibc's own variables (GLIBC_TUNABLES' glibc.malloc.mmap_threshold,
// trim_threshold, top_pad or mmap_max, or the older MALLOC_..._ variables), the caller leaves
// theirs in place (userSetsLimits).
//
// Thread-safety: safe from any thread; call it once, before the first window draws (allocations
// made before keep their placement). Time-outs: none.
class HeapTuning {
 public:
  // Blocks up to this size come from the heap.
  static constexpr std::size_t mmapThreshold = std::size_t{32} << 20;
  // Freed memory at the heap's top is kept up to this size.
  static constexpr std::size_t trimThreshold = 2 * mmapThreshold;

  // Sets both limits. False when the allocator takes no settings (a sanitizer's allocator stands
  // in for glibc's).
  static bool keepFrameBuffersInHeap() noexcept;

  // Gives the heap's free memory back to the system, at its top and between blocks in use: for
  // when the frames have stopped (desktop::IdleHeapTrim).
  static void giveBackFreeMemory() noexcept;

  // Whether `environment` sets any of glibc's limits that keepFrameBuffersInHeap would set or
  // that change how they act.
  static bool userSetsLimits(const char* const* environment) noexcept;
};

}  // namespace pelk::core
