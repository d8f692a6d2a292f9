#pragma once

#include <optional>
#include <vector>

namespace pelk::bench {

// Whether a window's first frames after a rest come as steadily as the frames of a scroll already
// under way: the longest gap between consecutive frames in the first half second after the input
// ("after a rest"), against the longest in the half second from 0.6 s after it ("under way", past
// what the first notches set going). Only gaps between two frames of the same span count, so
// neither span's figure depends on where the other's frames fall; a span with fewer than two
// frames has no figure.
//
// Pure arithmetic on frame times in milliseconds on any one clock (the X server's, a page's),
// ascending; no state, usable from any thread.

// The spans, in ms after the input.
constexpr double afterRestFrom = 0;
constexpr double afterRestTo = 500;
constexpr double underWayFrom = 600;
constexpr double underWayTo = 1100;

struct RestGaps {
  std::optional<double> afterRest;  // ms
  std::optional<double> underWay;   // ms
  // The wait from the input to the first frame after it, within the first span: what a user feels
  // as the start of the scroll, which neither gap holds.
  std::optional<double> firstFrame;  // ms

  // afterRest / underWay, when both are there and underWay is not 0.
  std::optional<double> ratio() const;
};

// The longest gap between consecutive frames whose times both fall in [from, to]; none when fewer
// than two do.
std::optional<double> longestGap(const std::vector<double>& frames, double from, double to);

// The two spans' longest gaps for an input at `input` (on the frames' clock).
RestGaps restGaps(const std::vector<double>& frames, double input);

}  // namespace pelk::bench
