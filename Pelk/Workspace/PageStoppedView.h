#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <functional>
#include <string>

#include "Pelk/Core/RGBColor.h"

namespace pelk {

// What the web view shows over itself when its web process ended on its own: the page is gone and
// WebKit leaves the view empty. Across the whole view on `bgColor`: "The page stopped", why, what
// to set when it keeps happening, and a "Reload" button on `buttonColor`, centred. The view only
// tells; what Reload does is the caller's `onReload`.
//
// Thread-safety: main thread only (GTK).
class PageStoppedView : public Gtk::Box {
 public:
  // `reason`: how the process ended, as the coordinator words it ("crashed", ...).
  PageStoppedView(const std::string& reason, std::function<void()> onReload, const RGBColor& bgColor,
                  const RGBColor& buttonColor);

  const Gtk::Label& titleLabel() const noexcept { return title_; }
  const Gtk::Label& messageLabel() const noexcept { return messageLabel_; }
  Gtk::Button& reloadButton() noexcept { return reload_; }

 private:
  const std::function<void()> onReload_;
  Gtk::Box stack_;
  Gtk::Label title_;
  Gtk::Label messageLabel_;
  Gtk::Label reloadLabel_;
  Gtk::Button reload_;
};

}  // namespace pelk
