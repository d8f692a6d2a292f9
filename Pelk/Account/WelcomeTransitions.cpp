/*
 * Maps elapsed time to a group's opacity and offset. The entrance follows the welcome spring, and
 * the picker reveal follows the ease-in-out curve.
 */
#include "Pelk/Account/WelcomeTransitions.h"

#include <algorithm>

#include "Pelk/Account/TimingCurve.h"
#include "Pelk/Core/BrandAnimations.h"

namespace pelk {

GroupPresentation WelcomeTransitions::entrance(std::optional<double> secondsSinceAppeared) noexcept {
  if (!secondsSinceAppeared) return {0, entranceDrop};
  const double p = BrandAnimations::welcomeEntrance().spring.progress(*secondsSinceAppeared);
  // Only the opacity is clamped, because the spring may overshoot. The offset uses the raw
  // progress, so with p = 1.05 it is -0.6 and the group sits slightly above its place.
  return {std::clamp(p, 0.0, 1.0), entranceDrop * (1 - p)};
}

GroupPresentation WelcomeTransitions::pickerReveal(double secondsSinceRevealed, double groupHeight) noexcept {
  const double p = TimingCurve::easeInOut(pickerRevealDuration).progress(secondsSinceRevealed);
  // With a group height of 40, halfway progress gives an offset of -20.
  return {p, -groupHeight * (1 - p)};
}

bool WelcomeTransitions::entranceRunning(double secondsSinceAppeared) noexcept {
  return secondsSinceAppeared < BrandAnimations::welcomeEntrance().spring.settlingTime();
}

}  // namespace pelk
