#pragma once

#include "Pelk/Core/Spring.h"

namespace pelk {

// How often a spring animation runs once started.
enum class AnimationRepetition {
  // To its target and then stops; a view that wants it again (a restarted shimmer) starts it anew.
  once,
  // To its target, back to where it started, and so on until the view that runs it goes away.
  repeatForeverAutoreversing,
};

// A spring with the way it repeats: what a view needs to run one of the shared animations.
// A plain value; trivially destructible.
struct SpringAnimation {
  Spring spring;
  AnimationRepetition repetition = AnimationRepetition::once;

  friend constexpr bool operator==(const SpringAnimation&, const SpringAnimation&) = default;
};

}  // namespace pelk
