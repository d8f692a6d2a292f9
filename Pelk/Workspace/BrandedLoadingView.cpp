#include "Pelk/Workspace/BrandedLoadingView.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "Pelk/Core/BrandAnimations.h"
#include "Pelk/Core/Spring.h"
#include "Pelk/Workspace/WidgetStyle.h"

namespace pelk {

BrandedLoadingView::BrandedLoadingView(std::string message, const RGBColor& bgColor,
                                       std::shared_ptr<core::Clock> clock)
    : Gtk::Box(Gtk::Orientation::VERTICAL),
      message_(std::move(message)),
      stack_(Gtk::Orientation::VERTICAL, 20),
      mark_(PulsingBrandMark::markResource, std::move(clock)) {
  set_name("branded-loading");
  set_hexpand(true);
  set_vexpand(true);
  set_valign(Gtk::Align::FILL);
  applyWidgetStyle(*this, "background-color: " + cssColor(bgColor) + ";");

  stack_.set_vexpand(true);
  stack_.set_valign(Gtk::Align::CENTER);
  stack_.set_halign(Gtk::Align::CENTER);
  label_.set_text(message_);
  label_.set_halign(Gtk::Align::CENTER);
  setLabelFont(label_, 13);
  applyWidgetStyle(label_, "color: " + cssColor(whiteLevel(0.45)) + ";");
  stack_.append(mark_);
  stack_.append(label_);
  append(stack_);

  // Shown: the pulse starts from the quiet look.
  signal_map().connect([this] { mark_.setPulsing(true); });
}

namespace {

const Spring& pulseSpring() noexcept { return BrandAnimations::loadingPulse().spring; }

// The count of legs begun at `seconds`, with a nanosecond's slack (the clock's unit): a clock woken
// at a leg's start, its time rounded to nanoseconds, sees that leg begun.
double legsBegun(double seconds, double leg) noexcept { return std::floor((seconds + 1e-9) / leg); }

}  // namespace

double BrandedLoadingView::pulseProgress(double seconds, double tolerance) noexcept {
  const Spring& spring = pulseSpring();
  if (!(seconds > 0)) return 0;
  const double leg = spring.settlingTime();
  if (!std::isfinite(leg) || leg <= 0) return spring.progress(seconds);
  const double legs = legsBegun(seconds, leg);
  const double within = seconds - legs * leg;
  // Arrived to the clock's nanosecond, so that pulseRestsFrom's moment, rebuilt from a leg's
  // start and the arrival, counts as arrived.
  const double forth = within >= spring.arrivalTime(tolerance) - 1e-9 ? 1 : spring.progress(within);
  return std::fmod(legs, 2.0) == 0 ? forth : 1 - forth;
}

double BrandedLoadingView::pulseRestsFrom(double seconds, double tolerance) noexcept {
  const Spring& spring = pulseSpring();
  const double leg = spring.settlingTime();
  const double arrival = spring.arrivalTime(tolerance);
  if (!std::isfinite(leg) || leg <= 0 || !(arrival < leg)) return std::numeric_limits<double>::infinity();
  const double legStart = legsBegun(std::max(seconds, 0.0), leg) * leg;
  return std::max(seconds, legStart + arrival);
}

double BrandedLoadingView::pulseNextLegAt(double seconds) noexcept {
  const double leg = pulseSpring().settlingTime();
  if (!std::isfinite(leg) || leg <= 0) return std::numeric_limits<double>::infinity();
  return (legsBegun(std::max(seconds, 0.0), leg) + 1) * leg;
}

}  // namespace pelk
