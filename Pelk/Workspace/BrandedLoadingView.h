#pragma once

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <string>

#include "Pelk/Core/RGBColor.h"
#include "Pelk/Workspace/PulsingBrandMark.h"

namespace pelk {

// The branded waiting screen ("Loading...", "Signing in..."): the pulsing brand mark above the
// message, centred, 20 apart, on `bgColor` across the whole window. The pulse starts each time
// the screen is shown and runs until it goes away.
//
// Thread-safety: main thread only (GTK).
class BrandedLoadingView : public Gtk::Box {
 public:
  BrandedLoadingView(std::string message, const RGBColor& bgColor);

  const std::string& message() const noexcept { return message_; }
  bool isPulsing() const noexcept { return mark_.isPulsing(); }
  const PulsingBrandMark& mark() const noexcept { return mark_; }

  // Where the pulse stands `seconds` after it started: the loading pulse's spring from the quiet
  // look (0) to the full one (1), then back, and so on for ever, each leg lasting until the
  // spring has settled. Above 1 or below 0 while the spring overshoots. Pure; any thread.
  static double pulseProgress(double seconds) noexcept;

 private:
  const std::string message_;
  Gtk::Box stack_;
  PulsingBrandMark mark_;
  Gtk::Label label_;
};

}  // namespace pelk
