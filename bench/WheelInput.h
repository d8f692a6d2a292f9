#pragma once

#include <memory>

namespace pelk::bench {

// A mouse wheel as the display server knows one: the pointer put on a point of the screen and the
// wheel turned a notch at a time through the server's own input path, so the window under the
// pointer gets what a user's wheel gives it. On X ($DISPLAY) through the XTEST extension, as
// xdotool does: a press and release of button 5. On Wayland through mutter's remote-desktop input
// (org.gnome.Mutter.RemoteDesktop on the session bus, which scripts/headless --wayland's mutter
// serves): one discrete wheel step, as a wheel's notch reaches the compositor.
//
// Lifetime: the input works from open() until destroyed (on Wayland, its remote-desktop session).
// Thread-safety: used from one thread.
class WheelInput {
 public:
  virtual ~WheelInput() = default;

  // The display's input; null, with the reason on standard error, when there is none.
  static std::unique_ptr<WheelInput> open();

  // Puts the pointer on the point (x, y) of the screen, in its pixels from the top left.
  virtual bool pointAt(int x, int y) = 0;
  // One notch of the wheel towards the end of the page.
  virtual bool turnDown() = 0;
};

}  // namespace pelk::bench
