#include "Pelk/Account/PelkLogoTimeline.h"

#include <algorithm>
#include <cmath>

#include "Pelk/Account/TimingCurve.h"
#include "Pelk/Core/BrandAnimations.h"
#include "Pelk/Core/Spring.h"

namespace pelk {

namespace {

constexpr Spring flyIn{0.5, 0.65, 0};
constexpr double spinDuration = 0.6;
constexpr double glowDuration = 0.3;

double scaleOrOne(double deviceScale) noexcept { return deviceScale > 0 ? deviceScale : 1; }

// A blade's progress is both its opacity and its travel of flyDistance points.
double flyInArrival(double deviceScale) noexcept {
  const double travel = PelkLogoTimeline::travelTolerancePixels /
                        (PelkLogoTimeline::flyDistance * scaleOrOne(deviceScale));
  return flyIn.arrivalTime(std::min(travel, PelkLogoTimeline::opacityTolerance));
}

// The band is drawn at its end from the moment it stays within half a device pixel of it, or
// within the stretch before it where the drawing shows no band, whichever is wider (an
// overshoot carries the band further past the mark, out of sight as well).
double shimmerArrival(double deviceScale, double hiddenFrom) noexcept {
  const double pixel =
      PelkLogoTimeline::travelTolerancePixels / (PelkLogoTimeline::shimmerTravel * scaleOrOne(deviceScale));
  const double hidden = (PelkLogoTimeline::shimmerEnd - hiddenFrom) /
                        (PelkLogoTimeline::shimmerEnd - PelkLogoTimeline::shimmerStart);
  return BrandAnimations::logoShimmer().spring.arrivalTime(hidden > pixel ? hidden : pixel);
}

// The progress of a spring started at `start`: its target once it has arrived (to the clock's
// nanosecond, so that restsFrom's moment, rebuilt from a start and an arrival, counts as arrived).
double springProgress(const Spring& spring, double t, double start, double arrival) noexcept {
  return t - start >= arrival - 1e-9 ? 1 : spring.progress(t - start);
}

}  // namespace

double PelkLogoFrame::progress(PelkBlade blade) const noexcept {
  switch (blade) {
    case PelkBlade::top:
      return topProgress;
    case PelkBlade::right:
      return rightProgress;
    case PelkBlade::bottom:
      return bottomProgress;
    case PelkBlade::left:
      return leftProgress;
  }
  return 0;
}

double PelkLogoTimeline::flyInDelay(PelkBlade blade) noexcept {
  switch (blade) {
    case PelkBlade::top:
      return 0.2;
    case PelkBlade::right:
      return 0.35;
    case PelkBlade::bottom:
      return 0.5;
    case PelkBlade::left:
      return 0.65;
  }
  return 0;
}

double PelkLogoTimeline::shimmerSweepStart(double t) noexcept {
  // A nanosecond's slack, the clock's unit: a clock woken at a sweep's start, its time rounded to
  // nanoseconds, must see that sweep begun.
  const double at = t + 1e-9;
  if (at < shimmerAt) return -1;
  const double firstRestart = shimmerAt + shimmerInterval;
  if (at < firstRestart) return shimmerAt;
  return firstRestart + std::floor((at - firstRestart) / shimmerInterval) * shimmerInterval;
}

PelkLogoFrame PelkLogoTimeline::restingFrame() noexcept {
  return PelkLogoFrame{1, 1, 1, 1, 360, 1, shimmerEnd};
}

double PelkLogoTimeline::restsFrom(double t, double deviceScale, double shimmerHiddenFrom) noexcept {
  // The entrance: every blade's fly-in, the turn and the glow's rise.
  double introEnd = std::max(spinAndGlowAt + spinDuration, spinAndGlowAt + glowDuration);
  const double flyArrival = flyInArrival(deviceScale);
  for (PelkBlade blade : allPelkBlades) introEnd = std::max(introEnd, flyInDelay(blade) + flyArrival);
  double rest = t < introEnd ? introEnd : t;
  const double sweep = shimmerSweepStart(t);
  if (sweep >= 0) rest = std::max(rest, sweep + shimmerArrival(deviceScale, shimmerHiddenFrom));
  return rest;
}

double PelkLogoTimeline::nextMotionAt(double t) noexcept {
  const double sweep = shimmerSweepStart(t);
  return sweep < 0 ? shimmerAt : sweep + shimmerInterval;
}

PelkLogoFrame PelkLogoTimeline::frameAt(double t, double deviceScale, double shimmerHiddenFrom) noexcept {
  PelkLogoFrame frame;
  const double flyArrival = flyInArrival(deviceScale);
  const auto fly = [&](PelkBlade blade) { return springProgress(flyIn, t, flyInDelay(blade), flyArrival); };
  frame.topProgress = fly(PelkBlade::top);
  frame.rightProgress = fly(PelkBlade::right);
  frame.bottomProgress = fly(PelkBlade::bottom);
  frame.leftProgress = fly(PelkBlade::left);
  frame.rotation = 360 * TimingCurve::easeInOut(spinDuration).progress(t - spinAndGlowAt);
  frame.glowOpacity = TimingCurve::easeIn(glowDuration).progress(t - spinAndGlowAt);
  const double sweep = shimmerSweepStart(t);
  if (sweep >= 0) {
    // Each sweep starts from the left edge again, set without animation, then springs across.
    const double p = springProgress(BrandAnimations::logoShimmer().spring, t, sweep,
                                    shimmerArrival(deviceScale, shimmerHiddenFrom));
    frame.shimmerOffset = shimmerStart + (shimmerEnd - shimmerStart) * p;
  }
  return frame;
}

}  // namespace pelk
