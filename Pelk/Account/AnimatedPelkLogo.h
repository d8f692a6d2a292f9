#pragma once

#include <gdkmm/texture.h>
#include <gtkmm/snapshot.h>
#include <gtkmm/widget.h>

#include <array>
#include <memory>
#include <optional>

#include "Pelk/Account/PelkBlade.h"
#include "Pelk/Account/PelkLogoTimeline.h"
#include "Pelk/Account/ShapePath.h"
#include "Pelk/Core/RGBColor.h"
#include "Platform/Core/ClockAlarm.h"
#include "Platform/Core/Duration.h"

namespace pelk {

namespace core {
class Clock;
}

// The animated brand mark: four blades fly into place, the mark turns once while a soft glow
// rises behind it, and a bright band sweeps across the blades every few seconds
// (PelkLogoTimeline). The parent gives it its frame (the welcome screen: 80 × 80).
//
// The timeline starts when the mark is first shown and is read from `clock` on every frame, so
// a test clock stops it at any moment. A tick callback redraws the mark only while a value moves
// (PelkLogoTimeline::restsFrom); between motions no frame is asked for, and a sleep on `clock`
// until the next sweep starts the callback again. A sweep counts as moving only while its band
// crosses the mark (a fraction of a second): its spring rings on past the mark, out of sight.
// Off screen nothing runs.
//
// What does not change from frame to frame is drawn once, as textures at the frame's size and
// the display's scale: the glow (the mark enlarged and blurred) and each blade at rest. A frame
// places them with transforms and opacities, which the renderer composes without rasterising
// anything; only the shimmer's band, while it crosses the mark, is drawn anew, within the frame.
// The drawing reaches beyond the frame (the blades fly in from 80 points away, the glow spreads
// past the mark), which a widget's snapshot may do.
//
// Thread-safety: main thread only (GTK).
class AnimatedPelkLogo : public Gtk::Widget {
 public:
  explicit AnimatedPelkLogo(std::shared_ptr<core::Clock> clock);
  ~AnimatedPelkLogo() override;

  // The values drawn now: the start state until the mark is first shown.
  PelkLogoFrame currentFrame() const;

  // Colours of the layers.
  static RGBColor bladeColor(PelkBlade blade) noexcept;
  static constexpr double glowColorOpacity = 0.15;
  static constexpr double glowBlurRadius = 20;
  static constexpr double glowScale = 1.3;

  // Where a blade is drawn away from its place for a fly-in progress: from its own side.
  static ShapePoint bladeOffset(PelkBlade blade, double progress) noexcept;

  // The shimmer's gradient axis: three times as wide as the frame, centred on the frame's centre
  // moved by `shimmerOffset` · 100 points (the travel does not scale with the frame).
  struct ShimmerAxis {
    double startX = 0;
    double endX = 0;
    double centreX() const noexcept { return (startX + endX) / 2; }
  };
  static ShimmerAxis shimmerAxis(const ShapeRect& frame, double shimmerOffset) noexcept;
  // The shimmer offset from which the band lies wholly past the frame's right edge, where nothing
  // of it is drawn: from there on a sweep looks the same as the mark at rest.
  static double shimmerHiddenFrom(const ShapeRect& frame) noexcept;

  // Appends `frame` of the mark in a frame of width × height at the snapshot's origin (reaching
  // up to `overflow` beyond it), for `deviceScale` device pixels a point. The view draws with it;
  // tests render its nodes onto images.
  void snapshotFrame(const Glib::RefPtr<Gtk::Snapshot>& snapshot, int width, int height, const PelkLogoFrame& frame,
                     int deviceScale = 1);

  // How far the drawing may reach beyond the frame on each side.
  static constexpr double overflow = 110;

  // True while a tick callback runs (a value moves); false between motions and off screen.
  bool ticking() const noexcept { return tickID_.has_value(); }
  // True while a sleep on the clock waits for the next motion.
  bool waitingForNextMotion() const noexcept { return wake_.pending(); }

 protected:
  void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;
  void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                     int& naturalBaseline) const override;

 private:
  // What the frames place: drawn once for a frame size and a device scale.
  struct Textures {
    int width = -1;
    int height = -1;
    int scale = -1;
    Glib::RefPtr<Gdk::Texture> glow;
    ShapeRect glowBounds;
    std::array<Glib::RefPtr<Gdk::Texture>, 4> blades;
    ShapeRect bladeBounds;
  };

  void appeared();
  void disappeared();
  double secondsSinceAppearance() const;
  int deviceScale() const;
  // shimmerHiddenFrom for the frame the mark is given (none before it has one).
  double shimmerHiddenFrom() const;
  // Ticks while something moves at the clock's present time; otherwise waits for the next motion.
  void followTimeline();
  bool tick(const Glib::RefPtr<Gdk::FrameClock>& frameClock);
  void stopTicking();
  void waitForNextMotion(double secondsSinceAppearance);
  void stopWaiting();
  const Textures& textures(int width, int height, int scale);

  const std::shared_ptr<core::Clock> clock_;
  std::optional<core::Duration> firstAppearance_;
  std::optional<guint> tickID_;
  core::ClockAlarm wake_;  // a member: it never calls into a mark that is gone
  PelkLogoFrame drawn_;
  Textures textures_;
};

}  // namespace pelk
