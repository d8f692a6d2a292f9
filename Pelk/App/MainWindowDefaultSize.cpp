/*
 * Computes the main window's default size from the screen's visible frame, each dimension from its
 * own optional value, with its own cap and fallback.
 */
#include "Pelk/App/MainWindowDefaultSize.h"

#include <algorithm>
#include <cmath>

namespace pelk {

namespace {

int dimension(std::optional<double> visible, double maximum, int fallback) {
  if (!visible) return fallback;
  // Rounds to the nearest pixel: a visible width of 1920 gives 1536, capped to 1440; one of 1000
  // gives 800.
  return static_cast<int>(std::lround(std::min(*visible * 0.8, maximum)));
}

}  // namespace

MainWindowDefaultSize MainWindowDefaultSize::forScreen(std::optional<double> visibleWidth,
                                                       std::optional<double> visibleHeight) {
  return {dimension(visibleWidth, 1440, 1280), dimension(visibleHeight, 900, 800)};
}

}  // namespace pelk
