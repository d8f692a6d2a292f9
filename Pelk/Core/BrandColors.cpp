#include "Pelk/Core/BrandColors.h"

namespace pelk {

// Constant-initialised: no guard and no destructor, so a read during start-up or exit is safe.
// The components are exact as written; the blue of the two backgrounds differs on purpose.

const RGBColor& BrandColors::welcomeBackground() noexcept {
  static constexpr RGBColor color{0.98, 0.976, 0.969, 1};
  return color;
}

const RGBColor& BrandColors::welcomeTextPrimary() noexcept {
  static constexpr RGBColor color{0.176, 0.161, 0.149, 1};
  return color;
}

const RGBColor& BrandColors::welcomeTextSecondary() noexcept {
  static constexpr RGBColor color{0.42, 0.396, 0.376, 1};
  return color;
}

const RGBColor& BrandColors::welcomeTextMuted() noexcept {
  static constexpr RGBColor color{0.608, 0.584, 0.565, 1};
  return color;
}

const RGBColor& BrandColors::welcomePrimary() noexcept {
  static constexpr RGBColor color{0.388, 0.4, 0.945, 1};
  return color;
}

const RGBColor& BrandColors::logoPrimary() noexcept {
  static constexpr RGBColor color{0.388, 0.4, 0.945, 1};
  return color;
}

const RGBColor& BrandColors::logoSecondary() noexcept {
  static constexpr RGBColor color{0.31, 0.275, 0.898, 1};
  return color;
}

const RGBColor& BrandColors::accentGreen() noexcept {
  static constexpr RGBColor color{0.02, 0.588, 0.412, 1};
  return color;
}

const RGBColor& BrandColors::darkBackground() noexcept {
  static constexpr RGBColor color{0.07, 0.07, 0.08, 1};
  return color;
}

}  // namespace pelk
