#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <functional>
#include <string>

#include "Pelk/Core/RGBColor.h"

namespace pelk {

// The layout the workspace's full-view messages share: across the whole view on `bgColor`, a
// centred column, 24 apart, of a title, a wrapped message and one action button on `buttonColor`.
// The screen only tells; what the button does is the caller's `onAction`. A screen that shows more
// (a symbol above the title) puts it into `column()`.
//
// Thread-safety: main thread only (GTK).
class MessageScreen : public Gtk::Box {
 public:
  const Gtk::Label& titleLabel() const noexcept { return title_; }
  const Gtk::Label& messageLabel() const noexcept { return message_; }
  Gtk::Button& actionButton() noexcept { return action_; }
  const Gtk::Label& actionLabel() const noexcept { return actionLabel_; }

 protected:
  // `name` names the screen's widget, `actionName` its button's (for styling and tests).
  MessageScreen(const char* name, const std::string& title, const std::string& message, const char* actionName,
                const std::string& actionText, std::function<void()> onAction, const RGBColor& bgColor,
                const RGBColor& buttonColor);

  Gtk::Box& column() noexcept { return column_; }

 private:
  const std::function<void()> onAction_;
  Gtk::Box column_;
  Gtk::Label title_;
  Gtk::Label message_;
  Gtk::Label actionLabel_;
  Gtk::Button action_;
};

}  // namespace pelk
