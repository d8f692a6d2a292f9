#include "Pelk/Core/BrandAnimations.h"

namespace pelk {

// Constant-initialised: no guard and no destructor, so a read during start-up or exit is safe.

const SpringAnimation& BrandAnimations::welcomeEntrance() noexcept {
  static constexpr SpringAnimation animation{Spring{0.5, 0.8, 0}, AnimationRepetition::once};
  return animation;
}

const SpringAnimation& BrandAnimations::logoShimmer() noexcept {
  static constexpr SpringAnimation animation{Spring{0.5, 0.5, 0}, AnimationRepetition::once};
  return animation;
}

const SpringAnimation& BrandAnimations::loadingPulse() noexcept {
  static constexpr SpringAnimation animation{Spring{0.9, 0.5, 0},
                                             AnimationRepetition::repeatForeverAutoreversing};
  return animation;
}

}  // namespace pelk
