#pragma once

namespace pelk {

// A timed animation curve: a cubic Bézier from (0, 0) to (1, 1) through two control points, with
// time along x and progress along y, run over `duration` seconds. GTK offers no such curve to
// code that draws by itself, so the screens that ease (the picker's reveal, the brand mark's
// turn and glow) take their value from here on each frame.
//
// A plain value; its functions are pure and may be called from any thread.
struct TimingCurve {
  double x1 = 0;
  double y1 = 0;
  double x2 = 1;
  double y2 = 1;
  double duration = 0;

  static TimingCurve easeInOut(double duration) noexcept { return {0.42, 0, 0.58, 1, duration}; }
  static TimingCurve easeIn(double duration) noexcept { return {0.42, 0, 1, 1, duration}; }

  // Progress from 0 to 1, `seconds` after the start: 0 before it, 1 from `duration` on (at once
  // for a duration of 0 or less).
  double progress(double seconds) const noexcept;
};

}  // namespace pelk
