#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Pelk/Account/AnimatedPelkLogo.h"
#include "Pelk/Account/GridTexture.h"
#include "Pelk/Account/PelkBladePath.h"
#include "Pelk/Account/PelkLogoPath.h"
#include "Pelk/Account/PelkLogoTimeline.h"
#include "Pelk/Account/TimingCurve.h"

namespace pelk {
namespace {

using Kind = PathElement::Kind;
using ::testing::DoubleNear;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const ShapeRect designSquare{0, 0, 764, 764};

std::vector<Kind> kinds(const ShapePath& path) {
  std::vector<Kind> result;
  for (const auto& element : path.elements) result.push_back(element.kind);
  return result;
}

ShapePoint cubic(ShapePoint from, const PathElement& curve, double t) {
  const double u = 1 - t;
  const auto axis = [&](double p0, double p1, double p2, double p3) {
    return u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3;
  };
  return {axis(from.x, curve.control1.x, curve.control2.x, curve.to.x),
          axis(from.y, curve.control1.y, curve.control2.y, curve.to.y)};
}

TEST(PelkBladePathTest, TopBladeIsOneClosedOutlineOfMovesLinesAndCurves) {
  const ShapePath top = PelkBladePath{PelkBlade::top}.path(designSquare);
  EXPECT_THAT(kinds(top), ElementsAre(Kind::move, Kind::line, Kind::curve, Kind::line, Kind::curve, Kind::line,
                                      Kind::curve, Kind::curve, Kind::line, Kind::curve, Kind::line, Kind::line,
                                      Kind::curve, Kind::line, Kind::curve, Kind::curve, Kind::close));
  // The straight inner edge, and the V's tip in the middle of the outer edge.
  EXPECT_EQ(top.elements[2].to, (ShapePoint{478.877, 252.718}));
  EXPECT_EQ(top.elements[3].to, (ShapePoint{285.091, 252.718}));
  EXPECT_EQ(top.elements[10].to, (ShapePoint{382.001, 77.048}));
  // Control points keep their order: the first leaves the previous point, the second enters `to`.
  EXPECT_EQ(top.elements[9].control1, (ShapePoint{219.931, -0.167}));
  EXPECT_EQ(top.elements[9].control2, (ShapePoint{221.61, 0.068}));
}

// Where the blades meet: a wrong turn (counter-clockwise, or about the wrong point) moves these
// edges, though every blade still looks like a blade.
TEST(PelkBladePathTest, BladesAreTheTopOneTurnedClockwiseLeavingGapsAndAnOpenSquare) {
  const auto point = [](PelkBlade blade, std::size_t step) {
    return PelkBladePath{blade}.path(designSquare).elements[step].to;
  };
  // The top blade's right side edge, and the right blade's upper one, ~41 units apart.
  EXPECT_NEAR(point(PelkBlade::top, 0).x + point(PelkBlade::top, 0).y, 734.903, 0.01);
  EXPECT_NEAR(point(PelkBlade::right, 5).x + point(PelkBlade::right, 5).y, 793.045, 0.1);
  struct Case {
    PelkBlade blade;
    double innerEdge;  // the inner edge's coordinate across the blade
    bool vertical;
  };
  for (const Case& c : {Case{PelkBlade::top, 252.718, false}, Case{PelkBlade::right, 511.282, true},
                        Case{PelkBlade::bottom, 511.282, false}, Case{PelkBlade::left, 252.718, true}}) {
    for (std::size_t step : {2u, 3u}) {
      const ShapePoint p = point(c.blade, step);
      EXPECT_NEAR(c.vertical ? p.x : p.y, c.innerEdge, 0.001) << static_cast<int>(c.blade) << " step " << step;
    }
  }
  // Each blade's V tip points at the centre from its own side.
  EXPECT_EQ(point(PelkBlade::right, 10), (ShapePoint{764 - 77.048, 382.001}));
  EXPECT_EQ(point(PelkBlade::bottom, 10), (ShapePoint{764 - 382.001, 764 - 77.048}));
  EXPECT_EQ(point(PelkBlade::left, 10), (ShapePoint{77.048, 764 - 382.001}));
}

TEST(PelkBladePathTest, ScalesEachAxisIntoTheRectangleOnItsOwn) {
  struct Case {
    ShapeRect rect;
    ShapePoint tip;  // where the top blade's V tip lands
  };
  for (const Case& c : {Case{{10, 20, 80, 80}, {10 + 382.001 * 80 / 764, 20 + 77.048 * 80 / 764}},
                        Case{{0, 0, 160, 40}, {382.001 * 160 / 764, 77.048 * 40 / 764}},
                        // No width: every point on the rectangle's left edge.
                        Case{{5, 0, 0, 80}, {5, 77.048 * 80 / 764}}}) {
    const ShapePoint tip = PelkBladePath{PelkBlade::top}.path(c.rect).elements[10].to;
    EXPECT_NEAR(tip.x, c.tip.x, 1e-9);
    EXPECT_NEAR(tip.y, c.tip.y, 1e-9);
  }
  for (PelkBlade blade : allPelkBlades) {
    for (const auto& element : PelkBladePath{blade}.path({5, 0, 0, 80}).elements) {
      if (element.kind != Kind::close) {
        EXPECT_EQ(element.to.x, 5);
      }
    }
  }
}

TEST(PelkBladePathTest, CurvesStayInsideTheDesignSquareThoughTwoControlPointsLieOutside) {
  for (PelkBlade blade : allPelkBlades) {
    const ShapePath path = PelkBladePath{blade}.path(designSquare);
    ShapePoint current;
    for (const auto& element : path.elements) {
      if (element.kind == Kind::curve) {
        for (int i = 0; i <= 20; ++i) {
          const ShapePoint p = cubic(current, element, i / 20.0);
          EXPECT_GE(p.x, 0);
          EXPECT_LE(p.x, 764);
          EXPECT_GE(p.y, 0);
          EXPECT_LE(p.y, 764);
        }
      }
      if (element.kind != Kind::close) current = element.to;
    }
  }
}

TEST(PelkLogoPathTest, HoldsTheFourBladesInOrderAsClosedSubpaths) {
  for (const ShapeRect& rect : {designSquare, ShapeRect{3, 4, 80, 120}}) {
    const ShapePath logo = PelkLogoPath{}.path(rect);
    EXPECT_EQ(logo.closedSubpathCount(), 4u);
    ASSERT_EQ(logo.elements.size(), 4 * 17u);
    for (std::size_t i = 0; i < allPelkBlades.size(); ++i) {
      const ShapePath blade = PelkBladePath{allPelkBlades[i]}.path(rect);
      for (std::size_t step = 0; step < blade.elements.size(); ++step) {
        EXPECT_EQ(logo.elements[i * 17 + step].to, blade.elements[step].to) << i << " " << step;
      }
    }
  }
}

TEST(GridTextureTest, LinesEvery48PointsFromTheEdgeUpToTheLastThatFits) {
  struct Case {
    double extent;
    std::vector<double> lines;
  };
  for (const Case& c : {Case{100, {0, 48, 96}}, Case{96, {0, 48, 96}}, Case{95.99, {0, 48}}, Case{0, {0}},
                        Case{47, {0}}, Case{-1, {}}}) {
    EXPECT_EQ(GridTexture::lineOffsets(c.extent), c.lines) << c.extent;
  }
  EXPECT_THAT(GridTexture::lineOffsets(-0.5), IsEmpty());
}

TEST(TimingCurveTest, EasesBetweenItsEnds) {
  const TimingCurve inOut = TimingCurve::easeInOut(0.6);
  EXPECT_EQ(inOut.progress(-0.1), 0);
  EXPECT_EQ(inOut.progress(0), 0);
  EXPECT_NEAR(inOut.progress(0.3), 0.5, 1e-6);  // symmetric about the middle
  EXPECT_NEAR(inOut.progress(0.15) + inOut.progress(0.45), 1, 1e-6);
  EXPECT_LT(inOut.progress(0.06), 0.06 / 0.6);  // slow at the start
  EXPECT_EQ(inOut.progress(0.6), 1);
  EXPECT_EQ(inOut.progress(5), 1);
  const TimingCurve in = TimingCurve::easeIn(0.3);
  EXPECT_LT(in.progress(0.15), 0.5);
  double previous = 0;
  for (int i = 1; i <= 30; ++i) {
    const double value = in.progress(i * 0.01);
    EXPECT_GE(value, previous);
    previous = value;
  }
  EXPECT_EQ(TimingCurve::easeIn(0).progress(0), 1);
}

// The timeline at given moments after the first appearance.
TEST(PelkLogoTimelineTest, BladesFlyInThenTheMarkTurnsOnceAndTheGlowRises) {
  const PelkLogoFrame start = PelkLogoTimeline::frameAt(0);
  EXPECT_EQ(start, PelkLogoFrame{});
  // Each blade waits for its own delay.
  const PelkLogoFrame at035 = PelkLogoTimeline::frameAt(0.35);
  EXPECT_GT(at035.topProgress, 0);
  EXPECT_EQ(at035.rightProgress, 0);
  EXPECT_EQ(at035.leftProgress, 0);
  // Before 1.3 s nothing turns and neither glow nor shimmer shows.
  const PelkLogoFrame before = PelkLogoTimeline::frameAt(1.299);
  EXPECT_EQ(before.rotation, 0);
  EXPECT_EQ(before.glowOpacity, 0);
  EXPECT_EQ(before.shimmerOffset, -1.5);
  for (PelkBlade blade : allPelkBlades) EXPECT_NEAR(before.progress(blade), 1, 0.01);
  // Half way through the turn (ease-in-out over 0.6 s); the glow (ease-in over 0.3 s) is up.
  const PelkLogoFrame turning = PelkLogoTimeline::frameAt(1.6);
  EXPECT_NEAR(turning.rotation, 180, 1e-3);
  EXPECT_EQ(turning.glowOpacity, 1);
  EXPECT_EQ(PelkLogoTimeline::frameAt(1.9).rotation, 360);
  EXPECT_EQ(PelkLogoTimeline::frameAt(100).rotation, 360);
}

TEST(PelkLogoTimelineTest, ShimmerSweepsAt2Point2SecondsAndAgainEverySixSeconds) {
  struct Case {
    double at;
    double offset;
  };
  for (const Case& c : {Case{2.199, -1.5}, Case{2.2, -1.5}, Case{7, 1.5}, Case{8.199, 1.5}, Case{8.2, -1.5},
                        Case{13, 1.5}, Case{14.2, -1.5}, Case{14.2 + 6 * 10, -1.5}, Case{19, 1.5}}) {
    EXPECT_THAT(PelkLogoTimeline::frameAt(c.at).shimmerOffset, DoubleNear(c.offset, 0.01)) << c.at;
  }
  // The sweep overshoots on its underdamped spring and moves right from the start.
  EXPECT_GT(PelkLogoTimeline::frameAt(2.3).shimmerOffset, -1.5);
  EXPECT_GT(PelkLogoTimeline::frameAt(2.49).shimmerOffset, 1.5);
  EXPECT_EQ(PelkLogoTimeline::shimmerSweepStart(2.1), -1);
  EXPECT_EQ(PelkLogoTimeline::shimmerSweepStart(20.5), 20.2);
}

// Between motions the values stand exactly at rest, and the timeline tells a view when to stop
// asking for frames and when to start again.
TEST(PelkLogoTimelineTest, MotionsComeToRestWithinADrawingsToleranceAndTheNextSweepIsSixSecondsOn) {
  const PelkLogoFrame rest = PelkLogoTimeline::restingFrame();
  for (const double scale : {1.0, 2.0}) {
    // The entrance ends once the last blade (from 0.65 s) has arrived, after the turn (to 1.9 s).
    const double entranceEnd = PelkLogoTimeline::restsFrom(0, scale);
    EXPECT_GE(entranceEnd, 1.9);
    EXPECT_LT(entranceEnd, PelkLogoTimeline::shimmerAt);
    EXPECT_EQ(PelkLogoTimeline::restsFrom(1.0, scale), entranceEnd);
    EXPECT_EQ(PelkLogoTimeline::restsFrom(entranceEnd + 0.01, scale), entranceEnd + 0.01) << "nothing moves";
    EXPECT_EQ(PelkLogoTimeline::frameAt(entranceEnd, scale).leftProgress, 1);
    for (const double sweep : {2.2, 8.2, 62.2}) {
      const double sweepEnd = PelkLogoTimeline::restsFrom(sweep, scale);
      EXPECT_GT(sweepEnd, sweep + 0.5) << sweep;
      EXPECT_LT(sweepEnd, sweep + 2) << sweep;
      EXPECT_EQ(PelkLogoTimeline::restsFrom(sweepEnd - 0.01, scale), sweepEnd);
      EXPECT_NE(PelkLogoTimeline::frameAt(sweepEnd - 0.01, scale), rest) << sweep;
      EXPECT_EQ(PelkLogoTimeline::frameAt(sweepEnd, scale), rest) << sweep;
      EXPECT_EQ(PelkLogoTimeline::frameAt(sweep + 5.9, scale), rest) << sweep;
      // Just before the arrival the band is half a device pixel from its end (to rounding): the
      // step to the resting frame is too small to see.
      const double offset = PelkLogoTimeline::frameAt(sweepEnd - 1e-6, scale).shimmerOffset;
      EXPECT_LT(std::abs(offset - rest.shimmerOffset) * 100 * scale, 0.501) << sweep;
      EXPECT_DOUBLE_EQ(PelkLogoTimeline::nextMotionAt(sweepEnd), sweep + 6) << sweep;
    }
  }
  // A sharper display waits longer for the same spring.
  EXPECT_GT(PelkLogoTimeline::restsFrom(2.2, 2), PelkLogoTimeline::restsFrom(2.2, 1));
  EXPECT_EQ(PelkLogoTimeline::nextMotionAt(0), 2.2);
  // Woken at a sweep's start with its time rounded to nanoseconds, the sweep has begun.
  for (const double woken : {8.2 - 4e-10, 8.2, 8.2 + 4e-10}) {
    EXPECT_GT(PelkLogoTimeline::restsFrom(woken), woken + 0.5) << woken;
    EXPECT_GT(PelkLogoTimeline::nextMotionAt(woken), 14);
  }
}

TEST(AnimatedPelkLogoTest, BladesStartEightyPointsOutOnTheirOwnSide) {
  struct Case {
    PelkBlade blade;
    ShapePoint away;
  };
  for (const Case& c : {Case{PelkBlade::top, {0, -80}}, Case{PelkBlade::right, {80, 0}},
                        Case{PelkBlade::bottom, {0, 80}}, Case{PelkBlade::left, {-80, 0}}}) {
    EXPECT_EQ(AnimatedPelkLogo::bladeOffset(c.blade, 0), c.away);
    EXPECT_EQ(AnimatedPelkLogo::bladeOffset(c.blade, 1), (ShapePoint{0, 0}));
    const ShapePoint half = AnimatedPelkLogo::bladeOffset(c.blade, 0.5);
    EXPECT_EQ(half.x, c.away.x / 2);
    EXPECT_EQ(half.y, c.away.y / 2);
  }
}

TEST(AnimatedPelkLogoTest, ShimmerBandIsThreeFramesWideAndTravelsThreeHundredPointsWhateverTheFrame) {
  struct Case {
    ShapeRect frame;
    double offset;
    double centre;
    double width;
  };
  for (const Case& c : {Case{{0, 0, 80, 80}, -1.5, 40 - 150, 240}, Case{{0, 0, 80, 80}, 1.5, 40 + 150, 240},
                        Case{{0, 0, 80, 80}, 0, 40, 240}, Case{{10, 0, 160, 160}, -1.5, 90 - 150, 480},
                        Case{{10, 0, 160, 160}, 1.5, 90 + 150, 480}}) {
    const auto axis = AnimatedPelkLogo::shimmerAxis(c.frame, c.offset);
    EXPECT_DOUBLE_EQ(axis.centreX(), c.centre);
    EXPECT_DOUBLE_EQ(axis.endX - axis.startX, c.width);
  }
}

}  // namespace
}  // namespace pelk
