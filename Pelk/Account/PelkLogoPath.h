#pragma once

#include "Pelk/Account/ShapePath.h"

namespace pelk {

// The whole brand mark: the four blade outlines, top, right, bottom and left, one after the
// other in one path. The blades do not overlap, so the fill rule does not matter.
//
// A plain value; its functions are pure and may be called from any thread.
struct PelkLogoPath {
  ShapePath path(const ShapeRect& rect) const;
};

}  // namespace pelk
