// The shared colours: exact components as the screens were designed with them, opaque, and each
// a single object for the life of the process.
#include <gtest/gtest.h>

#include <string>

#include "Pelk/Core/BrandColors.h"

namespace {

using pelk::BrandColors;
using pelk::RGBColor;

struct ColorCase {
  std::string name;
  const RGBColor& (*read)() noexcept;
  double red;
  double green;
  double blue;
};

// Written out as decimal literals, not derived from each other: a constant that is off in one
// component (a backdrop's blue copied from its red, say) fails its own row.
const ColorCase colorCases[] = {
    {"welcomeBackground", &BrandColors::welcomeBackground, 0.98, 0.976, 0.969},
    {"welcomeTextPrimary", &BrandColors::welcomeTextPrimary, 0.176, 0.161, 0.149},
    {"welcomeTextSecondary", &BrandColors::welcomeTextSecondary, 0.42, 0.396, 0.376},
    {"welcomeTextMuted", &BrandColors::welcomeTextMuted, 0.608, 0.584, 0.565},
    {"welcomePrimary", &BrandColors::welcomePrimary, 0.388, 0.4, 0.945},
    {"logoPrimary", &BrandColors::logoPrimary, 0.388, 0.4, 0.945},
    {"logoSecondary", &BrandColors::logoSecondary, 0.31, 0.275, 0.898},
    {"accentGreen", &BrandColors::accentGreen, 0.02, 0.588, 0.412},
    {"darkBackground", &BrandColors::darkBackground, 0.07, 0.07, 0.08},
};

class BrandColorTest : public ::testing::TestWithParam<ColorCase> {};

TEST_P(BrandColorTest, HasItsExactOpaqueComponents) {
  const ColorCase& c = GetParam();
  const RGBColor& color = c.read();
  EXPECT_EQ(color.red, c.red);
  EXPECT_EQ(color.green, c.green);
  EXPECT_EQ(color.blue, c.blue);
  EXPECT_EQ(color.opacity, 1.0);
}

TEST_P(BrandColorTest, IsOneObjectReadAgainAndAgain) {
  const ColorCase& c = GetParam();
  EXPECT_EQ(&c.read(), &c.read());
}

INSTANTIATE_TEST_SUITE_P(Palette, BrandColorTest, ::testing::ValuesIn(colorCases),
                         [](const auto& info) { return info.param.name; });

TEST(BrandColorsTest, WelcomePrimaryAndLogoPrimaryAreEqualButSeparateConstants) {
  EXPECT_EQ(BrandColors::welcomePrimary(), BrandColors::logoPrimary());
  EXPECT_NE(&BrandColors::welcomePrimary(), &BrandColors::logoPrimary());
}

TEST(BrandColorsTest, EveryOtherPairOfConstantsDiffers) {
  // Guards against a constant returning its neighbour's object after an edit.
  for (const ColorCase& first : colorCases) {
    for (const ColorCase& second : colorCases) {
      if (&first == &second) continue;
      EXPECT_NE(&first.read(), &second.read()) << first.name << " and " << second.name;
      const bool primaries = (first.name == "welcomePrimary" && second.name == "logoPrimary") ||
                             (first.name == "logoPrimary" && second.name == "welcomePrimary");
      if (!primaries) {
        EXPECT_NE(first.read(), second.read()) << first.name << " and " << second.name;
      }
    }
  }
}

}  // namespace
