#pragma once

#include <cstddef>
#include <vector>

namespace pelk {

// A point in a view's coordinate space (points, y growing downwards).
struct ShapePoint {
  double x = 0;
  double y = 0;

  friend constexpr bool operator==(const ShapePoint&, const ShapePoint&) = default;
};

// A rectangle in a view's coordinate space.
struct ShapeRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  double midX() const noexcept { return x + width / 2; }
  double midY() const noexcept { return y + height / 2; }

  friend constexpr bool operator==(const ShapeRect&, const ShapeRect&) = default;
};

// One step of an outline: a move or line to `to`, a cubic Bézier curve to `to` through the
// control points `control1` and `control2`, or the close of the current subpath.
struct PathElement {
  enum class Kind { move, line, curve, close };
  Kind kind = Kind::move;
  ShapePoint to;
  ShapePoint control1;
  ShapePoint control2;
};

// An outline as a list of steps, the way the drawing code hands it to cairo. Kept apart from
// cairo so that the shapes can be checked without a surface.
//
// A plain value.
struct ShapePath {
  std::vector<PathElement> elements;

  void move(ShapePoint to) { elements.push_back({PathElement::Kind::move, to, {}, {}}); }
  void line(ShapePoint to) { elements.push_back({PathElement::Kind::line, to, {}, {}}); }
  void curve(ShapePoint to, ShapePoint control1, ShapePoint control2) {
    elements.push_back({PathElement::Kind::curve, to, control1, control2});
  }
  void close() { elements.push_back({PathElement::Kind::close, {}, {}, {}}); }
  // Appends every step of `other` unchanged.
  void add(const ShapePath& other) { elements.insert(elements.end(), other.elements.begin(), other.elements.end()); }

  // Subpaths that end with a close step.
  std::size_t closedSubpathCount() const noexcept;
};

}  // namespace pelk
