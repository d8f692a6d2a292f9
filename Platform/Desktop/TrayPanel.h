#pragma once

#include <gtkmm/window.h>

#include <optional>

namespace pelk::desktop {

// The window a tray item opens: a small undecorated panel shown near the pointer (or near the
// point the tray host names), that closes again when activated a second time or when it loses
// the focus after having had it (to any window but a dialog of its own), as a menu-bar panel does.
//
// Placing a top-level window is only possible on X11; elsewhere the compositor places it.
//
// Thread-safety: main thread only (GTK).
class TrayPanel : public Gtk::Window {
 public:
  struct Point {
    int x = 0;
    int y = 0;
  };

  TrayPanel();

  // Hides a visible panel, shows a hidden one near `anchor` (screen coordinates), or near the
  // pointer when no anchor is given.
  void toggle(std::optional<Point> anchor = std::nullopt);

 private:
  void placeNear(std::optional<Point> anchor);
  void onActiveChanged();
  bool hasShownDialog();

  bool wasActive_ = false;
};

}  // namespace pelk::desktop
