/*
 * Builds one blade's outline by walking the fixed top-blade outline and passing each design point
 * through turned, then scaling it into the rectangle. Both functions read only that table, so any
 * call gives the same result for the same blade and rectangle.
 */
#include "Pelk/Account/PelkBladePath.h"

#include <array>

namespace pelk {

namespace {

using Kind = PathElement::Kind;

// The top blade in design units: a band along the top side whose inner edge runs straight at
// Y = 252.718 and whose outer edge dips in a V to its tip in the middle.
const std::array<PathElement, 17>& topOutline() {
  // A function-local static, built on first use (C++ makes that initialisation thread-safe) and
  // then only read by every call.
  static const std::array<PathElement, 17> outline{{
      {Kind::move, {695.715, 39.188}, {}, {}},
      {Kind::line, {484.519, 250.384}, {}, {}},
      {Kind::curve, {478.877, 252.718}, {483.024, 251.879}, {480.993, 252.718}},
      {Kind::line, {285.091, 252.718}, {}, {}},
      {Kind::curve, {279.45, 250.384}, {282.976, 252.718}, {280.944, 251.895}},
      {Kind::line, {68.27, 39.188}, {}, {}},
      {Kind::curve, {66.306, 31.162}, {66.171, 37.089}, {65.416, 34.0}},
      {Kind::curve, {72.518, 25.706}, {67.196, 28.325}, {69.596, 26.226}},
      {Kind::line, {218.285, 0.118}, {}, {}},
      {Kind::curve, {223.121, 0.79}, {219.931, -0.167}, {221.61, 0.068}},
      {Kind::line, {382.001, 77.048}, {}, {}},
      {Kind::line, {540.881, 0.79}, {}, {}},
      {Kind::curve, {545.7, 0.118}, {542.376, 0.068}, {544.071, -0.167}},
      {Kind::line, {691.468, 25.706}, {}, {}},
      {Kind::curve, {697.68, 31.162}, {694.406, 26.209}, {696.79, 28.325}},
      {Kind::curve, {695.715, 39.188}, {698.57, 34.0}, {697.831, 37.089}},
      {Kind::close, {}, {}, {}},
  }};
  return outline;
}

}  // namespace

// Quarter turns about (382, 382) within the 764 square. For example, the top tip (382, 77.048)
// goes to (686.952, 382) on the right, (382, 686.952) at the bottom and (77.048, 382) on the left,
// while the centre stays fixed.
ShapePoint PelkBladePath::turned(PelkBlade blade, ShapePoint p) noexcept {
  switch (blade) {
    case PelkBlade::top:
      return p;
    case PelkBlade::right:
      return {designSize - p.y, p.x};
    case PelkBlade::bottom:
      return {designSize - p.x, designSize - p.y};
    case PelkBlade::left:
      return {p.y, designSize - p.x};
  }
  // Reached only for a value outside the four named blades; the point comes back unturned.
  return p;
}

ShapePath PelkBladePath::bladeGeometry(PelkBlade blade, const ShapeRect& rect) {
  const double sx = rect.width / designSize;
  const double sy = rect.height / designSize;
  // Turning happens in the square design space before the scaling, so for a non-square rectangle
  // sx applies to the turned x. With the rectangle (0, 0, 191, 191), sx = 0.25 and the top tip
  // lands at (95.5, 19.262).
  const auto place = [&](ShapePoint design) {
    const ShapePoint p = turned(blade, design);
    return ShapePoint{rect.x + p.x * sx, rect.y + p.y * sy};
  };
  ShapePath path;
  // The steps are copied in table order: one move, fifteen lines and curves, and one close.
  for (const PathElement& step : topOutline()) {
    switch (step.kind) {
      case Kind::move:
        path.move(place(step.to));
        break;
      case Kind::line:
        path.line(place(step.to));
        break;
      case Kind::curve:
        path.curve(place(step.to), place(step.control1), place(step.control2));
        break;
      case Kind::close:
        path.close();
        break;
    }
  }
  return path;
}

}  // namespace pelk
