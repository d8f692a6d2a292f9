#pragma once

#include "Pelk/Core/RGBColor.h"

namespace pelk {

// The colours the native screens share: the welcome screen's palette, the brand mark's two
// colours, and the dark backdrop and green accent of the loading and connection-error screens.
// All are opaque.
//
// Each is a process-wide constant made once, on first read, and never changed; the reference
// stays valid until the process ends. `welcomePrimary` and `logoPrimary` hold the same
// components but are separate constants, so that one may change without the other.
//
// Thread-safety: any thread may read any of them at any time.
struct BrandColors {
  BrandColors() = delete;

  static const RGBColor& welcomeBackground() noexcept;
  static const RGBColor& welcomeTextPrimary() noexcept;
  static const RGBColor& welcomeTextSecondary() noexcept;
  static const RGBColor& welcomeTextMuted() noexcept;
  static const RGBColor& welcomePrimary() noexcept;
  static const RGBColor& logoPrimary() noexcept;
  static const RGBColor& logoSecondary() noexcept;
  static const RGBColor& accentGreen() noexcept;
  static const RGBColor& darkBackground() noexcept;
};

}  // namespace pelk
