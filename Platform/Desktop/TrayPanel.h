#pragma once

#include <gtkmm/window.h>

#include <optional>
#include <string>

namespace pelk::desktop {

// The window a tray item opens, that closes again when activated a second time or when it loses
// the focus after having had it (to any window but a dialog of its own), as a menu-bar panel does.
//
// On X11 it is a small undecorated panel shown near the pointer (or near the point the tray host
// names). Elsewhere (Wayland) a client cannot place its windows, and a frameless window wherever
// the compositor puts it looks lost: there it is a normal window with its title bar, as large
// inside as on X11, placed by the compositor. Which of the two is settled by the display the
// panel is made on.
//
// The host's activation token (Wayland's xdg-activation token, or an X11 startup id) is handed to
// the compositor when the panel is shown, so that it may take the focus.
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
  // pointer when no anchor is given, presented with `activationToken` when one is given.
  void toggle(std::optional<Point> anchor = std::nullopt, const std::string& activationToken = {});

  // Whether the panel places itself (X11) rather than being placed by the compositor.
  bool placesItself() const noexcept { return placesItself_; }

 private:
  void placeNear(std::optional<Point> anchor);
  void onActiveChanged();
  bool hasShownDialog();

  const bool placesItself_;
  bool wasActive_ = false;
};

}  // namespace pelk::desktop
