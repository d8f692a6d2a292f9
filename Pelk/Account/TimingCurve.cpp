#include "Pelk/Account/TimingCurve.h"

#include <cmath>

namespace pelk {

namespace {

double bezier(double a, double b, double t) {
  // The one-dimensional cubic through 0, a, b, 1.
  const double u = 1 - t;
  return 3 * u * u * t * a + 3 * u * t * t * b + t * t * t;
}

double bezierSlope(double a, double b, double t) {
  const double u = 1 - t;
  return 3 * u * u * a + 6 * u * t * (b - a) + 3 * t * t * (1 - b);
}

}  // namespace

double TimingCurve::progress(double seconds) const noexcept {
  if (duration <= 0) return seconds < 0 ? 0 : 1;
  const double x = seconds / duration;
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  // The curve's parameter for this time: Newton steps, bisection where the slope is flat. The
  // x components rise monotonically for control points within 0...1.
  double t = x;
  for (int i = 0; i < 8; ++i) {
    const double error = bezier(x1, x2, t) - x;
    if (std::abs(error) < 1e-7) return bezier(y1, y2, t);
    const double slope = bezierSlope(x1, x2, t);
    if (std::abs(slope) < 1e-6) break;
    t -= error / slope;
  }
  double low = 0;
  double high = 1;
  t = x;
  for (int i = 0; i < 40; ++i) {
    const double value = bezier(x1, x2, t);
    if (std::abs(value - x) < 1e-7) break;
    (value < x ? low : high) = t;
    t = (low + high) / 2;
  }
  return bezier(y1, y2, t);
}

}  // namespace pelk
