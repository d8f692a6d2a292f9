#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

#include <functional>
#include <string>

#include "Pelk/Core/RGBColor.h"

namespace pelk {

// The connection error screen, across the whole window on `bgColor`: the offline symbol,
// "Connection Failed", the message and a "Retry" button on `buttonColor`, centred, 24 apart.
// The screen only shows the error; what Retry does is the caller's `onRetry`.
//
// Thread-safety: main thread only (GTK).
class ConnectionErrorView : public Gtk::Box {
 public:
  // The icon theme's counterpart of the offline ("wifi.slash") symbol.
  static constexpr const char* symbolName = "network-wireless-offline-symbolic";

  ConnectionErrorView(std::string message, std::function<void()> onRetry, const RGBColor& bgColor,
                      const RGBColor& buttonColor);

  const std::string& message() const noexcept { return message_; }
  Gtk::Button& retryButton() noexcept { return retry_; }
  const Gtk::Label& retryLabel() const noexcept { return retryLabel_; }

 private:
  const std::string message_;
  const std::function<void()> onRetry_;
  Gtk::Box stack_;
  Gtk::Image symbol_;
  Gtk::Label title_;
  Gtk::Label messageLabel_;
  Gtk::Label retryLabel_;
  Gtk::Button retry_;
};

}  // namespace pelk
