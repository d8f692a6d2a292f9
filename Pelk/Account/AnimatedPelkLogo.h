#pragma once

#include <cairomm/context.h>
#include <cairomm/surface.h>
#include <gtkmm/widget.h>

#include <memory>
#include <optional>

#include "Pelk/Account/PelkBlade.h"
#include "Pelk/Account/PelkLogoTimeline.h"
#include "Pelk/Account/ShapePath.h"
#include "Pelk/Core/RGBColor.h"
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
// a test clock stops it at any moment. While the mark is on screen a tick callback redraws it
// whenever the values changed; off screen nothing runs.
//
// It draws beyond its frame, as the blades fly in from 80 points away and the glow spreads past
// the mark: a plain drawing area would cut both off at its allocation, so this draws its own
// cairo node with wider bounds.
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

  // Draws `frame` of the mark in a frame of width × height at the context's origin (reaching
  // up to `overflow` beyond it). The view draws with it; tests draw onto images.
  void drawFrame(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height, const PelkLogoFrame& frame);

  // How far the drawing may reach beyond the frame on each side.
  static constexpr double overflow = 110;

 protected:
  void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;
  void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                     int& naturalBaseline) const override;

 private:
  void appeared();
  void disappeared();
  bool tick(const Glib::RefPtr<Gdk::FrameClock>& frameClock);
  const Cairo::RefPtr<Cairo::ImageSurface>& glowMask(int width, int height);

  const std::shared_ptr<core::Clock> clock_;
  std::optional<core::Duration> firstAppearance_;
  std::optional<guint> tickID_;
  PelkLogoFrame drawn_;
  Cairo::RefPtr<Cairo::ImageSurface> glowMask_;
  int glowMaskWidth_ = -1;
  int glowMaskHeight_ = -1;
};

}  // namespace pelk
