#pragma once

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <memory>
#include <string>

#include "Pelk/Core/RGBColor.h"
#include "Pelk/Workspace/PulsingBrandMark.h"

namespace pelk {

namespace core {
class Clock;
}

// The branded waiting screen ("Loading...", "Signing in..."): the pulsing brand mark above the
// message, centred, 20 apart, on `bgColor` across the whole window. The pulse starts each time
// the screen is shown and runs until it goes away, on `clock` (null: the shared clock).
//
// Thread-safety: main thread only (GTK).
class BrandedLoadingView : public Gtk::Box {
 public:
  BrandedLoadingView(std::string message, const RGBColor& bgColor, std::shared_ptr<core::Clock> clock = nullptr);

  const std::string& message() const noexcept { return message_; }
  bool isPulsing() const noexcept { return mark_.isPulsing(); }
  const PulsingBrandMark& mark() const noexcept { return mark_; }

  // Where the pulse stands `seconds` after it started: the loading pulse's spring from the quiet
  // look (0) to the full one (1), then back, and so on for ever, each leg lasting until the
  // spring has settled. Above 1 or below 0 while the spring overshoots. For a drawing that cannot
  // show a difference of `tolerance` (in progress), each leg is at its end from the moment its
  // spring stays that close to it: the rest of the leg shows nothing move. Pure; any thread.
  static double pulseProgress(double seconds, double tolerance = 0) noexcept;
  // The moment from which the leg under way at `seconds` is at its end for such a drawing; the
  // moment itself when it already is; infinite when no leg comes that close before the next.
  static double pulseRestsFrom(double seconds, double tolerance) noexcept;
  // The start of the leg after the one under way at `seconds` (infinite when legs never end).
  static double pulseNextLegAt(double seconds) noexcept;

 private:
  const std::string message_;
  Gtk::Box stack_;
  PulsingBrandMark mark_;
  Gtk::Label label_;
};

}  // namespace pelk
