#pragma once

#include <sigc++/connection.h>
#include <sigc++/trackable.h>

#include <cstdint>
#include <memory>

namespace Gtk {
class Window;
}

namespace pelk {

// The process-wide holder of the main window: the menu bar asks it for the window to bring back
// (and searches the application's windows itself while it holds none). The main window's content
// hands over its window each time it is laid out; the holder forgets the window when that window
// is about to close, or when it is destroyed.
//
// The window is held weakly: the holder never keeps it alive, and reads none once it is gone.
// The will-close observer is the window's close-request handler; it lets the close go ahead and
// forgets the window in a main-executor job of its own (so a window registered between the close
// and that job stays held). That job leaves a window that is visible again alone: closed and shown
// again before the main loop turned, the same window object is open, and its new content found it
// already held.
//
// Always made through std::make_shared (the observer holds the holder weakly).
//
// Thread-safety: main thread only, like the windows it holds; no lock.
class WindowStateManager : public std::enable_shared_from_this<WindowStateManager> {
 public:
  // The application's instance, installed by the composition root.
  static std::shared_ptr<WindowStateManager> shared();

  WindowStateManager() = default;
  WindowStateManager(const WindowStateManager&) = delete;
  WindowStateManager& operator=(const WindowStateManager&) = delete;
  ~WindowStateManager();

  // The window that shows the main content, or null.
  Gtk::Window* mainWindow() const noexcept { return mainWindow_; }

  // Remembers `window`. Null, or the window already held, changes nothing (no second observer);
  // another window replaces the held one, whose observer is removed first.
  void setMainWindow(Gtk::Window* window);

  // Forgets `window` and its observer, only when it is the one held.
  void clearMainWindow(Gtk::Window* window);

 private:
  // Told by the held window's C++ object as it is destroyed: the weak reference.
  struct DestroyWatch : sigc::notifiable {
    WindowStateManager* owner = nullptr;
  };
  static void windowDestroyed(sigc::notifiable* data);

  void forget();
  void willClose(Gtk::Window* window, std::uint64_t registration);

  Gtk::Window* mainWindow_ = nullptr;
  sigc::connection mainWindowCloseObserver_;
  DestroyWatch destroyWatch_;
  // Counts registrations, so that a close observed for an earlier one never clears a later one
  // (a destroyed window's address may come back as a new window's).
  std::uint64_t registration_ = 0;
};

}  // namespace pelk
