#pragma once

#include "Pelk/Account/PelkBlade.h"

namespace pelk {

// Where the brand mark's animated values stand at one moment.
struct PelkLogoFrame {
  // 0: the blade is away and invisible; 1: in place and opaque (an overshooting spring passes 1).
  double topProgress = 0;
  double rightProgress = 0;
  double bottomProgress = 0;
  double leftProgress = 0;
  double rotation = 0;       // degrees, clockwise
  double glowOpacity = 0;    // the glow's and the shimmer's opacity
  double shimmerOffset = -1.5;  // the shimmer band's horizontal position, in units of 100 points

  double progress(PelkBlade blade) const noexcept;

  friend constexpr bool operator==(const PelkLogoFrame&, const PelkLogoFrame&) = default;
};

// The brand mark's animation, as a function of the time since the mark first appeared: the
// blades fly in on springs from 0.2 s (0.15 s apart), at 1.3 s the mark turns once while the
// glow rises, and from 2.2 s the shimmer sweeps across, again every 6 s.
//
// Reading the values from the time (and not from a timer's firings) is what lets the drawing
// stop while the mark is off screen and carry on where the timeline stands when it returns: the
// sweeps keep one cadence, and a mark shown again never starts a second series of them.
//
// Between its motions nothing moves: a spring is drawn at its target from the moment it stays
// closer to it than a drawing can show (half a device pixel of travel, 1/256 of opacity), so the
// timeline tells when the motion under way comes to rest (restsFrom) and when the next one
// begins (nextMotionAt), and a view asks for frames only in between. The shimmer's band shows
// only while it crosses the mark: a drawing that names the offset from which the band lies past
// its right edge (`shimmerHiddenFrom`) has the sweep at rest once the band has left for good,
// while its spring still rings out of sight.
//
// Pure; may be called from any thread.
struct PelkLogoTimeline {
  PelkLogoTimeline() = delete;

  // How far each blade starts from its place, in points.
  static constexpr double flyDistance = 80;
  static constexpr double shimmerStart = -1.5;
  static constexpr double shimmerEnd = 1.5;
  // Seconds from the appearance.
  static constexpr double spinAndGlowAt = 1.3;
  static constexpr double shimmerAt = 2.2;
  static constexpr double shimmerInterval = 6.0;

  // How close a spring must stay to its target before it is shown at it.
  static constexpr double opacityTolerance = 1.0 / 256;
  static constexpr double travelTolerancePixels = 0.5;
  // How far the shimmer's band travels, in points (its offset is in units of 100 points).
  static constexpr double shimmerTravel = (shimmerEnd - shimmerStart) * 100;
  // A shimmer offset past any the band reaches: a drawing where the band always shows.
  static constexpr double noHiddenShimmer = 1e9;

  // The values at that moment, for a drawing of `deviceScale` device pixels a point that shows
  // no band from a shimmer offset of `shimmerHiddenFrom` on (by default the band always shows).
  static PelkLogoFrame frameAt(double secondsSinceAppearance, double deviceScale = 1,
                               double shimmerHiddenFrom = noHiddenShimmer) noexcept;
  // The values once everything has come to rest: what frameAt gives between motions.
  static PelkLogoFrame restingFrame() noexcept;
  // The moment from which the motion under way at `secondsSinceAppearance` is shown at rest; the
  // moment itself when nothing moves then. The drawing as for frameAt.
  static double restsFrom(double secondsSinceAppearance, double deviceScale = 1,
                          double shimmerHiddenFrom = noHiddenShimmer) noexcept;
  // The start of the first motion after `secondsSinceAppearance`: the next shimmer sweep.
  static double nextMotionAt(double secondsSinceAppearance) noexcept;
  // The delay of a blade's fly-in.
  static double flyInDelay(PelkBlade blade) noexcept;
  // The start of the shimmer sweep running at that moment (none before the first: negative).
  static double shimmerSweepStart(double secondsSinceAppearance) noexcept;
};

}  // namespace pelk
