// The main window's choice of screen, the sidebar's width and the loading pulse: pure logic.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "Pelk/Core/BrandAnimations.h"
#include "Pelk/Core/Spring.h"
#include "Pelk/Workspace/BrandedLoadingView.h"
#include "Pelk/Workspace/ContentScreen.h"
#include "Pelk/Workspace/WorkspaceLayout.h"

namespace pelk {
namespace {

TEST(ContentScreenTest, AnErrorWinsOverEveryStateAndOtherwiseTheStateChooses) {
  struct Case {
    std::optional<std::string> error;
    AuthState state;
    ContentScreen screen;
  };
  const std::optional<std::string> none;
  const std::optional<std::string> error = "Could not connect to the server.";
  // An empty message is still a message: the error screen shows.
  const std::optional<std::string> empty = "";
  for (const Case& c : {
           Case{none, AuthState::unknown, ContentScreen::loading},
           Case{none, AuthState::signedOut, ContentScreen::welcome},
           Case{none, AuthState::signingIn, ContentScreen::signingIn},
           Case{none, AuthState::authenticated, ContentScreen::workspace},
           Case{none, AuthState::refreshing, ContentScreen::workspace},
           Case{error, AuthState::unknown, ContentScreen::connectionError},
           Case{error, AuthState::signedOut, ContentScreen::connectionError},
           Case{error, AuthState::signingIn, ContentScreen::connectionError},
           Case{error, AuthState::authenticated, ContentScreen::connectionError},
           Case{error, AuthState::refreshing, ContentScreen::connectionError},
           Case{empty, AuthState::signedOut, ContentScreen::connectionError},
       }) {
    EXPECT_EQ(contentScreen(c.error, c.state), c.screen)
        << "error " << c.error.value_or("(none)") << ", state " << int(c.state);
  }
}

TEST(WorkspaceLayoutTest, SidebarWidthIsKeptBetweenItsMinimumAndMaximum) {
  struct Case {
    double wanted;
    int width;
  };
  for (const Case& c :
       {Case{220, 220}, Case{160, 160}, Case{400, 400}, Case{159.4, 160}, Case{50, 160}, Case{-30, 160},
        Case{400.4, 400}, Case{1000, 400}, Case{250.6, 251}, Case{std::numeric_limits<double>::infinity(), 400},
        Case{std::numeric_limits<double>::quiet_NaN(), 220}}) {
    EXPECT_EQ(WorkspaceLayout::sidebarWidth(c.wanted), c.width) << c.wanted;
  }
}

TEST(BrandedLoadingViewTest, PulseGoesToTheFullLookAndBackForEver) {
  const double leg = BrandAnimations::loadingPulse().spring.settlingTime();
  ASSERT_TRUE(std::isfinite(leg));
  ASSERT_GT(leg, 0);
  EXPECT_EQ(BrandedLoadingView::pulseProgress(-1), 0);
  EXPECT_EQ(BrandedLoadingView::pulseProgress(0), 0);
  // The spring rings past the full look on the way there...
  double highest = 0;
  for (double t = 0; t < leg; t += leg / 200) highest = std::max(highest, BrandedLoadingView::pulseProgress(t));
  EXPECT_GT(highest, 1.0);
  // ...and each leg ends where the next one starts, alternately full and quiet, without a jump.
  for (int n = 1; n <= 6; ++n) {
    const double end = n * leg;
    const double expected = n % 2 == 1 ? 1.0 : 0.0;
    EXPECT_NEAR(BrandedLoadingView::pulseProgress(end - 1e-6), expected, 2e-3) << "leg " << n;
    EXPECT_NEAR(BrandedLoadingView::pulseProgress(end + 1e-6), expected, 2e-3) << "leg " << n;
  }
  // On the way back it goes below the quiet look, mirrored.
  EXPECT_NEAR(BrandedLoadingView::pulseProgress(leg + leg / 10), 1 - BrandedLoadingView::pulseProgress(leg / 10), 1e-9);
}

// For a drawing that cannot show a difference of `tolerance`, each leg is at its end from its
// spring's arrival until the next leg begins; the step to the end is smaller than the tolerance.
TEST(BrandedLoadingViewTest, EachLegRestsAtItsEndFromItsArrivalToTheNextLeg) {
  const Spring& spring = BrandAnimations::loadingPulse().spring;
  const double leg = spring.settlingTime();
  for (const double tolerance : {1.0 / 128, 0.05}) {
    const double arrival = spring.arrivalTime(tolerance);
    ASSERT_LT(arrival, leg) << tolerance;
    for (int n = 0; n < 4; ++n) {
      const double start = n * leg;
      const double end = n % 2 == 0 ? 1 : 0;
      EXPECT_NEAR(BrandedLoadingView::pulseRestsFrom(start + 0.1, tolerance), start + arrival, 1e-9) << n;
      const double rests = BrandedLoadingView::pulseRestsFrom(start, tolerance);
      EXPECT_EQ(BrandedLoadingView::pulseRestsFrom(rests, tolerance), rests) << n;
      EXPECT_EQ(BrandedLoadingView::pulseProgress(rests, tolerance), end) << n;
      EXPECT_NE(BrandedLoadingView::pulseProgress(rests - 1e-3, tolerance), end) << n;
      EXPECT_EQ(BrandedLoadingView::pulseProgress(start + leg - 1e-3, tolerance), end) << n;
      EXPECT_DOUBLE_EQ(BrandedLoadingView::pulseNextLegAt(rests), start + leg) << n;
      for (double t = start; t < start + leg; t += leg / 500) {
        EXPECT_LT(std::abs(BrandedLoadingView::pulseProgress(t, tolerance) - BrandedLoadingView::pulseProgress(t)),
                  tolerance)
            << t;
      }
    }
    // Woken at a leg's start with its time rounded to nanoseconds, the leg has begun.
    for (const double woken : {3 * leg - 4e-10, 3 * leg, 3 * leg + 4e-10}) {
      EXPECT_GT(BrandedLoadingView::pulseRestsFrom(woken, tolerance), woken + arrival / 2) << woken;
      EXPECT_DOUBLE_EQ(BrandedLoadingView::pulseNextLegAt(woken), 4 * leg) << woken;
    }
  }
  // Without a tolerance the pulse never rests.
  EXPECT_EQ(BrandedLoadingView::pulseRestsFrom(1, 0), std::numeric_limits<double>::infinity());
}

}  // namespace
}  // namespace pelk
