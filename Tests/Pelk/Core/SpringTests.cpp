// The spring the views animate with: a damped oscillator let go at rest at 0 and pulled to 1,
// in closed form for each damping regime. Checked against a step-by-step integration of the
// same equation, so a wrong closed form (or a wrong branch chosen for a damping fraction) shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <sstream>
#include <string>

#include "Pelk/Core/Spring.h"

namespace {

using pelk::Spring;

constexpr double epsilon = Spring::settleThreshold;

struct SpringCase {
  double response;
  double dampingFraction;
};

std::string caseName(const SpringCase& c) {
  std::ostringstream name;
  name << "response_" << c.response << "_damping_" << c.dampingFraction;
  std::string text = name.str();
  std::replace(text.begin(), text.end(), '.', '_');
  return text;
}

// From barely damped through the edges of critical damping to heavily overdamped. With a
// response under 2π seconds the speed settles last; the slow springs of 10 s settle last in
// distance, so both halves of the settling rule are exercised.
const SpringCase springCases[] = {
    {0.5, 0.05}, {0.5, 0.5}, {0.9, 0.5}, {0.5, 0.8}, {0.5, 0.999}, {0.5, 1.0},
    {0.5, 1.001}, {0.5, 1.5}, {2.0, 4.0}, {10.0, 0.05}, {10.0, 0.3}, {10.0, 2.0},
};

Spring springOf(const SpringCase& c) { return Spring{c.response, c.dampingFraction, 0}; }

// x'' = k·(1 − x) − c·x' with k = (2π/response)² and c = 4π·ζ/response, from x = x' = 0,
// integrated with classic Runge-Kutta steps small against the period.
struct Integrated {
  double position;
  double speed;
};

Integrated integrate(const Spring& spring, double until) {
  const double stiffness = std::pow(2 * std::numbers::pi / spring.response, 2);
  const double damping = 4 * std::numbers::pi * spring.dampingFraction / spring.response;
  const auto acceleration = [&](double x, double v) { return stiffness * (1 - x) - damping * v; };
  const int steps = static_cast<int>(std::ceil(until / (spring.response / 20000)));
  const double h = until / steps;
  double x = 0;
  double v = 0;
  for (int i = 0; i < steps; ++i) {
    const double k1x = v, k1v = acceleration(x, v);
    const double k2x = v + h / 2 * k1v, k2v = acceleration(x + h / 2 * k1x, v + h / 2 * k1v);
    const double k3x = v + h / 2 * k2v, k3v = acceleration(x + h / 2 * k2x, v + h / 2 * k2v);
    const double k4x = v + h * k3v, k4v = acceleration(x + h * k3x, v + h * k3v);
    x += h / 6 * (k1x + 2 * k2x + 2 * k3x + k4x);
    v += h / 6 * (k1v + 2 * k2v + 2 * k3v + k4v);
  }
  return {x, v};
}

bool unsettled(const Spring& spring, double t) {
  return std::abs(1 - spring.progress(t)) >= epsilon || std::abs(spring.velocity(t)) >= epsilon;
}

class SpringMotionTest : public ::testing::TestWithParam<SpringCase> {};

TEST_P(SpringMotionTest, StartsAtRestAtZero) {
  const Spring spring = springOf(GetParam());
  EXPECT_EQ(spring.progress(0), 0);
  EXPECT_EQ(spring.velocity(0), 0);
  EXPECT_EQ(spring.progress(-1), 0);
  EXPECT_EQ(spring.velocity(-1), 0);
  // Let go from rest: it moves off slowly, not with a jump.
  EXPECT_LT(spring.progress(1e-4 * spring.response), 1e-5);
}

TEST_P(SpringMotionTest, MatchesAStepByStepIntegration) {
  const Spring spring = springOf(GetParam());
  for (const double fraction : {0.1, 0.25, 0.5, 0.8, 1.3, 2.0, 3.0}) {
    const double t = fraction * spring.response;
    const Integrated expected = integrate(spring, t);
    EXPECT_NEAR(spring.progress(t), expected.position, 1e-8) << "at " << t << " s";
    EXPECT_NEAR(spring.velocity(t), expected.speed, 1e-6) << "at " << t << " s";
  }
}

TEST_P(SpringMotionTest, SettlingTimeIsTheLastMomentOutsideTheThreshold) {
  const Spring spring = springOf(GetParam());
  const double settled = spring.settlingTime();
  ASSERT_TRUE(std::isfinite(settled));
  ASSERT_GT(settled, 0);
  // A plain scan, fine against the period, for the last moment either the distance or the
  // speed is at or over the threshold; it cannot skip a late ringing peak.
  const double step = spring.response / 20000;
  double lastUnsettled = 0;
  for (double t = 0; t < 2 * settled + spring.response; t += step) {
    if (unsettled(spring, t)) lastUnsettled = t;
  }
  EXPECT_NEAR(settled, lastUnsettled, step);
  EXPECT_FALSE(unsettled(spring, settled));
  EXPECT_TRUE(unsettled(spring, settled * (1 - 1e-9)));
}

// The arrival for a drawing's tolerance counts the distance alone: a spring still moving fast
// through its target has not arrived, but one creeping in the last hundredth has.
TEST_P(SpringMotionTest, ArrivalTimeIsTheLastMomentFartherThanTheTolerance) {
  const Spring spring = springOf(GetParam());
  for (const double tolerance : {1.0 / 256, 0.5 / 300, 0.01}) {
    const double arrived = spring.arrivalTime(tolerance);
    ASSERT_TRUE(std::isfinite(arrived)) << tolerance;
    const double step = spring.response / 20000;
    double lastFar = 0;
    for (double t = 0; t < 2 * arrived + spring.response; t += step) {
      if (std::abs(1 - spring.progress(t)) >= tolerance) lastFar = t;
    }
    EXPECT_NEAR(arrived, lastFar, step) << tolerance;
    EXPECT_LT(std::abs(1 - spring.progress(arrived)), tolerance);
    EXPECT_LE(arrived, spring.settlingTime() + step) << "a looser tolerance arrives no later";
  }
  EXPECT_EQ(spring.arrivalTime(1), 0);
  EXPECT_EQ(spring.arrivalTime(0), std::numeric_limits<double>::infinity());
}

TEST_P(SpringMotionTest, StaysAtOneLongAfterSettling) {
  const Spring spring = springOf(GetParam());
  for (const double t : {1e3, 1e6, std::numeric_limits<double>::infinity()}) {
    EXPECT_NEAR(spring.progress(t), 1, 1e-12) << "at " << t << " s";
    EXPECT_NEAR(spring.velocity(t), 0, 1e-12) << "at " << t << " s";
  }
}

TEST_P(SpringMotionTest, OvershootsOnlyBelowCriticalDamping) {
  const Spring spring = springOf(GetParam());
  const double zeta = spring.dampingFraction;
  // Below critical damping the first turn back comes half a damped period in; just below 1
  // that is long after the settling time, and the overshoot there (e^(−ζπ/√(1−ζ²)) of the way)
  // may be too small for a double next to 1: then the turn shows only in the speed.
  const double w0 = 2 * std::numbers::pi / spring.response;
  const double firstTurn = zeta < 1 ? std::numbers::pi / (w0 * std::sqrt(1 - zeta * zeta)) : 0;
  ASSERT_TRUE(std::isfinite(spring.settlingTime()));
  const double until = std::max(10 * spring.settlingTime(), 2 * firstTurn);
  double highest = 0;
  bool turnedBack = false;
  for (double t = 0; t <= until; t += until / 100000) {
    highest = std::max(highest, spring.progress(t));
    turnedBack = turnedBack || spring.velocity(t) < 0;
  }
  if (zeta < 1) {
    EXPECT_TRUE(turnedBack);
    EXPECT_GE(highest, 1);
    if (std::exp(-zeta * std::numbers::pi / std::sqrt(1 - zeta * zeta)) > 1e-9) {
      EXPECT_GT(highest, 1);
    }
  } else {
    EXPECT_FALSE(turnedBack);
    EXPECT_LE(highest, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Regimes, SpringMotionTest, ::testing::ValuesIn(springCases),
                         [](const auto& info) { return caseName(info.param); });

TEST(SpringTest, CriticalDampingHasItsClosedFormValue) {
  // One natural-frequency time constant in (ω0·t = 1): 1 − 2/e of the way, at ω0/e per second.
  const Spring spring{0.5, 1, 0};
  const double w0 = 2 * std::numbers::pi / 0.5;
  EXPECT_NEAR(spring.progress(1 / w0), 1 - 2 / std::numbers::e, 1e-15);
  EXPECT_NEAR(spring.velocity(1 / w0), w0 / std::numbers::e, 1e-12);
}

TEST(SpringTest, MotionIsContinuousAcrossCriticalDamping) {
  // Just off 1 each closed form is near its own singular point (the damped or the decay
  // frequency going to 0): all must agree with the critical one.
  // The motion moves with the damping fraction at a rate of order 1 (ω0 per second for the
  // speed), so the allowed gap shrinks with the distance from 1: a form that loses digits there
  // is off by far more.
  const Spring critical{0.5, 1, 0};
  const double w0 = 2 * std::numbers::pi / 0.5;
  for (const double damping : {1 - 1e-12, 1 - 1e-9, 1 + 1e-15, 1 + 1e-12, 1 + 1e-9}) {
    const Spring near{0.5, damping, 0};
    const double gap = std::abs(damping - 1) + 1e-14;
    for (const double t : {0.01, 0.1, 0.3, 1.0, 5.0}) {
      EXPECT_NEAR(near.progress(t), critical.progress(t), gap) << "damping " << damping << " at " << t;
      EXPECT_NEAR(near.velocity(t), critical.velocity(t), w0 * gap) << "damping " << damping << " at " << t;
    }
    EXPECT_NEAR(near.settlingTime(), critical.settlingTime(), 1e-6) << "damping " << damping;
  }
}

TEST(SpringTest, WithoutDampingItSwingsForEver) {
  const Spring spring{0.5, 0, 0};
  EXPECT_NEAR(spring.progress(0.25), 2, 1e-12);  // half a period: the far end of the swing
  EXPECT_NEAR(spring.progress(0.5), 0, 1e-12);   // a whole period: back where it started
  EXPECT_NEAR(spring.progress(1000.25), 2, 1e-9);
  EXPECT_EQ(spring.settlingTime(), std::numeric_limits<double>::infinity());
}

TEST(SpringTest, ANonPositiveResponseJumpsStraightToTheTarget) {
  for (const double response : {0.0, -1.0}) {
    const Spring spring{response, 0.8, 0};
    EXPECT_EQ(spring.progress(0), 0);
    EXPECT_EQ(spring.progress(1e-9), 1);
    EXPECT_EQ(spring.velocity(1e-9), 0);
    EXPECT_EQ(spring.settlingTime(), 0);
  }
}

}  // namespace
