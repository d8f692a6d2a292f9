#pragma once

#include <cairo.h>
#include <gdkmm/paintable.h>
#include <gdkmm/texture.h>
#include <gtkmm/widget.h>

#include <memory>
#include <optional>

#include "Platform/Core/ClockAlarm.h"
#include "Platform/Core/Duration.h"
#include "Platform/Core/GLibOwners.h"

namespace pelk {

namespace core {
class Clock;
}

// The brand mark of the loading screen, in a 56 by 48 frame, scaled to fit with its aspect ratio
// kept, between a quiet look (scaled by 0.92 around its centre, half opaque) and a full one
// (scaled by 1.08, opaque). While pulsing, a frame-clock tick moves it along
// BrandedLoadingView::pulseProgress, read from `clock`; it stops when the widget leaves the
// screen.
//
// Each leg of the pulse lasts until its spring has settled, but ends on screen well before: from
// the moment the spring stays closer to the leg's end than the drawing can show (tolerance) the
// mark is drawn at the end, the tick callback ends, and a sleep on `clock` starts the next leg.
//
// The mark is our "talvex-icon" resource; when that cannot be read, the application's icon from
// the icon theme, drawn in white.
//
// The pulse runs for as long as the screen shows, so each of its frames must cost little: the
// mark is drawn once, at its full look's size for the display's scale, into a texture, and a
// frame only scales and fades that texture (a transform and an opacity, which the renderer
// applies as it draws the texture: nothing is rasterised, uploaded or filtered per frame).
//
// Thread-safety: main thread only (GTK).
class PulsingBrandMark : public Gtk::Widget {
 public:
  static constexpr int frameWidth = 56;
  static constexpr int frameHeight = 48;
  static constexpr double quietScale = 0.92;
  static constexpr double quietOpacity = 0.5;
  static constexpr double fullScale = 1.08;
  static constexpr double fullOpacity = 1.0;

  // The resource of the mark, and the icon-theme name of the fallback.
  static constexpr const char* markResource = "/com/pelk/desktop/talvex-icon.png";
  static constexpr const char* fallbackIconName = "com.pelk.desktop";

  // `resource`: where the mark is read from (tests name a missing one to see the fallback);
  // `clock`: the pulse's time (null: the shared clock).
  explicit PulsingBrandMark(const char* resource = markResource, std::shared_ptr<core::Clock> clock = nullptr);
  ~PulsingBrandMark() override;

  // Starts the pulse from the quiet look (again, when it ran before); false shows the quiet look.
  void setPulsing(bool pulsing);
  bool isPulsing() const noexcept { return pulsing_; }
  // True when the mark came from the icon theme.
  bool usesFallback() const noexcept { return !image_; }
  // Where the pulse stands, 0 (quiet) to 1 (full).
  double progress() const noexcept { return progress_; }
  // True while a tick callback runs (the pulse moves on screen); false while a leg rests at its
  // end until the next, and off screen.
  bool ticking() const noexcept { return tickId_ != 0; }
  // True while a sleep on the clock waits for the next leg.
  bool waitingForNextLeg() const noexcept { return wake_.pending(); }

  // How close to a leg's end the pulse is drawn at it on a display of `deviceScale`: 1/256 of
  // opacity, or half a device pixel of the edge of a mark as large as the frame.
  static double tolerance(int deviceScale) noexcept;

 protected:
  void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;
  void on_map() override;
  void on_unmap() override;

 private:
  void loadMark(const char* resource);
  // The mark at its full look in a frame of `width` × `height`, for `deviceScale`: drawn once for
  // each size and kept. `markWidth`/`markHeight` get the size of the mark at scale 1.
  const Glib::RefPtr<Gdk::Texture>& markTexture(double width, double height, int deviceScale, double& markWidth,
                                                double& markHeight);
  void drawMark(cairo_t* cr, int pixelWidth, int pixelHeight);
  // Ticks while the pulse moves at the clock's present time; otherwise waits for the next leg.
  void followPulse();
  double secondsSinceStart() const;
  double tolerance() const;
  void setProgress(double progress);
  void startTicking();
  void stopTicking();
  bool tick(const Glib::RefPtr<Gdk::FrameClock>& frameClock);
  void waitForNextLeg(double secondsSinceStart);

  // The mark's pixels when it came from our resource, drawn through cairo (see snapshot_vfunc);
  // otherwise the icon theme's icon, when there is a display to look it up for.
  core::GOwned<cairo_surface_t, cairo_surface_destroy> image_;
  Glib::RefPtr<Gdk::Paintable> fallback_;
  Glib::RefPtr<Gdk::Texture> texture_;
  double textureMarkWidth_ = -1;
  double textureMarkHeight_ = -1;
  int textureScale_ = -1;
  const std::shared_ptr<core::Clock> clock_;
  bool pulsing_ = false;
  double progress_ = 0;
  guint tickId_ = 0;
  std::optional<core::Duration> startedAt_;  // when the pulse began on screen
  core::ClockAlarm wake_;  // a member: it never calls into a mark that is gone
};

}  // namespace pelk
