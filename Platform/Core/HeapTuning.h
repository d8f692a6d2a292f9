#pragma once

#include <cstddef>
#include <span>
#include <vector>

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
// keepFrameBuffersInHeap sets both limits for the largest frame a window may draw (a window
// filling the largest monitor): blocks up to a little more than that frame come from the heap, and
// the heap's freed top is kept mapped while it holds no more than the blocks one frame frees there,
// so the next frame finds its blocks already there. Both limits are at least glibc's own largest
// dynamic ones (32 and 64 MiB), which cover a frame of up to 8 million pixels. The cost is that
// what the last frames freed stays mapped until the frames come again, which giveBackFreeMemory
// undoes once the windows rest (desktop::FrameMemory). A monitor's frame larger than the limits
// were sized for (one plugged in later) is only drawn quickly once they are set again for it.
//
// Only the process that calls it is affected: its settings are not in the environment, so
// WebKit's processes and the programs the client starts keep glibc's defaults. Where the user set
// these limits in glibc's own variables (GLIBC_TUNABLES' glibc.malloc.mmap_threshold,
// trim_threshold, top_pad or mmap_max, or the older MALLOC_..._ variables), the caller leaves
// theirs in place (userSetsLimits).
//
// Thread-safety: safe from any thread; call it before the first window draws (allocations made
// before keep their placement), and again whenever the largest monitor changes. Time-outs: none.
class HeapTuning {
 public:
  // The limits for frames of up to `frameBytes`.
  struct Limits {
    // Blocks smaller than this come from the heap.
    std::size_t mmapThreshold;
    // Freed memory at the heap's top is kept up to this size.
    std::size_t trimThreshold;
    bool operator==(const Limits&) const = default;
  };
  // glibc's own largest dynamic limits: never less.
  static constexpr Limits smallest{.mmapThreshold = std::size_t{32} << 20, .trimThreshold = std::size_t{64} << 20};
  // The frame-sized blocks one frame frees at the heap's top, at most: with a web view filling the
  // window, GTK's cairo renderer takes three blocks of the view's size a frame on X11 and two on
  // Wayland, one after the other at the heap's top, and frees them together.
  static constexpr std::size_t blocksFreedPerFrame = 3;

  static Limits limitsFor(std::size_t frameBytes) noexcept;

  // The heap block that holds a frame of `frameBytes`: room for rows a little wider than the
  // frame (cairo's stride) and for the allocator's own header.
  static constexpr std::size_t frameBlockBytes(std::size_t frameBytes) noexcept { return frameBytes + frameBytes / 16; }

  // Sets both limits for frames of up to `frameBytes` (limitsFor). False when the allocator takes
  // no settings (a sanitizer's allocator stands in for glibc's).
  static bool keepFrameBuffersInHeap(std::size_t frameBytes) noexcept;

  // Gives the heap's free memory back to the system, at its top and between blocks in use: for
  // when the frames have stopped (desktop::FrameMemory). Returns how much of the process's
  // resident memory went (its resident set before and after, from /proc/self/statm): the blocks
  // the last frames freed, and what else was free.
  static std::size_t giveBackFreeMemory() noexcept;

  // Has the main heap's top hold `bytes` of free memory again (at most the trim threshold less a
  // block), for the blocks of a frame about to be drawn, and says where: taken from the heap in
  // pieces below the mmap threshold and freed again at once, so that they join the heap's top,
  // which the limits keep mapped. Takes microseconds: the pieces' pages are mapped, not faulted
  // in; ResidentMemory::populate makes them resident, from any thread (the pieces' first pages
  // hold the allocator's headers, which it leaves as they are). Call it from the main thread,
  // whose allocations come from the main heap, with the limits set for the frames
  // (keepFrameBuffersInHeap). The pieces stay mapped until the heap's free memory is given back
  // (giveBackFreeMemory, which must not run while they are populated), or until a free leaves
  // more than the trim threshold at the top (the frames of two large windows drawn at once), which
  // hands the top back then: populating stops where the memory is no longer mapped, and the system
  // maps nothing there again but the heap's top as it grows, unless asked for that very address.
  static std::vector<std::span<std::byte>> growTop(std::size_t bytes, Limits limits);

  // Whether `environment` sets any of glibc's limits that keepFrameBuffersInHeap would set or
  // that change how they act.
  static bool userSetsLimits(const char* const* environment) noexcept;
};

}  // namespace pelk::core
