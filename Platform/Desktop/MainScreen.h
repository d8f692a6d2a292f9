#pragma once

#include <gdkmm/display.h>
#include <gdkmm/rectangle.h>

#include <optional>

namespace pelk::desktop {

// The "main screen" of the desktop: on X11 the primary monitor (else the first one), elsewhere
// the first monitor GDK lists. Its visible frame is the work area (the monitor without panels
// and docks) where the windowing system tells it (X11), else the monitor's whole geometry.
//
// Thread-safety: main thread only (GDK).
class MainScreen {
 public:
  // Nothing when the display has no monitor (or there is no display).
  static std::optional<Gdk::Rectangle> visibleFrame(const Glib::RefPtr<Gdk::Display>& display);
};

}  // namespace pelk::desktop
