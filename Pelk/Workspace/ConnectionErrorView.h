#pragma once

#include <gtkmm/image.h>

#include <functional>
#include <string>

#include "Pelk/Core/RGBColor.h"
#include "Pelk/Workspace/MessageScreen.h"

namespace pelk {

// The connection error screen, across the whole window on `bgColor`: the offline symbol,
// "Connection Failed", the message and a "Retry" button on `buttonColor`, centred, 24 apart.
// The screen only shows the error; what Retry does is the caller's `onRetry`.
//
// Thread-safety: main thread only (GTK).
class ConnectionErrorView : public MessageScreen {
 public:
  // The icon theme's counterpart of the offline ("wifi.slash") symbol.
  static constexpr const char* symbolName = "network-wireless-offline-symbolic";

  ConnectionErrorView(std::string message, std::function<void()> onRetry, const RGBColor& bgColor,
                      const RGBColor& buttonColor);

  const std::string& message() const noexcept { return message_; }
  Gtk::Button& retryButton() noexcept { return actionButton(); }
  const Gtk::Label& retryLabel() const noexcept { return actionLabel(); }

 private:
  const std::string message_;
  Gtk::Image symbol_;
};

}  // namespace pelk
