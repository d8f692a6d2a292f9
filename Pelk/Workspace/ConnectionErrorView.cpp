#include "Pelk/Workspace/ConnectionErrorView.h"

#include <utility>

#include "Pelk/Workspace/WidgetStyle.h"

namespace pelk {

ConnectionErrorView::ConnectionErrorView(std::string message, std::function<void()> onRetry, const RGBColor& bgColor,
                                         const RGBColor& buttonColor)
    : Gtk::Box(Gtk::Orientation::VERTICAL),
      message_(std::move(message)),
      onRetry_(std::move(onRetry)),
      stack_(Gtk::Orientation::VERTICAL, 24) {
  set_name("connection-error");
  set_hexpand(true);
  set_vexpand(true);
  applyWidgetStyle(*this, "background-color: " + cssColor(bgColor) + ";");
  stack_.set_vexpand(true);
  stack_.set_valign(Gtk::Align::CENTER);
  stack_.set_halign(Gtk::Align::CENTER);

  symbol_.set_from_icon_name(symbolName);
  symbol_.set_pixel_size(48);
  applyWidgetStyle(symbol_, "color: " + cssColor(whiteLevel(0.3)) + ";");

  title_.set_text("Connection Failed");
  setLabelFont(title_, 20, true);
  applyWidgetStyle(title_, "color: " + cssColor(whiteLevel(1)) + ";");

  messageLabel_.set_text(message_);
  messageLabel_.set_justify(Gtk::Justification::CENTER);
  messageLabel_.set_wrap(true);
  messageLabel_.set_max_width_chars(60);
  // 13 px text with 4 px more between its lines than the font's own spacing.
  setLabelFont(messageLabel_, 13, false, 4);
  applyWidgetStyle(messageLabel_, "color: " + cssColor(whiteLevel(0.45)) + ";");

  retryLabel_.set_text("Retry");
  setLabelFont(retryLabel_, 14, true);
  retry_.set_child(retryLabel_);
  retry_.set_name("retry");
  retry_.set_halign(Gtk::Align::CENTER);
  retry_.set_size_request(120, -1);
  retry_.set_has_frame(false);
  applyWidgetStyle(retry_,
                   "background: none; background-color: " + cssColor(buttonColor) +
                       "; border: none; box-shadow: none; border-radius: 8px; padding: 10px 0; min-width: 120px;"
                       " color: " +
                       cssColor(whiteLevel(1)) + ";");
  retry_.signal_clicked().connect([this] {
    if (onRetry_) onRetry_();
  });

  stack_.append(symbol_);
  stack_.append(title_);
  stack_.append(messageLabel_);
  stack_.append(retry_);
  append(stack_);
}

}  // namespace pelk
