/*
 * Turns a wanted sidebar width into whole pixels within its range; NaN falls back to the default.
 */
#include "Pelk/Workspace/WorkspaceLayout.h"

#include <algorithm>
#include <cmath>

namespace pelk {

int WorkspaceLayout::sidebarWidth(double wanted) noexcept {
  if (std::isnan(wanted)) wanted = defaultSidebarWidth;
  const double clamped = std::clamp(wanted, double(minSidebarWidth), double(maxSidebarWidth));
  return static_cast<int>(std::lround(clamped));
}

}  // namespace pelk
