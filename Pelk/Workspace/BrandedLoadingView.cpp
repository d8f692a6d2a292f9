#include "Pelk/Workspace/BrandedLoadingView.h"

#include <cmath>
#include <utility>

#include "Pelk/Core/BrandAnimations.h"
#include "Pelk/Workspace/WidgetStyle.h"

namespace pelk {

BrandedLoadingView::BrandedLoadingView(std::string message, const RGBColor& bgColor)
    : Gtk::Box(Gtk::Orientation::VERTICAL), message_(std::move(message)), stack_(Gtk::Orientation::VERTICAL, 20) {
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

double BrandedLoadingView::pulseProgress(double seconds) noexcept {
  const Spring& spring = BrandAnimations::loadingPulse().spring;
  if (!(seconds > 0)) return 0;
  const double leg = spring.settlingTime();
  if (!std::isfinite(leg) || leg <= 0) return spring.progress(seconds);
  const double legs = std::floor(seconds / leg);
  const double within = seconds - legs * leg;
  const double forth = spring.progress(within);
  return std::fmod(legs, 2.0) == 0 ? forth : 1 - forth;
}

}  // namespace pelk
