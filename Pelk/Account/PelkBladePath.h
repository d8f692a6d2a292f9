#pragma once

#include "Pelk/Account/PelkBlade.h"
#include "Pelk/Account/ShapePath.h"

namespace pelk {

// The outline of one blade of the brand mark, scaled into a rectangle.
//
// The mark is designed in a square of 764 × 764 units centred on (382, 382); the other three
// blades are the top one turned clockwise about that centre by 90°, 180° and 270°. Width and
// height scale independently, so a rectangle that is not square stretches the mark.
//
// A plain value; its functions are pure and may be called from any thread.
struct PelkBladePath {
  PelkBlade blade = PelkBlade::top;

  static constexpr double designSize = 764;

  ShapePath path(const ShapeRect& rect) const { return bladeGeometry(blade, rect); }

  // One closed subpath: a move, lines and curves, and a close.
  static ShapePath bladeGeometry(PelkBlade blade, const ShapeRect& rect);
  // A point of the top blade's outline turned onto `blade`, in design units.
  static ShapePoint turned(PelkBlade blade, ShapePoint designPoint) noexcept;
};

}  // namespace pelk
