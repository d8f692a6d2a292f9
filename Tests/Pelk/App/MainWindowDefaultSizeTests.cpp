#include "Pelk/App/MainWindowDefaultSize.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using pelk::MainWindowDefaultSize;

TEST(MainWindowDefaultSizeTest, FourFifthsOfTheVisibleFrameCappedAt1440By900) {
  struct Case {
    std::optional<double> width;
    std::optional<double> height;
    MainWindowDefaultSize expected;
  };
  for (const Case& c : std::vector<Case>{
           {1920, 1080, {1440, 864}},
           {1440, 900, {1152, 720}},
           {2560, 1440, {1440, 900}},
           {1280, 800, {1024, 640}},
           {1800, 1125, {1440, 900}},  // exactly at both caps
           // No lower bound: a small screen gives a small window.
           {640, 480, {512, 384}},
           {100, 50, {80, 40}},
           // No main screen: the fallback, each dimension on its own.
           {std::nullopt, std::nullopt, {1280, 800}},
           {std::nullopt, 1080, {1280, 864}},
           {1920, std::nullopt, {1440, 800}},
       }) {
    EXPECT_EQ(MainWindowDefaultSize::forScreen(c.width, c.height), c.expected)
        << c.width.value_or(-1) << " x " << c.height.value_or(-1);
  }
}

}  // namespace
