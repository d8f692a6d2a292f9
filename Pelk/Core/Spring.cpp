#include "Pelk/Core/Spring.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace pelk {

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

// The motion of the spring as the distance still to go (1 − progress) and the progress speed.
// Parameters: natural angular frequency ω0 = 2π / response, decay rate a = ζ·ω0.
struct Motion {
  double remaining;
  double speed;
};

bool isRigid(const Spring& spring) noexcept { return !(spring.response > 0); }

double naturalFrequency(const Spring& spring) noexcept { return 2 * std::numbers::pi / spring.response; }

// Closed forms for the unit step from rest; `seconds` is positive and finite.
Motion motion(const Spring& spring, double seconds) noexcept {
  const double zeta = spring.dampingFraction;
  const double w0 = naturalFrequency(spring);
  const double a = zeta * w0;
  const double t = seconds;
  if (zeta < 1) {
    // Rings at the damped frequency inside a decaying envelope. sin(ωd·t)/ωd stays accurate as
    // ωd goes to 0, so there is no trouble just below critical damping.
    const double wd = w0 * std::sqrt((1 - zeta) * (1 + zeta));
    const double envelope = std::exp(-a * t);
    const double s = std::sin(wd * t);
    return {envelope * (std::cos(wd * t) + a * s / wd), envelope * w0 * w0 * s / wd};
  }
  if (zeta == 1) {
    const double envelope = std::exp(-w0 * t);
    return {(1 + w0 * t) * envelope, w0 * w0 * t * envelope};
  }
  // Overdamped: e^(−a·t)·cosh(ωs·t) and e^(−a·t)·sinh(ωs·t), written through the slow decay
  // e^((ωs − a)·t) and 1 − e^(−2ωs·t) so that neither overflows for long times nor loses its
  // digits to cancellation just above critical damping, where ωs is tiny.
  const double ws = w0 * std::sqrt((zeta - 1) * (zeta + 1));
  const double slow = std::exp((ws - a) * t);
  const double gap = -std::expm1(-2 * ws * t);
  const double coshPart = slow * (2 - gap) / 2;
  const double sinhPart = slow * gap / 2;
  return {coshPart + a * sinhPart / ws, w0 * w0 * sinhPart / ws};
}

Motion motionAt(const Spring& spring, double seconds) noexcept {
  if (!(seconds > 0)) return {1, 0};
  if (isRigid(spring)) return {0, 0};
  if (std::isinf(seconds) && spring.dampingFraction > 0) return {0, 0};
  return motion(spring, seconds);
}

// The boundary in [low, high] of a predicate that holds on a prefix of the range and fails at
// `high`; answers the earliest time known to fail. The predicates read `progress` and `velocity`
// as callers do, so at the answer a caller sees them settled to the last bit.
template <class Predicate>
double lastCrossing(double low, double high, Predicate holds) noexcept {
  for (int step = 0; step < 200; ++step) {
    const double middle = low + (high - low) / 2;
    if (middle <= low || middle >= high) break;
    (holds(middle) ? low : high) = middle;
  }
  return high;
}

// Below critical damping the distance peaks at t = kπ/ωd with size e^(−a·t) and the speed at
// t = (φ + kπ)/ωd, φ = atan2(ωd, a), with size ω0·e^(−a·t); both are monotone between a peak
// and the next zero. So the last peak over the threshold is found directly and the crossing
// after it by bisection, without sampling that could step over a late peak.
// `withSpeed`: the speed must have settled below `epsilon` too, not only the distance.
double underdampedSettlingTime(const Spring& spring, double epsilon, bool withSpeed) noexcept {
  const double zeta = spring.dampingFraction;
  const double w0 = naturalFrequency(spring);
  const double a = zeta * w0;
  const double wd = w0 * std::sqrt((1 - zeta) * (1 + zeta));
  const double halfPeriod = std::numbers::pi / wd;

  const auto distancePeak = [&](double k) { return std::exp(-a * k * halfPeriod); };
  double k = std::floor(std::log(1 / epsilon) / (a * halfPeriod));
  while (distancePeak(k + 1) >= epsilon) ++k;
  while (k > 0 && distancePeak(k) < epsilon) --k;
  const double distanceSettled = lastCrossing(k * halfPeriod, (k + 1) * halfPeriod, [&](double t) {
    return std::abs(1 - spring.progress(t)) >= epsilon;
  });

  if (!withSpeed) return distanceSettled;
  const double phase = std::atan2(wd, a) / wd;
  const auto speedPeak = [&](double j) { return w0 * std::exp(-a * (phase + j * halfPeriod)); };
  if (speedPeak(0) < epsilon) return distanceSettled;
  double j = std::max(0.0, std::floor((std::log(w0 / epsilon) / a - phase) / halfPeriod));
  while (speedPeak(j + 1) >= epsilon) ++j;
  while (j > 0 && speedPeak(j) < epsilon) --j;
  const double speedSettled = lastCrossing(phase + j * halfPeriod, (j + 1) * halfPeriod, [&](double t) {
    return std::abs(spring.velocity(t)) >= epsilon;
  });
  return std::max(distanceSettled, speedSettled);
}

// At and above critical damping the distance falls monotonically from 1 and the speed rises to
// a single peak and then falls, so each crosses the threshold for the last time once.
double overdampedSettlingTime(const Spring& spring, double epsilon, bool withSpeed) noexcept {
  const double zeta = spring.dampingFraction;
  const double w0 = naturalFrequency(spring);
  double speedPeakTime = 1 / w0;
  if (zeta > 1) {
    const double ws = w0 * std::sqrt((zeta - 1) * (zeta + 1));
    // Where the slow and fast decays balance: ln(r2/r1)/(r1 − r2) with r1,2 = −a ± ωs.
    speedPeakTime = std::log1p(2 * ws / (zeta * w0 - ws)) / (2 * ws);
  }
  double high = std::max(spring.response, speedPeakTime);
  while (std::isfinite(high)) {
    if (1 - spring.progress(high) < epsilon && (!withSpeed || spring.velocity(high) < epsilon)) break;
    high *= 2;
  }
  if (!std::isfinite(high)) return infinity;
  const double distanceSettled =
      lastCrossing(0, high, [&](double t) { return 1 - spring.progress(t) >= epsilon; });
  if (!withSpeed || spring.velocity(speedPeakTime) < epsilon) return distanceSettled;
  const double speedSettled =
      lastCrossing(speedPeakTime, high, [&](double t) { return spring.velocity(t) >= epsilon; });
  return std::max(distanceSettled, speedSettled);
}

}  // namespace

double Spring::progress(double seconds) const noexcept { return 1 - motionAt(*this, seconds).remaining; }

double Spring::velocity(double seconds) const noexcept { return motionAt(*this, seconds).speed; }

double Spring::settlingTime() const noexcept {
  if (isRigid(*this)) return 0;
  if (!(dampingFraction > 0)) return infinity;
  return dampingFraction < 1 ? underdampedSettlingTime(*this, settleThreshold, true)
                             : overdampedSettlingTime(*this, settleThreshold, true);
}

double Spring::arrivalTime(double tolerance) const noexcept {
  if (isRigid(*this) || !(tolerance < 1)) return 0;
  if (!(dampingFraction > 0) || !(tolerance > 0)) return infinity;
  return dampingFraction < 1 ? underdampedSettlingTime(*this, tolerance, false)
                             : overdampedSettlingTime(*this, tolerance, false);
}

}  // namespace pelk
