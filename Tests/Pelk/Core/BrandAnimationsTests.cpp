// The shared springs: their numbers and how each repeats.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "Pelk/Core/BrandAnimations.h"

namespace {

using pelk::AnimationRepetition;
using pelk::BrandAnimations;
using pelk::SpringAnimation;

// One row per shared spring: its accessor beside the numbers and repetition it must have, so a
// wrong constant fails only its own named case.
struct AnimationCase {
  std::string name;
  // A static accessor returning a reference, so the tests can compare the addresses of two calls.
  const SpringAnimation& (*read)() noexcept;
  double response;
  double dampingFraction;
  double blendDuration;
  AnimationRepetition repetition;
};

const AnimationCase animationCases[] = {
    {"welcomeEntrance", &BrandAnimations::welcomeEntrance, 0.5, 0.8, 0, AnimationRepetition::once},
    {"logoShimmer", &BrandAnimations::logoShimmer, 0.5, 0.5, 0, AnimationRepetition::once},
    {"loadingPulse", &BrandAnimations::loadingPulse, 0.9, 0.5, 0, AnimationRepetition::repeatForeverAutoreversing},
};

class BrandAnimationTest : public ::testing::TestWithParam<AnimationCase> {};

TEST_P(BrandAnimationTest, HasItsSpringAndRepetition) {
  const AnimationCase& c = GetParam();
  const SpringAnimation& animation = c.read();
  EXPECT_EQ(animation.spring.response, c.response);
  EXPECT_EQ(animation.spring.dampingFraction, c.dampingFraction);
  EXPECT_EQ(animation.spring.blendDuration, c.blendDuration);
  EXPECT_EQ(animation.repetition, c.repetition);
  // The same address from both calls shows that the accessor hands back one lasting object rather
  // than a fresh one each time.
  EXPECT_EQ(&c.read(), &c.read());
}

TEST_P(BrandAnimationTest, SettlesAfterOvershootingItsTarget) {
  // All three are underdamped: the views rely on them finishing, with a visible bounce.
  const SpringAnimation& animation = GetParam().read();
  const double settled = animation.spring.settlingTime();
  EXPECT_GT(settled, 0);
  // The bound scales with each spring: for loadingPulse, with a response of 0.9, settling must
  // come before 9.
  EXPECT_LT(settled, 10 * animation.spring.response);
  double highest = 0;
  // Samples progress at about a thousand even steps up to the settling time; a peak above 1 is the
  // overshoot.
  for (double t = 0; t <= settled; t += settled / 1000) highest = std::max(highest, animation.spring.progress(t));
  EXPECT_GT(highest, 1);
}

// Each case is named from its row, as in
// Springs/BrandAnimationTest.HasItsSpringAndRepetition/loadingPulse.
INSTANTIATE_TEST_SUITE_P(Springs, BrandAnimationTest, ::testing::ValuesIn(animationCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
