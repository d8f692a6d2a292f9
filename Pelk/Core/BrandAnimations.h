#pragma once

#include "Pelk/Core/SpringAnimation.h"

namespace pelk {

// The spring animations the native screens share: the welcome screen's entrance, the brand
// mark's shimmer sweep and the branded loading screen's pulse.
//
// Each is a process-wide constant made once, on first read, and never changed; the reference
// stays valid until the process ends.
//
// Thread-safety: any thread may read any of them at any time.
struct BrandAnimations {
  BrandAnimations() = delete;

  // Keyed on the welcome screen's appeared state; runs once per change.
  static const SpringAnimation& welcomeEntrance() noexcept;
  // Runs once at the shimmer's start and once more at each restart.
  static const SpringAnimation& logoShimmer() noexcept;
  // Runs back and forth until the loading screen goes away.
  static const SpringAnimation& loadingPulse() noexcept;
};

}  // namespace pelk
