#pragma once

#include <string>
#include <vector>

namespace pelk::test {

// Where a process attaches the System V shared memory segments it leaves the address of to the
// system (shmat with none). cairo lays its pools for X11 frames out as blocks in such a segment,
// and lets go of a pool of blocks of 64 MiB and more only where the segment starts on the pool's
// blocks' alignment (Platform/Desktop/XlibFramePool.h); which address the system picks depends on
// what the process mapped before, so a test that needs one or the other picks it here.
enum class SegmentPlacement {
  // As the system chooses.
  asTheSystemChooses,
  // At a multiple of the segment's size rounded down to a power of two: on the alignment of every
  // block of a pool of eight blocks or more in it. cairo lets go of each pool once none of its
  // blocks is in use.
  onItsAlignment,
  // One page past such a multiple: off the alignment of every block larger than a page. cairo keeps
  // a pool of blocks of 64 MiB and more for the process's life.
  offItsAlignment,
};

// This process attaches its segments as `placement` says from construction until destroyed, where
// it is linked with this library (PelkSegmentPlacement), whose shmat stands in for the C library's
// (its callers' shmat, cairo's included, reach it first). Segments attached at an address of the
// caller's are left alone.
//
// Lifetime: scopes, which may nest; each puts back the placement it found. Thread-safety: one
// scope at a time, made and ended on one thread; shmat on any thread reads the placement.
// Time-outs: none.
class PlacedSegments {
 public:
  explicit PlacedSegments(SegmentPlacement placement);
  ~PlacedSegments();
  PlacedSegments(const PlacedSegments&) = delete;
  PlacedSegments& operator=(const PlacedSegments&) = delete;

 private:
  const SegmentPlacement found_;
};

// The environment ("NAME=VALUE" items) that has a program started with it attach its segments as
// `placement` says: this library preloaded, and told the placement, for that program alone (the
// library takes both out of the environment its children inherit). Where the program is built
// with AddressSanitizer, whose run time would end it when another library is loaded before its
// own, that order is allowed (the preloaded library intercepts nothing it does); the options of
// `addressSanitizerOptions` (this process's ASAN_OPTIONS, say) are kept.
std::vector<std::string> segmentPlacementEnvironment(SegmentPlacement placement,
                                                     const std::string& addressSanitizerOptions);

}  // namespace pelk::test
