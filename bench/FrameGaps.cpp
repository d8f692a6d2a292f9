/*
 * Finds the longest gap between consecutive frames within a time span by binary search over
 * ascending frame times, and builds both spans' gaps and the first frame's wait for one input.
 */
#include "bench/FrameGaps.h"

#include <algorithm>

namespace pelk::bench {

std::optional<double> RestGaps::ratio() const {
  if (!afterRest || !underWay || *underWay <= 0) return std::nullopt;
  return *afterRest / *underWay;
}

std::optional<double> longestGap(const std::vector<double>& frames, double from, double to) {
  const auto first = std::lower_bound(frames.begin(), frames.end(), from);
  const auto end = std::upper_bound(first, frames.end(), to);
  std::optional<double> longest;
  // The loop stops one frame short of the span's end, so both frames of every pair lie inside;
  // frames at 100, 250 and 600 in [0, 500] give one gap, 150.
  for (auto frame = first; frame != end && frame + 1 != end; ++frame) {
    longest = std::max(longest.value_or(0), *(frame + 1) - *frame);
  }
  return longest;
}

RestGaps restGaps(const std::vector<double>& frames, double input) {
  RestGaps gaps{.afterRest = longestGap(frames, input + afterRestFrom, input + afterRestTo),
                .underWay = longestGap(frames, input + underWayFrom, input + underWayTo)};
  if (const auto first = std::lower_bound(frames.begin(), frames.end(), input);
      first != frames.end() && *first <= input + afterRestTo) {
    gaps.firstFrame = *first - input;
  }
  return gaps;
}

}  // namespace pelk::bench
