#pragma once

#include <optional>

namespace pelk {

// How a group of the welcome screen is drawn at one moment of its animation.
struct GroupPresentation {
  double opacity = 1;
  double offsetY = 0;  // points, downwards

  friend constexpr bool operator==(const GroupPresentation&, const GroupPresentation&) = default;
};

// The welcome screen's two animations as functions of time, so that the view only applies them
// on each frame (and tests read them on the test clock).
//
// Pure; may be called from any thread.
struct WelcomeTransitions {
  WelcomeTransitions() = delete;

  static constexpr double entranceDrop = 12;
  static constexpr double pickerRevealDuration = 0.25;

  // The main group: invisible and 12 points low until the screen appeared, then fading in and
  // rising on the entrance spring (`secondsSinceAppeared`).
  static GroupPresentation entrance(std::optional<double> secondsSinceAppeared) noexcept;

  // The picker group: fading in while it moves down from its own height above its place, eased
  // in and out over 0.25 s.
  static GroupPresentation pickerReveal(double secondsSinceRevealed, double groupHeight) noexcept;

  // Whether the entrance still moves at that time (the spring has not settled).
  static bool entranceRunning(double secondsSinceAppeared) noexcept;
};

}  // namespace pelk
