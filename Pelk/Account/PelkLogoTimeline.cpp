#include "Pelk/Account/PelkLogoTimeline.h"

#include <cmath>

#include "Pelk/Account/TimingCurve.h"
#include "Pelk/Core/BrandAnimations.h"
#include "Pelk/Core/Spring.h"

namespace pelk {

namespace {

constexpr Spring flyIn{0.5, 0.65, 0};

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
  if (t < shimmerAt) return -1;
  const double firstRestart = shimmerAt + shimmerInterval;
  if (t < firstRestart) return shimmerAt;
  return firstRestart + std::floor((t - firstRestart) / shimmerInterval) * shimmerInterval;
}

PelkLogoFrame PelkLogoTimeline::frameAt(double t) noexcept {
  PelkLogoFrame frame;
  const auto fly = [&](PelkBlade blade) { return flyIn.progress(t - flyInDelay(blade)); };
  frame.topProgress = fly(PelkBlade::top);
  frame.rightProgress = fly(PelkBlade::right);
  frame.bottomProgress = fly(PelkBlade::bottom);
  frame.leftProgress = fly(PelkBlade::left);
  frame.rotation = 360 * TimingCurve::easeInOut(0.6).progress(t - spinAndGlowAt);
  frame.glowOpacity = TimingCurve::easeIn(0.3).progress(t - spinAndGlowAt);
  const double sweep = shimmerSweepStart(t);
  if (sweep >= 0) {
    // Each sweep starts from the left edge again, set without animation, then springs across.
    const double p = BrandAnimations::logoShimmer().spring.progress(t - sweep);
    frame.shimmerOffset = shimmerStart + (shimmerEnd - shimmerStart) * p;
  }
  return frame;
}

}  // namespace pelk
