#pragma once

#include <sigc++/connection.h>

#include <functional>
#include <vector>

namespace Gtk {
class Window;
}

namespace pelk {

// What bringing the main window back needs of the windowing system, kept narrow so the waiting
// and ordering around it can run against a stand-in on a test clock.
//
// Thread-safety: main thread only (GTK).
class MainWindowPort {
 public:
  virtual ~MainWindowPort() = default;

  // The window the main window's content registered as its own, or null.
  virtual Gtk::Window* heldMainWindow() = 0;
  // The application's windows, the most recently used first, each once.
  virtual std::vector<Gtk::Window*> applicationWindows() = 0;
  // Whether `window` is a shown main content window: never the panel or the settings window.
  virtual bool isMainWindow(Gtk::Window& window) = 0;
  virtual bool isMinimized(Gtk::Window& window) = 0;
  virtual void unminimize(Gtk::Window& window) = 0;
  // Shows `window` above the others and gives it the focus.
  virtual void bringToFront(Gtk::Window& window) = 0;
  virtual void activateApplication() = 0;
  // Calls `changed` whenever the minimised state of `window` may have changed, until disconnected.
  virtual sigc::connection observeMinimized(Gtk::Window& window, std::function<void()> changed) = 0;
};

}  // namespace pelk
