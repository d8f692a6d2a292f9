#pragma once

#include <gtkmm/box.h>

namespace pelk {

class MenuBarViewModel;

// The menu-bar panel's content over the application's model (observed, not owned).
//
// Waiting for the menu-bar subsystem: until it arrives the panel is an empty frame of the
// panel's width.
//
// Thread-safety: main thread only (GTK).
class MenuBarView : public Gtk::Box {
 public:
  explicit MenuBarView(MenuBarViewModel& viewModel);

  static constexpr int width = 320;

 private:
  [[maybe_unused]] MenuBarViewModel& viewModel_;  // read once the panel shows the view model's lists
};

}  // namespace pelk
