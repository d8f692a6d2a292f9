#pragma once

#include <sys/types.h>

#include <memory>

namespace pelk::bench {

// Makes a program's window fill the screen, as a user with a large screen keeps it. On X
// ($DISPLAY) scripts/headless runs no window manager, so the top-level window of the program's
// process (by its _NET_WM_PID) is moved to the screen's top left corner and resized to the screen
// directly, as a window manager would configure it. On Wayland the window is maximized through
// mutter's keyboard shortcut (Super+Up, GNOME's default), pressed through its remote-desktop input:
// that reaches the focused window, which a program's window is once it has been shown (mutter
// focuses new windows). Either way the program sees a configure of its window and lays it out
// again; the caller learns that the window filled the screen from the program (its page's size).
//
// Lifetime: works from open() until destroyed (on Wayland, its remote-desktop session).
// Thread-safety: used from one thread.
class ScreenFiller {
 public:
  virtual ~ScreenFiller() = default;

  // For the display's screen of `width` x `height` pixels; null, with the reason on standard
  // error, when there is no display or no input to it.
  static std::unique_ptr<ScreenFiller> open(int width, int height);

  // Makes the window of process `pid` fill the screen; false, with the reason on standard error,
  // when there is no such window (X) or the compositor took no input (Wayland).
  virtual bool fill(pid_t pid) = 0;
};

}  // namespace pelk::bench
