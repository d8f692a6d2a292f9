#pragma once

namespace pelk {

// A spring animation as the screens describe it: `response` is the period in seconds of the
// spring's undamped oscillation, `dampingFraction` its damping relative to critical (below 1 it
// overshoots and rings, 1 and above it never passes its target), and `blendDuration` the seconds
// over which a change of target during a running animation is blended in.
//
// GTK has no spring animation, so the views drive their widgets from `progress`: the position,
// from 0 to 1, of a unit mass on a spring of stiffness (2π / response)² and damping
// 4π · dampingFraction / response, let go at rest at 0 with its target at 1. The values come
// from the closed form of each regime (under-, critically and over-damped), so a frame's value
// does not depend on how often frames came before it.
//
// A plain value; its functions are pure and may be called from any thread.
struct Spring {
  double response = 0.5;
  double dampingFraction = 1;
  double blendDuration = 0;

  // How far the animation has gone `seconds` after it started: 0 at the start (and before it),
  // settling at 1; above 1 while an underdamped spring overshoots. A response of 0 or less is an
  // infinitely stiff spring, at 1 as soon as it starts.
  double progress(double seconds) const noexcept;

  // The rate of change of `progress`, per second: 0 at the start, and 0 again once settled.
  double velocity(double seconds) const noexcept;

  // The time, in seconds after the start, from which |1 − progress| and |velocity| both stay
  // below `settleThreshold` for good: the moment a driver may stop asking for frames and show
  // the end state. Infinite for a spring without damping, which never settles.
  double settlingTime() const noexcept;

  static constexpr double settleThreshold = 0.001;

  // The time, in seconds after the start, from which |1 − progress| stays below `tolerance` for
  // good, whatever the speed: from then on a drawing that cannot show a smaller difference (half
  // a device pixel of travel, a step of 8-bit opacity) shows the target itself. 0 for a tolerance
  // of 1 or more (the start is already that close); infinite for a spring without damping or a
  // tolerance of 0 or less.
  double arrivalTime(double tolerance) const noexcept;

  friend constexpr bool operator==(const Spring&, const Spring&) = default;
};

}  // namespace pelk
